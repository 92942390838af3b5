// The records set aside: their JSON lines in the day's file beside the
// configuration, the files' permissions, the count "-check" shows and the
// removal of old files, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/DateTime.h"
#include "core/Text.h"
#include "sync/uRejectedRecords.h"
#include "tests/support/TestSupport.h"
#ifndef _WIN32
#include "tests/support/FileModes.h"
#endif

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Parses each line of the file as JSON, so any line that is not JSON throws and fails the test; a
// file that cannot be opened yields an empty vector. Ordered JSON keeps the written key order,
// which the dump() comparisons below depend on.
std::vector<Json> Lines(const std::string& APath) {
    std::vector<Json> lines;
    std::ifstream in(APath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
}

// The Record text is valid JSON, so the written line embeds it as an object; the Reason carries
// quotes that must come back escaped inside a string.
TSetAsideRecord Refused(const std::string& AResource, const std::string& AId) {
    TSetAsideRecord r;
    r.Resource = AResource;
    r.Id = AId;
    r.Reason = "EOrluneGraphQLError: Orlune GraphQL error: [{\"message\":\"bad email\"}]";
    r.Record = R"({"id":")" + AId + R"(","emails":["bad"]})";
    return r;
}

// An unreadable row carries Column and Value but no Record, and is written with kind "unreadable".
TSetAsideRecord Unreadable(const std::string& AResource, const std::string& AId,
                           const std::string& AValue) {
    TSetAsideRecord r;
    r.Resource = AResource;
    r.Id = AId;
    r.Column = "created_date";
    r.Value = AValue;
    r.Reason = "EConvertError: column created_date: not a date";
    return r;
}

}  // namespace

TEST(RejectedRecords, AppendsOneJsonLinePerRecordToTheFileOfItsUtcDay) {
    testsupport::TempDir dir;
#ifndef _WIN32
    testsupport::UsualUmask umask;
#endif
    // The folder named "rejected" sits in the configuration file's own folder, and Folder()
    // reports it with a trailing separator.
    const TRejectedRecords rejected(TRejectedRecords::FolderBeside(dir.File("OrluneRPro9.cfg")));
    EXPECT_EQ(rejected.Folder(), core::IncludeTrailingSeparator(dir.File("rejected")));
    // These two stamps are one millisecond apart across midnight UTC, so records stamped with them
    // land in two different daily files.
    const core::TDateTime day1 = core::EncodeDateTime(2026, 12, 13, 23, 59, 59, 999);
    const core::TDateTime day2 = core::EncodeDateTime(2026, 12, 14, 0, 0, 0, 0);

    std::string error;
    ASSERT_TRUE(rejected.Append(Refused("customers", "1001"), day1, error)) << error;
    // A value with control characters, a quote and a byte that is not UTF-8.
    ASSERT_TRUE(rejected.Append(Unreadable("orders", "77", "20x6-01\n\x01\"q\xFF"), day1, error))
        << error;
    ASSERT_TRUE(rejected.Append(Refused("orderitems", "77-1"), day2, error)) << error;

    const std::string file1 = core::PathJoin(dir.File("rejected"), "rejected_20261213.jsonl");
    EXPECT_EQ(rejected.FileFor(day1), file1);
    const auto lines = Lines(file1);
    ASSERT_EQ(lines.size(), 2u);
    // The key order is time, kind, resource, id, reason, record, and the time keeps its
    // milliseconds with a Z suffix.
    EXPECT_EQ(lines[0].dump(),
              R"({"time":"2026-12-13T23:59:59.999Z","kind":"refused","resource":"customers",)"
              R"("id":"1001","reason":"EOrluneGraphQLError: Orlune GraphQL error: )"
              R"([{\"message\":\"bad email\"}]","record":{"id":"1001","emails":["bad"]}})");
    EXPECT_EQ(lines[1].dump(),
              R"({"time":"2026-12-13T23:59:59.999Z","kind":"unreadable","resource":"orders",)"
              R"("id":"77","column":"created_date","value":"20x6-01\n\u0001\"q)"
              "\xEF\xBF\xBD"
              R"(",)"
              R"("reason":"EConvertError: column created_date: not a date"})");
    const std::string file2 = core::PathJoin(dir.File("rejected"), "rejected_20261214.jsonl");
    const auto lines2 = Lines(file2);
    ASSERT_EQ(lines2.size(), 1u);
    EXPECT_EQ(lines2[0]["id"], "77-1");
