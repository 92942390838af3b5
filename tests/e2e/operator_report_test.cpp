// What the connector tells its operator and support: "-check" on a folder
// that takes no file, on stored times ahead of the clock, on stored dates
// that are none, on unknown keys and on the schedule; and the alerts over a
// run of failing runs, each said once instead of at every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "E2eSupport.h"

using namespace e2e;

namespace {

const char* const kRunEnd = "| ======Run completed=======";

// A moment ASecondsAgo (negative: ahead) in the stored forms: the UTC text
// of "lastsuccessfulupload" and the ISO text of the other dates.
struct TMoment {
    std::string Utc;  // "2029-06-10 12:00:00.000"
    std::string Iso;  // "2029-06-10T12:00:00.000Z"
};
TMoment Moment(long ASecondsAgo) {
    const std::time_t t = std::time(nullptr) - ASecondsAgo;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char utc[32], iso[32];
    std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S.000", &tm);
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return {utc, iso};
}

// Each byte of the configuration file is stored XOR this value.
constexpr unsigned char kConfigMask = 0xA7;

// Adds "key=value" lines to the configuration file as they are, past the
// checks of orlune-config (which refuses a bookmark that is no date).
void StoreRaw(const TInstallation& AInst, const std::vector<std::string>& ALines) {
    const fs::path path = AInst.Dir() / "OrluneRPro9.cfg";
    std::string bytes = ReadFile(path);
    for (char& ch : bytes) ch = static_cast<char>(static_cast<unsigned char>(ch) ^ kConfigMask);
    for (const std::string& line : ALines) bytes += line + "\r\n";
    for (char& ch : bytes) ch = static_cast<char>(static_cast<unsigned char>(ch) ^ kConfigMask);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the connector with a file-size limit of 0, so that no file it
// writes takes a byte, whoever runs it (root included); its output goes
// through a pipe, which the limit does not bind.
TRunResult RunWritingNoFile(const TInstallation& AInst, const std::vector<std::string>& AArgs) {
    const fs::path fifo = AInst.Dir().parent_path() / (AInst.Dir().filename().string() + ".out");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::string output;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) output.append(buffer, n);
        ::close(fd);
    });
    TRunResult result;
    {
        TProcess program((AInst.Dir() / "OrluneRPro9Service").string(), AArgs, AInst.Env(), fifo,
                         0);
        result.ExitCode = program.Wait(120);
    }
    reader.join();
    result.Output = output;
    fs::remove(fifo);
    return result;
}

const char* const kResourceNames[] = {"locations", "users",  "customers",
                                      "products",  "orders", "refunds"};

}  // namespace

