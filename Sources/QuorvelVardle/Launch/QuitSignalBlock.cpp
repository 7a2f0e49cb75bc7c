#include "QuorvelVardle/Launch/QuitSignalBlock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "Platform/QuitSignalSet.h"

namespace QuorvelVardle::QuitSignalBlock {

namespace {

using Clock = std::chrono::steady_clock;

sigset_t quitSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : Platform::quitSignals) sigaddset(&set, signal);
    return set;
}

// The watcher's state. Never destroyed: the watcher may read it while the
// main thread already runs the process's exit.
struct Watch {
    std::mutex mutex;
    bool handedOver = false;
    std::function<void()> cleanUp;
    // quitBound after the first signal handed to the main thread.
    std::optional<Clock::time_point> signalledBy;
    // lastStepsBound after the normal quit's last steps began.
    std::optional<Clock::time_point> lastStepsBy;

    // When the watcher ends the process itself; none before a signal.
    std::optional<Clock::time_point> endBy() const {
        if (!signalledBy) return std::nullopt;
        return lastStepsBy ? std::max(*signalledBy, *lastStepsBy) : *signalledBy;
    }
    // Called with the mutex held: the main thread cannot let go of the
    // instance's files meanwhile.
    [[noreturn]] void end() const {
        if (cleanUp) cleanUp();
        ::_exit(0);
    }
};

// The program's state that a module joined, set before the module makes
// any thread of its own.
Watch*& joined() {
    static Watch* watch = nullptr;
    return watch;
}

// This copy's state, or the program's once a module joined it (a module that
// joins first never makes a state of its own).
Watch& state() {
    if (Watch* program = joined()) return *program;
    static Watch* const own = new Watch();
    return *own;
}

// The next quit signal, or 0 when none came by `until`.
int nextSignal(const sigset_t& set, std::optional<Clock::time_point> until, siginfo_t& info) {
    if (!until) return std::max(::sigwaitinfo(&set, &info), 0);
    const auto left = std::max(*until - Clock::now(), Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    return std::max(::sigtimedwait(&set, &info, &wait), 0);
}

// Runs what the program set for the signal, as its delivery would: the
// handler (which only hands the quit to the event loop), nothing where it is
// ignored, and the default action (the process ends of the signal) where no
// handler could be installed. False where it is ignored.
bool deliver(int signal, siginfo_t& info) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        action.sa_sigaction(signal, &info, nullptr);
    } else if (action.sa_handler == SIG_IGN) {
        return false;
    } else if (action.sa_handler == SIG_DFL) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::pthread_kill(::pthread_self(), signal);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    } else {
        action.sa_handler(signal);
    }
    return true;
}

void watchSignals() {
    const sigset_t set = quitSet();
    Watch& watch = state();
    while (true) {
        std::optional<Clock::time_point> until;
        {
            const std::lock_guard guard(watch.mutex);
            until = watch.endBy();
        }
        siginfo_t info{};
        const int signal = nextSignal(set, until, info);
        const std::lock_guard guard(watch.mutex);
        if (signal == 0) {
            // The time is up, unless the last steps began meanwhile.
            if (const auto endBy = watch.endBy(); endBy && Clock::now() >= *endBy) watch.end();
            continue;
        }
        if (!watch.handedOver) watch.end();
        // Every thread keeps them blocked, so each comes here, whatever holds
        // the main thread; the quit the handler starts has quitBound from
        // the first.
        if (deliver(signal, info) && !watch.signalledBy) watch.signalledBy = Clock::now() + quitBound;
    }
}

} // namespace

void block() {
    const sigset_t set = quitSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock() {
    const sigset_t set = quitSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void watch() {
    std::thread watcher(watchSignals);
    ::pthread_setname_np(watcher.native_handle(), "quit-signals");
    watcher.detach();
}

void* shared() { return &state(); }

void join(void* program) {
    if (program != nullptr) joined() = static_cast<Watch*>(program);
}

void beforeEarlyQuit(std::function<void()> cleanUp) {
    Watch& watch = state();
    const std::lock_guard guard(watch.mutex);
    watch.cleanUp = std::move(cleanUp);
}

void handOver() {
    Watch& watch = state();
    const std::lock_guard guard(watch.mutex);
    watch.handedOver = true;
}

void quitting() {
    Watch& watch = state();
    const std::lock_guard guard(watch.mutex);
    if (!watch.lastStepsBy) watch.lastStepsBy = Clock::now() + lastStepsBound;
}

} // namespace QuorvelVardle::QuitSignalBlock
