// "-runonce" and "-check": the configuration, the database check and, for
// the one, a sync cycle with its progress saved, for the other, the API key
// asked for the current integration.
#include "service/uRunOnce.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "api/Orlune.Client.h"
#include "config/uConfigKeys.h"
#include "config/uOrluneConfig.h"
#include "config/uOrluneSettings.h"
#include "config/uStoredTimes.h"
#include "core/Errors.h"
#include "core/Quote.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "logging/uLogFolder.h"
#include "platform/EventLoop.h"
#include "platform/Signals.h"
#include "rpro/uOrluneRPro9ConnectorSQLs.h"
#include "service/uConfigurationCheck.h"
#include "service/uCycleProgress.h"
#include "service/uDatabaseNotice.h"
#include "service/uRunScheduler.h"
#include "service/uSyncCycle.h"
#include "sync/uRejectedRecords.h"

namespace {

// Area of the log lines that RunOnce writes; RunCheck uses AreaCheck in the same way.
constexpr const char* AreaRunOnce = "Connector.RunOnce";
constexpr const char* AreaCheck = "Connector.Check";
// Fifty-four '=' characters that frame the configuration block in the log.
const std::string Separator(54, '=');

// The resources as the summary shows them: the pass that syncs them, the
// labels of its batches and the resources of the records it sets aside.
struct TResourceRow {
    // Name in the summary's first column. LastCleanSummary and RunCheck name resources through
    // OrluneResources instead.
    const char* Resource;
    // The pass name that CycleSummary passes to AReport.Pass to find this row's pass report.
    const char* Pass;
    // Batch labels whose Delivered and Failed counts add up into this row's "batches sent" and
    // "batches failed" columns.
    std::vector<std::string> Labels;
    // Keys of the report's SetAside map that add up into this row's "set aside" column; refunds
    // has two batch labels but only one key.
    std::vector<std::string> SetAside;
};
// Built once on first call. The rows are in the order the summary prints them, which is also the
// order of the sync passes.
const std::vector<TResourceRow>& ResourceRows() {
    static const std::vector<TResourceRow> rows = {
        {"locations", "SyncLocations", {"locations"}, {"locations"}},
        {"users", "SyncUsers", {"users"}, {"users"}},
        {"customers", "SyncCustomers", {"customers"}, {"customers"}},
        {"products", "SyncStylesAndVariants", {"styles", "variants"}, {"products", "variants"}},
        {"orders", "SyncOrdersAndItems", {"orders", "orderitems"}, {"orders", "orderitems"}},
        {"refunds", "SyncRefunds", {"refunds_p1", "refunds_p2"}, {"refunds"}},
    };
    return rows;
}

// Folder of set-aside records beside the configuration file. The RunOnce summary and the records
// section of RunCheck both use it.
std::string RejectedFolder() {
    return TRejectedRecords::FolderBeside(ConfigFilePath());
}

// Class name, then the escaped message, for example "SomeError: text". Control characters in the
// message do not reach the screen raw.
std::string ErrorText(const std::exception& e) {
    return core::ExceptionClassName(e) + ": " + core::EscapeControls(e.what());
}

std::string DatabaseWhere() {
    // SQLite names its file. Oracle names its host, and "RPROODS" stands in when DbHostName is
    // empty.
    if (DbProvider == dbpSqlite) return "SQLite file \"" + core::EscapeControls(DbFile) + "\"";
    return "Oracle database \"" +
           core::EscapeControls(DbHostName.empty() ? std::string("RPROODS") : DbHostName) + "\"";
}

const char* DatabaseFix() {
    // Hint that follows a connection failure. It names the keys that matter for the configured
    // provider.
    return DbProvider == dbpSqlite
               ? "check \"dbprovider\" and \"dbfile\" (orlune-config set dbfile=PATH)"
               : "check \"dbprovider\", \"dbhostname\", \"dbodbcdriver\" and \"dbpassword\" "
                 "(orlune-config set KEY=VALUE) and the Oracle ODBC driver set-up";
}

// The database probes under one session: version, local controller,
// LOCAL_UPC. Each result goes to AReport (one line, with what to do when it
// failed). True when all passed. With ASupportHears, a session that cannot
// be made is also told to support, as a run tells it; -check is an
// administrator's trial and keeps its failures on the screen and in the log.
struct TProbeResult {
    // Stays false unless all four probes pass; set only at the very end of ProbeDatabase.
    bool Ok = false;
    // Filled by the local controller probe; both numbers stay 0 when an earlier probe fails.
    int32_t SbsNo = 0;
    int32_t StoreNo = 0;
};
TProbeResult ProbeDatabase(const std::function<void(bool, const std::string&)>& AReport,
                           bool ASupportHears) {
    TProbeResult result;
    // The session lives in a pointer so that creating it can sit in its own try. The later probes
    // reuse its connection, and it ends when ProbeDatabase returns.
    std::unique_ptr<rpro::TSessionGuard> session;
    try {
        // The inner catch handles only EDatabaseUnusable: it sends the notice or logs, then
        // rethrows. The outer catch turns that, or any other failure, into one FAILED line.
        try {
            session = std::make_unique<rpro::TSessionGuard>();
        } catch (const rpro::EDatabaseUnusable& e) {
            if (ASupportHears) {
                SendDatabaseNotice(e);
            } else {
                LogUnknownHostConnection(e);
            }
            throw;
        }
        // Reached only once the session exists. Each later probe adds one line, and the first
        // failure returns, so AReport gets at most one failure.
        AReport(true, "connected to the " + DatabaseWhere());
    } catch (const std::exception& e) {
        AReport(false, "cannot connect to the " + DatabaseWhere() + ": " +
                           core::EscapeControls(e.what()) + "; " + DatabaseFix());
        return result;
    }
    std::string schema, build;
    try {
        // Fills schema and build. A failure here usually means the database is not a Retail Pro 9
        // schema, which is what the hint says.
        rpro::GetRProVersion(session->Connection(), schema, build);
        AReport(true, "Retail Pro version: " + core::EscapeControls(schema + " " + build));
    } catch (const std::exception& e) {
        AReport(false, std::string("the Retail Pro version could not be read: ") +
                           core::EscapeControls(e.what()) + "; is this a Retail Pro 9 database?");
        return result;
    }
    try {
        rpro::GetSbsAndStoreNo(session->Connection(), result.SbsNo, result.StoreNo);
        AReport(true, "local controller: subsidiary " + std::to_string(result.SbsNo) + ", store " +
                          std::to_string(result.StoreNo));
    } catch (const std::exception& e) {
        AReport(false, std::string("the local controller's subsidiary and store could not be "
                                   "read: ") +
                           core::EscapeControls(e.what()) +
                           "; the database needs a local controller row");
        return result;
    }
    try {
        // A missing column and a probe that throws give two different messages. Both end the
        // probes with Ok false.
        if (!rpro::DoesLocalUPCExist(session->Connection())) {
            AReport(false,
                    "the LOCAL_UPC column is missing from CMS.INVN_SBS; the connector needs "
                    "it: update the Retail Pro 9 schema before running the connector");
            return result;
        }
        AReport(true, "the LOCAL_UPC column is present");
    } catch (const std::exception& e) {
        AReport(false,
                std::string("the LOCAL_UPC probe failed: ") + core::EscapeControls(e.what()));
        return result;
    }
    // Only place Ok becomes true, after version, controller and LOCAL_UPC have all passed.
    result.Ok = true;
    return result;
}

void LogConfiguration(const char* AArea) {
    // ConfigLog goes to the log at level 1 between separator lines. The insecure endpoint warning,
    // when there is one, goes at level 0 so it shows at any log level.
    LogInfo(1, Separator, AArea);
    LogInfo(1, "Configuration:", AArea);
    LogInfo(1, Separator, AArea);
    LogInfo(1, ConfigLog, AArea);
    LogInfo(1, Separator, AArea);
    if (const auto warning = OrluneInsecureEndpointWarning()) Log(0, *warning, LT_WARNING, AArea);
}

// The keys stored in the file that no part of the connector reads, joined
// with ", ".
std::string UnknownStoredKeys() {
    // Reads the file afresh rather than the loaded settings. A file that cannot be read, or that
    // throws, gives an empty string, so RunCheck shows no warning rather than a failure.
    TConfigValues values;
    try {
        if (!ReadConfigFile(ConfigFilePath(), values)) return {};
    } catch (const std::exception&) {
        return {};
    }
    std::string unknown;
    for (size_t i = 0; i < values.Count(); ++i) {
        const std::string name = values.NameAt(i);
        // Blank names are skipped, and a name FindConfigKey knows is skipped. What is left, for
        // example a misspelt key, is quoted and joined.
        if (name.empty() || FindConfigKey(name) != nullptr) continue;
        unknown += (unknown.empty() ? "" : ", ") + core::QuoteBodyEscaped(name);
    }
    return unknown;
}

bool AnyRunTime() {
    // A time below zero counts as no time set. One time of zero or more on any day is enough to
    // return true.
    for (const auto& day : DayTimes)
        for (const core::TDateTime time : day)
            if (time >= 0) return true;
    return false;
}

}  // namespace

