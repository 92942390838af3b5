// Shared helpers of the configuration tests: a scratch folder that is the
// program folder, the file's bytes written and read with the mask applied
// independently of the code under test, and a time-zone switch.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/uOrluneConfig.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"

namespace configtest {

class TempDir {
  public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "orlune-config-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        FPath = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string Xor(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ ConfigMask);
    return bytes;
}

// Writes the text (UTF-8) as the configuration program would store it.
inline void WritePlainConfig(const std::string& dir, const std::string& text) {
    WriteBytes(dir + "/" + ConfigFileName, Xor(core::Utf8ToCp1252(text)));
}

// The file's text with the mask removed (UTF-8).
inline std::string ReadPlainConfig(const std::string& dir) {
    return core::Cp1252ToUtf8(Xor(ReadBytes(dir + "/" + ConfigFileName)));
}

class TimeZone {
  public:
    explicit TimeZone(const char* tz) {
        if (const char* old = getenv("TZ")) FOld = old, FHadOld = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (FHadOld)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::string FOld;
    bool FHadOld = false;
};

}  // namespace configtest
