// The connector's configuration: the settings stored in "OrluneRPro9.cfg"
// in the program folder (ExeDir). The service's start-up, the enable step
// and the idle check load it; the scheduler's run-immediate branch and the
// bookmark save merge single keys into it;
// the scheduler, the run, the database layer and the notifier read the
// settings. Plain variables, used from the logic thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/uConfigFile.h"
#include "config/uOrluneSettings.h"
#include "core/DateTime.h"

// --- Settings of the configuration file (initial values in brackets) -----

extern std::vector<std::string> ClientIds;  // "clientids": name=value items [empty]
extern std::vector<std::string> Vendors;    // "vendors": name=value items [empty]
extern bool UseVendorFilters;               // "usevendorfilters" [false]
// "scanscheduling": 0 = run by interval, 1 = at the day times, other values
// are invalid for the scheduler [1].
extern int ScanScheduling;
extern int ScanInterval;            // "scaninterval": milliseconds between runs [600000]
extern core::TDateTime SleepBegin;  // "sleepbegin": start of the nightly pause [0]
extern core::TDateTime SleepEnd;    // "sleepend": end of the nightly pause [1 second]
extern core::TDateTime LastQuery;   // "lastquery" [0]
// "sundaytime1" ... "saturdaytime6": DayTimes[weekday - 1][slot - 1] with
// weekday 1 = Sunday ... 7 = Saturday and slot 1 ... 6. A negative value marks
// an unset slot [all -1].
extern core::TDateTime DayTimes[7][6];
extern bool RunImmediate;             // "runimmediate": run at once [false]
extern std::string DbHostName;        // "dbhostname": database host or alias [empty]
extern int DbConnectDelay;            // "dbconnectdelay": Oracle delay in seconds [120]
extern bool DebugMode;                // "debug" [false]
extern bool DebugSmtp;                // "debugsmtp" [false]
extern bool CreateExtendedBatch;      // "createextendedbatch" [false]
extern std::string FtpDirectory;      // "ftpdirectory" [empty]
extern int UpcPadLength;              // "upcpadlength" [0]
extern std::string BraskFtpUserName;  // "braskftpusername" [empty; a load gives the default]
extern std::string BraskFtpPassword;  // "braskftppassword" [empty; a load gives the default]
extern bool RestartOnMissingData;     // "restartonmissingdata" [false]
extern bool NotifyOnStartup;          // "notifyonstartup": notify support on enable [false]
// "lastsuccessfulupload": local time of the last delivered batch; a load
// turns 0 into now minus one day [0].
extern core::TDateTime LastSuccessfulUpload;
// The text of the last loaded configuration, one "key=value" CR LF line per
// entry, with the values of the API key and the passwords masked and every
// name or value cut at ConfigDumpMaxChars characters; written to the log by
// the service's start-up ["[not loaded]"].
extern std::string ConfigLog;

// --- Keys added for this platform ------------------------------------------

// "dbprovider": which database backend serves the Retail Pro queries.
enum class TDbProvider { dbpOracle, dbpSqlite };
using enum TDbProvider;
extern TDbProvider DbProvider;    // "dbprovider": "oracle" | "sqlite" [oracle]
extern std::string DbFile;        // "dbfile": the SQLite database file [empty]
extern std::string DbOdbcDriver;  // "dbodbcdriver": name of the Oracle ODBC driver [empty]
extern std::string DbPassword;    // "dbpassword": overrides the built-in password [empty]
extern std::string SupportHost;   // "supporthost": host or host:port of support [empty]
extern int StatusPort;            // "statusport": status listener port, 0 = off [21510]
// "statusaddress": the one numeric address the status listener listens on
// ("127.0.0.1" or "::1" keeps it to this machine); empty = every address
// [empty].
extern std::string StatusAddress;
extern int OrluneHttpTimeout;     // "orlune_http_timeout": seconds, > 0 [300]
extern std::string OrluneCaFile;  // "orlune_ca_file": PEM file of trusted CAs, empty = system store
// "orlune_max_in_flight": requests a pass has on their way to the API at
// once, 1 to 16 (1 = one after another) [4].
extern int OrluneMaxInFlight;

