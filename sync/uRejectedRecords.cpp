/*
 * Keeps the records set aside during sync as JSON lines, one file per UTC day, inside a dedicated
 * folder. Each file is named rejected_ plus the day's eight digits plus .jsonl. SetAsideLine turns
 * a record into a line, and Append creates the folder and the day's file or appends to it.
 * CountSince reads back the files from a given day on and counts lines per resource, while Prune
 * deletes day files by their last write time. QuoteValue escapes one value so it fits on a single
 * log line.
 */
#include "sync/uRejectedRecords.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/Orlune.JsonWriter.h"
#include "core/Text.h"
#include "platform/FileReplace.h"
#include "platform/Utf8Path.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* FilePrefix = "rejected_";
constexpr const char* FileSuffix = ".jsonl";
constexpr int64_t MsPerDay = 24LL * 60 * 60 * 1000;

// "rejected_YYYYMMDD.jsonl" gives YYYYMMDD; anything else gives "".
std::string DayOfName(const std::string& AName) {
    const std::string prefix = FilePrefix;
    const std::string suffix = FileSuffix;
    // The name must be 9 + 8 + 6 = 23 characters long; the eight middle characters are checked
    // only as digits, not as a real calendar day.
    if (AName.size() != prefix.size() + 8 + suffix.size()) return {};
    if (AName.compare(0, prefix.size(), prefix) != 0) return {};
    if (AName.compare(AName.size() - suffix.size(), suffix.size(), suffix) != 0) return {};
    const std::string day = AName.substr(prefix.size(), 8);
    for (char c : day) {
        if (c < '0' || c > '9') return {};
    }
    return day;
}

// Appends AText to the file at APath, which exists; the line goes out in
// one write, so that lines of two writers never interleave.
bool AppendToFile(const std::string& APath, const std::string& AText, std::string& AError) {
    platform::UniqueFile file =
        platform::OpenFileForWriting(core::NativePath(APath), platform::WriteAt::End, 0600, AError);
    if (!file) return false;
    // With stdio buffering off, fwrite hands the whole text to the system instead of holding it
    // and flushing it in buffer-sized pieces.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const bool written = std::fwrite(AText.data(), 1, AText.size(), file.get()) == AText.size();
    // errno is saved here because the fclose below may change it.
    const int writeError = errno;
    // Released so the file is closed exactly once, here, and a failed close can be reported.
    std::FILE* raw = file.release();
    const bool closed = std::fclose(raw) == 0;
    if (!written || !closed) {
        // A failed write reports the write's errno; otherwise the failure came from the close.
        AError = std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}

}  // namespace

std::string SetAsideLine(const TSetAsideRecord& ARecord, core::TDateTime AUtc) {
    std::string line;
    line.reserve(256 + ARecord.Record.size());
    TOrluneJsonWriter w(line, TOrluneJsonWriter::TStyle::jsFile);
    w.BeginObject();
    w.Key("time");
    w.String(core::FormatIsoMillisZ(AUtc));
    w.Key("kind");
    w.String(ARecord.Unreadable() ? "unreadable" : "refused");
    w.Key("resource");
    w.String(ARecord.Resource);
    w.Key("id");
    w.String(ARecord.Id);
    if (ARecord.Unreadable()) {
        w.Key("column");
        w.String(ARecord.Column);
        w.Key("value");
        // Value and reason pass through core::QuoteBody; column, resource and id are written
        // unchanged.
        w.String(core::QuoteBody(ARecord.Value));
        w.Key("reason");
        w.String(core::QuoteBody(ARecord.Reason));
    } else {
        w.Key("reason");
        w.String(core::QuoteBody(ARecord.Reason));
        w.Key("record");
        // The record's own text when it is one JSON value; otherwise (never
        // from the encoders) as a string, so that the line stays readable.
        if (!ARecord.Record.empty() && nlohmann::json::accept(ARecord.Record))
            w.Raw(ARecord.Record);
        else
            w.String(ARecord.Record);
    }
    w.EndObject();
    return line;
}

namespace {

// Appends AText with its quotes, backslashes and control characters escaped.
void AppendEscaped(std::string& AOut, std::string_view AText) {
    for (char ch : AText) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                AOut += "\\\"";
                break;
            case '\\':
                AOut += "\\\\";
                break;
            case '\n':
                AOut += "\\n";
                break;
            case '\r':
                AOut += "\\r";
                break;
            case '\t':
                AOut += "\\t";
                break;
            default:
                // Other control bytes and DEL become \xHH, for instance byte 1 as \x01. Bytes from
                // 0x80 up pass unchanged, so UTF-8 text survives.
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    AOut += hex;
                } else {
                    AOut += ch;
                }
        }
    }
}

}  // namespace

