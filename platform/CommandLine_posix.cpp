// Linux arguments are bytes: argv's own texts.
#include "platform/CommandLine.h"

namespace platform {

Utf8CommandLine::Utf8CommandLine(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    for (auto& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
}

}  // namespace platform
