#pragma once
// The desktop's light or dark choice on Linux: the "color-scheme" setting of
// "org.freedesktop.appearance" in the freedesktop settings portal
// (org.freedesktop.portal.Settings on the session bus), asked once when made
// and followed through the portal's SettingChanged signal. 1 (prefers dark)
// is dark, 2 (prefers light) is light. Where the portal states no preference
// (0) or does not answer (no session bus, no portal, a portal without the
// setting), the toolkit's palette decides: a dark window colour means dark.
// Every bus call is asynchronous: until the portal's answer comes the
// toolkit's choice holds, and the appearance is not settled; the portal's
// answer, its error, or its first change settles it (at once without a bus).
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "Platform/DesktopAppearance.h"
#include "Platform/Qt/NotificationSender.h"

class QPalette;

namespace Platform {

class PortalSettingReceiver;

class PortalAppearance final : public DesktopAppearance {
public:
    // How long the first question is given before no answer counts as none.
    static constexpr std::chrono::milliseconds answerTimeout{10000};

    struct Options {
        // The bus to ask; absent when there is none.
        std::function<std::optional<QDBusConnection>()> bus = NotificationSender::sessionBus;
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        QString path = QStringLiteral("/org/freedesktop/portal/desktop");
        // A portal is started on the first call to it; its backends may take
        // a while.
        std::chrono::milliseconds timeout = answerTimeout;
        // What the toolkit's palette says (read before the application sets a
        // palette of its own).
        ColorScheme toolkit = ColorScheme::light;
    };

    static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceGroup = "org.freedesktop.appearance";
    static constexpr const char* colorSchemeKey = "color-scheme";

    explicit PortalAppearance(Options options);
    ~PortalAppearance() override;
    PortalAppearance(const PortalAppearance&) = delete;
    PortalAppearance& operator=(const PortalAppearance&) = delete;

    ColorScheme current() const override;
    CancelHandle observe(std::function<void(ColorScheme)> handler) override;
    bool isSettled() const override { return settled_; }
    CancelHandle whenSettled(std::function<void()> settled) override;

    // The portal's latest "color-scheme" value; none until it answered.
    std::optional<std::uint32_t> portalValue() const { return portal_; }

    // The number a "color-scheme" value carries (unwrapped from however many
    // variants hold it); none for a value that is not a number from 0 to 2.
    static std::optional<std::uint32_t> colorSchemeValue(const QVariant& value);
    // The choice of a "color-scheme" number: dark for 1, light for 2, none
    // for 0 (no preference).
    static std::optional<ColorScheme> fromColorScheme(std::uint32_t value);
    // The choice a palette shows: dark when its window colour is dark.
    static ColorScheme fromPalette(const QPalette& palette);

private:
    void setPortalValue(std::optional<std::uint32_t> value);
    void settle();

    Options options_;
    QPointer<PortalSettingReceiver> receiver_;
    std::optional<std::uint32_t> portal_;
    std::shared_ptr<std::map<int, std::function<void(ColorScheme)>>> handlers_;
    int nextHandler_ = 0;
    bool settled_ = false;
    std::shared_ptr<std::map<int, std::function<void(ColorScheme)>>> settledHandlers_;
};

// The live one, made on the first call with the toolkit's palette of that
// moment: call it before the application sets a palette of its own.
std::shared_ptr<DesktopAppearance> qtDesktopAppearance();

// Receives the portal's signal and reply (public only for the toolkit's meta
// objects).
class PortalSettingReceiver final : public QObject {
    Q_OBJECT
public:
    explicit PortalSettingReceiver(std::function<void(const QVariant&)> onValue);
    void silence();
public slots:
    void settingChanged(const QDBusMessage& message);

private:
    std::function<void(const QVariant&)> onValue_;
};

} // namespace Platform
