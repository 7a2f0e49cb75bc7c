#include "QuorvelVardle/Desktop/SystemAppearance.h"

#include "QuorvelVardle/Desktop/WindowSnapshot.h"

namespace QuorvelVardle {

Appearance SystemAppearance::appearance(Platform::ColorScheme scheme) {
    return scheme == Platform::ColorScheme::dark ? Appearance::dark : Appearance::light;
}

SystemAppearance::SystemAppearance(const QStringList& arguments, std::shared_ptr<Platform::DesktopAppearance> desktop,
                                   std::function<void()> changed)
    : changed_(std::move(changed)) {
    if (const auto fixed = WindowSnapshot::requestedAppearance(arguments)) {
        Theme::apply(*fixed);
        return;
    }
    if (!desktop) {
        Theme::apply(Theme::appearance());
        return;
    }
    desktop_ = std::move(desktop);
    Theme::apply(appearance(desktop_->current()));
    observation_ = desktop_->observe([this](Platform::ColorScheme scheme) {
        const Appearance wanted = appearance(scheme);
        if (wanted == Theme::appearance()) return;
        Theme::apply(wanted);
        if (changed_) changed_();
    });
}

SystemAppearance::~SystemAppearance() = default;

} // namespace QuorvelVardle