#ifndef _WIN32
    // The folder is its owner's alone, each file readable by its owner only.
    EXPECT_EQ(testsupport::Mode(dir.File("rejected")), 0700u);
    EXPECT_EQ(testsupport::Mode(file1), 0600u);
    EXPECT_EQ(testsupport::Mode(file2), 0600u);
    // A folder and a file that exist keep the permissions they have.
    fs::permissions(dir.File("rejected"), fs::perms(0750));
    fs::permissions(file1, fs::perms(0640));
    ASSERT_TRUE(rejected.Append(Refused("customers", "1002"), day1, error)) << error;
    EXPECT_EQ(testsupport::Mode(dir.File("rejected")), 0750u);
    EXPECT_EQ(testsupport::Mode(file1), 0640u);
    // The third line is appended to the same day's file, not to a new one.
    EXPECT_EQ(Lines(file1).size(), 3u);
#endif
}

// A text longer than 1024 bytes keeps its first 1024 bytes plus "... (N bytes)" with the full
// length. For example, a 5000-byte reason becomes 1024 'r' characters followed by "... (5000
// bytes)".
TEST(RejectedRecords, QuotesLongTextsAtOneKibibyte) {
    testsupport::TempDir dir;
    const TRejectedRecords rejected(dir.Dir());
    TSetAsideRecord refused = Refused("customers", "1");
    refused.Reason = std::string(5000, 'r');
    TSetAsideRecord unreadable = Unreadable("customers", "2", std::string(3000, 'v'));
    // A record that is not JSON text (no encoder gives one) stays readable.
    refused.Record = "{not json";
    const core::TDateTime at = core::EncodeDateTime(2026, 1, 2, 3, 4, 5, 6);
    std::string error;
    ASSERT_TRUE(rejected.Append(refused, at, error)) << error;
    ASSERT_TRUE(rejected.Append(unreadable, at, error)) << error;
    const auto lines = Lines(rejected.FileFor(at));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["reason"], std::string(1024, 'r') + "... (5000 bytes)");
    // A Record that does not parse as JSON is stored as a JSON string instead of an object.
    EXPECT_EQ(lines[0]["record"], "{not json");
    EXPECT_EQ(lines[1]["value"], std::string(1024, 'v') + "... (3000 bytes)");
}

TEST(RejectedRecords, AFolderThatCannotBeMadeIsReported) {
    testsupport::TempDir dir;
    // A regular file takes the folder's path, so the directory cannot be created. Append returns
    // false, and the error must name that path.
    testsupport::WriteFile(dir.File("rejected"), "a file in the folder's place");
    const TRejectedRecords rejected(dir.File("rejected"));
    std::string error;
    EXPECT_FALSE(rejected.Append(Refused("customers", "1"), core::NowUtc(), error));
    EXPECT_NE(error.find(dir.File("rejected")), std::string::npos) << error;
}

