#pragma once
// The system's one-shot timer on the boot-time clock, which keeps counting
// while the machine sleeps, as a descriptor that an event loop waits on: it
// becomes readable when the time is up, and drain() reads the expiry. The
// boot-clock timer of the desktop services is built on it; a thread that
// waits without an event loop pauses on the same clock with sleepOnBootClock.

#include <memory>

namespace Platform {

class BootClockTimer {
public:
    virtual ~BootClockTimer() = default;

    // nullptr when the system has no such timer to give. Where the boot-time
    // clock is missing, the timer runs on the monotonic clock instead.
    static std::unique_ptr<BootClockTimer> open();

    // Non-blocking, close-on-exec; readable once the armed time is up.
    virtual int fd() const = 0;
    // Arms it for this many seconds from now (not a number or below 0: at
    // once; at most about 31 years), replacing any earlier time and dropping
    // an expiry not yet read. False when the system refused.
    virtual bool arm(double seconds) = 0;
    // Disarms it and drops an expiry not yet read.
    virtual void disarm() = 0;
    // Reads a pending expiry; false when there is none (re-armed since the
    // descriptor became readable, or never armed).
    virtual bool drain() = 0;
};

// Pauses the calling thread for this many seconds on the boot-time clock (the
// monotonic clock where it is missing); a pause interrupted by a signal goes
// on for the time left. Not a number, not finite, or 0 and below: returns at
// once.
void sleepOnBootClock(double seconds);

} // namespace Platform
