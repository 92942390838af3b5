// The log writer: the one thread of a logger that owns its output. Private
// to logging/; callers log through uBxLogging.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTime.h"
#include "logging/uLogOutput.h"

// The writer: one thread that takes queued lines, stamps them with the time
// of writing and appends them to the output in drains (one open, all queued
// lines with a close and reopen after every LogFlushLimit + 1 lines, one
// close). About once a minute, after a drain, it purges old files.
class TLogThread {
  public:
    TLogThread(TLogOutput& output, int queueLimit, int flushLimit);
    // Stops and joins the writer; lines still queued are written first.
    ~TLogThread();
    TLogThread(const TLogThread&) = delete;
    TLogThread& operator=(const TLogThread&) = delete;

    // Appends a line body; waits in 10 ms steps while the queue is full.
    void Enqueue(std::string msg);
    // Asks the writer to stop, wakes it and waits until it has written (or,
    // when the file keeps failing, dropped) every line queued before.
    void Stop();
    bool StopRequested() const { return FStopRequested.load(std::memory_order_acquire); }
    // Blocks until every line queued before the call is written or dropped
    // and the purge check that follows its drain has run.
    void WaitIdle();
    // Deletes the oldest files of the module so that LogKeepFiles remain,
    // once more than LogKeepFiles + 2 exist. Safe from any thread.
    void PurgeOldFiles();

    int QueueLimit() const { return FQueueLimit.load(std::memory_order_relaxed); }
    void SetQueueLimit(int value) { FQueueLimit.store(value, std::memory_order_relaxed); }
    int FlushLimit() const { return FFlushLimit.load(std::memory_order_relaxed); }
    void SetFlushLimit(int value) { FFlushLimit.store(value, std::memory_order_relaxed); }
    // Lines queued and not yet written.
    int64_t QueueSize() const { return FQueueSize.load(std::memory_order_relaxed); }
    std::string LastError() const;
    // Lines given up after the file kept failing (see WriteRetryLimit).
    uint64_t DroppedLines() const { return FDroppedTotal.load(std::memory_order_relaxed); }
    // Consecutive failed attempts (open or write) after which the lines the
    // writer holds are dropped; the pause between attempts doubles from
    // 10 ms up to one second. Default 10 (about 3.5 seconds in all).
    int WriteRetryLimit() const { return FRetryLimit.load(std::memory_order_relaxed); }
    void SetWriteRetryLimit(int value) { FRetryLimit.store(value, std::memory_order_relaxed); }

  private:
    void Execute();
    void Drain(std::vector<std::string>& batch, size_t& next);
    void Drop(const std::vector<std::string>& batch, size_t& next);
    bool WriteBatch(std::vector<std::string>& batch, size_t& next);
    const std::string& Stamp();

    TLogOutput& FLogOutput;
    std::atomic<int> FQueueLimit;
    std::atomic<int> FFlushLimit;
    std::atomic<int> FRetryLimit{10};
    std::atomic<int64_t> FQueueSize{0};
    std::atomic<uint64_t> FDroppedTotal{0};
    std::atomic<bool> FStopRequested{false};

    mutable std::mutex FCS;  // guards the fields below up to FLastError
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::vector<std::string> FPending;
    uint64_t FEnqueuedSeq = 0;
    uint64_t FCompletedSeq = 0;
    bool FSleeping = false;
    bool FStop = false;
    bool FExited = false;
    std::string FLastError;

    std::mutex FPurgeCS;
    core::TDateTime FLastPurge = 0;

    // Writer-thread state.
    uint64_t FUnreportedDrops = 0;
    core::TDateTime FStampTime = -1;
    std::string FStampText;
    std::string FChunk;
    std::vector<size_t> FChunkEnds;

    std::thread FThread;
};
