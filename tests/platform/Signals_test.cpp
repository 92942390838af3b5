// Termination signals become control requests of the event loop.
#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

TEST(SignalBridge, SignalsBecomeControlRequests) {
    platform::BlockControlSignals();
    platform::EventLoop loop;
    platform::SignalBridge bridge(loop);
    std::vector<platform::ControlRequest> got;
    // One at a time, in order: each is sent once the previous one arrived.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    size_t next = 0;
    ::kill(::getpid(), signals[next++]);
    loop.SetControlHandler([&](platform::ControlRequest r) {
        got.push_back(r);
        if (next < 3) {
            ::kill(::getpid(), signals[next++]);
        } else {
            loop.Quit();
        }
    });
    loop.Run();
    EXPECT_EQ(got, (std::vector<platform::ControlRequest>{platform::ControlRequest::Stop,
                                                          platform::ControlRequest::Stop,
                                                          platform::ControlRequest::Shutdown}));
    EXPECT_EQ(bridge.Received(), 3);
}

TEST(SignalBridge, ModesWithoutABridgeCanHaveTheSignalsBack) {
    // In a thread of its own, so that the test process keeps its mask.
    std::thread([] {
        auto blocked = [](int signal) {
            sigset_t current;
            pthread_sigmask(SIG_BLOCK, nullptr, &current);
            return sigismember(&current, signal) == 1;
        };
        platform::BlockControlSignals();
        for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(blocked(s)) << s;
        platform::UnblockControlSignals();
        for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(blocked(s)) << s;
    }).join();
}
