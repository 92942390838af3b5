// Costs of the platform layer on the paths the connector takes: reading an
// executable's embedded version at start-up, posting and dispatching
// messages, and registry look-ups in a store of realistic size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Text.h"
#include "platform/EventLoop.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

// Times ReadFileVersion on the running benchmark binary itself, so no fixture file is needed; the
// file_bytes counter reports that binary's size beside the timing.
void BM_ReadFileVersionOfThisExecutable(benchmark::State& state) {
    const std::string self = platform::ExecutablePath();
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(self));
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::ReadFileVersion(self));
    }
}
BENCHMARK(BM_ReadFileVersionOfThisExecutable)->Unit(benchmark::kMicrosecond);

void BM_PostAndDispatch(benchmark::State& state) {
    platform::EventLoop loop;
    int64_t ran = 0;
    for (auto _ : state) {
        // Each iteration posts 1000 closures and drains them with one ProcessMessages call. ran
        // counts only the closures that actually ran, so items processed is 1000 per iteration
        // when every post is dispatched.
        for (int i = 0; i < 1000; ++i) loop.Post([&ran] { ++ran; });
        loop.ProcessMessages();
    }
    state.SetItemsProcessed(ran);
}
BENCHMARK(BM_PostAndDispatch);

void BM_ProcessMessagesWithIdleTimers(benchmark::State& state) {
    platform::EventLoop loop;
    // Two repeating timers stay alive for the whole loop, so each ProcessMessages call is measured
    // with timers registered even when no message is waiting.
    platform::Timer process(60000, true);
    platform::Timer idle(5000, true);
    for (auto _ : state) {
        loop.ProcessMessages();  // what the query wait does while it polls
    }
}
BENCHMARK(BM_ProcessMessagesWithIdleTimers);

void BM_RegistryReadString(benchmark::State& state) {
    const std::string file =
        (std::filesystem::temp_directory_path() / "orlune-bench-registry.ini").string();
    {
        std::ofstream out(file);
        // Writes 50 filler keys of 8 values each (400 lines of 40-character values) ahead of the
        // one key looked up, so the look-up runs over a store of realistic size. The stream closes
        // at the end of the block, before the environment variable points at the file.
        for (int k = 0; k < 50; ++k) {
            out << "[SOFTWARE\\Vendor" << k << "\\Product]\n";
            for (int v = 0; v < 8; ++v) out << "Value" << v << "=" << std::string(40, 'x') << "\n";
        }
        out << "[SOFTWARE\\ORACLE\\KEY_OraClient12Home1]\nORACLE_HOME=/opt/oracle\n";
    }
    ::setenv(platform::registry::FileEnvVar, file.c_str(), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::registry::ReadString(
            "SOFTWARE\\ORACLE\\KEY_OraClient12Home1", "ORACLE_HOME"));
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_RegistryReadString)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
