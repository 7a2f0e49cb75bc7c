#include "GuardSignalSender.h"

#include "Platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Field 22 of /proc/PID/stat (start time in clock ticks after boot), read
// after the last ")" so a name with blanks or parentheses cannot shift it.
std::optional<unsigned long long> startTicks(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (count <= 0) return std::nullopt;
    const std::string text(buffer, static_cast<std::size_t>(count));
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    // After ")" come field 3 (state) onwards; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(rest >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

struct Registry {
    std::mutex mutex;
    std::map<pid_t, unsigned long long> started;  // pid -> start ticks at registration

    static Registry& shared() {
        static Registry registry;
        return registry;
    }

    std::optional<unsigned long long> ticks(pid_t pid) {
        std::lock_guard lock(mutex);
        auto it = started.find(pid);
        if (it == started.end()) return std::nullopt;
        return it->second;
    }
};

// 0 when sent; else an error number. Only for a registered pid whose start
// time still matches, checked while a pidfd pins the process.
int guardedSend(pid_t pid, int signal) {
    if (pid <= 1 || pid == ::getpid()) return EPERM;
    const auto expected = Registry::shared().ticks(pid);
    if (!expected) return EPERM;
    const Platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) return errno;
    if (startTicks(pid) != expected) return ESRCH;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) != 0) return errno;
    return 0;
}

} // namespace

void GuardSignalSender::registerStarted(pid_t pid) {
    if (pid <= 1 || pid == ::getpid()) return;
    const auto ticks = startTicks(pid);
    if (!ticks) return;  // already gone and reaped: nothing to signal ever
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.started[pid] = *ticks;
}

void GuardSignalSender::forget(pid_t pid) {
    auto& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.started.erase(pid);
}

bool GuardSignalSender::isStartedByThisTest(pid_t pid) {
    const auto expected = Registry::shared().ticks(pid);
    return expected && startTicks(pid) == expected;
}

bool GuardSignalSender::send(pid_t pid, int signal) {
    return guardedSend(pid, signal) == 0;
}

std::int32_t GuardSignalSender::sendTerminate(const QuorvelProcess::ProcessIdentity& target) {
    std::int32_t result = 0;
    const bool allowed = target.pid > 1 && Registry::shared().ticks(target.pid).has_value();
    if (!allowed) {
        result = EPERM;
    } else if (inner_) {
        // The registration is checked again right before the hand-over.
        result = isStartedByThisTest(target.pid) ? inner_->sendTerminate(target) : ESRCH;
    } else {
        result = guardedSend(target.pid, SIGTERM);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    if (!allowed) refused_.push_back(target.pid);
    results_.push_back(result);
    return result;
}

std::vector<QuorvelProcess::ProcessIdentity> GuardSignalSender::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::int32_t> GuardSignalSender::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::vector<std::int32_t> GuardSignalSender::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

} // namespace TestSupport
