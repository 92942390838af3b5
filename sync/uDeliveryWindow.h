// The batches of a pass on their way to the cloud at once. The pass thread
// hands each batch's sending to the window, which runs up to a given number
// of them side by side, on at most that many threads made as they are first
// needed and kept until the window ends, and commits their outcomes (the
// pass's failures, the records set aside, the bookmark) on the pass thread,
// strictly in the order the batches were handed over, whatever the order of
// the answers. With room for one, each batch is sent and committed on the
// pass thread as it is handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TDeliveryWindow {
  public:
    // AInFlight: how many sendings may run at once (1 or less: one, on the
    // caller's thread).
    explicit TDeliveryWindow(int AInFlight);
    // Waits for the sendings handed over; their outcomes are not committed.
    ~TDeliveryWindow();
    TDeliveryWindow(const TDeliveryWindow&) = delete;
    TDeliveryWindow& operator=(const TDeliveryWindow&) = delete;

    // Runs ASend (on one of the window's threads, or at once with room for
    // one) and, once it and everything handed over before it are committed,
    // ACommit on the caller's thread. Waits, committing what is ready, while
    // the window is full. What ASend raises is raised again by the commit in
    // its place.
    void Send(std::function<void()> ASend, std::function<void()> ACommit);
    // Runs AAction on the caller's thread once everything handed over before
    // it is committed (at once when nothing is pending).
    void Then(std::function<void()> AAction);
    // Commits, in order, what has ended; waits for nothing.
    void CommitReady();
    // Waits for every sending and commits everything, in order.
    void Drain();
    // Sendings running now.
    int Running() const;
    // Room for more than one sending at once.
    bool Parallel() const { return FInFlight > 1; }
    // Called from a sending: waits until every sending handed over before
    // it has ended, so that it may decide as if the batches had gone one
    // after another. Returns at once anywhere else.
    static void WaitForEarlierSendings();

  private:
    struct TEntry {
        uint64_t Seq = 0;
        std::function<void()> Send;
        std::function<void()> Commit;
        bool Ended = true;  // an action has nothing to wait for
        std::exception_ptr Error;
    };
    // Commits from the front while the front has ended; with AWait, waits
    // for each in turn until none is left.
    void CommitFront(bool AWait);
    // What each of the window's threads runs: the sendings handed over, in
    // turn, until the window ends.
    void Work();

    const int FInFlight;
    // At most this many batches wait for their commit (memory stays bounded
    // while the oldest answer is late).
    const size_t FMaxPending;
    mutable std::mutex FLock;
    std::condition_variable FEnded;
    // Sendings handed over that no thread has taken yet.
    std::condition_variable FQueued;
    std::deque<std::shared_ptr<TEntry>> FQueue;
    std::vector<std::thread> FWorkers;
    int FIdleWorkers = 0;
    bool FClosing = false;
    std::deque<std::shared_ptr<TEntry>> FPending;
    int FRunning = 0;
    uint64_t FNextSeq = 0;
    // The sendings not ended yet, by their place in the order.
    std::set<uint64_t> FUnended;
};
