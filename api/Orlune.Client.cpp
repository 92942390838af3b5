#include "api/Orlune.Client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "api/Orlune.GraphQL.h"
#include "api/Orlune.Json.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "core/Url.h"

namespace {

class TRealWaiter final : public IOrluneWaiter {
  public:
    core::TDateTime NowUtc() override { return core::NowUtc(); }
    void Sleep(int64_t AMilliseconds) override {
        if (AMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
    }
};

constexpr int kRingSize = 100;
constexpr int64_t kWindowMs = 10000;
// Added to the window before a post may go: the times are read to the
// millisecond and the service answers a little after it reads its clock, so
// a post exactly 10 s after the answer 100 places back could land inside
// the service's 10 s.
constexpr int64_t kWindowMarginMs = 25;
constexpr int kMaxRetries = 3;
constexpr int kMaxResponseDepth = 256;

// The "Retry-After" seconds as a 32-bit integer; 1 when missing or not a
// whole number in range.
int64_t RetryAfterSeconds(const std::optional<std::string>& AHeader) {
    if (!AHeader) return 1;
    const auto v = core::ParseInt(*AHeader);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return 1;
    return *v;
}

}  // namespace

std::shared_ptr<IOrluneWaiter> DefaultOrluneWaiter() {
    return std::make_shared<TRealWaiter>();
}

TOrluneClient::TOrluneClient(const std::string& AApiKey, const std::string& AEndpoint,
                             TOrluneClientOptions AOptions)
    : FApiKey(AApiKey),
      FEndpoint(AEndpoint),
      FHttpFactory(AOptions.HttpFactory ? std::move(AOptions.HttpFactory)
                                        : std::function<std::unique_ptr<IHttpClient>()>(
                                              [] { return CreateHttpClient(); })),
      FMaxInFlight(std::clamp(AOptions.MaxInFlight, 1, kRingSize - 1)),
      FConnectTimeoutSec(AOptions.ConnectTimeoutSec > 0 ? AOptions.ConnectTimeoutSec : 30),
      FTotalTimeoutSec(AOptions.TotalTimeoutSec > 0 ? AOptions.TotalTimeoutSec : 300),
      FCaFile(std::move(AOptions.CaFile)),
      FMaxAnswerBytes(AOptions.MaxAnswerBytes > 0 ? AOptions.MaxAnswerBytes : OrluneMaxAnswerBytes),
      FWaiter(AOptions.Waiter ? std::move(AOptions.Waiter) : DefaultOrluneWaiter()) {
    FIdleHttp.push_back(AOptions.Http ? std::move(AOptions.Http) : FHttpFactory());
    FConnectTimeoutSec = std::min(FConnectTimeoutSec, FTotalTimeoutSec);
    if (AOptions.Cancel) {
        // The exchanges under way ask it from their own threads; the
        // caller's check need not be made for that.
        auto lock = std::make_shared<std::mutex>();
        FCancel = [lock, cancel = std::move(AOptions.Cancel)] {
            std::lock_guard<std::mutex> g(*lock);
            return cancel();
        };
    }
}

TOrluneClient::~TOrluneClient() = default;

std::string TOrluneClient::BuildRequestBody(std::string_view AQuery,
                                            const TOrluneJsonValue* AVariables) {
    // {"query": ..., "variables": ...} written straight out, without copying
    // the variables into a body object first.
    std::string text = "{\"query\":";
    text += OrluneJsonToText(TOrluneJsonValue(std::string(AQuery)));
    if (AVariables) {
        text += ",\"variables\":";
        text += OrluneJsonToText(*AVariables);
    }
    text += '}';
    return text;
}

void TOrluneClient::CheckGraphQLErrors(const TOrluneJsonValue& AResponse) {
    if (!AResponse.is_object()) return;
    const auto it = AResponse.find("errors");
    // null and [] are how some services say "no errors"; any other value
    // says the request failed, whatever else the answer holds.
    if (it == AResponse.end() || it->is_null() || (it->is_array() && it->empty())) return;
    const std::string text = OrluneJsonToText(*it);
    if (core::LowerCase(text).find("complexity") != std::string::npos)
        throw EOrluneComplexityError("Orlune GraphQL complexity exceeded: " +
                                     core::QuoteBodyEscaped(text));
    const std::string message = "Orlune GraphQL error: " + core::QuoteBodyEscaped(text);
    if (it->is_array()) throw EOrluneRefusedError(message);
    throw EOrluneGraphQLError(message);
}

void TOrluneClient::WriteLog(const std::string& ALine) {
    std::shared_ptr<IOrluneLog> log;
    {
        std::lock_guard<std::mutex> g(FFieldsLock);
        log = FLog;
    }
    if (!log) return;
    try {
        log->WriteLine(ALine);
    } catch (...) {
        // A failing sink never breaks a request.
    }
}

// One exchange's share of the client: a place among the MaxInFlight
// exchanges that may run at once, and a connection of its own.
class TOrluneClient::TExchangeSlot {
  public:
    explicit TExchangeSlot(TOrluneClient& AOwner) : FOwner(AOwner) {
        std::unique_lock<std::mutex> g(FOwner.FLock);
        FOwner.FSlotFreed.wait(g, [&] { return FOwner.FExchanges < FOwner.FMaxInFlight; });
        ++FOwner.FExchanges;
        if (!FOwner.FIdleHttp.empty()) {
            FHttp = std::move(FOwner.FIdleHttp.back());
            FOwner.FIdleHttp.pop_back();
        }
        if (FHttp) return;
        g.unlock();
        try {
            FHttp = FOwner.FHttpFactory();
        } catch (const std::exception& e) {
            Leave();
            throw EOrluneNoAnswerError(std::string("Orlune transport: ") + e.what());
        }
        if (!FHttp) {
            Leave();
            throw EOrluneNoAnswerError("Orlune transport: no HTTP client");
        }
    }
    ~TExchangeSlot() { Leave(); }
    TExchangeSlot(const TExchangeSlot&) = delete;
    TExchangeSlot& operator=(const TExchangeSlot&) = delete;

