// The GraphQL transport to the Orlune cloud service: one HTTPS POST per
// request with the API key header, a client-side budget of 100 answered
// requests per 10 seconds, waits and retries on 429, and one exception class
// per kind of failure. Created by the sync coordinator, used by the
// operations object (Orlune.GraphQL) through IOrluneClient. Several threads
// may use one client at once: up to MaxInFlight exchanges run side by side,
// each on its own connection, and the budget holds across all of them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/Orlune.Types.h"
#include "api/uHttpClient.h"
#include "core/DateTime.h"

// Optional sink for the client's own messages (rate-limit sleep, 429 back-off).
class IOrluneLog {
  public:
    virtual ~IOrluneLog() = default;
    virtual void WriteLine(const std::string& ALine) = 0;
};

// The clock and the sleeps of the rate budget and the 429 back-off. The
// default uses the real UTC time and really sleeps; tests replace it to see
// the waits requested without waiting.
class IOrluneWaiter {
  public:
    virtual ~IOrluneWaiter() = default;
    virtual core::TDateTime NowUtc() = 0;
    virtual void Sleep(int64_t AMilliseconds) = 0;
};
std::shared_ptr<IOrluneWaiter> DefaultOrluneWaiter();

// The default cap on the size of an answer: far above any real answer, far
// below what would strain the memory of a store's server.
inline constexpr size_t OrluneMaxAnswerBytes = 16u * 1024u * 1024u;

struct TOrluneClientOptions {
    // Connection time-out and total time-out of one post, in seconds.
    // The configuration key "orlune_http_timeout" sets the total.
    int ConnectTimeoutSec = 30;
    int TotalTimeoutSec = 300;
    // PEM file of trusted certificate authorities; empty: the system store.
    std::string CaFile;
    // The largest answer read; a larger one is abandoned at this size and
    // the request fails. 0: OrluneMaxAnswerBytes.
    size_t MaxAnswerBytes = OrluneMaxAnswerBytes;
    // Null: DefaultOrluneWaiter().
    std::shared_ptr<IOrluneWaiter> Waiter;
    // Null: CreateHttpClient().
    std::unique_ptr<IHttpClient> Http;
    // Makes the further connections that exchanges running side by side
    // need (Http serves the first). Empty: CreateHttpClient.
    std::function<std::unique_ptr<IHttpClient>()> HttpFactory;
    // How many exchanges may run at once; a caller beyond that waits for one
    // to end. 1 (or less): one whole exchange after another.
    int MaxInFlight = 1;
    // The caller's stop check (empty: none). True ends a request under way,
    // the rate-budget wait and the 429 back-off at once; the request then
    // raises EOrluneTransportError. Asked by one thread at a time, from
    // whichever thread waits.
    std::function<bool()> Cancel;
};

class IOrluneClient {
  public:
    virtual ~IOrluneClient() = default;
    // Posts the document (and the variables, when given) and returns the
    // response's top-level JSON object. Raises the EOrluneError family; a
    // 200 answer that carries "errors" (other than null or an empty list)
    // raises EOrluneGraphQLError. Bodies quoted in messages are cut with
    // core::QuoteBody.
    virtual TOrluneJsonValue Execute(std::string_view AQuery,
                                     const TOrluneJsonValue* AVariables) = 0;
    TOrluneJsonValue Execute(std::string_view AQuery) { return Execute(AQuery, nullptr); }
    TOrluneJsonValue Execute(std::string_view AQuery, const TOrluneJsonValue& AVariables) {
        return Execute(AQuery, &AVariables);
    }
    // The same for a request body already written as the service receives
    // it: {"query": ..., "variables": ...} in the wire text.
    virtual TOrluneJsonValue ExecuteBody(std::string ABody) = 0;
    // The id of the service's "currentIntegration"; empty when not reported.
    virtual std::string CurrentIntegrationId() = 0;
    virtual std::string GetApiKey() = 0;
    virtual void SetApiKey(const std::string& AValue) = 0;
    virtual std::string GetEndpoint() = 0;
    virtual void SetEndpoint(const std::string& AValue) = 0;
    virtual std::shared_ptr<IOrluneLog> GetLog() = 0;
    virtual void SetLog(std::shared_ptr<IOrluneLog> AValue) = 0;
};

