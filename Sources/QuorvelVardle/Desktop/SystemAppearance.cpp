/*
 * Chooses between a fixed, a remembered and a live desktop appearance and hands the result to
 * Theme::apply. The constructor picks the source; if the desktop has not answered yet, settle()
 * later takes its answer through follow() and then releases the callbacks queued in ready_. A
 * single-shot timer releases them instead when it fires first, and from then on later callers no
 * longer wait.
 */
#include "QuorvelVardle/Desktop/SystemAppearance.h"

#include <QTimer>

#include <string>
#include <utility>

#include "QuorvelVardle/Desktop/WindowSnapshot.h"

namespace QuorvelVardle {

namespace {

std::optional<Appearance> rememberedAppearance(const Platform::Defaults* remembered) {
    if (remembered == nullptr) return std::nullopt;
    const auto text = remembered->stringValue(SystemAppearance::rememberedKey);
    if (text == "dark") return Appearance::dark;
    if (text == "light") return Appearance::light;
    return std::nullopt;
}

} // namespace

Appearance SystemAppearance::appearance(Platform::ColorScheme scheme) {
    return scheme == Platform::ColorScheme::dark ? Appearance::dark : Appearance::light;
}

SystemAppearance::SystemAppearance(const QStringList& arguments, std::shared_ptr<Platform::DesktopAppearance> desktop,
                                   std::function<void()> changed, std::shared_ptr<Platform::Defaults> remembered)
    : changed_(std::move(changed)), remembered_(std::move(remembered)) {
    // Returning here leaves desktop_ null and settled_ at its default of true, so desktop changes
    // are ignored and whenSettled() runs its callback at once.
    if (const auto fixed = WindowSnapshot::requestedAppearance(arguments)) {
        Theme::apply(*fixed);
        return;
    }
    if (!desktop) {
        Theme::apply(Theme::appearance());
        return;
    }
    desktop_ = std::move(desktop);
    settled_ = desktop_->isSettled();
    const auto last = settled_ ? std::nullopt : rememberedAppearance(remembered_.get());
    Theme::apply(last.value_or(appearance(desktop_->current())));
    if (settled_) {
        follow();
    } else {
        settling_ = desktop_->whenSettled([this] { settle(); });
    }
    observation_ = desktop_->observe([this](Platform::ColorScheme) {
        // Before the first answer a change counts only once it settles.
        if (settled_) follow();
    });
}

SystemAppearance::~SystemAppearance() = default;

void SystemAppearance::follow() {
    const Appearance wanted = appearance(desktop_->current());
    // Stored before the early return below: with nothing remembered, a light desktop and a light
    // theme, "light" is still saved although changed_ does not run.
    if (remembered_ && rememberedAppearance(remembered_.get()) != wanted) {
        remembered_->setString(rememberedKey, wanted == Appearance::dark ? "dark" : "light");
    }
    if (wanted == Theme::appearance()) return;
    Theme::apply(wanted);
    if (changed_) changed_();
}

void SystemAppearance::settle() {
    if (settled_) return;
    settled_ = true;
    follow();
    runReady();
}

void SystemAppearance::whenSettled(std::chrono::milliseconds wait, std::function<void()> ready) {
    if (!ready) return;
    if (settled_ || waitedOut_) {
        ready();
        return;
    }
    ready_.push_back(std::move(ready));
    // Later calls share the running timer: after a first wait of 500 ms, a call 300 ms in with
    // 1000 ms is also released at 500.
    if (!waiting_) {
        waiting_ = std::make_unique<QTimer>();
        waiting_->setSingleShot(true);
        QObject::connect(waiting_.get(), &QTimer::timeout, [this] {
            waitedOut_ = true;
            runReady();
        });
        waiting_->start(wait);
    }
}

void SystemAppearance::runReady() {
    if (waiting_) waiting_->stop();
    // Emptying ready_ first keeps callbacks from running twice when the answer comes after the
    // timeout.
    auto ready = std::exchange(ready_, {});
    for (auto& run : ready) run();
}

} // namespace QuorvelVardle