std::string CycleSummary(const TOrluneCycleReport& AReport) {
    // Column widths 11, 10, 11, 14 and 16. The resource column is left-aligned and the counts
    // right-aligned, so the header and rows line up.
    std::ostringstream out;
    out << std::left << std::setw(11) << "resource" << std::right << std::setw(10) << "rows read"
        << std::setw(11) << "set aside" << std::setw(14) << "batches sent" << std::setw(16)
        << "batches failed"
        << "  bookmark\n";
    // Every label a row claims, collected for the loop that lists unclaimed batch labels.
    std::vector<std::string> shown;
    for (const auto& row : ResourceRows()) {
        const TOrlunePassReport* pass = AReport.Pass(row.Pass);
        int32_t sent = 0, failed = 0;
        for (const auto& label : row.Labels) {
            // Added before the "not reached" and "switched off" checks. Labels of those rows are
            // therefore never listed again as unclaimed, even though their counts are not printed.
            shown.push_back(label);
            if (auto it = AReport.Batches.find(label); it != AReport.Batches.end()) {
                sent += it->second.Delivered;
                failed += it->second.Failed;
            }
        }
        out << std::left << std::setw(11) << row.Resource << std::right;
        // No pass report, or one that neither ran nor was skipped, prints "not reached". A skipped
        // pass prints "switched off".
        if (pass == nullptr || (!pass->Ran && !pass->Skipped)) {
            out << "  not reached\n";
            continue;
        }
        if (pass->Skipped) {
            out << "  switched off\n";
            continue;
        }
        // A bookmark of 0 is shown as "(none)". BookmarkMoved decides between "(new)" and
        // "(unchanged)".
        std::string bookmark = pass->BookmarkAfter == 0 ? std::string("(none)")
                                                        : OrluneDateTimeToText(pass->BookmarkAfter);
        bookmark += pass->BookmarkMoved() ? " (new)" : " (unchanged)";
        std::string notes;
        if (pass->QueryFailed) notes += ", a query failed";
        if (pass->Capped) notes += ", row cap reached";
        if (pass->Cancelled) notes += ", stopped";
        // Sum over the row's set-aside keys. For example, products with 4 "products" and 2
        // "variants" shows 6.
        int64_t setAside = 0;
        for (const auto& resource : row.SetAside) {
            if (auto it = AReport.SetAside.find(resource); it != AReport.SetAside.end())
                setAside += it->second;
        }
        out << std::setw(10) << pass->RowsSeen << std::setw(11) << setAside << std::setw(14) << sent
            << std::setw(16) << failed << "  " << bookmark << notes << "\n";
    }
    // Batches of a label no resource above claims still count.
    for (const auto& [label, stats] : AReport.Batches) {
        bool known = false;
        // Linear search: shown holds only the few labels of the six rows.
        for (const auto& s : shown) known = known || s == label;
        if (known) continue;
        out << std::left << std::setw(11) << label << std::right << std::setw(10) << "-"
            << std::setw(11) << "-" << std::setw(14) << stats.Delivered << std::setw(16)
            << stats.Failed << "\n";
    }
    // The totals come from the report's own methods, so they include the unclaimed labels listed
    // above.
    out << "total: " << AReport.RowsSeen() << " rows read, " << AReport.BatchesDelivered()
        << " batches sent, " << AReport.BatchesFailed() << " batches failed"
        << (AReport.DryRun ? " (dry run: batches written as files, bookmarks kept)" : "") << "\n";
    // Printed only when something was set aside. A dry run says nothing was written, otherwise the
    // line names the folder.
    if (AReport.RecordsSetAside() > 0) {
        out << "set aside: " << AReport.RecordsSetAside() << " record(s)"
            << (AReport.DryRun ? " (dry run: not written)" : " in " + RejectedFolder()) << "\n";
    }
    return out.str();
}

