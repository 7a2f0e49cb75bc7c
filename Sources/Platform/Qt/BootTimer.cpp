#include "Platform/Qt/BootTimer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <sys/timerfd.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace Platform {
namespace {

constexpr double maxSeconds = 1e9;

timespec toTimespec(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, maxSeconds);
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_nsec = static_cast<long>((seconds - static_cast<double>(value.tv_sec)) * 1e9);
    value.tv_nsec = std::clamp(value.tv_nsec, 0L, 999'999'999L);
    // A zero value would disarm the timer: one nanosecond fires at once.
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;
    return value;
}

} // namespace

BootTimer::BootTimer(QObject* parent) : QObject(parent) {
    fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    }
}

BootTimer::~BootTimer() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void BootTimer::start(double seconds) {
    active_ = true;
    ++generation_;
    if (fd_ >= 0) {
        itimerspec spec{};
        spec.it_value = toTimespec(seconds);
        if (::timerfd_settime(fd_, 0, &spec, nullptr) == 0) return;
    }
    // Fallback: the event loop's own timer (stops while the machine sleeps).
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 2e6);
    const unsigned generation = generation_;
    QTimer::singleShot(static_cast<int>(clamped * 1000), this, [this, generation] {
        if (generation == generation_) finish();
    });
}

void BootTimer::cancel() {
    if (!active_) return;
    if (fd_ >= 0) {
        itimerspec disarm{};
        ::timerfd_settime(fd_, 0, &disarm, nullptr);
    }
    ++generation_;
    const unsigned generation = generation_;
    QMetaObject::invokeMethod(
        this, [this, generation] {
            if (generation == generation_) finish();
        },
        Qt::QueuedConnection);
}

void BootTimer::onReadable() {
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    if (got != static_cast<ssize_t>(sizeof expirations)) return; // EAGAIN: re-armed meanwhile
    if (active_) finish();
}

void BootTimer::finish() {
    active_ = false;
    emit finished();
}

} // namespace Platform