TEST(OperatorReport, CheckSaysWhatHoldsTheConnectorBack) {
    const TMoment ahead = Moment(-3L * 365 * 86400);
    struct Case {
        const char* name;
        std::vector<std::string> settings;  // through orlune-config
        std::vector<std::string> raw;       // past its checks
        bool folderTakesNoFile;             // every write fails, whoever runs it
        int exitCode;
        std::vector<std::string> output;
        std::vector<std::string> notInOutput;
    };
    const Case cases[] = {
        {"all well",
         {},
         {},
         false,
         0,
         {"can be written\n", "Schedule\n  NOTE    every 10 minutes\n", "Result: OK\n"},
         {"\nClock", "WARNING"}},
        {"the program folder takes no file",
         {},
         {},
         true,
         2,
         {"  FAILED  the program folder ",
          " cannot be written (File too large): the "
          "configuration, the logs and rejected/ are kept there",
          "Result: FAILED\n"},
         {}},
        {"stored times ahead of the clock",
         {"lastsuccessfulupload=" + ahead.Utc, "orlune_last_clean_orders=" + ahead.Iso,
          "orlune_last_sync_orders=" + ahead.Iso},
         {},
         false,
         0,
         {"\nClock (now ", "  WARNING lastsuccessfulupload=" + ahead.Utc + " (",
          "is more than an hour ahead of the clock",
          "is taken in its place, and the next run stores it\n",
          "  WARNING orlune_last_clean_orders=" + ahead.Iso,
          "  WARNING orlune_last_sync_orders=" + ahead.Iso,
          "the bookmark is kept. If it was stored while the clock was ahead, set it to now: "
          "orlune-config --dir ",
          " set orlune_last_sync_orders=", "Result: OK\n"},
         {}},
        {"a bookmark that is no date",
         {},
         {"orlune_last_sync_orders=yesterday"},
         false,
         2,
         {"  FAILED  orlune_last_sync_orders=yesterday is not a date (the form is "
          "2024-03-05T17:04:09.250Z); it counts as not set, so its rows are read again from the "
          "start; set it right or remove it: orlune-config --dir ",
          " unset orlune_last_sync_orders\n", "Result: FAILED\n"},
         {}},
        {"keys the connector does not know",
         {},
         {"scaninterva1=60000", "orlune_sync_order=0"},
         false,
         0,
         {"  WARNING keys the connector does not know, ignored: scaninterva1, orlune_sync_order;",
          "Result: OK\n"},
         {}},
        {"scheduling by configured times without a time",
         {"scanscheduling=1"},
         {},
         false,
         0,
         {"Schedule\n  WARNING once every 24 hours (no run times configured: the connector runs "
          "once every 24 hours; set scanscheduling=0 to run every scaninterval)\n",
          "Result: OK\n"},
         {}},
        {"scheduling by configured times",
         {"scanscheduling=1", "mondaytime1=06:00", "mondaytime2=18:00", "tuesdaytime1=06:00",
          "tuesdaytime2=18:00", "sleepbegin=23:00", "sleepend=05:00"},
         {},
         false,
         0,
         {"Schedule\n  NOTE    at 06:00 and 18:00, Monday and Tuesday\n"},
         {}},
        {"by interval with a sleep period",
         {"scaninterval=900000", "sleepbegin=23:00", "sleepend=05:00"},
         {},
         false,
         0,
         {"Schedule\n  NOTE    every 15 minutes, not between 23:00 and 05:00\n"},
         {}},
    };
    TFakeCloud cloud;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()), c.settings);
        StoreRaw(inst, c.raw);
        const TRunResult run =
            c.folderTakesNoFile ? RunWritingNoFile(inst, {"-check"}) : inst.Run({"-check"});
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Output;
        const std::string& out = run.Output;
        for (const std::string& fragment : c.output)
            EXPECT_NE(out.find(fragment), std::string::npos) << fragment << "\n" << out;
        for (const std::string& fragment : c.notInOutput)
            EXPECT_EQ(out.find(fragment), std::string::npos) << fragment << "\n" << out;
        if (c.folderTakesNoFile) {
            for (const auto& e : fs::directory_iterator(inst.Dir()))
                EXPECT_EQ(e.path().filename().string().rfind(".orlune-write-check", 0),
                          std::string::npos)
                    << "the check's file is left: " << e.path();
        }
    }
}

// A file stands where the log folder belongs: nothing can be logged, and
// -check says so instead of OK.
TEST(OperatorReport, CheckSaysWhenNothingCanBeLogged) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()));
    fs::remove_all(inst.Dir() / "logs");
    { std::ofstream(inst.Dir() / "logs") << "not a folder\n"; }
    const TRunResult run = inst.Run({"-check"});
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find("  FAILED  the log folder " + (inst.Dir() / "logs/").string() +
                              " cannot be used, nothing is logged: "),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("Result: FAILED\n"), std::string::npos) << run.Output;
}

// A live -runonce in a folder that takes no file would deliver its rows and
// lose its bookmarks, sending everything again at every run: it does not
// start.
TEST(OperatorReport, RunOnceDoesNotStartWhereItCouldNotSaveItsBookmarks) {
    TFakeCloud cloud;
    TInstallation inst;
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()));
    const TRunResult run = RunWritingNoFile(inst, {"-runonce"});
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_NE(run.Output.find("Configuration not usable: the program folder "), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("; a run would deliver rows it could not record"), std::string::npos)
        << run.Output;
    EXPECT_TRUE(cloud.Ids("customers").empty());
}

// Permission denied, on the folder and on the file, is said as such. The
// permission bits bind no root: skipped there.
TEST(OperatorReport, CheckSaysPermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root is never denied";
    TFakeCloud cloud;
    struct Case {
        const char* name;
        bool folder;  // the folder read-only, else the file unreadable
        std::string said;
    };
    const Case cases[] = {
        {"a read-only folder", true,
         " cannot be written (Permission denied): the configuration, the logs and rejected/ are "
         "kept there; permission denied: give the user the connector runs as write access to "
         "the folder"},
        {"an unreadable file", false,
         "OrluneRPro9.cfg cannot be read: permission denied; give the user the connector runs as "
         "read and write access to it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()));
        const fs::path target = c.folder ? inst.Dir() : inst.Dir() / "OrluneRPro9.cfg";
        ::chmod(target.c_str(), c.folder ? 0555 : 0);
        const TRunResult run = inst.Run({"-check"});
        ::chmod(target.c_str(), c.folder ? 0755 : 0600);
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find(c.said), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("missing, empty or unreadable"), std::string::npos) << run.Output;
    }
}

