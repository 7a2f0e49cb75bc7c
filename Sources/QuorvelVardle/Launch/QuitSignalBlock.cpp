#include "QuorvelVardle/Launch/QuitSignalBlock.h"

#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "Platform/QuitSignalSet.h"

namespace QuorvelVardle::QuitSignalBlock {

namespace {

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
    pthread_t mainThread{};
    std::function<void()> cleanUp;
};

Watch& state() {
    static Watch* const watch = new Watch();
    return *watch;
}

void watchSignals() {
    const sigset_t set = quitSet();
    Watch& watch = state();
    while (true) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        const std::lock_guard guard(watch.mutex);
        if (watch.handedOver) {
            // To the handler, through the thread that has them unblocked.
            ::pthread_kill(watch.mainThread, signal);
            continue;
        }
        if (watch.cleanUp) watch.cleanUp();
        ::_exit(0);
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
    Watch& watch = state();
    {
        const std::lock_guard guard(watch.mutex);
        watch.mainThread = ::pthread_self();
    }
    std::thread watcher(watchSignals);
    ::pthread_setname_np(watcher.native_handle(), "quit-signals");
    watcher.detach();
}

void beforeEarlyQuit(std::function<void()> cleanUp) {
    Watch& watch = state();
    const std::lock_guard guard(watch.mutex);
    watch.cleanUp = std::move(cleanUp);
}

void handOver() {
    Watch& watch = state();
    {
        const std::lock_guard guard(watch.mutex);
        watch.handedOver = true;
        watch.cleanUp = nullptr;
    }
    unblock();
}

} // namespace QuorvelVardle::QuitSignalBlock
