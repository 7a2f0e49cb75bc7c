/*
 * Wraps a timerfd for event loops and pauses threads with clock_nanosleep, both on relative times
 * made by toTimespec. Each tries the boot-time clock first and falls back to the monotonic one.
 * Arming and disarming both set the timerfd anew, and drain() reads the expiry count that makes
 * the descriptor readable.
 */
#include "Platform/BootClockTimer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

#include "Platform/UniqueFd.h"

namespace Platform {
namespace {

constexpr double maxSeconds = 1e9;

timespec toTimespec(double seconds) {
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, maxSeconds);
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds);
    // 1.5 seconds gives tv_sec 1 and tv_nsec 500000000; the clamp keeps the result in the range
    // the kernel accepts.
    value.tv_nsec = static_cast<long>((seconds - static_cast<double>(value.tv_sec)) * 1e9);
    value.tv_nsec = std::clamp(value.tv_nsec, 0L, 999'999'999L);
    // A zero value would disarm the timer: one nanosecond fires at once.
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;
    return value;
}

// A timerfd on CLOCK_BOOTTIME (CLOCK_MONOTONIC where the kernel lacks it).
class TimerFd final : public BootClockTimer {
public:
    explicit TimerFd(UniqueFd fd) : fd_(std::move(fd)) {}

    int fd() const override { return fd_.get(); }

    bool arm(double seconds) override {
        itimerspec spec{};
        spec.it_value = toTimespec(seconds);
        return ::timerfd_settime(fd_.get(), 0, &spec, nullptr) == 0;
    }

    void disarm() override {
        // A zero it_value stops the timer, which is why toTimespec never returns one.
        const itimerspec spec{};
        ::timerfd_settime(fd_.get(), 0, &spec, nullptr);
    }

    bool drain() override {
        std::uint64_t expirations = 0;
        ssize_t got = 0;
        do {
            got = ::read(fd_.get(), &expirations, sizeof expirations);
        } while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof expirations); // EAGAIN: re-armed meanwhile
    }

private:
    UniqueFd fd_;
};

} // namespace

void sleepOnBootClock(double seconds) {
    // Infinity returns here, while arm() would cap it at maxSeconds.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    timespec remaining = toTimespec(seconds);
    clockid_t clock = CLOCK_BOOTTIME;
    for (;;) {
        // The error comes back as the return value, not in errno. After a signal, remaining holds
        // the time left, so the next round does not start the whole pause again.
        const int error = ::clock_nanosleep(clock, 0, &remaining, &remaining);
        if (error == EINTR) continue;
        if (error == EINVAL && clock == CLOCK_BOOTTIME) {
            clock = CLOCK_MONOTONIC; // a kernel without the boot-time clock
            continue;
        }
        return;
    }
}

std::unique_ptr<BootClockTimer> BootClockTimer::open() {
    UniqueFd fd(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.valid()) fd.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd.valid()) return nullptr;
    return std::make_unique<TimerFd>(std::move(fd));
}

} // namespace Platform
