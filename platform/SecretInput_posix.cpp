// The terminal echo on POSIX: the ECHO flag of the terminal's local modes.
#include <termios.h>
#include <unistd.h>

namespace platform::secret_input {

bool SetEcho(bool AOn) {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    if (AOn)
        mode.c_lflag |= ECHO;
    else
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    return true;
}

}  // namespace platform::secret_input
