/*
 * Gives the class name shown for any caught exception: our classes name themselves, three standard
 * ones get fixed names, the rest read "Exception".
 */
#include "core/Errors.h"

#include <new>

namespace core {

std::string ExceptionClassName(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "ERangeError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "EConvertError";
    return "Exception";
}

}  // namespace core
