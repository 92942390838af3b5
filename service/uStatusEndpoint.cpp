/*
 * Serves the connector's HTTP status answers: StatusReplyFor turns a request path into a status
 * code and optional content, and TStatusEndpoint runs one listener that applies it, or renders the
 * metrics for GET /metrics, on a thread of its own. Start stops any running listener, binds,
 * starts the accept loop on a new thread and waits until that loop runs before storing server and
 * thread under FLock. Stop takes both out under the lock and shuts them down outside it, so Active
 * reports a listener only between a successful Start and the next Stop.
 */
#include "service/uStatusEndpoint.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "platform/HttpListener.h"
#include "sync/uOrluneMetrics.h"

namespace {

constexpr const char* StatusArea = "Connector.StatusEndpoint";
constexpr const char* StatusContentType = "text/html; charset=utf-8";

// The reason phrases of the status codes the handler can answer with.
const char* ReasonPhrase(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Unknown";
    }
}

}  // namespace

// Starts at 400, so an empty path or "/" alone gets 400 and the short page. For "/version " the
// first character is dropped and "version " is trimmed and upper-cased to "VERSION", giving
// content; "/other" gives 200 without content. A conversion that throws before the 200 is set
// leaves 400.
TStatusReply StatusReplyFor(std::string_view ADocument, std::string_view AAppVersion) {
    TStatusReply reply;
    reply.StatusCode = 400;
    try {
        std::string document = core::Utf8ToCp1252(ADocument);
        if (document.size() > 1) {
            document = core::UpperCase(core::Trim(std::string_view(document).substr(1)));
            if (document == "VERSION") {
                reply.Content = core::Utf8ToCp1252("V:3.1;" + std::string(AAppVersion));
                reply.HasContent = true;
            }
            reply.StatusCode = 200;
        }
    } catch (...) {
        // The reply goes out with whatever was set so far.
    }
    return reply;
}

// For example, 404 gives "<HTML><BODY><B>404 Not Found</B></BODY></HTML>"; a code ReasonPhrase
// does not list reads "Unknown".
std::string StatusShortPage(int AStatusCode) {
    return "<HTML><BODY><B>" + std::to_string(AStatusCode) + " " + ReasonPhrase(AStatusCode) +
           "</B></BODY></HTML>";
}

TStatusEndpoint::TStatusEndpoint(std::string AAppVersion, const TOrluneMetrics* AMetrics)
    : FAppVersion(std::move(AAppVersion)), FMetrics(AMetrics) {}

TStatusEndpoint::~TStatusEndpoint() {
    Stop();
}

bool TStatusEndpoint::Start(int APort) {
    return Start(APort, StatusAddress);
}

bool TStatusEndpoint::Start(int APort, const std::string& AAddress) {
    // Stopping first lets a second Start replace the running listener; a port of 0 or less
    // therefore also stops it, then returns false without a log line.
    Stop();
    if (APort <= 0) return false;
    if (APort > 65535) {
        Log(0, "Status endpoint not started: port " + std::to_string(APort) + " is not valid",
            LT_WARNING, StatusArea);
        return false;
    }

    auto server = std::make_unique<platform::HttpListener>();
    // The handler captures copies of the version and the metrics pointer rather than this, so it
    // reads no member of the endpoint while serving.
    const std::string version = FAppVersion;
    const TOrluneMetrics* metrics = FMetrics;
    auto handler = [version, metrics](const httplib::Request& req, httplib::Response& res) {
        if (metrics != nullptr && req.method == "GET" && req.path == "/metrics") {
            res.status = 200;
            res.set_content(metrics->Render(), MetricsContentType);
            return;
        }
        const TStatusReply reply = StatusReplyFor(req.path, version);
        res.status = reply.StatusCode;
        if (reply.HasContent)
            res.set_content(reply.Content, StatusContentType);
        else
            res.set_content(StatusShortPage(reply.StatusCode), StatusContentType);
    };
    // One handler for GET and POST on every path; a POST to "/metrics" is answered by
    // StatusReplyFor like any other path.
    server->Get(".*", handler);
    server->Post(".*", handler);

    const std::string address = core::Trim(AAddress);
    if (!server->BindAddress(address, APort)) {
        Log(0, "Status endpoint could not listen on port " + std::to_string(APort), LT_WARNING,
            StatusArea);
        // The address gets its own line, with control characters escaped, and only when one was
        // given.
        if (!address.empty())
            Log(0, "Status endpoint address \"" + core::EscapeControls(address) + "\"", LT_WARNING,
                StatusArea);
        return false;
    }

    // The server only honours stop() once its accept loop runs, so Start
    // returns after the loop has begun (or has already ended).
    auto finished = std::make_shared<std::atomic<bool>>(false);
    platform::HttpListener* raw = server.get();
    std::thread thread([raw, finished] {
        raw->listen_after_bind();
        finished->store(true);
    });
    // Polls every millisecond until the accept loop reports running or the thread has already
    // returned.
    while (!raw->is_running() && !finished->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (finished->load()) {
        // The accept loop ended before it served anything (listen failed).
        thread.join();
        Log(0, "Status endpoint could not listen on port " + std::to_string(APort), LT_WARNING,
            StatusArea);
        return false;
    }

    // Server and thread are stored only once the loop runs; on every failure above nothing is
    // stored, and the local server is destroyed on return.
    std::lock_guard<std::mutex> lock(FLock);
    FServer = std::move(server);
    FThread = std::move(thread);
    Log(1, "Status endpoint listening on port " + std::to_string(APort), LT_INFO, StatusArea);
    if (!address.empty())
        Log(1, "Status endpoint listening on address " + address + " only", LT_INFO, StatusArea);
    return true;
}

void TStatusEndpoint::Stop() {
    // Both are moved out under the lock and shut down after it is released, so Active does not
    // block while the thread is joined; a second Stop finds nothing and returns.
    std::unique_ptr<platform::HttpListener> server;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(FLock);
        server = std::move(FServer);
        thread = std::move(FThread);
    }
    if (!server) return;
    server->StopAndDisconnect();
    if (thread.joinable()) thread.join();
    Log(1, "Status endpoint stopped", LT_INFO, StatusArea);
}

bool TStatusEndpoint::Active() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FServer != nullptr;
}
