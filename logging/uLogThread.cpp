// The log writer's thread: takes the queued lines, stamps them and writes
// them in drains, retries a failing file and purges old files.
#include "logging/uLogThread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "core/Errors.h"
#include "core/Text.h"
#include "logging/uBxLogging.h"
#include "logging/uLogLine.h"
#include "logging/uProgramFolders.h"
#include "platform/Utf8Path.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxPauseMs = 1000;
constexpr int kFirstPauseMs = 10;

}  // namespace

TLogThread::TLogThread(TLogOutput& output, int queueLimit, int flushLimit)
    : FLogOutput(output), FQueueLimit(queueLimit), FFlushLimit(flushLimit) {
    FThread = std::thread([this] { Execute(); });
}

TLogThread::~TLogThread() {
    Stop();
}

void TLogThread::Enqueue(std::string msg) {
    // Back off while the queue is full; the writer frees room as it writes,
    // or drops what it holds when the file keeps failing.
    while (FQueueSize.load(std::memory_order_relaxed) >=
           FQueueLimit.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::yield();
    }
    bool wake;
    {
        std::lock_guard l(FCS);
        FPending.push_back(std::move(msg));
        ++FEnqueuedSeq;
        FQueueSize.fetch_add(1, std::memory_order_relaxed);
        wake = FSleeping;
    }
    if (wake) FWake.notify_one();
}

