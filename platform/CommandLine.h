// The program's arguments as UTF-8 texts, for the programs' main functions.
// On Windows the C library's argv holds the command line in the process's
// ANSI code page, which cannot hold every folder name ("C:\店舗"): the
// arguments are read again from the command line's UTF-16 text instead. On
// Linux they are argv's own.
#pragma once

#include <string>
#include <vector>

namespace platform {

class Utf8CommandLine {
  public:
    // argc and argv as main received them.
    Utf8CommandLine(int argc, char** argv);
    Utf8CommandLine(const Utf8CommandLine&) = delete;
    Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

    // The count and the texts in argv's form (the program's name first, a
    // null pointer after the last), valid while this object lives.
    int Argc() const { return static_cast<int>(texts_.size()); }
    char** Argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace platform