// Six runs that all fail: support hears of the outage once a run through
// the overdue alert, and of each stuck resource once a day, never in a run
// that already sent the overdue alert.
TEST(OperatorReport, AlertsOverSixFailingRuns) {
    const TMoment stuckSince = Moment(3 * 86400);
    struct Case {
        const char* name;
        std::string lastUpload;
        size_t overdue;  // "No successful uploads since" alerts
        size_t stuck;    // "No clean pass of" alerts
    };
    const Case cases[] = {
        {"an outage: the overdue alert alone", stuckSince.Utc, 6, 0},
        {"uploads fresh, every resource stuck", Moment(3600).Utc, 0, 6},
    };
    TFakeCloud cloud;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSupportStandIn support;
        TInstallation inst;
        std::vector<std::string> settings = {"scaninterval=1000",
                                             "lastsuccessfulupload=" + c.lastUpload};
        for (const char* resource : kResourceNames)
            settings.push_back(std::string("orlune_last_clean_") + resource + "=" + stuckSince.Iso);
        inst.Configure(cloud, support.Host(), settings);
        // Nothing listens at the endpoint: every run fails at its first batch.
        inst.Set(
            {"orlune_endpoint=http://127.0.0.1:" + std::to_string(ClosedLocalPort()) + "/graphql"});
        auto program = inst.Start({"-console"});
        ASSERT_TRUE(WaitUntil([&] { return CountOf(inst.Log(), kRunEnd) >= 6; }, 180))
            << inst.Log() << program->Output();
        // A stop waits for the run under way: every run started ends.
        program->Signal(SIGTERM);
        EXPECT_EQ(program->Wait(), 0) << program->Output();
        const std::string log = inst.Log();
        const size_t runs = CountOf(log, kRunEnd);
        size_t overdue = 0, stuck = 0;
        for (const auto& n : support.Notifications()) {
            if (n.value("Area", "") != "CheckLastSuccessfulRun") continue;
            const std::string message = n.value("LogMessage", "");
            overdue += message.rfind("No successful uploads since ", 0) == 0 ? 1 : 0;
            stuck += message.rfind("No clean pass of ", 0) == 0 ? 1 : 0;
        }
        // The stop may cut the last run's alert short.
        EXPECT_GE(overdue, c.overdue) << log;
        EXPECT_LE(overdue, c.overdue == 0 ? 0 : runs) << log;
        EXPECT_EQ(stuck, c.stuck) << log;
        // The log still says each stuck resource at every run.
        EXPECT_EQ(CountOf(log, " WARNING |CheckLastSuccessfulRun"), 6 * runs) << log;
    }
}

// An administrator's trial and error with -check stays between them and the
// log; a -runonce that cannot reach the database tells support, as the
// service does.
TEST(OperatorReport, CheckTellsSupportNothingARunTellsItTheDatabaseFailure) {
    TFakeCloud cloud;
    TSupportStandIn support;
    TInstallation inst;
    // A driver library that does not exist, whose path names the Oracle error.
    inst.Configure(cloud, support.Host(),
                   {"dbprovider=oracle", "dbhostname=dbserver.invalid",
                    "dbodbcdriver=" + (inst.Dir() / "ORA-12154" / "libsqora.so").string()});
    const TRunResult check = inst.Run({"-check"});
    EXPECT_EQ(check.ExitCode, 2) << check.Output;
    EXPECT_NE(check.Output.find("cannot connect to the"), std::string::npos) << check.Output;
    EXPECT_TRUE(support.Notifications().empty());

    const TRunResult run = inst.Run({"-runonce"});
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    const auto notices = support.Notifications();
    ASSERT_EQ(notices.size(), 1u) << run.Output;
    EXPECT_EQ(notices[0].value("Area", ""), "GetSession");
    EXPECT_EQ(notices[0].value("LogType", ""), "EXCEPTION");
}
