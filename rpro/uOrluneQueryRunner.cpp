#include "rpro/uOrluneQueryRunner.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "logging/uBxLogging.h"
#include "platform/EventLoop.h"

namespace rpro {

namespace {

// Set while a worker opens a query; one open at a time for the process.
std::atomic<bool> gOpenInProgress{false};

// One query opened on its connection's worker while the calling thread keeps
// its messages and timers going. The open has ended, and the worker is done
// with the query, before the wait returns, so the query outlives its use
// there.
class TOpenThread {
  public:
    explicit TOpenThread(TOrluneDataset& AQry) : FState(std::make_shared<TState>()) {
        if (AQry.Connection == nullptr) throw EDatabaseError("The query has no connection");
        gOpenInProgress.store(true);
        FState->Loop = platform::EventLoop::Current();
        try {
            // The job holds the state, which outlives whichever side ends last.
            AQry.Connection->RunOnWorker([state = FState, qry = &AQry] { Execute(*state, *qry); });
        } catch (...) {
            gOpenInProgress.store(false);
            throw;
        }
    }
    ~TOpenThread() { WaitForTheWorker(); }
    TOpenThread(const TOpenThread&) = delete;
    TOpenThread& operator=(const TOpenThread&) = delete;

    // Waits until the open finished or failed, dispatching the calling
    // thread's posted messages and due timers (never control requests).
    void Wait(std::string_view area) {
        platform::EventLoop* loop = FState->Loop;
        if (loop == nullptr) {
            // A thread without an event loop has nothing to dispatch.
            WaitForTheWorker();
            return;
        }
        // Dispatches at least once, so that what was posted before the open
        // runs whether the open is quick or slow.
        do {
            std::this_thread::yield();
            loop->WaitForWork(10);
            try {
                platform::ProcessMessages();
            } catch (const std::exception& e) {
                // A handler's failure must not end the wait while the worker
                // still uses the query.
                LogException(e, area);
            } catch (...) {
            }
        } while (gOpenInProgress.load());
        WaitForTheWorker();
    }

  private:
    struct TState {
        platform::EventLoop* Loop = nullptr;
        std::mutex Lock;
        std::condition_variable Ended;
        bool Done = false;
    };

    static void Execute(TState& AState, TOrluneDataset& AQry) {
        try {
            AQry.Open();
        } catch (const std::exception& e) {
            AQry.SetOpenError(e.what());
            LogException(e, "TOpenThread.Execute");
        } catch (...) {
            AQry.SetOpenError("Unknown failure while opening the query");
        }
        gOpenInProgress.store(false);
        // Wakes the waiting thread at once instead of at its next poll.
        if (AState.Loop != nullptr) AState.Loop->Post([] {});
        {
            std::lock_guard lock(AState.Lock);
            AState.Done = true;
        }
        AState.Ended.notify_all();
    }

    void WaitForTheWorker() {
        std::unique_lock lock(FState->Lock);
        FState->Ended.wait(lock, [this] { return FState->Done; });
    }

    std::shared_ptr<TState> FState;
};

}  // namespace

TOrluneDatasetPtr RunQueryFunction(const char* AName, TOrluneConnection& ASession,
                                   const std::function<std::string()>& ABuildSql) {
    Log(9, "BEGIN", LT_ENTER, AName);
    auto qry = std::make_unique<TOrluneDataset>();
    try {
        qry->Connection = &ASession;
        const std::string sql = ABuildSql();
        Log(9, "SQL: " + sql, LT_INFO, AName);
        qry->SQL = sql;
        TOpenThread worker(*qry);
        worker.Wait(AName);
    } catch (const std::exception& e) {
        LogException(e, AName, "");
        throw;
    }
    Log(9, "END", LT_EXIT, AName);
    return qry;
}

}  // namespace rpro
