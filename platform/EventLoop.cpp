// Event loop and timers of one thread. Timer deadlines use the steady clock;
// posted messages and control requests share one lock and one condition
// variable so that any of them wakes a waiting loop.
#include "platform/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

thread_local EventLoop* tCurrentLoop = nullptr;

std::atomic<bool> gTestClockActive{false};
std::atomic<int64_t> gTestClockMs{0};

Clock::time_point Now() {
    if (gTestClockActive.load()) {
        return Clock::time_point(std::chrono::milliseconds(gTestClockMs.load()));
    }
    return Clock::now();
}

}  // namespace

const char* ControlRequestName(ControlRequest request) {
    switch (request) {
        case ControlRequest::Stop:
            return "stop";
        case ControlRequest::Shutdown:
            return "shutdown";
    }
    return "unknown";
}

// What a timer's loop sees of it. The Timer object owns it; the loop only
// holds a weak reference, so a timer destroyed inside its own handler is
// simply skipped from then on.
class TimerState {
  public:
    Timer* owner = nullptr;
    EventLoop* loop = nullptr;  // the loop it is registered with, if any
    uint32_t interval = 1000;
    bool enabled = false;
    Clock::time_point due{};

    bool Armed() const { return enabled && interval > 0 && loop != nullptr; }
    void Restart() { due = Now() + std::chrono::milliseconds(interval); }
};

// ---------------------------------------------------------------- EventLoop

EventLoop::EventLoop() {
    if (tCurrentLoop != nullptr) {
        throw std::logic_error("this thread already has an event loop");
    }
    tCurrentLoop = this;
}

EventLoop::~EventLoop() {
    for (auto& weak : timers_) {
        if (auto timer = weak.lock()) {
            timer->loop = nullptr;
        }
    }
    if (tCurrentLoop == this) {
        tCurrentLoop = nullptr;
    }
}

EventLoop* EventLoop::Current() {
    return tCurrentLoop;
}

void EventLoop::Post(std::function<void()> message) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(message));
    }
    wake_.notify_all();
}

void EventLoop::PostControl(ControlRequest request) {
    {
        std::lock_guard lock(mutex_);
        controls_.push_back(request);
    }
    wake_.notify_all();
}

void EventLoop::SetControlHandler(std::function<void(ControlRequest)> handler) {
    std::lock_guard lock(mutex_);
    controlHandler_ = std::move(handler);
}

bool EventLoop::ControlPending() const {
    std::lock_guard lock(mutex_);
    return !controls_.empty();
}

void EventLoop::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

bool EventLoop::QuitRequested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void EventLoop::AddTimer(const std::shared_ptr<TimerState>& timer) {
    // Drops the timers that are gone, and this one when it comes back from
    // another loop, so that it is listed once.
    RemoveTimer(timer.get());
    timers_.push_back(timer);
}

void EventLoop::RemoveTimer(const TimerState* timer) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [timer](const std::weak_ptr<TimerState>& w) {
                                     auto s = w.lock();
                                     return !s || s.get() == timer;
                                 }),
                  timers_.end());
}

int64_t EventLoop::MsUntilNextTimer() const {
    int64_t best = -1;
    const auto now = Now();
    for (const auto& weak : timers_) {
        auto timer = weak.lock();
        // A timer that moved to another thread's loop is no work for this one.
        if (!timer || !timer->Armed() || timer->loop != this) {
            continue;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timer->due - now).count();
        if (timer->due > now && ms == 0) {
            ms = 1;  // not yet due: do not spin on a sub-millisecond remainder
        }
        ms = std::max<int64_t>(ms, 0);
        if (best < 0 || ms < best) {
            best = ms;
        }
    }
    return best;
}

bool EventLoop::DispatchDueTimers() {
    // Collect first: a handler may enable, disable or destroy timers.
    std::vector<std::shared_ptr<TimerState>> due;
    const auto now = Now();
    for (const auto& weak : timers_) {
        auto timer = weak.lock();
        if (timer && timer->Armed() && timer->loop == this && timer->due <= now) {
            due.push_back(std::move(timer));
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
    bool any = false;
    for (auto& timer : due) {
        // Still armed, still ours and still due (an earlier handler may have
        // changed it; a nested dispatch may already have fired it).
        if (!timer->Armed() || timer->loop != this || timer->owner == nullptr ||
            timer->due > Now()) {
            continue;
        }
        timer->Restart();
        std::function<void()> handler = timer->owner->OnTimer;
        any = true;
        if (handler) {
            handler();
        }
    }
    return any;
}

bool EventLoop::DispatchOnePosted() {
    std::function<void()> message;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
            return false;
        }
        message = std::move(posted_.front());
        posted_.pop_front();
    }
    if (message) {
        message();
    }
    return true;
}

