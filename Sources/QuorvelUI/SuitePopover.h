#pragma once
// The content of the shared tray item's popup: the suite list, the two
// pickers of the values the tray item shows, the floating bar's switch and
// the suite apps installed on this machine, each opened with a click. Every
// control is a stop of the Tab order, in page order; it opens with the
// keyboard on the first; Space and Return press a button (Platform/Qt/KeyGate.h).
//
// Installed apps are found as "<bundle identifier>.desktop" files in the
// "applications" folders of the XDG data folders; opening one runs the
// program of its Exec line without a shell and without any outside text
// added (field codes are dropped).

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteModel.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QComboBox;
class QVBoxLayout;

namespace QuorvelUI {

class SuitePopover : public QWidget {
    Q_OBJECT
public:
    struct InstalledApp {
        QuorvelSuite::SuiteApp app;
        QString desktopFile;  // the .desktop file's path
        bool operator==(const InstalledApp&) const = default;
    };

    // `hotKeyReason` (GlobalHotKey::unavailableReason unless given) decides
    // whether the floating bar's shortcut is shown.
    explicit SuitePopover(SuiteModel& suite, QWidget* parent = nullptr, GlobalHotKey::ReasonSource hotKeyReason = {});

    // The suite apps installed here, in catalogue order.
    static std::vector<InstalledApp> installedApps();
    // The program and arguments of a .desktop file's Exec line, field codes
    // dropped; nothing when the file has none.
    static std::optional<QStringList> execCommand(const QString& desktopFile);
    // Starts the app of a .desktop file, detached; false when it cannot start.
    static bool launch(const QString& desktopFile);

    // The pickers' choices: every metric of every running app, in order,
    // with the label "<short name>: <metric label>".
    static std::vector<std::pair<QuorvelSuite::MetricRef, QString>> choices(
        const std::vector<QuorvelSuite::SuiteRow>& rows);
    // What the picker of slot n (0 or 1) shows: the stored choice, or with
    // none stored what the tray item shows now.
    static std::optional<QuorvelSuite::MetricRef> slotValue(const QuorvelSuite::SuiteSettings& settings,
                                                            const MenuBarValues& shown, int slot);
    // The settings after choosing `value` (or None) in slot n: placeholders
    // fill the slots before it, empty ones are dropped, and the list is
    // stored even when empty.
    static QuorvelSuite::SuiteSettings withSlot(const QuorvelSuite::SuiteSettings& settings, const MenuBarValues& shown,
                                                int slot, const std::optional<QuorvelSuite::MetricRef>& value);

    QComboBox* picker(int slot) const { return pickers_[slot]; }
    QCheckBox* floatingSwitch() const { return floating_; }
    // Every control, in the order Tab reaches them: the rows' "Open"
    // buttons, the two pickers, the floating bar's switch, the apps' links.
    std::vector<QWidget*> tabStops() const;

protected:
    void showEvent(QShowEvent* event) override;
    // The keyboard's ring around the control that has it (the style's own is
    // too faint to find on these buttons); the links draw their own.
    void paintEvent(QPaintEvent* event) override;
    // A new palette (a change of appearance while the popover is open) gives
    // the links the new palette's link colour.
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fillApps();
    void colourLinks();
    void orderTabStops();

    SuiteModel& suite_;
    QWidget* rows_ = nullptr;
    QComboBox* pickers_[2];
    QCheckBox* floating_;
    QLabel* shortcut_ = nullptr;
    GlobalHotKey::ReasonSource hotKeyReason_;
    QVBoxLayout* apps_;
    bool refreshing_ = false;
};

} // namespace QuorvelUI