    IHttpClient& Http() { return *FHttp; }

  private:
    void Leave() {
        if (FLeft) return;
        FLeft = true;
        std::lock_guard<std::mutex> g(FOwner.FLock);
        if (FHttp) FOwner.FIdleHttp.push_back(std::move(FHttp));
        --FOwner.FExchanges;
        FOwner.FSlotFreed.notify_one();
    }

    TOrluneClient& FOwner;
    std::unique_ptr<IHttpClient> FHttp;
    bool FLeft = false;
};

int64_t TOrluneClient::BudgetWaitLocked(bool& ARateLimited) {
    const core::TDateTime now = FWaiter->NowUtc();
    ARateLimited = false;
    int64_t wait = 0;
    // A post may go when the answers of the last 10 seconds, the posts still
    // on their way (each may be answered at any moment) and this one make
    // at most 100: the answer that many places back must be 10 s old.
    const int32_t allowedRecent = kRingSize - 1 - FPosting;
    if (FCallCount > allowedRecent) {
        const int32_t back = allowedRecent + 1;  // 1 = the latest answer
        const core::TDateTime answered = FCallTimes[(FCallHead - back + kRingSize) % kRingSize];
        const int64_t elapsed = std::llabs(core::MillisecondsBetween(answered, now));
        if (kWindowMs + kWindowMarginMs - elapsed > 0) {
            wait = kWindowMs + kWindowMarginMs - elapsed;
            ARateLimited = true;
        }
    }
    if (FNotBefore != 0) {
        const int64_t backOff = core::MillisecondsBetween(now, FNotBefore);
        if (backOff > wait) {
            wait = backOff;
            ARateLimited = false;
        }
        if (backOff <= 0) FNotBefore = 0;
    }
    return wait;
}

void TOrluneClient::Throttle() {
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        bool woken = false;
        while (FBudgetTurnTaken) {
            woken = true;
            FBudgetTurnFreed.wait(g);
        }
        bool rateLimited;
        const int64_t wait = BudgetWaitLocked(rateLimited);
        if (wait <= 0) {
            ++FPosting;
            // Woken at the end of a turn, this exchange posts without taking
            // the next: it wakes the next one waiting, which may post too or
            // take the turn. Each end of a turn so wakes one exchange at a
            // time, and none is left waiting while the turn is free.
            if (woken) FBudgetTurnFreed.notify_one();
            return;
        }
        FBudgetTurnTaken = true;
        g.unlock();
        std::exception_ptr error;
        try {
            if (rateLimited) WriteLog("rate-limit: sleeping " + std::to_string(wait) + " ms");
            Wait(wait);
        } catch (...) {
            error = std::current_exception();
        }
        g.lock();
        FBudgetTurnTaken = false;
        FBudgetTurnFreed.notify_one();
        if (error) std::rethrow_exception(error);
    }
}