std::string LastCleanSummary(core::TDateTime ANow) {
    // Stuck resources are gathered once, up front, so each line below only has to look its name
    // up.
    std::vector<std::string> stuck;
    for (const TStuckResource& r : StuckResources(ANow)) stuck.push_back(r.Resource);
    std::ostringstream out;
    out << "last clean pass (a pass without a failure):\n";
    for (const TOrluneResource& resource : OrluneResources()) {
        out << "  " << std::left << std::setw(11) << resource.Name << std::right;
        if (!resource.SwitchedOn()) {
            out << "switched off\n";
        } else if (*resource.LastClean == 0) {
            out << "not watched yet (no live run)\n";
        } else {
            // For a never-clean resource the stored time is when watching began, not a clean pass,
            // hence the prefix.
            if (OrluneNeverClean.count(resource.Name) != 0) out << "never, watched since ";
            out << core::FormatDashDateTime(*resource.LastClean);
            // Appended after the time, for example "10-01-2026 08:00:00  STUCK: more than two days
            // ago".
            if (std::find(stuck.begin(), stuck.end(), resource.Name) != stuck.end())
                out << "  STUCK: more than two days ago";
            out << "\n";
        }
    }
    return out.str();
}

// Steps in order: load, folder check (live only), database probes, API key (live only), cycle,
// save, summary. Each check that fails returns RunOnceUnusable before anything is sent.
int RunOnce(std::ostream& AOut, std::ostream& AErr) {
    platform::EventLoop loop;
    // Bridges signals to the loop; run.Cancel polls the loop for a pending control request.
    platform::SignalBridge signals(loop);
    LogEnter(1, AreaRunOnce);
    // The destructor writes the exit line on every return and on any exception that escapes.
    struct TExit {
        ~TExit() { LogExit(1, AreaRunOnce); }
    } exitLine;

    RemoveLeftoverConfigTempFiles();
    bool scheduleChanged = false;
    // A configuration that cannot be loaded ends the run here; ConfigurationProblem says why.
    if (!LoadConfig(scheduleChanged)) {
        AErr << "Configuration not usable: " << ConfigurationProblem() << "\n";
        Log(0, "Configuration not found; nothing run.", LT_ERROR, AreaRunOnce);
        return RunOnceUnusable;
    }
    LogConfiguration(AreaRunOnce);
    // A live run that cannot save its bookmarks would deliver its rows again
    // at every run: it does not start.
    if (!OrluneDryRun) {
        // A non-empty text names why the program folder takes no file. A dry run moves no
        // bookmarks, so it skips this check.
        if (const std::string problem = FolderWriteProblem(GetExeDir()); !problem.empty()) {
            AErr << "Configuration not usable: " << problem
                 << "; a run would deliver rows it could not record, and send them again at the "
                    "next run\n";
            Log(0, "Program folder not writable; nothing run: " + problem, LT_ERROR, AreaRunOnce);
            return RunOnceUnusable;
        }
    }

    // Only failures reach AErr. Passing true lets support hear of a session that cannot be made.
    const TProbeResult db = ProbeDatabase(
        [&](bool AOk, const std::string& AText) {
            if (!AOk) AErr << "Database not usable: " << AText << "\n";
        },
        true);
    if (!db.Ok) {
        Log(0, "Database could not be properly accessed; skipping this run...", LT_WARNING,
            AreaRunOnce);
        return RunOnceUnusable;
    }
    // A key made only of blanks counts as none. A dry run sends nothing, so it needs no key.
    if (!OrluneDryRun && core::Trim(OrluneApiKey).empty()) {
        AErr << "Configuration not usable: no API key (\"orlune_api_key\") is set; set it with "
                "orlune-config set orlune_api_key=KEY, or turn on \"orlune_dry_run\"\n";
        Log(0, "Orlune API key is not configured; nothing run.", LT_ERROR, AreaRunOnce);
        return RunOnceUnusable;
    }

    Log(1, "======Starting run========", LT_INFO, AreaRunOnce);
    // Declared outside the try so that the saving and the summary after it still see them once the
    // session is gone.
    TOrluneCycleReport report;
    TCycleProgress progress;
    try {
        // A second session for the cycle itself. If it cannot be made, support is told and the
        // outer catch reports the database as not usable.
        const TNoticedSessionGuard session;
        TCycleRun run;
        run.Area = AreaRunOnce;
        run.SbsNo = db.SbsNo;
        run.StoreNo = db.StoreNo;
        // Polled by the cycle; a signal turned into a control request stops it part way, and the
        // report then has Cancelled set.
        run.Cancel = [&loop] { return loop.ControlPending(); };
        // What a long cycle delivered is saved while it runs: a process
        // killed part way does not send it all again.
        run.OnProgress = [&progress](const TOrluneCycleReport& AReport) {
            progress.SaveProgress(AReport);
        };
        // Set only through OnEnd. It tells a failure after the cycle ended apart from one before
        // it started.
        bool cycleEnded = false;
        run.OnEnd = [&](const TOrluneCycleReport& AReport) {
            report = AReport;
            cycleEnded = true;
        };
        try {
            RunOneCycle(session, run);
        } catch (const std::exception& e) {
            // Before the cycle started, it is the session that is not usable.
            if (!cycleEnded) throw;
            // Once the cycle has ended, its failure is logged and shown but not rethrown, so the
            // progress below is still saved.
            LogException(e, std::string(AreaRunOnce) + " while running Orlune sync cycle");
            AErr << "The sync cycle failed: " << ErrorText(e) << "\n";
        }
    } catch (const std::exception& e) {
        AErr << "Database not usable: the session could not be taken: "
             << core::EscapeControls(e.what()) << "\n";
        return RunOnceUnusable;
    }
    // Also when the cycle failed part way: what it delivered stays delivered.
    const bool saved = progress.Save(report);
    Log(1, "======Run completed=======", LT_INFO, AreaRunOnce);

    // Printed whatever the outcome, from the cycle's report; a cycle that never ended leaves the
    // report default-constructed.
    AOut << "Sync cycle for subsidiary " << db.SbsNo << ", store " << db.StoreNo
         << (report.DryRun ? " (dry run)" : "") << "\n";
    AOut << CycleSummary(report);
    AOut << LastCleanSummary(core::Now());
    if (!saved) {
        AErr << "The bookmarks could not be saved to " << core::EscapeControls(ConfigFilePath())
             << "; the next run reads those rows again (see the log)\n";
    }
    if (report.Aborted) AErr << "The cycle did not run: the API client is not configured\n";
    if (report.Cancelled) AErr << "The cycle was stopped before its end\n";
    // A failed save counts as a failure even when every batch went through, because the next run
    // sends those rows again.
    const bool failed = report.Failed() || report.Cancelled || !saved;
    // "Set aside" is returned only when nothing failed. For example, 3 records set aside together
    // with a failed save gives RunOnceFailed.
    if (!failed && report.RecordsSetAside() > 0) {
        AOut << "Result: RECORDS SET ASIDE\n";
        return RunOnceSetAside;
    }
    AOut << (failed ? "Result: FAILED" : "Result: OK") << "\n";
    return failed ? RunOnceFailed : RunOnceOk;
}

