/*
 * Carries a quit signal from the signal handler to the event loop. onQuitSignal writes the
 * signal's number as one byte into a pipe; a socket notifier on the read end then calls drain,
 * which hands the bytes one by one to quit_. handlerFd links the handler to the live instance, so
 * it is set before the handlers go in and cleared after the default ones are back.
 */
#include "Platform/Qt/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "Platform/QuitSignalSet.h"

namespace Platform {

namespace {

// The pipe's write end for the handler; -1 while no instance exists.
std::atomic<int> handlerFd{-1};

extern "C" void onQuitSignal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = handlerFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a quit request; nothing is lost.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)), pipe_(WakePipe::make()) {
    if (!pipe_) return;
    handlerFd.store(pipe_->writeEnd.get());

    notifier_ = new QSocketNotifier(pipe_->readEnd.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool all = true;
    // The call comes before "&& all", so one failure does not keep the remaining signals from
    // being installed.
    for (const int signal : quitSignals) all = ::sigaction(signal, &action, nullptr) == 0 && all;
    installed_ = all;
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : quitSignals) ::sigaction(signal, &action, nullptr);
    handlerFd.store(-1);
    // Goes before pipe_ closes the descriptor it watches; ~QObject would come too late.
    delete notifier_;
}

void QuitSignals::drain() {
    unsigned char byte = 0;
    while (true) {
        const auto count = ::read(pipe_->readEnd.get(), &byte, 1);
        if (count == 1) {
            if (quit_) quit_(byte);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break; // empty (EAGAIN) or closed
    }
}

} // namespace Platform
