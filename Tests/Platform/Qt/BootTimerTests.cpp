// The boot-clock timer on the real event loop: its end always comes through
// the loop (never inside start() or cancel()), once per wait, and a re-armed
// or cancelled wait ends only once.

#include "Platform/BootTimer.h"

#include <gtest/gtest.h>

#include <memory>

#include "QuorvelUI/Desktop/DesktopWaits.h"

using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;

TEST(QtBootTimer, AWaitEndsThroughTheEventLoopOnce) {
    int ended = 0;
    auto timer = Platform::BootTimer::make([&] { ++ended; });
    EXPECT_TRUE(timer->usesBootClock());
    EXPECT_FALSE(timer->isActive());
    timer->start(0);
    EXPECT_EQ(ended, 0) << "never inside start()";
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_FALSE(timer->isActive());
    spin(100);
    EXPECT_EQ(ended, 1);

    // Re-armed before its end: the later time replaces the earlier one.
    timer->start(0.01);
    timer->start(0.05);
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
    spin(150);
    EXPECT_EQ(ended, 2);
}

TEST(QtBootTimer, CancelEndsTheWaitThroughTheEventLoop) {
    int ended = 0;
    auto timer = Platform::BootTimer::make([&] { ++ended; });
    timer->cancel();
    spin(50);
    EXPECT_EQ(ended, 0) << "nothing to cancel";

    timer->start(3600);
    timer->cancel();
    EXPECT_EQ(ended, 0) << "never inside cancel()";
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_FALSE(timer->isActive());
    spin(100);
    EXPECT_EQ(ended, 1);
}

TEST(QtBootTimer, TheTimerMayEndItsOwnLifeWhenItEnds) {
    int ended = 0;
    std::unique_ptr<Platform::BootTimer> timer;
    timer = Platform::BootTimer::make([&] {
        ++ended;
        timer.reset();
    });
    timer->start(0);
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
    EXPECT_EQ(timer, nullptr);
}
