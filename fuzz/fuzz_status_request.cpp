// Harness: the status endpoint's request handling. The input is a request
// target as it arrives on the request line; the harness takes the path
// before "?" and decodes it as the HTTP server does for its handler
// (httplib::detail::decode_url), then asks the handler for its answer
// (StatusReplyFor) and builds the page sent when there is no content.
//
// Properties:
// - the handler never raises;
// - the status is 400 exactly when the document, in single-byte text, is
//   at most one character long, and 200 otherwise;
// - content is set exactly when the rest of the document, trimmed and
//   upper-cased, is "VERSION", and it is then "V:3.1;" and the version;
// - the page for an answer without content is
//   "<HTML><BODY><B>" status " " reason "</B></BODY></HTML>".
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Text.h"
#include "fuzz/FuzzSupport.h"
#include "service/uStatusEndpoint.h"

using fuzzsupport::Check;
using fuzzsupport::Fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string kVersion = "2.0.0.79";
    const std::string target(reinterpret_cast<const char*>(data), size);
    const std::string document =
        httplib::detail::decode_url(target.substr(0, target.find('?')), false);

    TStatusReply reply;
    try {
        reply = StatusReplyFor(document, kVersion);
    } catch (const std::exception& e) {
        Fail("the status handler raised", e.what());
    }

    const std::string single = core::Utf8ToCp1252(document);
    Check(reply.StatusCode == (single.size() > 1 ? 200 : 400), "wrong status code", document);
    const bool version =
        single.size() > 1 && core::UpperCase(core::Trim(single.substr(1))) == "VERSION";
    Check(reply.HasContent == version, "content set for a request other than the version",
          document);
    if (version) Check(reply.Content == "V:3.1;" + kVersion, "wrong version answer", reply.Content);

    const std::string page = StatusShortPage(reply.StatusCode);
    const std::string expected = reply.StatusCode == 200
                                     ? "<HTML><BODY><B>200 OK</B></BODY></HTML>"
                                     : "<HTML><BODY><B>400 Bad Request</B></BODY></HTML>";
    Check(page == expected, "wrong short page", page);
    return 0;
}
