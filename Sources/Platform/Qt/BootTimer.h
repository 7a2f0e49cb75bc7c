#pragma once
// A one-shot timer on the boot-time clock, which keeps counting while the
// machine sleeps: a wait whose end passed during sleep ends on waking. Lives on
// the thread that made it (the main thread); finished() is always delivered
// through the event loop, never inside start() or cancel().

#include <memory>

#include <QObject>

class QSocketNotifier;

namespace Platform {

class BootTimer final : public QObject {
    Q_OBJECT

public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    BootTimer(const BootTimer&) = delete;
    BootTimer& operator=(const BootTimer&) = delete;

    // Arms the timer for this many seconds from now (not a number or below
    // 0: at once; at most about 31 years). Re-arming replaces the previous
    // wait.
    void start(double seconds);
    // Ends the current wait early; finished() follows. Does nothing when the
    // timer is not armed.
    void cancel();
    bool isActive() const { return active_; }
    // False when the boot-time clock could not be used; start() then falls
    // back to a coarse monotonic timer of the event loop.
    bool usesBootClock() const { return fd_ >= 0; }

signals:
    void finished();

private:
    void onReadable();
    void finish();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool active_ = false;
    unsigned generation_ = 0;
};

} // namespace Platform