// Unlike RunOnce, every section runs after an earlier failure, except that a configuration that
// cannot be loaded skips the database and the API. Only the configuration, database and API checks
// count toward the exit code.
int RunCheck(std::ostream& AOut) {
    LogEnter(1, AreaCheck);
    struct TExit {
        ~TExit() { LogExit(1, AreaCheck); }
    } exitLine;
    // Each result goes both to the screen and to the log: level 1 INFO when it passed, level 0
    // ERROR when it failed.
    auto line = [&](bool AOk, const std::string& AText) {
        AOut << (AOk ? "  OK      " : "  FAILED  ") << AText << "\n";
        Log(AOk ? 1 : 0, std::string(AOk ? "OK: " : "FAILED: ") + AText, AOk ? LT_INFO : LT_ERROR,
            AreaCheck);
    };
    auto warning = [&](const std::string& AText) {
        AOut << "  WARNING " << AText << "\n";
        Log(0, "WARNING: " + AText, LT_WARNING, AreaCheck);
    };

    AOut << "Configuration (" << core::EscapeControls(ConfigFilePath()) << ")\n";
    // The configuration, the logs and rejected/ live in the program folder:
    // a folder that takes no file loses every bookmark a run moves.
    const std::string folderProblem = FolderWriteProblem(GetExeDir());
    if (folderProblem.empty()) {
        line(true, "the program folder " + core::EscapeControls(GetExeDir()) + " can be written");
    } else {
        line(false, folderProblem);
    }
    // The log folder as the logger found it at start: one that takes no log
    // file leaves the service without any record of its runs.
    const std::string logProblem = LogFolderProblem();
    if (!logProblem.empty()) {
        line(false, "the log folder " + core::EscapeControls(GetLogDir()) +
                        " cannot be used, nothing is logged: " + core::EscapeControls(logProblem));
    }
    bool scheduleChanged = false;
    if (!LoadConfig(scheduleChanged)) {
        line(false, ConfigurationProblem());
        // The remaining sections are shown as skipped so the report keeps its shape, then the
        // check returns as unusable.
        AOut << "Database\n  SKIPPED  needs the configuration\n"
             << "Orlune API\n  SKIPPED  needs the configuration\n"
             << "Result: FAILED\n";
        return RunOnceUnusable;
    }
    line(true, "loaded");
    const core::TDateTime now = core::Now();
    // Starts from the folder and log checks; any stored time that is not a date clears it. Times
    // ahead of the clock only warn further down.
    bool configOk = folderProblem.empty() && logProblem.empty();
    for (const TStoredTimeFinding& finding : StoredTimeFindings()) {
        if (finding.Kind != TStoredTimeFinding::TKind::NotADate) continue;
        line(false, StoredTimeFindingText(finding, GetExeDir(), now));
        configOk = false;
    }
    // An unknown key is only a warning, since the connector ignores it; configOk is left as it is.
    if (const std::string unknown = UnknownStoredKeys(); !unknown.empty()) {
        warning("keys the connector does not know, ignored: " + unknown +
                "; a misspelt key leaves its setting at the default (orlune-config --help lists "
                "the keys; remove one with orlune-config --dir " +
                GetExeDir() + " unset KEY)");
    }

    AOut << "Schedule\n";
    // Switched-on scheduling with no run time on any day is a warning; any other schedule is a
    // note.
    if (ScanScheduling == 1 && !AnyRunTime()) {
        warning(ScheduleInWords());
    } else {
        AOut << "  NOTE    " << ScheduleInWords() << "\n";
    }

    // Stored times more than an hour ahead of the clock: written while it
    // was ahead, they would hold the alerts back.
    bool clockShown = false;
    // The "Clock" heading is printed once, and only when at least one stored time is ahead.
    for (const TStoredTimeFinding& finding : StoredTimeFindings()) {
        if (finding.Kind != TStoredTimeFinding::TKind::Ahead) continue;
        if (!clockShown) AOut << "Clock (now " << core::FormatDashDateTime(now) << ")\n";
        clockShown = true;
        warning(StoredTimeFindingText(finding, GetExeDir(), now));
    }

    AOut << "Database\n";
    // Passing false keeps support out of it: a failed session is only logged, with the masked
    // connection string for an unknown host.
    const TProbeResult db = ProbeDatabase(line, false);

    AOut << "Orlune API (" << core::EscapeControls(OrluneEndpoint) << ")\n";
    bool apiOk = false;
    // The key is checked before the endpoint. A request is made only when both hold more than
    // blanks.
    if (core::Trim(OrluneApiKey).empty()) {
        line(false, "no API key is set; set it with orlune-config set orlune_api_key=KEY");
    } else if (core::Trim(OrluneEndpoint).empty()) {
        line(false, "no endpoint is set; set it with orlune-config set orlune_endpoint=URL");
    } else {
        try {
            TOrluneClient client(OrluneApiKey, OrluneEndpoint, OrluneClientOptionsFromConfig());
            // A reply without an id still counts as an accepted key, shown as "not named".
            const std::string id = client.CurrentIntegrationId();
            line(true, "the API key is accepted (integration " +
                           (id.empty() ? "not named" : core::EscapeControls(id)) + ")");
            apiOk = true;
        } catch (const EOrluneAuthError& e) {
            line(false, std::string("the API key was refused: ") + core::EscapeControls(e.what()) +
                            "; check \"orlune_api_key\" (orlune-config set orlune_api_key=KEY)");
        } catch (const EOrluneTransportError& e) {
            line(false, std::string("the endpoint could not be reached: ") +
                            core::EscapeControls(e.what()) +
                            "; check \"orlune_endpoint\", the network, proxy and firewall");
        } catch (const std::exception& e) {
            line(false, "the endpoint answered unexpectedly: " + ErrorText(e) +
                            "; check \"orlune_endpoint\"");
        }
    }
    if (OrluneDryRun) {
        AOut << "  NOTE    dry run is on (\"orlune_dry_run\"): runs write files instead of "
                "sending\n";
    }

    // Where each resource stands; a stuck one is worth a look but does not
    // make the set-up unusable.
    AOut << "Resources (last clean pass)\n";
    // Takes the time afresh. Stuck resources only warn and never change the result.
    const std::vector<TStuckResource> stuck = StuckResources(core::Now());
    for (const TOrluneResource& resource : OrluneResources()) {
        const std::string name = resource.Name;
        if (!resource.SwitchedOn()) {
            AOut << "  NOTE    " << name << ": switched off\n";
        } else if (*resource.LastClean == 0) {
            AOut << "  NOTE    " << name << ": not watched yet (no live run)\n";
        } else if (std::any_of(stuck.begin(), stuck.end(),
                               [&](const TStuckResource& s) { return s.Resource == name; })) {
            const std::string text = StuckResourceMessage({name, *resource.LastClean}) +
                                     " (more than two days): its pass fails at every run; "
                                     "see the ERROR lines of the log";
            AOut << "  WARNING " << text << "\n";
            Log(0, "WARNING: " + text, LT_WARNING, AreaCheck);
        } else if (OrluneNeverClean.count(name) != 0) {
            warning(name + ": never: no pass without a failure since it is watched (since " +
                    core::FormatDashDateTime(*resource.LastClean) +
                    "); see the ERROR lines of the log");
        } else {
            AOut << "  OK      " << name << ": " << core::FormatDashDateTime(*resource.LastClean)
                 << "\n";
        }
    }

    // Records set aside lately: bad data worth a look, no fault of the set-up.
    const std::string rejected = RejectedFolder();
    AOut << "Records set aside (last " << RejectedReportDays << " days, in " << rejected << ")\n";
    // Counts per resource of records set aside since RejectedReportDays before now, in UTC. An
    // empty map prints "none".
    const std::map<std::string, int64_t> setAside =
        TRejectedRecords(rejected).CountSince(core::NowUtc() - RejectedReportDays);
    if (setAside.empty()) AOut << "  OK      none\n";
    for (const auto& [resource, count] : setAside) {
        const std::string text = resource + ": " + std::to_string(count) +
                                 " record(s) set aside; each line of the files says why";
        AOut << "  WARNING " << text << "\n";
        Log(0, "WARNING: " + text, LT_WARNING, AreaCheck);
    }

    // The result line needs the configuration, database and API all to pass; stuck resources and
    // set-aside records do not count.
    const bool ok = configOk && db.Ok && apiOk;
    AOut << (ok ? "Result: OK" : "Result: FAILED") << "\n";
    // Configuration or database failures mean the set-up cannot run at all. A failure of the API
    // alone gives RunOnceFailed, for example a refused key with a working database.
    if (!configOk || !db.Ok) return RunOnceUnusable;
    return ok ? RunOnceOk : RunOnceFailed;
}
