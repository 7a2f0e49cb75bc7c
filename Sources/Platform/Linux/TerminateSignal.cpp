#include "Platform/TerminateSignal.h"

#include "Platform/UniqueFd.h"

#include <cerrno>
#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {

// The system calls directly: the C library's wrappers are recent, and the
// raw calls behave the same on every kernel that has them (5.3 and later).
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendThroughPidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

} // namespace

std::int32_t TerminateSignal::sendTerminate(std::int32_t pid, const std::function<bool()>& isSameProcess) {
    if (pid < 2) return EINVAL;
    // A pidfd is always close-on-exec.
    const Platform::UniqueFd pidfd(openPidfd(pid));
    if (pidfd.get() < 0) return errno;
    if (!isSameProcess || !isSameProcess()) return ESRCH;
    if (sendThroughPidfd(pidfd.get(), SIGTERM) != 0) return errno;
    return 0;
}

} // namespace Platform
