// The line reading shared by both platforms; each platform switches the echo
// of its terminal (platform/SecretInput_posix.cpp, SecretInput_win.cpp).
#include "platform/SecretInput.h"

#include <iostream>

namespace platform {

namespace secret_input {
// Switches the echo of the terminal on standard input; false when standard
// input is no terminal (nothing changed then).
bool SetEcho(bool AOn);
}  // namespace secret_input

namespace {

// Keeps the echo off for its lifetime when standard input is a terminal.
class TNoEcho {
  public:
    TNoEcho() : FTerminal(secret_input::SetEcho(false)) {}
    ~TNoEcho() {
        if (FTerminal) secret_input::SetEcho(true);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;
    bool Terminal() const { return FTerminal; }

  private:
    bool FTerminal;
};

}  // namespace

std::optional<std::string> ReadSecretLine(const std::string& APrompt) {
    std::string line;
    bool got = false;
    {
        TNoEcho noEcho;
        if (noEcho.Terminal()) std::cerr << APrompt << std::flush;
        got = static_cast<bool>(std::getline(std::cin, line));
        // The Enter key was not echoed either.
        if (noEcho.Terminal()) std::cerr << "\n";
    }
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace platform