void TOrluneClient::PostEnded(bool AAnswered) {
    std::lock_guard<std::mutex> g(FLock);
    --FPosting;
    if (!AAnswered) return;
    // The time is taken under the lock, so that the ring stays in order.
    FCallTimes[FCallHead] = FWaiter->NowUtc();
    FCallHead = (FCallHead + 1) % kRingSize;
    if (FCallCount < kRingSize) ++FCallCount;
}

void TOrluneClient::Wait(int64_t AMilliseconds) {
    if (!FCancel) {
        FWaiter->Sleep(AMilliseconds);
        return;
    }
    // Steps short enough for a stop to end the wait within half a second,
    // and long enough that a wait of the budget (up to 10 s, most of an
    // instant cloud's backfill) costs few wake-ups.
    constexpr int64_t kStepMs = 500;
    for (int64_t rest = AMilliseconds;;) {
        if (FCancel())
            throw EOrluneTransportError("Orlune: wait abandoned, the service is stopping");
        if (rest <= 0) return;
        const int64_t step = std::min(rest, kStepMs);
        FWaiter->Sleep(step);
        rest -= step;
    }
}

TOrluneJsonValue TOrluneClient::Execute(std::string_view AQuery,
                                        const TOrluneJsonValue* AVariables) {
    return ExecuteBody(BuildRequestBody(AQuery, AVariables));
}

