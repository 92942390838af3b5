// The narrow HTTP client on Windows, with WinHTTP: the system's certificate
// store and proxy settings, the same time-outs and answer cap as elsewhere.
// WinHTTP has no limit for a whole exchange: a watchdog closes the request
// handle when the total time is up or a stop arrives, which ends the call
// under way.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/uHttpClient.h"
#include "api/uWinHttpTlsCause.h"
#include "core/Text.h"
#include "platform/Utf16_win.h"

namespace {

using platform::win::Narrow;
using platform::win::Widen;

std::string WinHttpErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) out = Narrow(std::wstring_view(text, n));
    if (text != nullptr) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "WinHTTP error " + std::to_string(code)
                       : out + " (" + std::to_string(code) + ")";
}

// Closes a WinHTTP handle when it goes out of scope.
class Internet {
  public:
    explicit Internet(HINTERNET h = nullptr) : h_(h) {}
    ~Internet() { Reset(); }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET Get() const { return h_; }
    void Reset(HINTERNET h = nullptr) {
        if (h_ != nullptr) ::WinHttpCloseHandle(h_);
        h_ = h;
    }

  private:
    HINTERNET h_;
};

// Ends a request early from a thread of its own: when its total time is up,
// or when the stop check, asked about once a second, says the service is
// stopping. Closing the request handle makes the blocking call under way
// fail at once (under Wine only when its current wait on the socket ends).
// The request handle is closed exactly once, here or by Finish(). The stop
// check runs on this thread while the caller waits in the exchange.
class Watchdog {
  public:
    Watchdog(HINTERNET request, long limitMs, const std::function<bool()>& cancel)
        : request_(request) {
        if (limitMs <= 0 && !cancel) return;
        thread_ = std::thread([this, limitMs, &cancel] { Watch(limitMs, cancel); });
    }
    ~Watchdog() { Finish(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Stops the watch and closes the request handle unless the watch did.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            if (!fired_ && !cancelled_) ::WinHttpCloseHandle(request_);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // The total time ran out.
    bool Fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }
    // The stop check ended the exchange.
    bool Cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

  private:
    void Watch(long limitMs, const std::function<bool()>& cancel) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        std::unique_lock lock(mutex_);
        for (;;) {
            auto next = Clock::now() + std::chrono::seconds(1);
            if (limitMs > 0 && (!cancel || deadline < next)) next = deadline;
            if (wake_.wait_until(lock, next, [this] { return finished_; })) return;
            if (limitMs > 0 && Clock::now() >= deadline) {
                fired_ = true;
                ::WinHttpCloseHandle(request_);
                return;
            }
            if (!cancel) continue;
            lock.unlock();
            const bool stop = cancel();
            lock.lock();
            if (finished_) return;
            if (stop) {
                cancelled_ = true;
                ::WinHttpCloseHandle(request_);
                return;
            }
        }
    }

    HINTERNET request_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool fired_ = false;
    bool cancelled_ = false;
    std::thread thread_;
};

// A header name or value holding a line break (or a NUL) would end the
// header early and let the rest travel as headers of its own: such a
// request is refused before anything is sent.
void CheckHeaderText(const std::string& AName, const std::string& AText) {
    if (AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw EHttpPostError("request header \"" + AName +
                             "\" holds a line break or NUL character");
}

// Keeps the flags of a request's secure-failure notification (which checks
// of the server's certificate or of the TLS channel failed) in the DWORD
// its context value points to. Called on the thread of the failing call.
void CALLBACK NoteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
        length >= sizeof(DWORD)) {
        *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
    }
}

DWORD TimeoutOrInfinite(long ms) {
    return ms > 0 ? static_cast<DWORD>(ms) : 0;  // 0: no limit for WinHTTP
}

