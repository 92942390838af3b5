/*
 * Sends one support notification per call. Each public level method funnels into Log, which first
 * resolves the URL through SupportUri, from the explicit host or else the "supporthost" setting.
 * Log then builds the JSON envelope with BuildEnvelope, converts it to Windows-1252 and POSTs it
 * through Post. A send counts as successful only for a 2xx status whose body is a JSON object with
 * "success" set to true; any other outcome is written to the log and never thrown.
 * SetStoreIdentity and SetCancel must come before the send, because Log reads their fields only at
 * that moment.
 */
#include "notify/uBxNotifySupport.h"

#include <cctype>
#include <climits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/uHttpClient.h"
#include "config/uOrluneConfig.h"
#include "core/DateTime.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/Process.h"

const char* const SupportDefaultHost = "support.orlune.com";

namespace {

constexpr const char* NotifierArea = "TSupportNotifier.Log";
// A ceiling for the whole exchange, so that a server that keeps trickling
// bytes cannot hold the logic thread longer than a connect and a few reads.
constexpr long SupportTotalTimeoutMs = 20000;

// Characters of a plain host name or IPv4 address; anything else, such as '/' or '@', makes
// SupportUri reject the host.
bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsV6Char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// The support service answers with a short JSON object; an answer larger
// than this is abandoned rather than held in memory and copied to the log.
constexpr size_t SupportMaxAnswerBytes = 64 * 1024;

struct PostAnswer {
    long Status = 0;
    std::string Body;
};

// One POST with the notifier's time-outs, never through an environment
// proxy; throws ESupportNotifyError when the exchange itself fails.
PostAnswer Post(const std::string& uri, const std::string& body,
                const std::function<bool()>& cancel) {
    THttpPostRequest request;
    request.Url = uri;
    request.Headers = {{"Content-Type", "application/json"}};
    request.Body = body;
    request.ConnectTimeoutMs = SupportConnectTimeoutMs;
    request.TotalTimeoutMs = SupportTotalTimeoutMs;
    request.ReadTimeoutMs = SupportReadTimeoutMs;
    request.MaxResponseBytes = SupportMaxAnswerBytes;
    request.NoProxy = true;
    // The cancel check goes to the HTTP client as is, so an empty FCancel means the exchange is
    // never abandoned early.
    request.Cancel = cancel;
    try {
        THttpPostResponse response = CreateHttpClient()->Post(request);
        return PostAnswer{response.Status, std::move(response.Body)};
    } catch (const EHttpPostError& e) {
        // Transport failures are rewrapped with the URI so Log's handler names the target; an HTTP
        // error status is not thrown here but returned for Log to check.
        throw ESupportNotifyError("POST to " + uri + " failed: " + e.what());
    }
}

}  // namespace

std::string SupportUri(std::string_view ASupportHost) {
    // Trimming first lets " host:8080 " pass; a value that is empty after trimming selects the
    // default host and port.
    const std::string value = core::Trim(ASupportHost);
    if (value.empty())
        return "http://" + std::string(SupportDefaultHost) + ":" +
               std::to_string(SupportDefaultPort);

    const auto Invalid = [&value] {
        return ESupportHostError("Support host is not valid: " + value);
    };
    std::string host;
    std::string portText;
    if (value.front() == '[') {
        const size_t close = value.find(']');
        if (close == std::string::npos || close == 1) throw Invalid();
        host = value.substr(0, close + 1);
        for (size_t i = 1; i < close; ++i)
            if (!IsV6Char(value[i])) throw Invalid();
        const std::string rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw Invalid();
            portText = rest.substr(1);
            if (portText.empty()) throw Invalid();
        }
    } else {
        // Only the first colon splits. "a:b:c" gives host "a" and portText "b:c", which fails the
        // digit check. An unbracketed "::1" gives an empty host and is rejected.
        const size_t colon = value.find(':');
        host = value.substr(0, colon);
        if (colon != std::string::npos) {
            portText = value.substr(colon + 1);
            if (portText.empty()) throw Invalid();
        }
        if (host.empty()) throw Invalid();
        for (char c : host)
            if (!IsHostChar(c)) throw Invalid();
    }

    int port = SupportDefaultPort;
    if (!portText.empty()) {
        // Digits are checked before parsing, so signs and spaces fail. The range check then
        // rejects "0" and "70000", and an empty ParseInt result is rejected too.
        for (char c : portText)
            if (!std::isdigit(static_cast<unsigned char>(c))) throw Invalid();
        const auto parsed = core::ParseInt(portText);
        if (!parsed || *parsed < 1 || *parsed > 65535) throw Invalid();
        port = static_cast<int>(*parsed);
    }
    return "http://" + host + ":" + std::to_string(port);
}

TSupportNotifier::TSupportNotifier(std::string AVersion) : FVersion(std::move(AVersion)) {}

TSupportNotifier::TSupportNotifier(std::string AVersion, std::string ASupportHost)
    : FVersion(std::move(AVersion)), FSupportHost(std::move(ASupportHost)) {}

