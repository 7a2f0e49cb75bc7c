#pragma once
// A one-shot timer on the boot-time clock, which keeps counting while the
// machine sleeps: a wait whose end passed during sleep ends on waking. Lives
// on the thread that made it (the main thread); its end is always delivered
// through the event loop, never inside start() or cancel().

#include <functional>
#include <memory>

namespace Platform {

class BootTimer {
public:
    virtual ~BootTimer() = default;

    // The desktop services' timer; onFinished runs on the main thread once
    // for every wait that ends, when its time is up or after cancel().
    static std::unique_ptr<BootTimer> make(std::function<void()> onFinished);

    // Arms the timer for this many seconds from now (not a number or below
    // 0: at once; at most about 31 years). Re-arming replaces the previous
    // wait.
    virtual void start(double seconds) = 0;
    // Ends the current wait early; onFinished follows. Does nothing when the
    // timer is not armed.
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
    // False when the boot-time clock could not be used; start() then falls
    // back to a coarse monotonic timer of the event loop.
    virtual bool usesBootClock() const = 0;
};

} // namespace Platform