// The user agent sent with every request.
inline constexpr const char* OrluneUserAgent = "Brask-OrluneAPI/1.0 (OrluneRPro9Connector)";

class TOrluneClient : public IOrluneClient {
  public:
    TOrluneClient(const std::string& AApiKey, const std::string& AEndpoint,
                  TOrluneClientOptions AOptions = {});
    ~TOrluneClient() override;
    TOrluneClient(const TOrluneClient&) = delete;
    TOrluneClient& operator=(const TOrluneClient&) = delete;

    using IOrluneClient::Execute;
    TOrluneJsonValue Execute(std::string_view AQuery, const TOrluneJsonValue* AVariables) override;
    TOrluneJsonValue ExecuteBody(std::string ABody) override;
    std::string CurrentIntegrationId() override;
    std::string GetApiKey() override;
    void SetApiKey(const std::string& AValue) override;
    std::string GetEndpoint() override;
    void SetEndpoint(const std::string& AValue) override;
    std::shared_ptr<IOrluneLog> GetLog() override;
    void SetLog(std::shared_ptr<IOrluneLog> AValue) override;

    // The request body for a document and optional variables, as sent.
    static std::string BuildRequestBody(std::string_view AQuery,
                                        const TOrluneJsonValue* AVariables);
    // Raises EOrluneGraphQLError / EOrluneComplexityError when the response
    // carries "errors" in any form but null or an empty list: a list of
    // error objects, a text, an object, a number all say that the request
    // failed.
    static void CheckGraphQLErrors(const TOrluneJsonValue& AResponse);

  private:
    class TExchangeSlot;
    // Waits until the budget allows one more post, then counts it as on its
    // way (FPosting). Every post so counted ends with PostEnded.
    void Throttle();
    // The milliseconds the next post must wait (0: none), under FLock.
    int64_t BudgetWaitLocked(bool& ARateLimited);
    // A post ended: answered (recorded against the budget) or not.
    void PostEnded(bool AAnswered);
    // Waits AMilliseconds through the waiter, in short steps while there is
    // a stop check; raises EOrluneTransportError when it answers true.
    void Wait(int64_t AMilliseconds);
    void WriteLog(const std::string& ALine);

    std::string FApiKey;
    std::string FEndpoint;
    std::shared_ptr<IOrluneLog> FLog;
    // Guards the budget (the ring, the posts on their way, the back-off
    // time) and the exchanges' slots and connections.
    std::mutex FLock;
    std::condition_variable FSlotFreed;
    // One exchange at a time waits on the clock for the budget; the others
    // wait for its turn to end instead of each waking in steps of its own.
    bool FBudgetTurnTaken = false;
    std::condition_variable FBudgetTurnFreed;
    // Guards the accessors' fields.
    std::mutex FFieldsLock;
    // The connections not in use; an exchange takes one (or makes one) and
    // gives it back.
    std::vector<std::unique_ptr<IHttpClient>> FIdleHttp;
    std::function<std::unique_ptr<IHttpClient>()> FHttpFactory;
    int FMaxInFlight;
    int FExchanges = 0;  // exchanges under way
    // The UTC times of the latest answered requests, oldest first in the
    // ring from FCallHead on once it is full.
    std::array<core::TDateTime, 100> FCallTimes{};
    int32_t FCallHead = 0;
    int32_t FCallCount = 0;
    int32_t FPosting = 0;  // posts sent and not yet answered or failed
    // No post before this time (a 429's back-off holds every exchange); 0: none.
    core::TDateTime FNotBefore = 0;
    int FConnectTimeoutSec;
    int FTotalTimeoutSec;
    std::string FCaFile;
    size_t FMaxAnswerBytes;
    std::shared_ptr<IOrluneWaiter> FWaiter;
    std::function<bool()> FCancel;
};
