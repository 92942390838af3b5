// Records set aside: a record the cloud refused on its own, and a row of the
// database whose values cannot be converted. Each is appended as one JSON
// line to "rejected/rejected_YYYYMMDD.jsonl" beside the configuration file,
// so that its resource can move on while an operator still sees what was
// left out and why. The sync cycle appends; "-check" counts the recent ones;
// the files are removed after RejectedKeepDays days, as old logs are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/DateTime.h"

// The folder's name beside the configuration file.
inline constexpr const char* RejectedFolderName = "rejected";
// Files last written longer ago than this are removed.
inline constexpr int RejectedKeepDays = 90;
// The days "-check" counts back.
inline constexpr int RejectedReportDays = 7;

// One record set aside. A record the cloud refused carries Record (its input
// object as it was sent, JSON text); an unreadable row carries Column and
// Value (the column's raw text) instead.
struct TSetAsideRecord {
    std::string Resource;  // "customers", "orderitems", ... as the metrics name them
    std::string Id;
    std::string Reason;  // the cloud's error text, or why the value cannot be converted
    std::string Record;
    std::string Column;
    std::string Value;
    bool Unreadable() const { return !Column.empty(); }
};

// The line of a record set aside at AUtc, without its line end: a JSON
// object with "time" (UTC, ISO 8601 with milliseconds), "kind" ("refused" or
// "unreadable"), "resource" and "id", then "reason" and "record" for a
// refused record, or "column", "value" and "reason" for an unreadable row.
// The reason and the value are quoted at most 1 KiB; texts are UTF-8 with
// control characters escaped, invalid bytes replaced by U+FFFD.
std::string SetAsideLine(const TSetAsideRecord& ARecord, core::TDateTime AUtc);

// A text from outside (a database value) as a log line quotes it: the first
// 1 KiB in double quotes, with backslash, quote and control characters
// escaped ("\n", "\r", "\t", "\xNN"), so that it can neither end the line
// nor be mistaken for the text around it.
std::string QuoteValue(std::string_view AValue);

class TRejectedRecords {
  public:
    // AFolder: the folder of the files (see FolderBeside).
    explicit TRejectedRecords(std::string AFolder);

    // The "rejected" folder beside the file at AConfigFile, with a trailing
    // separator.
    static std::string FolderBeside(const std::string& AConfigFile);

    const std::string& Folder() const { return FFolder; }
    // The file of the UTC day of AUtc: "rejected_YYYYMMDD.jsonl".
    std::string FileFor(core::TDateTime AUtc) const;

    // Appends the record's line to the file of the UTC day of AUtc. A
    // missing folder is created its owner's alone (0700; on Windows an
    // access list of the owner, SYSTEM and the administrators), a new file
    // readable by its owner only (0600); ones that exist keep their
    // permissions. False, with AError naming the file and the reason, when
    // the line could not be written.
    bool Append(const TSetAsideRecord& ARecord, core::TDateTime AUtc, std::string& AError) const;

    // The records set aside at or after AFromUtc, per resource. Lines that
    // cannot be read are not counted.
    std::map<std::string, int64_t> CountSince(core::TDateTime AFromUtc) const;

    // Removes the files of the folder ("rejected_*.jsonl") last written more
    // than ADays days before ANowUtc; other files are left alone. Returns how
    // many were removed.
    int Prune(core::TDateTime ANowUtc, int ADays = RejectedKeepDays) const;

  private:
    std::string FFolder;
};
