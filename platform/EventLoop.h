// A per-thread event loop standing in for the window message queue: posted
// messages, timers (Interval / Enabled / OnTimer) and control requests (stop,
// shutdown) that only the service's request loop dispatches. The connector
// logic, its timers, the query wait and the service host all run on one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Requests that reach the service from outside (the service manager, signals,
// a closed console). They are queued apart from posted messages.
enum class ControlRequest { Stop, Shutdown };

const char* ControlRequestName(ControlRequest request);

class TimerState;

// An event loop bound to the thread that constructs it; at most one per
// thread. Post, PostControl and Quit may be called from any thread; every
// other member only from the owning thread.
class EventLoop {
  public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop of the calling thread, or nullptr when it has none.
    static EventLoop* Current();

    // Queues a message; it runs on the owning thread at the next dispatch.
    void Post(std::function<void()> message);
    // Queues a control request. It is dispatched only by Run(), never by
    // ProcessMessages(); ControlPending() turns true at once.
    void PostControl(ControlRequest request);
    // The handler Run() hands control requests to, one at a time, in order.
    void SetControlHandler(std::function<void(ControlRequest)> handler);

    // Dispatches the messages posted so far and the timers that are due,
    // without waiting and without control requests. Exceptions thrown by a
    // message or timer handler propagate to the caller; the rest stays queued.
    void ProcessMessages();

    // Dispatches everything, control requests included, waiting for work in
    // between, until Quit() is called. An exception thrown by a handler is
    // passed to onError (when set) and the loop goes on.
    void Run(std::function<void(const std::exception_ptr&)> onError = {});
    // Makes Run() return after the handler under way. Thread-safe; a Quit()
    // before Run() makes the next Run() return at once.
    void Quit();
    bool QuitRequested() const;

    // A control request is queued and not yet dispatched. Thread-safe.
    bool ControlPending() const;

    // Blocks up to timeoutMs without dispatching anything. Returns true at
    // once (or as soon as one arrives) when a control request is pending:
    // long pauses use it so that a stop is not left waiting behind them.
    bool SleepUnlessControl(uint32_t timeoutMs);

    // Blocks up to timeoutMs until a posted message is queued or a timer is
    // due (control requests do not wake it). Returns true when there is work
    // for ProcessMessages(). Used by waits that pump messages.
    bool WaitForWork(uint32_t timeoutMs);

  private:
    friend class Timer;
    friend class TimerState;
    void AddTimer(const std::shared_ptr<TimerState>& timer);
    void RemoveTimer(const TimerState* timer);
    bool DispatchDueTimers();
    bool DispatchOnePosted();
    int64_t MsUntilNextTimer() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    std::deque<ControlRequest> controls_;
    bool quit_ = false;
    std::function<void(ControlRequest)> controlHandler_;
    // Owning-thread only.
    std::vector<std::weak_ptr<TimerState>> timers_;
};

// Dispatches what is pending on the calling thread's loop: posted messages
// and due timers, never control requests. A no-op when the thread has no
// loop.
void ProcessMessages();

// A periodic timer on the loop of the thread that enables it. While Enabled
// and Interval > 0, OnTimer runs every Interval milliseconds (counted from
// the previous firing's dispatch). Enabling, re-enabling after a disable, or
// changing Interval while enabled restarts the count (setting the value it
// already has changes nothing). A timer whose thread has no loop does not
// fire until it is enabled (again) on a thread that has one. Destroying the
// timer (also from its own handler) stops it. Owning-thread only: a timer
// moves to another thread's loop only when that thread enables it after the
// first thread is done with it.
class Timer {
  public:
    explicit Timer(uint32_t intervalMs = 1000, bool enabled = false);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    uint32_t Interval() const;
    void SetInterval(uint32_t ms);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // The event; may be replaced at any time.
    std::function<void()> OnTimer;

  private:
    std::shared_ptr<TimerState> state_;
};

// For tests: while an object lives, timers read this clock (milliseconds,
// moved only by Advance) instead of the steady clock, so that a test decides
// when a timer is due. Waits still take real time. One at a time.
class ScopedTimerClock {
  public:
    explicit ScopedTimerClock(int64_t startMs = 1000000);
    ~ScopedTimerClock();
    ScopedTimerClock(const ScopedTimerClock&) = delete;
    ScopedTimerClock& operator=(const ScopedTimerClock&) = delete;
    void Advance(int64_t ms);
};

}  // namespace platform
