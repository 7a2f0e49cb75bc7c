#pragma once
// The program's main thread as a service: jobs posted from any thread, delayed
// jobs and repeating timers, all run on the main thread and all cancellable.
// The live loop is the toolkit's event loop; tests use a loop on virtual time.

#include <functional>
#include <memory>

namespace Platform {

// A pending job, timer or subscription. cancel() stops it for good; so does
// destroying the handle. After cancel() returns, its callback does not start
// again (a call already running on the main thread runs to its end).
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};
using CancelHandle = std::unique_ptr<Cancellable>;

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs job on the main thread soon. Any thread.
    virtual void post(std::function<void()> job) = 0;
    // Runs job once on the main thread after delaySeconds on a monotonic clock.
    virtual CancelHandle schedule(double delaySeconds, std::function<void()> job) = 0;
    // Runs tick on the main thread every intervalSeconds; the loop may move a
    // tick by up to toleranceSeconds to save wake-ups.
    virtual CancelHandle repeat(double intervalSeconds, double toleranceSeconds, std::function<void()> tick) = 0;
};

} // namespace Platform
