// Permission bits of files and folders for the POSIX tests of owner-only
// output: a path's mode, and the usual umask while a test asks for modes.
#pragma once

#include <sys/stat.h>

#include <string>

namespace testsupport {

// The permission bits of path; 07777 when it cannot be read.
inline unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// The usual umask (022) while it lives, so that a mode the code does not
// ask for shows (a umask of 077 would close everything by itself). Programs
// started meanwhile inherit it.
class UsualUmask {
  public:
    UsualUmask() : FSaved(::umask(022)) {}
    ~UsualUmask() { ::umask(FSaved); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

  private:
    mode_t FSaved;
};

}  // namespace testsupport
