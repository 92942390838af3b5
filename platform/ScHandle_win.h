// A service control manager handle for the Windows implementation files of
// the platform layer (and their tests): closed when it goes out of scope.
#pragma once

#include <windows.h>

namespace platform::win {

class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_ != nullptr) ::CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return h_; }

  private:
    SC_HANDLE h_;
};

}  // namespace platform::win
