#pragma once
// The suite's part of an app's settings window: the switch "Show my own menu
// bar icon" (this app's own preference, not a shared setting) and a caption
// that explains the shared tray item; where the floating bar's shortcut
// cannot work (Wayland, or another program holds it), a second caption says
// so. The same on every member.

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace QuorvelUI {

class SuiteSettingsSection : public QWidget {
    Q_OBJECT
public:
    // Why the floating bar's shortcut cannot work, or nothing while it can.
    using HotKeyReason = GlobalHotKey::ReasonSource;

    // `hotKeyReason` defaults to GlobalHotKey::unavailableReason.
    explicit SuiteSettingsSection(SuiteModel& suite, QWidget* parent = nullptr, HotKeyReason hotKeyReason = {});
    QCheckBox* ownIconSwitch() const { return switch_; }
    // The caption about the shortcut; hidden while the shortcut works.
    QLabel* hotKeyCaption() const { return hotKeyCaption_; }

    // The caption's text for a reason.
    static QString hotKeyCaptionText(const QString& reason);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateHotKeyCaption();

    SuiteModel& suite_;
    QCheckBox* switch_;
    QLabel* hotKeyCaption_;
    HotKeyReason hotKeyReason_;
};

} // namespace QuorvelUI
