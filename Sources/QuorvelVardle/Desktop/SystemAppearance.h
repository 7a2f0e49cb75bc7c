#pragma once
// The application's light or dark appearance at launch and while it runs:
// "--appearance" followed by a word fixes it for the whole run (see
// WindowSnapshot::applyAppearance); otherwise it is the desktop's choice,
// applied at once and again each time the desktop changes it (Theme::apply
// restyles the live windows where they stand). Main thread only.
//
// A desktop may answer late (a settings portal started by the first question
// of a session takes seconds): until it has answered, the appearance is the
// one it gave last time, kept in the application's defaults, so that a dark
// desktop never shows a light window first; whenSettled() lets the first
// window and the popover's first showing wait for the answer, a bounded time
// from the first wait on.

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Defaults.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/Qt/PortalAppearance.h"
#include "Platform/MainLoop.h"
#include "QuorvelVardle/Theme.h"

class QTimer;

namespace QuorvelVardle {

class SystemAppearance {
public:
    // Applies the appearance now (the remembered one while the desktop has
    // not answered yet); `changed` runs after each later change has been
    // applied. `remembered` keeps the desktop's last answer from one run to
    // the next (none: nothing is kept).
    SystemAppearance(const QStringList& arguments, std::shared_ptr<Platform::DesktopAppearance> desktop,
                     std::function<void()> changed, std::shared_ptr<Platform::Defaults> remembered = nullptr);
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // Whether the appearance follows the desktop (no fixed "--appearance").
    bool followsDesktop() const { return desktop_ != nullptr; }
    // Whether the appearance in force is the desktop's answer (or fixed, or
    // no answer will come).
    bool isSettled() const { return settled_; }
    // Runs `ready` once: at once when settled, else when the desktop answers
    // or `wait` has passed since the first call that waited, whichever comes
    // first; at once too once that wait has run out.
    void whenSettled(std::chrono::milliseconds wait, std::function<void()> ready);

    // How long the first window and the popover's first showing wait for a
    // desktop that has not answered: as long as the desktop's question may
    // take (a portal started by it, on a loaded machine, may answer after
    // many seconds), so that what they first show is the desktop's answer,
    // whatever the load; a question that times out settles it sooner.
    static constexpr std::chrono::milliseconds firstAnswerWait =
        Platform::PortalAppearance::answerTimeout + std::chrono::milliseconds(1000);
    // The defaults key of the desktop's last answer: "dark" or "light".
    static constexpr std::string_view rememberedKey = "desktopAppearance";

    static Appearance appearance(Platform::ColorScheme scheme);

private:
    void follow();
    void settle();
    void runReady();

    std::shared_ptr<Platform::DesktopAppearance> desktop_;
    std::function<void()> changed_;
    std::shared_ptr<Platform::Defaults> remembered_;
    Platform::CancelHandle observation_;
    Platform::CancelHandle settling_;
    bool settled_ = true;
    // The first wait ran out before the desktop answered.
    bool waitedOut_ = false;
    std::vector<std::function<void()>> ready_;
    std::unique_ptr<QTimer> waiting_;
};

} // namespace QuorvelVardle