void TLogThread::Stop() {
    {
        std::lock_guard l(FCS);
        FStop = true;
        FStopRequested.store(true, std::memory_order_release);
    }
    FWake.notify_all();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TLogThread::WaitIdle() {
    std::unique_lock l(FCS);
    const uint64_t target = FEnqueuedSeq;
    FIdle.wait(l, [&] { return FCompletedSeq >= target || FExited; });
}

std::string TLogThread::LastError() const {
    std::lock_guard l(FCS);
    return FLastError;
}

void TLogThread::Execute() {
    std::vector<std::string> batch;
    for (;;) {
        uint64_t taken;
        {
            std::unique_lock l(FCS);
            FSleeping = true;
            FWake.wait(l, [&] { return !FPending.empty() || FStop; });
            FSleeping = false;
            if (FPending.empty()) break;  // asked to stop, nothing left
            batch.swap(FPending);
            taken = FEnqueuedSeq;
        }
        size_t next = 0;
        try {
            Drain(batch, next);
        } catch (const std::exception& e) {
            std::lock_guard l(FCS);
            FLastError = core::ExceptionClassName(e) + ": " + e.what();
        }
        // Lines an unexpected failure left behind count as dropped, so that
        // the queue size never drifts upwards and callers never wait for ever.
        if (next < batch.size()) Drop(batch, next);
        batch.clear();
        try {
            bool due;
            {
                std::lock_guard l(FPurgeCS);
                due = core::Now() - FLastPurge > core::OneMinute;
            }
            if (due) PurgeOldFiles();
        } catch (const std::exception& e) {
            std::lock_guard l(FCS);
            FLastError = core::ExceptionClassName(e) + ": " + e.what();
        }
        {
            std::lock_guard l(FCS);
            FCompletedSeq = taken;
        }
        FIdle.notify_all();
    }
    {
        std::lock_guard l(FCS);
        FExited = true;
        FCompletedSeq = FEnqueuedSeq;
    }
    FIdle.notify_all();
}

// Writes the whole batch. A failed open or write closes the file and tries
// again after a pause that doubles up to one second; after WriteRetryLimit
// failures in a row (or one failure once a stop is requested) the lines still
// held are dropped and counted, and the next successful drain says so first.
void TLogThread::Drain(std::vector<std::string>& batch, size_t& next) {
    int failures = 0;
    int pauseMs = kFirstPauseMs;
    while (next < batch.size()) {
        if (WriteBatch(batch, next)) return;
        try {
            FLogOutput.CloseLog();
        } catch (...) {
        }
        ++failures;
        if (failures >= FRetryLimit.load(std::memory_order_relaxed) || StopRequested()) {
            Drop(batch, next);
            return;
        }
        std::unique_lock l(FCS);
        FWake.wait_for(l, std::chrono::milliseconds(pauseMs), [&] { return FStop; });
        pauseMs = std::min(pauseMs * 2, kMaxPauseMs);
    }
}

void TLogThread::Drop(const std::vector<std::string>& batch, size_t& next) {
    const size_t dropped = batch.size() - next;
    next = batch.size();
    FQueueSize.fetch_sub(static_cast<int64_t>(dropped), std::memory_order_relaxed);
    FDroppedTotal.fetch_add(dropped, std::memory_order_relaxed);
    FUnreportedDrops += dropped;
}

const std::string& TLogThread::Stamp() {
    const core::TDateTime now = core::Now();
    if (now != FStampTime) {
        FStampTime = now;
        FStampText = core::FormatLogStamp(now);
    }
    return FStampText;
}

// One attempt: open, write the lines from `next` on with a close and reopen
// after every FlushLimit + 1 lines, close. Advances `next` past every line
// that reached the file. False when the open or a write failed.
bool TLogThread::WriteBatch(std::vector<std::string>& batch, size_t& next) {
    try {
        FLogOutput.OpenLog();
        FLogOutput.TakeIoError();
        if (FUnreportedDrops > 0) {
            std::string notice = std::string(LT_WARNING) + "|";
            AppendLogArea(notice, "Logger");
            notice += "| " + std::to_string(FUnreportedDrops) +
                      " log lines were dropped after repeated write failures";
            FChunk = Stamp() + " | " + notice + LogLineEnd;
            if (FLogOutput.WriteText(FChunk) != FChunk.size()) return false;
            FUnreportedDrops = 0;
        }
        const size_t flushEvery = static_cast<size_t>(std::max(FFlushLimit.load(), 0)) + 1;
        while (next < batch.size()) {
            const size_t count = std::min(flushEvery, batch.size() - next);
            FChunk.clear();
            FChunkEnds.clear();
            for (size_t i = next; i < next + count; ++i) {
                FChunk += Stamp();
                FChunk += " | ";
                FChunk += core::Utf8ToCp1252(batch[i]);
                FChunk += LogLineEnd;
                FChunkEnds.push_back(FChunk.size());
            }
            const size_t written = FLogOutput.WriteText(FChunk);
            const size_t done = static_cast<size_t>(
                std::upper_bound(FChunkEnds.begin(), FChunkEnds.end(), written) -
                FChunkEnds.begin());
            next += done;
            FQueueSize.fetch_sub(static_cast<int64_t>(done), std::memory_order_relaxed);
            if (FLogOutput.TakeIoError()) return false;
            if (next < batch.size()) FLogOutput.FlushLog();
        }
        FLogOutput.CloseLog();
        return true;
    } catch (const std::exception& e) {
        std::lock_guard l(FCS);
        FLastError = core::ExceptionClassName(e) + ": " + e.what();
        return false;
    }
}

namespace {

std::mutex& PurgeCompanionLock() {
    static std::mutex lock;
    return lock;
}
std::function<void()>& PurgeCompanion() {
    static std::function<void()> companion;
    return companion;
}

// Runs the purge companion, if any; its failures never reach the writer.
void RunPurgeCompanion() {
    std::function<void()> companion;
    {
        std::lock_guard l(PurgeCompanionLock());
        companion = PurgeCompanion();
    }
    if (!companion) return;
    try {
        companion();
    } catch (...) {
    }
}

}  // namespace

void SetLogPurgeCompanion(std::function<void()> ACompanion) {
    std::lock_guard l(PurgeCompanionLock());
    PurgeCompanion() = std::move(ACompanion);
}

void TLogThread::PurgeOldFiles() {
    RunPurgeCompanion();
    std::lock_guard purge(FPurgeCS);
    const std::string dir = GetLogDir();
    const std::string& module = FLogOutput.ModuleName();
    const std::string prefix = module + "_";
    std::vector<std::pair<std::string, std::string>> keys;  // lower-cased key, file name
    std::error_code ec;
    for (fs::directory_iterator it(platform::PathFromUtf8(core::NativePath(dir)), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        const std::string name = platform::Utf8FromPath(it->path().filename());
        if (name.empty() || name[0] == '.') continue;
        if (name.size() < prefix.size() + 4 || !core::StartsText(prefix, name) ||
            !core::EndsText(".log", name))
            continue;
        const auto ftime = it->last_write_time(fec);
        if (fec) continue;
        const auto sys = std::chrono::file_clock::to_sys(ftime);
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
        const core::TDateTime local = core::UtcToLocal(core::UnixMsToDateTime(ms));
        keys.emplace_back(core::LowerCase(core::FormatDateTime("yyyymmdd", local) + "=" + name),
                          name);
    }
    if (keys.size() > static_cast<size_t>(LogKeepFiles + 2)) {
        std::sort(keys.begin(), keys.end());
        const size_t excess = keys.size() - LogKeepFiles;
        for (size_t i = 0; i < excess; ++i) {
            std::error_code rec;
            fs::remove(
                platform::PathFromUtf8(core::NativePath(core::PathJoin(dir, keys[i].second))), rec);
        }
    }
    FLastPurge = core::Now();
}
