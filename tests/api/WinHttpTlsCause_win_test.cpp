// The causes the Windows HTTP client names for its TLS failures: the same
// advice as the Linux client where the cause is the same (the clock), the
// Windows certificate store where Linux names orlune_ca_file.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include "api/uWinHttpTlsCause.h"

TEST(WinHttpTlsCause, EachFailureNamesItsCause) {
    constexpr const char* clock = "check the clock";
    constexpr const char* store = "add that authority to the Windows certificate store";
    constexpr const char* name = "check orlune_endpoint";
    constexpr const char* revoked = "has been revoked";
    constexpr const char* revocation = "revocation list";
    constexpr const char* handshake = "TLS handshake with the server failed";
    struct Case {
        DWORD error;
        DWORD flags;
        const char* want;  // part of the text; nullptr: no text
    } cases[] = {
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, clock},
        {ERROR_WINHTTP_SECURE_INVALID_CA, 0, store},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, name},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, 0, revoked},
        {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, 0, revocation},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, handshake},
        // The usual form: one error, the causes in the notification's flags.
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, clock},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, store},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, name},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, revoked},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR,
         handshake},
        // A wrong clock makes other checks fail too: it is named first.
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
         clock},
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
         store},
        // No flags, or a failure that is not about TLS: nothing to add.
        {ERROR_WINHTTP_SECURE_FAILURE, 0, nullptr},
        {ERROR_WINHTTP_CANNOT_CONNECT, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, nullptr},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, 0, nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = WinHttpTlsCause(c.error, c.flags);
        if (c.want == nullptr) {
            EXPECT_EQ(text, "") << c.error << " " << c.flags;
            continue;
        }
        EXPECT_EQ(text.rfind("; ", 0), 0u) << text;
        EXPECT_NE(text.find(c.want), std::string::npos)
            << c.error << " " << c.flags << ": " << text;
    }
    // orlune_ca_file, the Linux remedy, is said not to apply.
    EXPECT_NE(WinHttpTlsCause(ERROR_WINHTTP_SECURE_INVALID_CA, 0)
                  .find("orlune_ca_file is not used on Windows"),
              std::string::npos);
}
