#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "api/uHttpClient.h"
#include "core/Text.h"

namespace {

void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void Add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) throw EHttpPostError("out of memory building request headers");
        list = next;
    }
};

struct ResponseSink {
    std::string body;
    std::string headerName;
    std::optional<std::string> header;
    size_t maxBytes = 0;
    bool tooLarge = false;
};

// Read time-out: once the request has gone out, the exchange is abandoned
// when no byte of the answer arrives for `limitMs`; and the caller's cancel
// check. Curl calls this at least about once a second while it waits.
struct ReadWatch {
    long limitMs = 0;
    curl_off_t seen = -1;
    std::chrono::steady_clock::time_point since;
    bool timedOut = false;
    const std::function<bool()>* cancel = nullptr;
    bool cancelled = false;
};

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* watch = static_cast<ReadWatch*>(user);
    try {
        if (watch->cancel != nullptr && (*watch->cancel)()) {
            watch->cancelled = true;
            return 1;
        }
    } catch (...) {
        // Nothing may be thrown through libcurl: a failing check goes on.
    }
    if (watch->limitMs <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (ultotal <= 0 || ulnow < ultotal) return 0;  // still connecting or sending
    if (dlnow != watch->seen) {
        watch->seen = dlnow;
        watch->since = now;
        return 0;
    }
    if (now - watch->since >= std::chrono::milliseconds(watch->limitMs)) {
        watch->timedOut = true;
        return 1;
    }
    return 0;
}

// The callbacks run inside libcurl's C code: nothing may be thrown through
// it. A failure to store what arrives (out of memory) ends the transfer
// with a write error instead.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    if (sink->maxBytes != 0 && sink->body.size() + size * count > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;  // ends the transfer
    }
    try {
        sink->body.append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    const size_t n = size * count;
    try {
        std::string_view line(data, n);
        // A new status line starts a new response (after "100 Continue" and the like).
        if (line.starts_with("HTTP/")) {
            sink->header.reset();
            return n;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || sink->headerName.empty()) return n;
        if (core::SameText(core::Trim(line.substr(0, colon)), sink->headerName))
            sink->header = core::Trim(line.substr(colon + 1));
    } catch (...) {
        return 0;
    }
    return n;
}

// A header name or value holding a line break (or a NUL) would end the
// header early and let the rest travel as headers of its own: such a
// request is refused before anything is sent.
void CheckHeaderText(const std::string& AName, const std::string& AText) {
    if (AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw EHttpPostError("request header \"" + AName +
                             "\" holds a line break or NUL character");
}

// What to do about a certificate the connection refused, from the TLS
// library's words: a date out of range is often this machine's clock, an
// unknown authority a private one that "orlune_ca_file" names. Empty for
// any other failure.
std::string TlsCause(CURLcode ARc, const char* AError) {
    if (ARc != CURLE_PEER_FAILED_VERIFICATION && ARc != CURLE_SSL_CACERT_BADFILE) return {};
    const std::string error = AError;
    if (error.find("has expired") != std::string::npos)
        return "; the server's certificate has expired, or this machine's clock is ahead: check "
               "the clock";
    if (error.find("not yet valid") != std::string::npos)
        return "; the server's certificate is not valid yet, or this machine's clock is behind: "
               "check the clock";
    if (error.find("local issuer") != std::string::npos ||
        error.find("self-signed") != std::string::npos ||
        error.find("self signed") != std::string::npos ||
        error.find("unknown ca") != std::string::npos ||
        error.find("issuer certificate") != std::string::npos)
        return "; the server's certificate comes from an authority this machine does not trust: "
               "set orlune_ca_file to the PEM file of that authority";
    if (ARc == CURLE_SSL_CACERT_BADFILE)
        return "; the file of trusted authorities cannot be used: check orlune_ca_file";
    return {};
}

class TCurlHttpClient final : public IHttpClient {
  public:
    TCurlHttpClient() {
        EnsureCurlGlobal();
        FCurl = curl_easy_init();
        if (!FCurl) throw EHttpPostError("could not create the HTTP client");
    }
    ~TCurlHttpClient() override { curl_easy_cleanup(FCurl); }
    TCurlHttpClient(const TCurlHttpClient&) = delete;
    TCurlHttpClient& operator=(const TCurlHttpClient&) = delete;

    THttpPostResponse Post(const THttpPostRequest& ARequest) override {
        if (ARequest.Cancel && ARequest.Cancel())
            throw EHttpPostError("abandoned: the service is stopping");
        // Options are set afresh on every post; the connection cache survives.
        curl_easy_reset(FCurl);
        ResponseSink sink;
        sink.headerName = ARequest.ResponseHeaderName;
        sink.maxBytes = ARequest.MaxResponseBytes;
        CurlSlist headers;
        for (const auto& [name, value] : ARequest.Headers) {
            CheckHeaderText(name, name);
            CheckHeaderText(name, value);
            headers.Add(name + ": " + value);
        }
        // No "Expect: 100-continue" round trip for larger bodies.
        headers.Add("Expect:");
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(FCurl, CURLOPT_URL, ARequest.Url.c_str());
        // Only web addresses: an endpoint such as file:///... would otherwise
        // read a local file and hand its content back as the answer.
        curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(FCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_POST, 1L);
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, ARequest.Body.data());
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(ARequest.Body.size()));
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, headers.list);
        if (!ARequest.UserAgent.empty())
            curl_easy_setopt(FCurl, CURLOPT_USERAGENT, ARequest.UserAgent.c_str());
        curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, ARequest.ConnectTimeoutMs);
        curl_easy_setopt(FCurl, CURLOPT_TIMEOUT_MS, ARequest.TotalTimeoutMs);
        curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!ARequest.CaFile.empty())
            curl_easy_setopt(FCurl, CURLOPT_CAINFO, ARequest.CaFile.c_str());
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &sink);
        if (ARequest.NoProxy) curl_easy_setopt(FCurl, CURLOPT_PROXY, "");
        ReadWatch watch;
        watch.limitMs = ARequest.ReadTimeoutMs;
        if (ARequest.Cancel) watch.cancel = &ARequest.Cancel;
        if (ARequest.ReadTimeoutMs > 0 || ARequest.Cancel) {
            curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
            curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, &watch);
            curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
        }

        const CURLcode rc = curl_easy_perform(FCurl);
        // The buffers and lists above live on this call's stack only.
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, nullptr);
        if (rc != CURLE_OK) {
            if (watch.cancelled) throw EHttpPostError("abandoned: the service is stopping");
            if (watch.timedOut)
                throw EHttpPostError("no answer within " + std::to_string(ARequest.ReadTimeoutMs) +
                                     " ms");
            if (sink.tooLarge) {
                long status = 0;
                curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
                throw EHttpAnswerTooLargeError(
                    "answer larger than " + std::to_string(ARequest.MaxResponseBytes) + " bytes",
                    static_cast<int>(status));
            }
            std::string msg = curl_easy_strerror(rc);
            if (errbuf[0] != '\0') msg += std::string(" (") + errbuf + ")";
            msg += TlsCause(rc, errbuf);
            throw EHttpPostError(msg);
        }
        long status = 0;
        curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
        THttpPostResponse response;
        response.Status = static_cast<int>(status);
        response.Body = std::move(sink.body);
        response.Header = std::move(sink.header);
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            if (curl_easy_getinfo(FCurl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
                location != nullptr)
                response.Location = location;
        }
        return response;
    }

  private:
    CURL* FCurl = nullptr;
};

}  // namespace

std::unique_ptr<IHttpClient> CreateHttpClient() {
    return std::make_unique<TCurlHttpClient>();
}
