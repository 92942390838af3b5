// A database text quoted in the log keeps to its line: its line breaks and
// other control characters are written as escapes, so that a value holding a
// line break and a made-up log line cannot forge a line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "SyncTestSupport.h"
#include "config/uOrluneSettings.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"

using namespace synctest;
namespace fs = std::filesystem;

namespace {

// The bytes the log files gain while the object lives, whatever their lines
// look like.
class RawLogCapture {
  public:
    RawLogCapture() {
        FlushLogForTest();
        for (const auto& file : Files()) FStart[file] = fs::file_size(file);
    }
    std::string Text() const {
        FlushLogForTest();
        std::string text;
        for (const auto& file : Files()) {
            const auto it = FStart.find(file);
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(it == FStart.end() ? 0 : it->second));
            std::ostringstream s;
            s << in.rdbuf();
            text += s.str();
        }
        return text;
    }

  private:
    static std::vector<std::string> Files() {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(core::NativePath(GetLogDir()), ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
        return files;
    }
    std::map<std::string, uintmax_t> FStart;
};

class SyncLogQuotingTest : public SyncFixture {};

constexpr const char* kForged = "2026-12-13 10:00:00 | ERROR | forged";

}  // namespace

TEST_F(SyncLogQuotingTest, ADatabaseTextWithALineBreakStaysOnItsLine) {
    // The forged text as SQLite builds it: a line break before the made-up
    // line, an ESC sequence that would clear a terminal after it.
    const std::string forged = std::string("'") + kForged + "' || char(27) || '[2J'";
    const struct {
        const char* name;
        std::string sql;
        std::string shown;  // part of a log line
    } cases[] = {
        {"a date column",
         "insert into customer values (4547, 1, 'Bad', 'Date', null, 1, 1, 1, null, null, "
         "'2024-01-01' || char(10) || " +
             forged + ")",
         std::string("Record set aside: customers 4547: ERowValueError: column "
                     "modified_date: '2024-01-01\\n") +
             kForged + "\\x1b[2J' of field 'modified_date' is not a date-time"},
        {"the subsidiary's currency",
         "update currency set currency_abbr = 'USD' || char(13) || char(10) || " + forged +
             " where currency_id = (select currency_id from subsidiary where sbs_no = 1)",
         std::string(" currency=USD\\r\\n") + kForged + "\\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOrluneSettings();
        MakeDatabase(SmallSampleDb());
        ExecSql(db_, c.sql);
        Live();
        RawLogCapture log;
        Cycle();
        const std::string text = log.Text();
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with(kForged)) << line;
            // A carriage return only ends a line.
            EXPECT_TRUE(line.find('\r') == std::string::npos || line.find('\r') + 1 == line.size())
                << line;
        }
    }
}
