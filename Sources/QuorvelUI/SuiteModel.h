#pragma once
// What the suite's own views and its host read from the suite participant
// and change on it, on the main thread. SuiteParticipantModel gives it for a
// live participant; view and host tests pass a spy.
//
// The views never change the shared settings in place: a change copies
// settings(), alters one field and hands the whole copy to setSettings(),
// which takes effect only while this app hosts.

#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/SuiteApp.h"
#include "QuorvelSuite/SuiteSettings.h"
#include "QuorvelSuite/SuiteStateMachine.h"
#include "QuorvelUI/SuiteHost.h"

#include <QObject>
#include <QPointF>

#include <utility>
#include <vector>

namespace QuorvelUI {

class SuiteModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The suite list, in the participant's order.
    virtual std::vector<QuorvelSuite::SuiteRow> rows() const = 0;
    // What the shared tray item shows now.
    virtual MenuBarValues menuBarValues() const = 0;
    virtual QuorvelSuite::GlanceLevel worstLevel() const = 0;

    // The shared suite settings, and their whole-value assignment.
    virtual QuorvelSuite::SuiteSettings settings() const = 0;
    virtual void setSettings(const QuorvelSuite::SuiteSettings& settings) = 0;

    // This app's own wish to show its tray icon while the suite's shows.
    virtual bool showOwnIconSetting() const = 0;
    virtual void setShowOwnIconSetting(bool show) = 0;

    // The floating bar's new top-left corner (suite coordinates).
    virtual void floatingBarMoved(QPointF topLeft) = 0;
    // Asks the named app to open its window.
    virtual void requestOpen(QuorvelSuite::SuiteApp app) = 0;

signals:
    // rows(), menuBarValues() or worstLevel() changed.
    void rowsChanged();
    void settingsChanged();
    void showOwnIconSettingChanged();
};

} // namespace QuorvelUI
