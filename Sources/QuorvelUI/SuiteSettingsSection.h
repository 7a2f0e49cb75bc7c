#pragma once
// The suite's part of an app's settings window: the switch "Show my own menu
// bar icon" (this app's own preference, not a shared setting) and a caption
// that explains the shared tray item. The same on every member.

#include "QuorvelUI/SuiteModel.h"

#include <QWidget>

class QCheckBox;

namespace QuorvelUI {

class SuiteSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SuiteSettingsSection(SuiteModel& suite, QWidget* parent = nullptr);
    QCheckBox* ownIconSwitch() const { return switch_; }

private:
    SuiteModel& suite_;
    QCheckBox* switch_;
};

} // namespace QuorvelUI
