// The event loop: timers under a test clock, posted messages, control
// requests kept from nested dispatch, posting from other threads.
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::ControlRequest;
using platform::EventLoop;
using platform::ScopedTimerClock;
using platform::Timer;

namespace {

// A timer that counts its firings.
struct CountingTimer {
    Timer timer;
    int fired = 0;
    explicit CountingTimer(uint32_t interval) : timer(interval, false) {
        timer.OnTimer = [this] { ++fired; };
    }
};

}  // namespace

TEST(EventLoopTimer, FiresPeriodicallyWhileEnabledOnly) {
    EventLoop loop;
    ScopedTimerClock clock;
    CountingTimer t(1000);
    t.timer.SetEnabled(true);

    clock.Advance(999);
    loop.ProcessMessages();
    EXPECT_EQ(t.fired, 0) << "not due before its interval";
    clock.Advance(1);
    loop.ProcessMessages();
    EXPECT_EQ(t.fired, 1);
    loop.ProcessMessages();
    EXPECT_EQ(t.fired, 1) << "one firing per interval";
    clock.Advance(1000);
    loop.ProcessMessages();
    EXPECT_EQ(t.fired, 2) << "periodic";

    t.timer.SetEnabled(false);
    clock.Advance(5000);
    loop.ProcessMessages();
    EXPECT_EQ(t.fired, 2) << "a disabled timer does not fire";
}

TEST(EventLoopTimer, CountRestartsOnReEnableAndOnIntervalChange) {
    struct Case {
        const char* name;
        uint32_t firstInterval;
        void (*change)(Timer&);  // leaves the interval at 1000
    };
    const Case cases[] = {
        {"disable and enable", 1000,
         [](Timer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         }},
        {"new interval while enabled", 900, [](Timer& t) { t.SetInterval(1000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        ScopedTimerClock clock;
        CountingTimer t(c.firstInterval);
        t.timer.SetEnabled(true);
        clock.Advance(800);
        c.change(t.timer);
        clock.Advance(800);  // 1600 since the first enable, 800 since the change
        loop.ProcessMessages();
        EXPECT_EQ(t.fired, 0) << "the count starts again at the change";
        clock.Advance(200);
        loop.ProcessMessages();
        EXPECT_EQ(t.fired, 1);
    }
}

TEST(EventLoopTimer, SameIntervalAndZeroIntervalAndNoLoop) {
    {
        EventLoop loop;
        ScopedTimerClock clock;
        CountingTimer t(1000);
        t.timer.SetEnabled(true);
        clock.Advance(600);
        t.timer.SetInterval(1000);  // unchanged: the count goes on
        clock.Advance(400);
        loop.ProcessMessages();
        EXPECT_EQ(t.fired, 1);

        CountingTimer zero(0);
        zero.timer.SetEnabled(true);
        clock.Advance(10000);
        loop.ProcessMessages();
        EXPECT_EQ(zero.fired, 0) << "an interval of 0 never fires";
    }
    // A thread without a loop: enabling is harmless and ProcessMessages a no-op.
    std::thread([] {
        CountingTimer t(1);
        t.timer.SetEnabled(true);
        platform::ProcessMessages();
        EXPECT_EQ(t.fired, 0);
        EXPECT_EQ(EventLoop::Current(), nullptr);
    }).join();
}

TEST(EventLoopTimer, FollowsTheLoopThatEnablesIt) {
    ScopedTimerClock clock;
    // Enabled before the thread had a loop: enabling it again once there is
    // one makes it count there.
    CountingTimer early(100);
    early.timer.SetEnabled(true);
    EventLoop loop;
    early.timer.SetEnabled(true);
    clock.Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(early.fired, 1);
    early.timer.SetEnabled(false);

    // Enabled by another thread's loop: from then on it is that loop's work,
    // and the first loop neither fires it nor counts it as due work (a loop
    // that did would never sleep while the timer is due elsewhere).
    CountingTimer moved(100);
    moved.timer.SetEnabled(true);
    moved.timer.SetEnabled(false);
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;  // 1: enabled and due on the other loop; 2: checked here
    std::thread other([&] {
        EventLoop otherLoop;
        moved.timer.SetEnabled(true);
        clock.Advance(100);
        otherLoop.ProcessMessages();
        EXPECT_EQ(moved.fired, 1);
        clock.Advance(100);  // due again, not yet dispatched
        std::unique_lock lock(m);
        stage = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return stage == 2; });
        moved.timer.SetEnabled(false);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stage == 1; });
        EXPECT_FALSE(loop.WaitForWork(1)) << "due on the other loop, no work here";
        loop.ProcessMessages();
        EXPECT_EQ(moved.fired, 1);
        stage = 2;
        cv.notify_all();
    }
    other.join();
    // Back on the first loop: listed once, fires once per interval.
    moved.timer.SetEnabled(true);
    clock.Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(moved.fired, 2);
}

TEST(EventLoopTimer, HandlerMayDestroyOrReconfigureTimers) {
    EventLoop loop;
    ScopedTimerClock clock;
    auto self = std::make_unique<Timer>(100, false);
    int selfFired = 0;
    self->OnTimer = [&] {
        ++selfFired;
        self.reset();  // the timer goes away inside its own event
    };
    self->SetEnabled(true);

    // Two timers due together: the first disables the second.
    Timer first(100, false);
    Timer second(100, false);
    int secondFired = 0;
    first.OnTimer = [&] { second.SetEnabled(false); };
    second.OnTimer = [&] { ++secondFired; };
    first.SetEnabled(true);
    second.SetEnabled(true);

    clock.Advance(100);
    loop.ProcessMessages();
    clock.Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(selfFired, 1);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(secondFired, 0);
}