class TWinHttpClient final : public IHttpClient {
  public:
    THttpPostResponse Post(const THttpPostRequest& ARequest) override {
        // A stop already waiting sends nothing; one that comes later ends the
        // exchange through the watchdog.
        if (ARequest.Cancel && ARequest.Cancel())
            throw EHttpPostError("abandoned: the service is stopping");
        // The address: http or https only.
        const std::wstring url = Widen(ARequest.Url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (url.empty() ||
            !::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            throw EHttpPostError("malformed address \"" + ARequest.Url + "\"");
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            throw EHttpPostError("unsupported protocol in \"" + ARequest.Url + "\"");
        }
        std::wstring headers;
        for (const auto& [name, value] : ARequest.Headers) {
            CheckHeaderText(name, name);
            CheckHeaderText(name, value);
            headers += Widen(name + ": " + value + "\r\n");
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        OpenSession(ARequest);
        Internet connection(::WinHttpConnect(FSession.Get(), host.c_str(), parts.nPort, 0));
        if (connection.Get() == nullptr) Fail("cannot connect");
        const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
        HINTERNET request =
            ::WinHttpOpenRequest(connection.Get(), L"POST", path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
        if (request == nullptr) Fail("cannot create the request");
        // Why a TLS connection failed: the secure-failure notification's
        // flags, named in the error (WinHttpTlsCause).
        DWORD secureFlags = 0;
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureFlags);
        ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        ::WinHttpSetStatusCallback(request, NoteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                   0);
        Watchdog watchdog(request, ARequest.TotalTimeoutMs, ARequest.Cancel);
        try {
            return Exchange(request, ARequest, headers, secureFlags);
        } catch (const EHttpPostError&) {
            if (watchdog.Cancelled()) throw EHttpPostError("abandoned: the service is stopping");
            if (watchdog.Fired()) {
                throw EHttpPostError("no complete answer within " +
                                     std::to_string(ARequest.TotalTimeoutMs) + " ms");
            }
            throw;
        }
    }

  private:
    // A failed call's error; secureFlags: the request's secure-failure
    // flags, whose cause a TLS failure names.
    [[noreturn]] static void Fail(const std::string& what, DWORD secureFlags = 0) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_WINHTTP_TIMEOUT) throw EHttpPostError(what + ": timed out");
        std::string message = what;
        message += ": ";
        message += WinHttpErrorText(err);
        message += WinHttpTlsCause(err, secureFlags);
        throw EHttpPostError(message);
    }

    // One session per proxy choice, kept between posts so that WinHTTP can
    // keep its connections open.
    void OpenSession(const THttpPostRequest& ARequest) {
        const std::wstring agent = Widen(ARequest.UserAgent);
        if (FSession.Get() != nullptr && FNoProxy == ARequest.NoProxy && FAgent == agent) return;
        FSession.Reset(::WinHttpOpen(
            agent.c_str(),
            ARequest.NoProxy ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (FSession.Get() == nullptr) Fail("could not create the HTTP client");
        FNoProxy = ARequest.NoProxy;
        FAgent = agent;
    }

    static THttpPostResponse Exchange(HINTERNET request, const THttpPostRequest& ARequest,
                                      const std::wstring& headers, const DWORD& secureFlags) {
        // The connect limit covers name resolution and the connection; a
        // read time-out limits each wait for the answer's next bytes.
        const DWORD connect = TimeoutOrInfinite(ARequest.ConnectTimeoutMs);
        const DWORD total = TimeoutOrInfinite(ARequest.TotalTimeoutMs);
        const DWORD receive =
            ARequest.ReadTimeoutMs > 0 ? static_cast<DWORD>(ARequest.ReadTimeoutMs) : total;
        ::WinHttpSetTimeouts(request, static_cast<int>(connect), static_cast<int>(connect),
                             static_cast<int>(total), static_cast<int>(receive));
        // The wait for the answer's status line and headers has a limit of
        // its own (90 s unless set, unlimited under Wine): the read limit
        // applies to it too, so a server that takes the request and never
        // answers is abandoned after the read time-out.
        if (receive > 0) {
            DWORD headersWait = receive;
            ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersWait,
                               sizeof headersWait);
        }
        // Redirects are answers of their own, as with the other platforms.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

        if (!::WinHttpSendRequest(
                request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                headers.empty() ? 0 : static_cast<DWORD>(-1L),
                const_cast<char*>(ARequest.Body.data()), static_cast<DWORD>(ARequest.Body.size()),
                static_cast<DWORD>(ARequest.Body.size()), 0)) {
            Fail("sending the request failed", secureFlags);
        }
        if (!::WinHttpReceiveResponse(request, nullptr)) Fail("no answer", secureFlags);

        THttpPostResponse response;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX)) {
            Fail("no status in the answer");
        }
        response.Status = static_cast<int>(status);
        if (!ARequest.ResponseHeaderName.empty()) {
            const std::wstring name = Widen(ARequest.ResponseHeaderName);
            DWORD bytes = 0;
            ::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name.c_str(),
                                  WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
            if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && bytes > 0) {
                std::wstring value(bytes / sizeof(wchar_t), L'\0');
                if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name.c_str(), value.data(),
                                          &bytes, WINHTTP_NO_HEADER_INDEX)) {
                    value.resize(bytes / sizeof(wchar_t));
                    response.Header = core::Trim(Narrow(value));
                }
            }
        }
        for (;;) {
            char buf[16384];
            DWORD got = 0;
            if (!::WinHttpReadData(request, buf, sizeof buf, &got))
                Fail("reading the answer failed");
            if (got == 0) break;
            if (ARequest.MaxResponseBytes != 0 &&
                response.Body.size() + got > ARequest.MaxResponseBytes) {
                throw EHttpAnswerTooLargeError(
                    "answer larger than " + std::to_string(ARequest.MaxResponseBytes) + " bytes",
                    response.Status);
            }
            response.Body.append(buf, got);
        }
        return response;
    }

    Internet FSession;
    bool FNoProxy = false;
    std::wstring FAgent;
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() {
    return std::make_unique<TWinHttpClient>();
}