TEST(RejectedRecords, CountsTheRecordsOfRecentDaysPerResource) {
    testsupport::TempDir dir;
    const TRejectedRecords rejected(dir.Dir());
    const core::TDateTime now = core::EncodeDateTime(2026, 12, 13, 8, 0, 0, 0);
    const core::TDateTime from = now - RejectedReportDays;  // 2026-12-06 08:00
    std::string error;
    struct {
        TSetAsideRecord record;
        core::TDateTime at;
    } appended[] = {
        {Refused("customers", "1"), now},
        {Refused("customers", "2"), now - 1},
        {Unreadable("customers", "3", "x"), from},           // the first moment counted
        {Refused("customers", "4"), from - 1.0 / 86400000},  // a millisecond too early
        {Refused("orders", "5"), from - 3},                  // a file of an older day
        {Unreadable("orderitems", "6-1", "y"), now - 2},
    };
    // TDateTime counts days, so now - 1 is one day earlier and 1.0 / 86400000 is one millisecond.
    for (const auto& a : appended) ASSERT_TRUE(rejected.Append(a.record, a.at, error)) << error;
    // Lines and files that are not the connector's are passed over.
    std::ofstream(rejected.FileFor(now), std::ios::app) << "not json\n{\"resource\":\"users\"}\n";
    testsupport::WriteFile(dir.File("notes.jsonl"),
                           "{\"time\":\"2026-12-13T00:00:00.000Z\",\"resource\":\"users\"}\n");
    // Three customers are counted: the one at now, the one a day earlier, and the one exactly at
    // from. Id 4 is a millisecond early, and the orders record is three days before from, so
    // neither counts; orderitems 6-1 does.
    const std::map<std::string, int64_t> expected = {{"customers", 3}, {"orderitems", 1}};
    EXPECT_EQ(rejected.CountSince(from), expected);
    // A folder that does not exist counts nothing rather than failing.
    EXPECT_TRUE(TRejectedRecords(dir.File("missing")).CountSince(from).empty());
}

TEST(RejectedRecords, RemovesItsFilesLastWrittenMoreThanNinetyDaysAgo) {
    testsupport::TempDir dir;
    const TRejectedRecords rejected(dir.Dir());
    // now is taken once, so each file's age is an exact number of days from the nowUtc passed to
    // Prune.
    const auto now = std::chrono::system_clock::now();
    const core::TDateTime nowUtc = core::UnixMsToDateTime(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    struct Case {
        const char* name;
        int ageDays;
        bool removed;
    } cases[] = {
        {"rejected_20250101.jsonl", 91, true},  {"rejected_20250102.jsonl", 89, false},
        {"rejected_20991231.jsonl", 200, true},  // the age counts, not the name
        {"rejected_2025010.jsonl", 200, false}, {"rejected_20250101.json", 200, false},
        {"other_20250101.jsonl", 200, false},   {"rejected_2025o101.jsonl", 200, false},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(dir.File(c.name), "{}\n");
        // Only the modification time is set; the date in the name plays no part in removal.
        fs::last_write_time(dir.File(c.name), std::chrono::file_clock::from_sys(
                                                  now - std::chrono::hours(24 * c.ageDays)));
    }
    // This directory matches the name pattern, yet it is neither removed nor counted.
    fs::create_directory(dir.File("rejected_20000101.jsonl.d"));
    // Two files are removed: the one 91 days old and rejected_20991231 at 200 days. The 89-day
    // file stays. So do the names with a seven-digit date, a .json extension, another prefix or a
    // letter in the date, whatever their age.
    EXPECT_EQ(rejected.Prune(nowUtc), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), !c.removed) << c.name;
    // A missing folder removes nothing and returns 0.
    EXPECT_EQ(TRejectedRecords(dir.File("missing")).Prune(nowUtc), 0);
}

// QuoteValue wraps the value in double quotes and escapes backslash and quote. CR, LF and tab use
// their letter escapes, while other control bytes, DEL and NUL become \x with two uppercase hex
// digits. UTF-8 bytes pass through, and a long value is cut at 1024 bytes inside the quotes.
TEST(RejectedRecords, QuotesAValueForALogLine) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"2026-13-45", R"("2026-13-45")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\r\nnext\tcol", R"("line\r\nnext\tcol")"},
        {std::string("\x01\x1F\x7F", 3), R"("\x01\x1F\x7F")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {std::string(2000, 'z'), "\"" + std::string(1024, 'z') + "... (2000 bytes)\""},
    };
    // On failure the raw value is printed, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(QuoteValue(c.value), c.quoted) << c.value;
}