TEST(EventLoopTimer, NestedDispatchDoesNotRefireTheRunningTimer) {
    EventLoop loop;
    ScopedTimerClock clock;
    Timer t(100, false);
    int depth = 0;
    int maxDepth = 0;
    int fired = 0;
    t.OnTimer = [&] {
        ++fired;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        loop.ProcessMessages();  // a query wait pumping messages
        --depth;
    };
    t.SetEnabled(true);
    clock.Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(maxDepth, 1);
}

TEST(EventLoopMessages, PostedInOrderAndRepostsWaitForTheNextDispatch) {
    EventLoop loop;
    std::vector<int> seen;
    std::function<void()> repost = [&] {
        seen.push_back(0);
        loop.Post(repost);
    };
    loop.Post([&] { seen.push_back(1); });
    loop.Post([&] { seen.push_back(2); });
    loop.Post(repost);
    loop.ProcessMessages();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
    loop.ProcessMessages();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 0}));
}

TEST(EventLoopControl, NestedProcessMessagesLeavesControlRequestsForRun) {
    EventLoop loop;
    std::vector<std::string> order;
    loop.SetControlHandler([&](ControlRequest r) {
        order.push_back(std::string("control:") + platform::ControlRequestName(r));
        loop.Quit();
    });
    loop.Post([&] {
        order.push_back("run starts");
        loop.PostControl(ControlRequest::Stop);
        loop.Post([&] { order.push_back("posted during run"); });
        // The query wait: pumps messages, must not see the stop.
        EXPECT_TRUE(loop.ControlPending());
        loop.ProcessMessages();
        platform::ProcessMessages();
        order.push_back("run ends");
    });
    loop.Run();
    EXPECT_EQ(order, (std::vector<std::string>{"run starts", "posted during run", "run ends",
                                               "control:stop"}));
    EXPECT_FALSE(loop.ControlPending());
}

TEST(EventLoopControl, PostsFromOtherThreadsRunOnTheLoopThread) {
    EventLoop loop;
    const auto loopThread = std::this_thread::get_id();
    std::atomic<int> onLoopThread{0};
    int received = 0;
    constexpr int PerThread = 200;
    std::vector<ControlRequest> controls;
    loop.SetControlHandler([&](ControlRequest r) {
        controls.push_back(r);
        if (r == ControlRequest::Shutdown) loop.Quit();
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i) {
                loop.Post([&] {
                    ++received;
                    if (std::this_thread::get_id() == loopThread) ++onLoopThread;
                });
            }
            if (++finished == 2) {
                // Control requests go before queued messages, so the loop
                // may end with messages left; the dispatch below runs them.
                loop.PostControl(ControlRequest::Shutdown);
            }
        });
    }
    loop.Run();
    for (auto& p : posters) p.join();
    loop.ProcessMessages();  // whatever arrived after the request
    EXPECT_EQ(received, 2 * PerThread);
    EXPECT_EQ(onLoopThread.load(), 2 * PerThread);
    EXPECT_EQ(controls, (std::vector<ControlRequest>{ControlRequest::Shutdown}));
}

TEST(EventLoopControl, SleepEndsOnAControlRequestFromAnotherThread) {
    EventLoop loop;
    EXPECT_FALSE(loop.SleepUnlessControl(1)) << "nothing pending: the full pause";
    // A stop from another thread ends a pause of ten minutes; were it not
    // seen, the test would hang for those ten minutes and fail.
    std::thread stopper([&] { loop.PostControl(ControlRequest::Stop); });
    EXPECT_TRUE(loop.SleepUnlessControl(600000));
    stopper.join();
    EXPECT_TRUE(loop.ControlPending()) << "the pause does not consume the request";
}

TEST(EventLoopControl, WaitForWorkWakesOnAPostNotOnAControlRequest) {
    EventLoop loop;
    loop.PostControl(ControlRequest::Stop);
    EXPECT_FALSE(loop.WaitForWork(1)) << "a control request is no work for a nested wait";
    std::thread poster([&] { loop.Post([] {}); });
    EXPECT_TRUE(loop.WaitForWork(600000));
    poster.join();
}

TEST(EventLoopRun, HandlerExceptionsGoToOnErrorAndTheLoopGoesOn) {
    EventLoop loop;
    std::vector<std::string> errors;
    bool afterwards = false;
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] {
        afterwards = true;
        loop.Quit();
    });
    loop.Run([&](const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            errors.push_back(ex.what());
        }
    });
    EXPECT_EQ(errors, std::vector<std::string>{"boom"});
    EXPECT_TRUE(afterwards);
}

TEST(EventLoopRun, OneLoopPerThreadAndQuitBeforeRun) {
    EventLoop loop;
    EXPECT_EQ(EventLoop::Current(), &loop);
    EXPECT_THROW(EventLoop second, std::logic_error);
    EXPECT_EQ(EventLoop::Current(), &loop);
    loop.Quit();
    loop.Run();  // returns at once
    SUCCEED();
}
