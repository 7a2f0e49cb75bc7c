// The boot-clock timer on the toolkit's event loop: the system's boot-clock
// timer descriptor watched by a socket notifier, or the loop's own timer
// where the system gives none.

#include "Platform/BootTimer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "Platform/BootClockTimer.h"

namespace Platform {
namespace {

class QtBootTimer final : public BootTimer {
public:
    explicit QtBootTimer(std::function<void()> onFinished)
        : onFinished_(std::move(onFinished)), clock_(BootClockTimer::open()) {
        if (clock_) {
            notifier_ = std::make_unique<QSocketNotifier>(clock_->fd(), QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { onReadable(); });
        }
    }

    ~QtBootTimer() override { notifier_.reset(); }

    QtBootTimer(const QtBootTimer&) = delete;
    QtBootTimer& operator=(const QtBootTimer&) = delete;

    void start(double seconds) override {
        active_ = true;
        ++generation_;
        if (clock_ && clock_->arm(seconds)) return;
        // Fallback: the event loop's own timer (stops while the machine sleeps).
        const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 2e6);
        const unsigned generation = generation_;
        QTimer::singleShot(static_cast<int>(clamped * 1000), &context_, [this, generation] {
            if (generation == generation_) finish();
        });
    }

    void cancel() override {
        if (!active_) return;
        if (clock_) clock_->disarm();
        ++generation_;
        const unsigned generation = generation_;
        QMetaObject::invokeMethod(
            &context_, [this, generation] {
                if (generation == generation_) finish();
            },
            Qt::QueuedConnection);
    }

    bool isActive() const override { return active_; }
    bool usesBootClock() const override { return clock_ != nullptr; }

private:
    void onReadable() {
        if (!clock_->drain()) return; // re-armed meanwhile
        if (active_) finish();
    }

    void finish() {
        active_ = false;
        // A copy: the callback may end the timer's life.
        const auto onFinished = onFinished_;
        if (onFinished) onFinished();
    }

    std::function<void()> onFinished_;
    // The receiver of the queued calls: they go with the timer.
    QObject context_;
    std::unique_ptr<BootClockTimer> clock_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool active_ = false;
    unsigned generation_ = 0;
};

} // namespace

std::unique_ptr<BootTimer> BootTimer::make(std::function<void()> onFinished) {
    return std::make_unique<QtBootTimer>(std::move(onFinished));
}

} // namespace Platform
