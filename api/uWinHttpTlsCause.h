// What to do about a TLS failure of the Windows HTTP client (WinHTTP), in
// the words the Linux client uses for the same causes: a certificate out of
// its dates is often this machine's clock; an unknown authority must be
// added to the Windows certificate store, as orlune_ca_file is not used
// there. Called by uHttpClient_win.cpp when a request fails.
#pragma once

#include <cstdint>
#include <string>

// AError: the WinHTTP error of the failed call (ERROR_WINHTTP_SECURE_...);
// ASecureFlags: the WINHTTP_CALLBACK_STATUS_FLAG_... bits of the request's
// secure-failure notification, 0 when none came. The text to append to the
// error's message, starting with "; ", or empty when the failure is no
// certificate or TLS failure.
std::string WinHttpTlsCause(uint32_t AError, uint32_t ASecureFlags);
