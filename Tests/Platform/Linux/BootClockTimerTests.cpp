// The boot-clock timer descriptor on the real kernel: readable once its time
// is up, one expiry per arming, nothing left after a re-arm or disarm.

#include "Platform/BootClockTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

using Platform::BootClockTimer;

namespace {

// Whether the descriptor becomes readable within the time (generous where
// an expiry is awaited: a loaded machine is slow).
bool readableWithin(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN) != 0;
}

} // namespace

TEST(BootClockTimer, ANonBlockingCloseOnExecDescriptor) {
    const auto timer = BootClockTimer::open();
    ASSERT_NE(timer, nullptr);
    EXPECT_NE(::fcntl(timer->fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(timer->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(timer->drain()) << "never armed";
    EXPECT_FALSE(readableWithin(timer->fd(), 50));
}

TEST(BootClockTimer, EachArmingEndsOnceAndOddTimesEndAtOnce) {
    struct Case {
        const char* name;
        double seconds;
    };
    const std::vector<Case> cases{
        {"a short wait", 0.02},
        {"zero", 0},
        {"below zero", -5},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        const auto timer = BootClockTimer::open();
        ASSERT_NE(timer, nullptr);
        ASSERT_TRUE(timer->arm(c.seconds)) << c.name;
        ASSERT_TRUE(readableWithin(timer->fd(), 10000)) << c.name;
        EXPECT_TRUE(timer->drain()) << c.name;
        EXPECT_FALSE(timer->drain()) << c.name << ": one expiry per arming";
        EXPECT_FALSE(readableWithin(timer->fd(), 50)) << c.name;
    }
}

TEST(BootClockTimer, ReArmingOrDisarmingDropsAnExpiryNotYetRead) {
    const auto timer = BootClockTimer::open();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->arm(0));
    ASSERT_TRUE(readableWithin(timer->fd(), 10000));
    ASSERT_TRUE(timer->arm(3600));
    EXPECT_FALSE(timer->drain()) << "re-armed: the earlier end is gone";

    ASSERT_TRUE(timer->arm(0));
    ASSERT_TRUE(readableWithin(timer->fd(), 10000));
    timer->disarm();
    EXPECT_FALSE(timer->drain()) << "disarmed";

    // A time too far away is held to about 31 years, not refused.
    ASSERT_TRUE(timer->arm(1e12));
    EXPECT_FALSE(readableWithin(timer->fd(), 50));
    timer->disarm();
}

TEST(BootClockTimer, ASleepOnTheSameClockLastsItsTimeAndOddTimesReturnAtOnce) {
    const auto now = [] {
        timespec value{};
        ::clock_gettime(CLOCK_BOOTTIME, &value);
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
    };
    const double before = now();
    Platform::sleepOnBootClock(0.05);
    EXPECT_GE(now() - before, 0.05);
    // An endless or negative time must not hold the caller (a generous bound:
    // a loaded machine is slow).
    for (const double seconds : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
        const double start = now();
        Platform::sleepOnBootClock(seconds);
        EXPECT_LT(now() - start, 5.0) << seconds;
    }
}
