// Outside text escaped for a log line, and the hosts plain http:// may
// reach without carrying the API key over a network.
#include <gtest/gtest.h>

#include "core/Quote.h"
#include "core/Text.h"
#include "core/Url.h"

TEST(EscapeControls, NoTextStartsALineOfItsOwn) {
    const struct {
        std::string text;
        std::string escaped;
    } rows[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"a\r\nERROR forged", "a\\r\\nERROR forged"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"C:\\path\\n", "C:\\path\\n"},                            // a backslash is kept
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // letters and signs are kept
        {"csi\xc2\x9b"
         "1m",
         "csi\\u009b1m"},
        {"nel\xc2\x85"
         "x",
         "nel\\u0085x"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& r : rows) EXPECT_EQ(core::EscapeControls(r.text), r.escaped) << r.text;
}

// The body holds QuotedBodyMaxBytes newlines and four more bytes, so the kept part is all
// newlines. None of them may stay raw, and the length given must be the original size, not the
// size after escaping.
TEST(EscapeControls, QuotedBodiesAreCutThenEscaped) {
    const std::string body = std::string(core::QuotedBodyMaxBytes, '\n') + "tail";
    const std::string quoted = core::QuoteBodyEscaped(body);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_NE(quoted.find("... (" + std::to_string(body.size()) + " bytes)"), std::string::npos);
}

TEST(PlainHttp, OnlyLoopbackHostsMayBeReachedUnencrypted) {
    const struct {
        const char* url;
        const char* host;
        bool otherHost;
    } rows[] = {
        {"https://api.orlune.com/graphql", "api.orlune.com", false},
        {"http://api.orlune.com/graphql", "api.orlune.com", true},
        {"HTTP://10.0.0.5:8080/graphql", "10.0.0.5", true},
        {"http://127.0.0.1:4000/graphql", "127.0.0.1", false},
        {"http://127.8.9.10/", "127.8.9.10", false},
        {"http://localhost:4000", "localhost", false},
        {"http://LOCALHOST./x", "localhost.", false},
        {"http://cloud.localhost/x", "cloud.localhost", false},
        {"http://[::1]:4000/graphql", "::1", false},
        {"http://[::ffff:127.0.0.1]/", "::ffff:127.0.0.1", false},
        {"http://[fe80::1]/", "fe80::1", true},
        {"http://user@127.0.0.1.evil.example/", "127.0.0.1.evil.example", true},
        {"http://127.0.0.1@evil.example/", "evil.example", true},
        {"http://localhost.evil.example/", "localhost.evil.example", true},
        {"http://1270.0.0.1/", "1270.0.0.1", true},
        {"  http://10.1.1.1/  ", "10.1.1.1", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(core::UrlHost(core::Trim(r.url)), r.host);
        EXPECT_EQ(core::IsPlainHttpToOtherHost(r.url), r.otherHost);
        // A refusal message comes back exactly when the host is flagged, and never when the second
        // argument is true.
        EXPECT_EQ(core::PlainHttpRefusal(r.url, false).has_value(), r.otherHost);
        EXPECT_FALSE(core::PlainHttpRefusal(r.url, true));
    }
    // The message quotes the refused host and names the setting that allows plain http.
    const auto refusal = core::PlainHttpRefusal("http://10.0.0.5/graphql", false);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("\"10.0.0.5\""), std::string::npos);
    EXPECT_NE(refusal->find("orlune_allow_insecure_http=1"), std::string::npos);
}
