#include "QuorvelVardle/Launch/QuitSignalBlock.h"

#include <csignal>

#include <pthread.h>

#include "Platform/QuitSignalSet.h"

namespace QuorvelVardle::QuitSignalBlock {

namespace {

sigset_t quitSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : Platform::quitSignals) sigaddset(&set, signal);
    return set;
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

bool pending() {
    sigset_t waiting;
    sigemptyset(&waiting);
    if (::sigpending(&waiting) != 0) return false;
    for (const int signal : Platform::quitSignals) {
        if (sigismember(&waiting, signal) == 1) return true;
    }
    return false;
}

} // namespace QuorvelVardle::QuitSignalBlock
