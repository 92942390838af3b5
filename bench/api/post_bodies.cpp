// Posts the batches a dry run wrote, one after another on one connection,
// through the connector's own HTTP client with the headers, time-outs and
// stop check of a live run, and prints the CPU seconds the posting took.
// What a live backfill cannot do without: the HTTP exchanges themselves,
// with no database, no budget and no threads around them.
//
// usage: orlune-post-bodies URL API_KEY FILE...
// Each FILE holds one list of records as a dry run writes it; it travels as
// the variables of a bulk upsert, as the live run sends it. Output, one line:
//   requests N bytes B cpu_user U cpu_system S
// Exit codes: 0 every post answered 200; 1 a post failed or was refused;
// 2 bad arguments or an unreadable file.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/Orlune.Client.h"
#include "api/uHttpClient.h"

namespace {

double Seconds(const timeval& ATime) {
    return static_cast<double>(ATime.tv_sec) + static_cast<double>(ATime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: orlune-post-bodies URL API_KEY FILE...\n"
                     "Posts each file's list of records as a bulk upsert through the connector's\n"
                     "HTTP client and prints: requests N bytes B cpu_user U cpu_system S\n";
        return 2;
    }
    const std::string url = argv[1];
    const std::string key = argv[2];
    std::vector<std::string> bodies;
    size_t bytes = 0;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            std::cerr << "orlune-post-bodies: cannot read " << argv[i] << "\n";
            return 2;
        }
        std::string body =
            "{\"query\":\"mutation bulkUpsertExternalCustomers($customers: "
            "[ExternalCustomerInput!]!) { bulkUpsertExternalCustomers(customers: $customers) { "
            "status } }\",\"variables\":{\"customers\":";
        body += text.str();
        body += "}}";
        bytes += body.size();
        bodies.push_back(std::move(body));
    }

    THttpPostRequest request;
    request.Url = url;
    request.Headers = {{"X-Orlune-Api-Key", key},
                       {"Content-Type", "application/json"},
                       {"Accept-Charset", "utf-8"}};
    request.UserAgent = OrluneUserAgent;
    request.ConnectTimeoutMs = 30000;
    request.TotalTimeoutMs = 300000;
    request.MaxResponseBytes = OrluneMaxAnswerBytes;
    request.ResponseHeaderName = "Retry-After";
    request.Cancel = [] { return false; };

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto http = CreateHttpClient();
    for (std::string& body : bodies) {
        request.Body = std::move(body);
        try {
            const THttpPostResponse response = http->Post(request);
            if (response.Status != 200) {
                std::cerr << "orlune-post-bodies: HTTP " << response.Status << "\n";
                return 1;
            }
        } catch (const std::exception& e) {
            std::cerr << "orlune-post-bodies: " << e.what() << "\n";
            return 1;
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("requests %zu bytes %zu cpu_user %.3f cpu_system %.3f\n", bodies.size(), bytes,
                Seconds(after.ru_utime) - Seconds(before.ru_utime),
                Seconds(after.ru_stime) - Seconds(before.ru_stime));
    return 0;
}
