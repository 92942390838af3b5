// The terminal echo on Windows: the console's echo input mode.
#include <windows.h>

namespace platform::secret_input {

bool SetEcho(bool AOn) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return false;
    ::SetConsoleMode(in, AOn ? (mode | ENABLE_ECHO_INPUT) : (mode & ~ENABLE_ECHO_INPUT));
    return true;
}

}  // namespace platform::secret_input
