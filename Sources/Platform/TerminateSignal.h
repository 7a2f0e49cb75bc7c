#pragma once
// The stop signal: SIGTERM to one process, after a check that the pid still
// names the intended process, made so that a reused pid can never receive it
// (on Linux the check runs while a pidfd pins the process).

#include <cstdint>
#include <functional>

namespace Platform {

struct TerminateSignal {
    // Pins pid, then asks isSameProcess() whether the pid still names the
    // intended process, then sends SIGTERM to the pinned process. Never any
    // other signal.
    // Returns 0 when delivered; 22 (EINVAL) for a pid below 2, with nothing
    // done; 3 (ESRCH) when the process is gone or isSameProcess() says no;
    // otherwise the error number of the failed call.
    static std::int32_t sendTerminate(std::int32_t pid, const std::function<bool()>& isSameProcess);
};

} // namespace Platform