// Defaults given by a load.
inline constexpr const char* BraskFtpDefaultUserName = "autxelbfoeaz";
inline constexpr int DefaultStatusPort = 21510;
inline constexpr int DefaultOrluneHttpTimeout = 300;
inline constexpr int DefaultOrluneMaxInFlight = 4;
inline constexpr int MaxOrluneMaxInFlight = 16;
// The built-in FTP password (nine characters) an empty "braskftppassword"
// loads as.
const std::string& BraskFtpDefaultPassword();

// --- Operations --------------------------------------------------------------

// The path of the configuration file: ExeDir joined with "OrluneRPro9.cfg".
std::string ConfigFilePath();

// Program start: marks all 42 day times unset and empties both lists.
void InitConfig();
// Program end: empties ClientIds and ConfigLog and ends the logger (EndLog).
void FinalizeConfig();
// Puts every setting (sync settings included) back to its program-start
// value. For tests and tools.
void ResetConfigDefaults();

// Reads the file into the settings. ScheduleChanged becomes true when the
// load changed ScanScheduling, ScanInterval, SleepBegin, SleepEnd or a day
// time. Returns
// true when the file was read and every setting applied; false when it is
// missing, empty or a step failed (settings applied before the failure keep
// their new values). Never raises; failures are logged.
bool LoadConfig(bool& ScheduleChanged);
// Writes every setting, the sync settings included, replacing the file
// atomically under the file's lock. Raises core::EInOutError when the file
// cannot be written or the lock not taken; the previous file then stays as
// it was. Keys stored by other programs are lost: writers that change a few
// keys use SaveConfigValues.
void SaveConfig();

// Replaces only the given keys in the file as it is now (a missing key is
// inserted at its place in the key order, an empty value removes the key)
// and saves it atomically; every other line stays as stored. The whole
// read-change-replace holds the file's cross-process lock, so that a change
// another program makes meanwhile is never lost. A missing file is created.
// Raises core::EInOutError when the file cannot be read or written, or the
// lock not taken within ConfigLockTimeout.
void SaveConfigValues(const std::vector<std::pair<std::string, std::string>>& keys);
// Start-up: removes, under the file's lock, the temporary files of saves
// that were killed before they finished (they hold the whole file, secrets
// included). Never raises; what it cannot do now the next save does.
void RemoveLeftoverConfigTempFiles();
// The six bookmarks, "lastsuccessfulupload", the six last clean pass times,
// "orlune_never_clean" and "orlune_last_sweep" in their stored text form
// (an unset bookmark gives an empty value, which SaveConfigValues turns
// into a removed key), ready for SaveConfigValues.
std::vector<std::pair<std::string, std::string>> BookmarkConfigValues();

// Every key of the file in file order: the configuration keys, the keys
// added for this platform, then the sync settings' keys.
const std::vector<std::string>& ConfigKeyOrder();

// The stored text forms used by the file, exposed for the tool and tests.
// Time of day: "hh:nn AM" (seconds dropped); empty for an unset time.
std::string ConfigTimeToText(core::TDateTime value);
// Local date-time -> "yyyy-mm-dd hh:nn:ss.zzz" in UTC, using the UTC offset
// in force now; and back (nullopt when the text does not parse).
std::string ConfigUtcDateTimeToText(core::TDateTime local);
std::optional<core::TDateTime> ConfigUtcTextToDateTime(const std::string& text);
// Boolean text as read for "usevendorfilters", "restartonmissingdata" and
// "notifyonstartup".
bool ConfigBoolTextValue(const std::string& text);
// The delimited list form of "clientids" and "vendors".
std::string ConfigListToText(const std::vector<std::string>& items);
std::vector<std::string> ConfigTextToList(const std::string& text);
