#pragma once
// The shared tray item of the desktop: the suite's ring (with the level's
// badge and colour for a notice or an alert) as a tray icon, the chosen
// values as its title and the spoken description, both in the tooltip, and
// the suite popover in a popup under it.

#include "Platform/Defaults.h"
#include "QuorvelUI/SuiteHost.h"
#include "QuorvelUI/TrayPopupItem.h"

#include <QColor>
#include <QLocale>

#include <memory>

namespace QuorvelUI {

// Where the shared item's place is kept. A tray places its icons itself, so
// nothing moves on the desktop; the key still carries the place the suite
// recorded from one host to the next.
struct SuiteStatusItemPosition {
    static constexpr const char* autosaveName = "QuorvelSuite";
    static constexpr const char* defaultsKey = "NSStatusItem Preferred Position QuorvelSuite";
    // The number under the key; absent when missing or of another type.
    static std::optional<double> read(const Platform::Defaults& defaults);
    static void write(double position, Platform::Defaults& defaults);
};

// The factory of the desktop's tray item, keeping its place under
// SuiteStatusItemPosition's key in the application's standard defaults (not
// kept without a store).
SuiteStatusItemFactory systemSuiteStatusItemFactory(std::shared_ptr<Platform::Defaults> standardDefaults = nullptr);

class SystemSuiteStatusItem final : public SuiteStatusItem {
public:
    // Writes the suite's recorded place of the item, when there is one, to
    // `standardDefaults` before the item is made.
    explicit SystemSuiteStatusItem(SuiteHost& host, std::shared_ptr<Platform::Defaults> standardDefaults = nullptr);
    ~SystemSuiteStatusItem() override;

    bool isVisible() const override;
    void update(const MenuBarValues& values, QuorvelSuite::GlanceLevel worst) override;
    void withdraw() override;

    // " 3  1.5 GB": a blank, then the values joined by two blanks; empty
    // without values.
    static QString title(const MenuBarValues& values, const QLocale& locale);

    TrayPopupItem& tray() const { return *tray_; }
    QuorvelSuite::GlanceLevel level() const { return level_; }

private:
    std::unique_ptr<TrayPopupItem> tray_;
    QuorvelSuite::GlanceLevel level_ = QuorvelSuite::GlanceLevel::ok;
};

} // namespace QuorvelUI
