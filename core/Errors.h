// The root of the connector's exception families. Every exception class
// carries the class name that log lines and notifications show
// ("EOrluneAuthError", "EDatabaseNotReady", ...).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace core {

class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

// Declares an exception class Name deriving from Base with its class name.
#define ORLUNE_DECLARE_EXCEPTION(Name, Base)                              \
    class Name : public Base {                                            \
      public:                                                             \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

// General failures of the platform layer's file and conversion helpers.
ORLUNE_DECLARE_EXCEPTION(EInOutError, Exception);
ORLUNE_DECLARE_EXCEPTION(EConvertError, Exception);

// The class name to show for any exception: ClassName() for ours, a
// readable name for the standard ones ("EOutOfMemory" for bad_alloc,
// "Exception" otherwise).
std::string ExceptionClassName(const std::exception& e);

}  // namespace core
