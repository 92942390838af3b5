// Harness: the tnsnames.ora reader (rpro::ParseTNSNames, which
// TNSConnectionString applies to the file it finds). The input's first line
// is the alias looked for, the rest is the file's content.
//
// Properties:
// - a blank alias raises rpro::EOracleConfigError and nothing else; any
//   other alias never raises;
// - the descriptor found is empty or begins with "(", holds no line break,
//   and is a piece of the file as it reads with its line breaks removed
//   (nothing is invented, nothing reordered);
// - its parentheses never close more than they opened, and once they are
//   balanced the descriptor ends;
// - the alias is found whatever its letter case, and a comment line put in
//   front of the file changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Text.h"
#include "fuzz/FuzzSupport.h"
#include "rpro/uBxOraUtils.h"

using fuzzsupport::Check;
using fuzzsupport::Fail;

namespace {

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string Parse(std::string_view text, std::string_view alias) {
    try {
        return rpro::ParseTNSNames(text, alias);
    } catch (const std::exception& e) {
        Fail("ParseTNSNames raised for an alias that is not blank",
             core::ExceptionClassName(e) + ": " + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string alias = input.substr(0, nl == std::string::npos ? input.size() : nl);
    const std::string file = nl == std::string::npos ? std::string() : input.substr(nl + 1);

    if (core::Trim(alias).empty()) {
        try {
            rpro::ParseTNSNames(file, alias);
        } catch (const rpro::EOracleConfigError&) {
            return 0;
        } catch (const std::exception& e) {
            Fail("a blank alias raised outside EOracleConfigError", e.what());
        }
        Fail("a blank alias was accepted");
    }

    const std::string found = Parse(file, alias);
    if (found.empty()) {
        Check(Parse(file, core::LowerCase(alias)).empty(), "the alias lookup depends on case");
        return 0;
    }
    Check(found[0] == '(', "the descriptor does not begin with (", found);
    Check(found.find_first_of("\r\n") == std::string::npos, "the descriptor holds a line break",
          found);
    Check(WithoutLineBreaks(file).find(found) != std::string::npos,
          "the descriptor is not a piece of the file", found);
    int depth = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i] == '(') ++depth;
        if (found[i] == ')') --depth;
        Check(depth >= 0, "the descriptor closes more than it opened", found);
        Check(depth > 0 || i + 1 == found.size(), "the descriptor goes on after it closed", found);
    }
    Check(Parse(file, core::LowerCase(alias)) == found, "the alias lookup depends on case");
    Check(Parse("# comment\r\n" + file, alias) == found,
          "a comment line in front changes the descriptor");
    return 0;
}