void TSupportNotifier::SetStoreIdentity(int ASbsNo, int AStoreNo) {
    FSbsNo = ASbsNo;
    FStoreNo = AStoreNo;
}

void TSupportNotifier::SetCancel(std::function<bool()> ACancel) {
    FCancel = std::move(ACancel);
}

void TSupportNotifier::Alert(std::string_view AClientId, int ALevel, std::string_view AArea,
                             std::string_view AMessage) noexcept {
    Log(AClientId, ALevel, AArea, "ALERT", AMessage);
}

void TSupportNotifier::Info(std::string_view AClientId, int ALevel, std::string_view AArea,
                            std::string_view AMessage) noexcept {
    Log(AClientId, ALevel, AArea, "INFO", AMessage);
}

void TSupportNotifier::Warning(std::string_view AClientId, int ALevel, std::string_view AArea,
                               std::string_view AMessage) noexcept {
    Log(AClientId, ALevel, AArea, "WARNING", AMessage);
}

void TSupportNotifier::Error(std::string_view AClientId, std::string_view AMessage,
                             std::string_view AArea) noexcept {
    Log(AClientId, 0, AArea, "ERROR", AMessage);
}

void TSupportNotifier::Exc(std::string_view AClientId, const std::exception& AException,
                           std::string_view AArea) noexcept {
    std::string message;
    // Building the text can throw bad_alloc; since the method is noexcept, letting it escape would
    // terminate the program.
    try {
        message = core::ExceptionClassName(AException) + ": " + AException.what();
    } catch (...) {
        // Without memory for the text there is nothing to send.
        return;
    }
    Log(AClientId, 0, AArea, "EXCEPTION", message);
}

std::string TSupportNotifier::BuildEnvelope(std::string_view AClientId, int ALevel,
                                            std::string_view AArea, std::string_view ALogType,
                                            std::string_view AMessage) const {
    nlohmann::ordered_json env;
    env["ClientID"] = std::string(AClientId);
    env["EventDatetime"] = core::FormatDateTime("mm/dd/yyyy hh:nn:ss.zzz", core::Now());
    env["Level"] = ALevel;
    env["LogType"] = std::string(ALogType);
    env["Area"] = std::string(AArea);
    // Double quotes become single quotes before JSON encoding, so say "x" arrives as say 'x'.
    env["LogMessage"] = core::ReplaceAll(std::string(AMessage), "\"", "'");
    env["Version"] = FVersion;
    env["HostName"] = platform::HostName();
    env["ProgramFolder"] = GetExeDir();
    // SbsNo and StoreNo appear only after SetStoreIdentity. ordered_json keeps the insertion order
    // of the keys, and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    if (FSbsNo) env["SbsNo"] = *FSbsNo;
    if (FStoreNo) env["StoreNo"] = *FStoreNo;
    // Every character beyond ASCII travels as a \u escape, so the single-byte
    // form of the text loses nothing and stays valid JSON.
    return env.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void TSupportNotifier::Log(std::string_view AClientId, int ALevel, std::string_view AArea,
                           std::string_view ALogType, std::string_view AMessage) noexcept {
    try {
        // The host is resolved at every send. An invalid value throws ESupportHostError, which the
        // std::exception handler below logs like any other failure.
        const std::string uri = SupportUri(FSupportHost ? *FSupportHost : SupportHost);
        // The envelope is ASCII only, and ASCII bytes are the same in both encodings, so the
        // conversion changes no character of the JSON.
        const std::string body =
            core::Utf8ToCp1252(BuildEnvelope(AClientId, ALevel, AArea, ALogType, AMessage));
        const PostAnswer answer = Post(uri, body, FCancel);
        // Any status outside 200–299, such as 404 or 500, is treated as a failed send even when
        // the body says otherwise.
        if (answer.Status < 200 || answer.Status > 299)
            throw ESupportNotifyError("Support service answered HTTP " +
                                      std::to_string(answer.Status));
        if (answer.Body.empty())
            throw ESupportNotifyError("Support service answered with an empty body");
        // Text that is not JSON makes parse throw, which is logged as an exception. The checks on
        // the next line keep a non-object or a non-boolean "success" from throwing and treat it as
        // failure.
        const auto reply = nlohmann::json::parse(answer.Body);
        const bool success = reply.is_object() && reply.contains("success") &&
                             reply["success"].is_boolean() && reply["success"].get<bool>();
        // The inner try keeps a failing log call from being logged a second time as a failed
        // notification.
        try {
            if (success)
                ::Log(1, "Support notification sent", LT_INFO);
            else
                ::LogError("Support notification failed: " + core::QuoteBodyEscaped(answer.Body));
        } catch (...) {
        }
    } catch (const std::exception& e) {
        ::LogException(e, NotifierArea);
    } catch (...) {
        ::LogError("Support notification failed", NotifierArea);
    }
}