std::string QuoteValue(std::string_view AValue) {
    // QuoteBody runs before escaping, so escapes can make the result longer than the cut text; for
    // example a"b becomes "a\"b", quotes included.
    const std::string cut = core::QuoteBody(AValue);
    std::string out;
    out.reserve(cut.size() + 2);
    out += '"';
    AppendEscaped(out, cut);
    out += '"';
    return out;
}

TRejectedRecords::TRejectedRecords(std::string AFolder)
    : FFolder(core::IncludeTrailingSeparator(AFolder)) {}

std::string TRejectedRecords::FolderBeside(const std::string& AConfigFile) {
    // Text operations only: the path stays UTF-8 on every platform.
    const std::string file = core::NativePath(AConfigFile);
    // Either separator counts. For cfg/app.ini the folder is cfg/, and a bare file name falls back
    // to the current folder.
    const size_t cut = file.find_last_of("/\\");
    const std::string folder =
        cut == std::string::npos ? std::string(".") : file.substr(0, cut + 1);
    return core::IncludeTrailingSeparator(core::PathJoin(folder, RejectedFolderName));
}

std::string TRejectedRecords::FileFor(core::TDateTime AUtc) const {
    return FFolder + FilePrefix + core::FormatDateTime("yyyymmdd", AUtc) + FileSuffix;
}

bool TRejectedRecords::Append(const TSetAsideRecord& ARecord, core::TDateTime AUtc,
                              std::string& AError) const {
    const std::string path = FileFor(AUtc);
    const std::string text = SetAsideLine(ARecord, AUtc) + "\n";
    std::string error;
    if (!platform::CreateFolders(FFolder, 0700)) {
        AError = "Cannot create folder \"" + FFolder + "\"";
        return false;
    }
    // CreateNewFile writes the text only when it creates the file. If the file already exists, for
    // instance one made by another writer a moment before, the line is appended instead.
    switch (platform::CreateNewFile(path, text, error, 0600)) {
        case platform::CreateResult::Created:
            return true;
        case platform::CreateResult::Exists:
            if (AppendToFile(path, text, error)) return true;
            AError = "Cannot write file \"" + path + "\". " + error;
            return false;
        case platform::CreateResult::CreateFailed:
            AError = "Cannot create file \"" + path + "\". " + error;
            return false;
        case platform::CreateResult::WriteFailed:
            // A failed write after creation falls through to the error below.
            break;
    }
    AError = "Cannot write file \"" + path + "\". " + error;
    return false;
}

std::map<std::string, int64_t> TRejectedRecords::CountSince(core::TDateTime AFromUtc) const {
    std::map<std::string, int64_t> counts;
    // Files of days before AFromUtc's day hold no line of interest.
    const std::string firstDay = core::FormatDateTime("yyyymmdd", AFromUtc);
    std::error_code ec;
    // A folder that is missing or unreadable ends the loop through ec and yields an empty map.
    for (fs::directory_iterator it(platform::PathFromUtf8(core::NativePath(FFolder)), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        const std::string day = DayOfName(platform::Utf8FromPath(it->path().filename()));
        if (day.empty() || day < firstDay) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Parsed without exceptions: a malformed or partly written line becomes a discarded
            // value and is skipped.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object()) continue;
            const auto time = j.find("time");
            const auto resource = j.find("resource");
            if (time == j.end() || !time->is_string() || resource == j.end() ||
                !resource->is_string())
                continue;
            const auto at = core::ParseIso8601(time->get<std::string>());
            // The exact time is compared, so lines of the first day written before AFromUtc are
            // not counted; lines whose time cannot be parsed are skipped.
            if (!at || *at < AFromUtc) continue;
            ++counts[resource->get<std::string>()];
        }
    }
    return counts;
}

int TRejectedRecords::Prune(core::TDateTime ANowUtc, int ADays) const {
    // Example: ADays of 30 puts the limit 2,592,000,000 ms before ANowUtc.
    const int64_t limitMs =
        core::DateTimeToUnixMs(ANowUtc) - static_cast<int64_t>(ADays) * MsPerDay;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(platform::PathFromUtf8(core::NativePath(FFolder)), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        // Only files named like day files are candidates, and their age comes from the last write
        // time, not from the day in the name.
        if (DayOfName(platform::Utf8FromPath(it->path().filename())).empty()) continue;
        const auto written = it->last_write_time(fec);
        if (fec) continue;
        const int64_t writtenMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::file_clock::to_sys(written).time_since_epoch())
                                      .count();
        if (writtenMs >= limitMs) continue;
        std::error_code rec;
        // A file that cannot be removed is left in place and not counted.
        if (fs::remove(it->path(), rec)) ++removed;
    }
    return removed;
}
