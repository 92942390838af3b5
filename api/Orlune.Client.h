// The GraphQL transport to the Orlune cloud service: one HTTPS POST per
// request with the API key header, a client-side budget of 100 answered
// requests per 10 seconds, waits and retries on 429, and one exception class
// per kind of failure. Created by the sync coordinator, used by the
// operations object (Orlune.GraphQL) through IOrluneClient.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    // The caller's stop check (empty: none). True ends a request under way,
    // the rate-budget wait and the 429 back-off at once; the request then
    // raises EOrluneTransportError.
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
    void Throttle();
    // Waits AMilliseconds through the waiter, in short steps while there is
    // a stop check; raises EOrluneTransportError when it answers true.
    void Wait(int64_t AMilliseconds);
    void RecordCall();
    void WriteLog(const std::string& ALine);

    std::unique_ptr<IHttpClient> FHttp;
    std::string FApiKey;
    std::string FEndpoint;
    std::shared_ptr<IOrluneLog> FLog;
    std::mutex FLock;
    // Guards the accessors' fields, apart from FLock's whole-exchange role.
    std::mutex FFieldsLock;
    std::array<core::TDateTime, 100> FCallTimes{};
    int32_t FCallHead = 0;
    int32_t FCallCount = 0;
    int FConnectTimeoutSec;
    int FTotalTimeoutSec;
    std::string FCaFile;
    size_t FMaxAnswerBytes;
    std::shared_ptr<IOrluneWaiter> FWaiter;
    std::function<bool()> FCancel;
};
