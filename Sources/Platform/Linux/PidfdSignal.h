#pragma once
// The stop signal on Linux: SIGTERM through a pidfd, after a check made while
// the pidfd pins the process, so that a reused pid can never receive it.

#include <cstdint>
#include <functional>

namespace Platform {

struct PidfdSignal {
    // Opens a pidfd for pid, then asks isSameProcess() whether the pid still
    // names the intended process (the check runs while the pidfd is open: if
    // it holds, the pidfd refers to that process), then sends SIGTERM through
    // the pidfd. Never any other signal.
    // Returns 0 when delivered; 22 (EINVAL) for a pid below 2, with nothing
    // done; 3 (ESRCH) when the process is gone or isSameProcess() says no;
    // otherwise the error number of the failed call.
    static std::int32_t sendTerminate(std::int32_t pid, const std::function<bool()>& isSameProcess);
};

} // namespace Platform
