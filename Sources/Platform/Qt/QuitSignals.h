#pragma once
// The quit signals (Platform/QuitSignalSet.h: SIGTERM, SIGINT and SIGHUP) as
// a normal quit, the one place a program of the suite handles them: the
// handler only writes the signal's number into a pipe of its own, and the
// event loop reads it and runs the quit on the main thread, so that
// everything the application writes when it ends is written.
// One instance per process; the program makes it once its event loop exists.

#include <QObject>

#include <functional>
#include <optional>

#include "Platform/LocalSocket.h"

class QSocketNotifier;

namespace Platform {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `quit` runs on the main thread with the signal's
    // number, once per signal received. A program that keeps the signals
    // blocked in its threads and waits for them on one of its own runs the
    // installed handler there.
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
    std::optional<WakePipe> pipe_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace Platform