void EventLoop::ProcessMessages() {
    // Only what is queued now: messages posted by the handlers run at the
    // next call, so that a message that re-posts itself cannot trap the caller.
    size_t count;
    {
        std::lock_guard lock(mutex_);
        count = posted_.size();
    }
    for (size_t i = 0; i < count; ++i) {
        if (!DispatchOnePosted()) {
            break;
        }
    }
    DispatchDueTimers();
}

bool EventLoop::SleepUnlessControl(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !controls_.empty(); });
}

bool EventLoop::WaitForWork(uint32_t timeoutMs) {
    // The deadline is real time; timers count on their own clock.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    while (true) {
        if (!posted_.empty()) {
            return true;
        }
        const int64_t timerMs = MsUntilNextTimer();
        if (timerMs == 0) {
            return true;
        }
        auto until = deadline;
        if (timerMs > 0) {
            until = std::min(until, Clock::now() + std::chrono::milliseconds(timerMs));
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        wake_.wait_until(lock, until);
    }
}

void EventLoop::Run(std::function<void(const std::exception_ptr&)> onError) {
    auto guarded = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            if (onError) {
                onError(std::current_exception());
            }
        }
    };
    while (true) {
        std::optional<ControlRequest> control;
        std::function<void(ControlRequest)> controlHandler;
        {
            std::unique_lock lock(mutex_);
            if (quit_) {
                quit_ = false;
                return;
            }
            if (posted_.empty() && controls_.empty()) {
                const int64_t timerMs = MsUntilNextTimer();
                if (timerMs < 0) {
                    wake_.wait(lock);
                } else if (timerMs > 0) {
                    wake_.wait_for(lock, std::chrono::milliseconds(timerMs));
                }
                if (quit_) {
                    quit_ = false;
                    return;
                }
            }
            if (!controls_.empty()) {
                control = controls_.front();
                controls_.pop_front();
                controlHandler = controlHandler_;
            }
        }
        if (control) {
            if (controlHandler) {
                guarded([&] { controlHandler(*control); });
            }
            continue;
        }
        guarded([&] { DispatchOnePosted(); });
        guarded([&] { DispatchDueTimers(); });
    }
}

void ProcessMessages() {
    if (auto* loop = EventLoop::Current()) {
        loop->ProcessMessages();
    }
}

// -------------------------------------------------------------------- Timer

Timer::Timer(uint32_t intervalMs, bool enabled) : state_(std::make_shared<TimerState>()) {
    state_->owner = this;
    state_->interval = intervalMs;
    SetEnabled(enabled);
}

Timer::~Timer() {
    state_->owner = nullptr;
    state_->enabled = false;
    if (state_->loop != nullptr && state_->loop == EventLoop::Current()) {
        state_->loop->RemoveTimer(state_.get());
    }
    state_->loop = nullptr;
}

uint32_t Timer::Interval() const {
    return state_->interval;
}

void Timer::SetInterval(uint32_t ms) {
    if (state_->interval == ms) {
        return;
    }
    state_->interval = ms;
    if (state_->enabled) {
        state_->Restart();
    }
}

bool Timer::Enabled() const {
    return state_->enabled;
}

void Timer::SetEnabled(bool enabled) {
    EventLoop* loop = EventLoop::Current();
    if (state_->enabled == enabled) {
        // Setting the value it has changes nothing, except for an enabled
        // timer that has no loop yet (it was enabled before the thread had
        // one, or its loop went away): it starts counting on this one.
        if (!enabled || state_->loop != nullptr || loop == nullptr) {
            return;
        }
    }
    state_->enabled = enabled;
    if (!enabled) {
        return;
    }
    // Bind to the enabling thread's loop (the first time, after the loop it
    // was bound to went away, or when another thread's loop enables it; the
    // previous loop then skips it).
    if (loop != state_->loop) {
        state_->loop = loop;
        if (loop != nullptr) {
            loop->AddTimer(state_);
        }
    }
    state_->Restart();
}

// ---------------------------------------------------------- ScopedTimerClock

ScopedTimerClock::ScopedTimerClock(int64_t startMs) {
    gTestClockMs.store(startMs);
    gTestClockActive.store(true);
}

ScopedTimerClock::~ScopedTimerClock() {
    gTestClockActive.store(false);
}

void ScopedTimerClock::Advance(int64_t ms) {
    gTestClockMs.fetch_add(ms);
}

}  // namespace platform
