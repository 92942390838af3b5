#include "sync/uDeliveryWindow.h"

#include <algorithm>

namespace {

// The window and place of the sending the current thread runs, if any.
thread_local TDeliveryWindow* tWindow = nullptr;
thread_local uint64_t tSeq = 0;

}  // namespace

TDeliveryWindow::TDeliveryWindow(int AInFlight)
    : FInFlight(std::max(AInFlight, 1)), FMaxPending(4 * static_cast<size_t>(FInFlight)) {}

TDeliveryWindow::~TDeliveryWindow() {
    {
        std::lock_guard<std::mutex> g(FLock);
        FClosing = true;
    }
    FQueued.notify_all();
    // The threads end once the sendings handed over have run.
    for (auto& worker : FWorkers) worker.join();
}

void TDeliveryWindow::Work() {
    tWindow = this;
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
        ++FIdleWorkers;
        FQueued.wait(g, [&] { return !FQueue.empty() || FClosing; });
        --FIdleWorkers;
        if (FQueue.empty()) return;
        const std::shared_ptr<TEntry> entry = std::move(FQueue.front());
        FQueue.pop_front();
        g.unlock();
        tSeq = entry->Seq;
        std::exception_ptr error;
        try {
            entry->Send();
        } catch (...) {
            error = std::current_exception();
        }
        // What the sending captured goes with it, before the commit may run.
        entry->Send = nullptr;
        g.lock();
        entry->Error = error;
        entry->Ended = true;
        FUnended.erase(entry->Seq);
        --FRunning;
        FEnded.notify_all();
    }
}

int TDeliveryWindow::Running() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRunning;
}

void TDeliveryWindow::Send(std::function<void()> ASend, std::function<void()> ACommit) {
    if (FInFlight == 1) {
        // One at a time: sent and committed here and now, after whatever
        // waits before it.
        Drain();
        ASend();
        ACommit();
        return;
    }
    auto entry = std::make_shared<TEntry>();
    entry->Send = std::move(ASend);
    entry->Commit = std::move(ACommit);
    entry->Ended = false;
    for (;;) {
        CommitFront(false);
        std::unique_lock<std::mutex> g(FLock);
        if (FRunning < FInFlight && FPending.size() < FMaxPending) break;
        FEnded.wait(g);
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        ++FRunning;
        entry->Seq = FNextSeq++;
        FUnended.insert(entry->Seq);
        FPending.push_back(entry);
        FQueue.push_back(entry);
        // A thread for each sending that finds none free, up to the window's
        // size: FRunning counts the one just handed over.
        if (FIdleWorkers < static_cast<int>(FQueue.size())) {
            try {
                FWorkers.emplace_back([this] { Work(); });
            } catch (...) {
                // No thread to be had: with one already there the sending
                // waits for it, without any it is taken back.
                if (FWorkers.empty()) {
                    FQueue.pop_back();
                    FPending.pop_back();
                    FUnended.erase(entry->Seq);
                    --FRunning;
                    throw;
                }
            }
        }
    }
    FQueued.notify_one();
}

void TDeliveryWindow::WaitForEarlierSendings() {
    TDeliveryWindow* window = tWindow;
    if (window == nullptr) return;
    const uint64_t seq = tSeq;
    std::unique_lock<std::mutex> g(window->FLock);
    window->FEnded.wait(
        g, [&] { return window->FUnended.empty() || *window->FUnended.begin() >= seq; });
}

void TDeliveryWindow::Then(std::function<void()> AAction) {
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FPending.empty()) {
            auto entry = std::make_shared<TEntry>();
            entry->Commit = std::move(AAction);
            FPending.push_back(entry);
            return;
        }
    }
    AAction();
}

void TDeliveryWindow::CommitReady() {
    CommitFront(false);
}

void TDeliveryWindow::Drain() {
    CommitFront(true);
}

void TDeliveryWindow::CommitFront(bool AWait) {
    for (;;) {
        std::shared_ptr<TEntry> front;
        {
            std::unique_lock<std::mutex> g(FLock);
            if (FPending.empty()) return;
            if (!FPending.front()->Ended) {
                if (!AWait) return;
                FEnded.wait(g, [&] { return FPending.front()->Ended; });
            }
            front = FPending.front();
            FPending.pop_front();
        }
        if (front->Error) std::rethrow_exception(front->Error);
        if (front->Commit) front->Commit();
    }
}
