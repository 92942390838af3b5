// The one narrow HTTP client of the connector: post a body with headers and
// time-outs, read the status, one named response header and the body. The
// cloud client posts its GraphQL requests through it; the support notifier
// posts its notifications through it too. Implemented with libcurl on Linux
// (uHttpClient_posix.cpp) and WinHTTP on Windows (uHttpClient_win.cpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Errors.h"

// Raised when a post gets no HTTP answer: connection refused, name
// resolution, TLS failure, time-out. The message says what went wrong.
using THttpExceptionBase = core::Exception;
ORLUNE_DECLARE_EXCEPTION(EHttpPostError, THttpExceptionBase);
// Raised when an answer grows past MaxResponseBytes: the exchange is
// abandoned at the limit. Status() is the HTTP status the answer carried.
class EHttpAnswerTooLargeError : public EHttpPostError {
  public:
    EHttpAnswerTooLargeError(const std::string& AMessage, int AStatus)
        : EHttpPostError(AMessage), FStatus(AStatus) {}
    const char* ClassName() const noexcept override { return "EHttpAnswerTooLargeError"; }
    int Status() const noexcept { return FStatus; }

  private:
    int FStatus;
};

struct THttpPostRequest {
    std::string Url;
    // Extra request headers, sent in this order ("Name", "value").
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    // Empty: no User-Agent header.
    std::string UserAgent;
    // Time allowed to establish the connection (TLS included), and for the
    // whole exchange. 0 means no limit.
    long ConnectTimeoutMs = 30000;
    long TotalTimeoutMs = 300000;
    // Once the request has gone out, the exchange is abandoned when no byte
    // of the answer arrives for this long. 0 means no such limit.
    long ReadTimeoutMs = 0;
    // An answer larger than this is abandoned instead of held in memory
    // (EHttpAnswerTooLargeError). 0 means no limit.
    size_t MaxResponseBytes = 0;
    // Connect directly even when the environment names a proxy.
    bool NoProxy = false;
    // A PEM file of certificate authorities to trust instead of the system
    // store (private deployments, tests). Certificates are always verified.
    // WinHTTP verifies against the Windows certificate store only: there the
    // authority must be added to the machine's trusted roots instead.
    std::string CaFile;
    // The response header to hand back (case-insensitive), e.g. "Retry-After".
    std::string ResponseHeaderName;
    // Asked about once a second while the exchange waits (and whenever
    // bytes move); true abandons the exchange at once, which then raises
    // EHttpPostError. Empty: never abandoned. A stopping service ends a hung
    // request through it instead of waiting for the time-out. It may be
    // asked from another thread while the caller waits in Post.
    std::function<bool()> Cancel;
};

struct THttpPostResponse {
    int Status = 0;
    std::string Body;
    // The value of the requested response header; nullopt when absent.
    std::optional<std::string> Header;
    // Where a redirect (3xx) points; empty when not known. Redirects are
    // not followed: the endpoint is the one configured.
    std::string Location;
};

class IHttpClient {
  public:
    virtual ~IHttpClient() = default;
    // Posts the request and returns the answer, whatever its status.
    // Raises EHttpPostError when no answer arrives (EHttpAnswerTooLargeError
    // when the answer exceeds MaxResponseBytes), and without sending
    // anything when the address is not http or https or a header name or
    // value holds a line break.
    virtual THttpPostResponse Post(const THttpPostRequest& ARequest) = 0;
};

// The platform's implementation (libcurl or WinHTTP). One object may be used by one
// thread at a time; it keeps its connection open between posts.
std::unique_ptr<IHttpClient> CreateHttpClient();
