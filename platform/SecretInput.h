// Reads a secret (an API key, a password) from standard input, so that it
// never appears on a command line, where every local user could see it
// while the program runs and sudo would log it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// One line of standard input without its line end (LF or CR LF). On a
// terminal, APrompt is written to standard error first and the typed text
// is not echoed; from a pipe or a file the line is read as it comes.
// nullopt at the end of the input before any character.
std::optional<std::string> ReadSecretLine(const std::string& APrompt);

}  // namespace platform
