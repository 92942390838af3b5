// The causes of WinHTTP's TLS failures, from its error codes and the flags
// of its secure-failure notification.
#include <windows.h>
#include <winhttp.h>

#include "api/uWinHttpTlsCause.h"

namespace {

// Each text starts with "; " so that it can be appended straight after the WinHTTP error text. The
// same text serves two cases: a generic secure failure whose notification flag names the check,
// and the specific error code for that same check.
constexpr const char* kClock =
    "; the server's certificate has expired or is not valid yet, or this machine's clock is "
    "wrong: check the clock";
constexpr const char* kStore =
    "; the server's certificate comes from an authority this machine does not trust: add that "
    "authority to the Windows certificate store (Trusted Root Certification Authorities of the "
    "local computer; orlune_ca_file is not used on Windows)";
constexpr const char* kName =
    "; the server's certificate is made out to another name than the endpoint's host: check "
    "orlune_endpoint";
constexpr const char* kRevoked = "; the server's certificate has been revoked";
constexpr const char* kRevocationUnknown =
    "; whether the server's certificate was revoked could not be checked: this machine must "
    "reach the revocation list of the certificate's authority";
constexpr const char* kInvalid = "; the server's certificate is not valid";
constexpr const char* kChannel =
    "; the TLS handshake with the server failed (often: no protocol version or cipher that "
    "both sides allow)";

}  // namespace

// A generic ERROR_WINHTTP_SECURE_FAILURE is resolved from ASecureFlags. Each specific
// ERROR_WINHTTP_SECURE_... code maps to its text with the flags ignored. Any other error gets an
// empty string, so nothing is appended.
std::string WinHttpTlsCause(uint32_t AError, uint32_t ASecureFlags) {
    switch (AError) {
        case ERROR_WINHTTP_SECURE_FAILURE:
            // The flags say which checks failed; the clock comes first, as a
            // wrong clock can make a sound certificate fail other checks too.
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return kClock;
            // Only the first matching flag is named. For example, flags holding both INVALID_CA
            // and CERT_CN_INVALID yield only the certificate-store text.
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return kStore;
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return kName;
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return kRevoked;
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
                return kRevocationUnknown;
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return kInvalid;
            // The handshake failure is checked last, so any flag that names a certificate check
            // takes precedence over it.
            if (ASecureFlags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) return kChannel;
            // A secure failure with none of these flags set gives no text, as when no
            // secure-failure notification came and the flags stayed 0.
            return {};
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return kClock;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return kStore;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return kName;
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return kRevoked;
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
            return kRevocationUnknown;
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return kInvalid;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return kChannel;
        // Errors that are not certificate or TLS failures, such as a host name that cannot be
        // resolved, get no cause text.
        default:
            return {};
    }
}