TOrluneJsonValue TOrluneClient::ExecuteBody(std::string ABody) {
    THttpPostRequest request;
    {
        std::lock_guard<std::mutex> g(FFieldsLock);
        if (FApiKey.empty()) throw EOrluneAuthError("Orlune API key not set");
        request.Url = FEndpoint;
        // The key would travel unencrypted: nothing is sent, as to an
        // endpoint that cannot be reached.
        if (const auto refusal =
                core::PlainHttpRefusal(FEndpoint, core::PlainHttpToOtherHostsAllowed()))
            throw EOrluneNoAnswerError("Orlune: " + *refusal);
        request.Headers = {{"X-Orlune-Api-Key", FApiKey},
                           {"Content-Type", "application/json"},
                           {"Accept-Charset", "utf-8"}};
    }
    request.Body = std::move(ABody);
    request.UserAgent = OrluneUserAgent;
    request.ConnectTimeoutMs = FConnectTimeoutSec * 1000L;
    request.TotalTimeoutMs = FTotalTimeoutSec * 1000L;
    request.CaFile = FCaFile;
    request.MaxResponseBytes = FMaxAnswerBytes;
    request.ResponseHeaderName = "Retry-After";
    request.Cancel = FCancel;

    std::string body;
    {
        TExchangeSlot slot(*this);
        int attempt = 0;
        for (;;) {
            Throttle();
            THttpPostResponse response;
            try {
                response = slot.Http().Post(request);
            } catch (const EHttpAnswerTooLargeError& e) {
                // An answer came, too large to read: it counts against the
                // budget and fails like an answer of its status.
                PostEnded(true);
                const std::string what =
                    "answer larger than " + std::to_string(FMaxAnswerBytes) + " bytes, not read";
                if (e.Status() == 401 || e.Status() == 403)
                    throw EOrluneAuthError("Orlune auth failed (HTTP " +
                                           std::to_string(e.Status()) + "): " + what);
                throw EOrluneTransportError("Orlune HTTP " + std::to_string(e.Status()) + ": " +
                                            what);
            } catch (const std::exception& e) {
                PostEnded(false);
                throw EOrluneNoAnswerError(std::string("Orlune transport: ") + e.what());
            }
            PostEnded(true);
            const int status = response.Status;
            if (status == 200) {
                body = std::move(response.Body);
                break;
            }
            if (status == 401 || status == 403)
                throw EOrluneAuthError("Orlune auth failed (HTTP " + std::to_string(status) +
                                       "): " + core::QuoteBodyEscaped(response.Body));
            if (status == 429) {
                ++attempt;
                if (attempt > kMaxRetries)
                    throw EOrluneRateLimitError("Orlune rate limit (429) exceeded retries");
                int64_t ms = RetryAfterSeconds(response.Header) * 1000;
                if (ms < 500) ms = 500;
                // A wait beyond the request time-out would freeze the caller
                // for as long as the service asks; it is capped there.
                ms = std::min<int64_t>(ms, FTotalTimeoutSec * 1000LL);
                {
                    // The service asked this client to wait: the exchanges
                    // beside this one hold their next posts as long.
                    std::lock_guard<std::mutex> g(FLock);
                    const core::TDateTime until = core::IncMilliseconds(FWaiter->NowUtc(), ms);
                    if (until > FNotBefore) FNotBefore = until;
                }
                WriteLog("429: backing off " + std::to_string(ms) + " ms (attempt " +
                         std::to_string(attempt) + ")");
                Wait(ms);
                continue;
            }
            std::string text = "Orlune HTTP " + std::to_string(status) + ": " +
                               core::QuoteBodyEscaped(response.Body);
            if (status >= 300 && status < 400 && !response.Location.empty()) {
                text += std::string(response.Body.empty() ? "" : " ") + "(redirected to " +
                        core::QuoteBodyEscaped(response.Location) +
                        "; redirects are not followed: set orlune_endpoint to the address meant)";
            }
            throw EOrluneTransportError(text);
        }
    }
    // A stray byte that is not UTF-8 (a name cut by the service, a proxy's
    // page in another encoding) would make the whole answer unreadable, and
    // the same batch would fail on every run: it becomes U+FFFD instead.
    body = core::ReplaceInvalidUtf8(body);

    // The answer is read and written back (error texts) by recursive code:
    // an answer nested deeper than any real one is refused rather than
    // allowed to exhaust the stack.
    struct TooDeep {};
    TOrluneJsonValue result;
    try {
        result = TOrluneJsonValue::parse(
            body,
            [](int depth, TOrluneJsonValue::parse_event_t, TOrluneJsonValue&) {
                if (depth > kMaxResponseDepth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        result = TOrluneJsonValue::value_t::discarded;
    }
    if (!result.is_object()) throw EOrluneGraphQLError("Orlune: response was not a JSON object");
    CheckGraphQLErrors(result);
    return result;
}

std::string TOrluneClient::CurrentIntegrationId() {
    const TOrluneJsonValue response = Execute(OrluneDocuments::CurrentIntegration);
    const auto data = response.find("data");
    if (data == response.end() || !data->is_object()) return {};
    const auto ci = data->find("currentIntegration");
    if (ci == data->end() || !ci->is_object()) return {};
    return TOrluneJson::GetStr(&*ci, "id");
}

std::string TOrluneClient::GetApiKey() {
    std::lock_guard<std::mutex> g(FFieldsLock);
    return FApiKey;
}

void TOrluneClient::SetApiKey(const std::string& AValue) {
    std::lock_guard<std::mutex> g(FFieldsLock);
    FApiKey = AValue;
}

std::string TOrluneClient::GetEndpoint() {
    std::lock_guard<std::mutex> g(FFieldsLock);
    return FEndpoint;
}

void TOrluneClient::SetEndpoint(const std::string& AValue) {
    std::lock_guard<std::mutex> g(FFieldsLock);
    FEndpoint = AValue;
}

std::shared_ptr<IOrluneLog> TOrluneClient::GetLog() {
    std::lock_guard<std::mutex> g(FFieldsLock);
    return FLog;
}

void TOrluneClient::SetLog(std::shared_ptr<IOrluneLog> AValue) {
    std::lock_guard<std::mutex> g(FFieldsLock);
    FLog = std::move(AValue);
}
