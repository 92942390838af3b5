// Cost of the logger for its callers (one Log call, written and filtered out)
// and the writer's sustained rate into a file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "logging/uBxLogging.h"

namespace {

const std::string kMessage(80, 'm');

class LogFolder {
  public:
    LogFolder() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "orlune-logbench-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        SetLogDir(path_ + "/");
        SetLogLevel(1);
        StartLog("Bench");
    }
    ~LogFolder() {
        EndLog();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

  private:
    std::string path_;
};

// One call whose line is written: formatting and the locked append.
void BM_LogWritten(benchmark::State& state) {
    LogFolder folder;
    FlushLogForTest();
    for (auto _ : state) Log(1, kMessage, LT_INFO, "Bench.LogWritten");
    FlushLogForTest();  // after the timed loop
}
// Fewer lines per repetition than the queue holds, so the caller never backs off.
BENCHMARK(BM_LogWritten)->Iterations(50000)->Repetitions(15)->ReportAggregatesOnly(true);

// One call whose level is above the logger's.
void BM_LogFiltered(benchmark::State& state) {
    LogFolder folder;
    for (auto _ : state) Log(2, kMessage, LT_INFO, "Bench.LogFiltered");
}
BENCHMARK(BM_LogFiltered)->Repetitions(15)->ReportAggregatesOnly(true);

// Lines per second from the first call until the last line is on disk;
// the caller outpaces the writer, so this is the writer's rate.
void BM_WriterThroughput(benchmark::State& state) {
    LogFolder folder;
    const int64_t lines = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < lines; ++i) Log(1, kMessage, LT_INFO, "Bench.Writer");
        FlushLogForTest();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterThroughput)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
