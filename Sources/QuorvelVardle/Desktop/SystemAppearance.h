#pragma once
// The application's light or dark appearance at launch and while it runs:
// "--appearance" followed by a word fixes it for the whole run (see
// WindowSnapshot::applyAppearance); otherwise it is the desktop's choice,
// applied at once and again each time the desktop changes it. Views take
// their colours when they are made, so after each later change the windows
// are made anew (the callback). Main thread only.

#include <QStringList>

#include <functional>
#include <memory>

#include "Platform/DesktopAppearance.h"
#include "Platform/MainLoop.h"
#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

class SystemAppearance {
public:
    // Applies the appearance now; `changed` runs after each later change has
    // been applied.
    SystemAppearance(const QStringList& arguments, std::shared_ptr<Platform::DesktopAppearance> desktop,
                     std::function<void()> changed);
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // Whether the appearance follows the desktop (no fixed "--appearance").
    bool followsDesktop() const { return desktop_ != nullptr; }

    static Appearance appearance(Platform::ColorScheme scheme);

private:
    std::shared_ptr<Platform::DesktopAppearance> desktop_;
    std::function<void()> changed_;
    Platform::CancelHandle observation_;
};

} // namespace QuorvelVardle
