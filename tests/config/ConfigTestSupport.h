// Shared helpers of the configuration tests: the file's bytes written and
// read with the mask applied independently of the code under test, and a
// time-zone switch; the scratch folder comes from the shared fixtures.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

#include "config/uOrluneConfig.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "tests/support/TestSupport.h"

namespace configtest {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

inline std::string Xor(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ ConfigMask);
    return bytes;
}

// Writes the text (UTF-8) as the configuration program would store it.
inline void WritePlainConfig(const std::string& dir, const std::string& text) {
    WriteFile(dir + "/" + ConfigFileName, Xor(core::Utf8ToCp1252(text)));
}

// The file's text with the mask removed (UTF-8).
inline std::string ReadPlainConfig(const std::string& dir) {
    return core::Cp1252ToUtf8(Xor(ReadFile(dir + "/" + ConfigFileName)));
}

// Sets TZ for the lifetime of the object; the C library reloads the zone on
// entry and again after the earlier value is back.
class TimeZone {
  public:
    explicit TimeZone(const char* tz) : FEnv("TZ", tz) { tzset(); }

  private:
    struct Reload {
        ~Reload() { tzset(); }
    };
    Reload FReload;  // destroyed last, after FEnv has put TZ back
    testsupport::ScopedEnv FEnv;
};

}  // namespace configtest
