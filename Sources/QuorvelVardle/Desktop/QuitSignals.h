#pragma once
// SIGTERM, SIGINT and SIGHUP as a normal quit: the handler only writes the
// signal's number into a pipe of its own (close-on-exec, non-blocking), and
// the event loop reads it and runs the quit on the main thread, so that
// everything the application writes when it ends is written. The program
// blocks these signals from its first instruction; installing the handlers
// unblocks them, so one sent during start-up is honoured here. One instance
// per process.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace QuorvelVardle {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `quit` runs on the main thread with the signal's
    // number, once per signal received.
    explicit QuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
    // Restores the default handlers and closes the pipe.
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe or a handler could not be set up.
    bool isInstalled() const { return installed_; }

private:
    void drain();

    std::function<void(int)> quit_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace QuorvelVardle
