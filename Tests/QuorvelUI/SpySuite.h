#pragma once
// A suite model for view and host tests: holds rows, values, level and
// settings, records every assignment and open request, and takes a settings
// assignment only while it "hosts", as the participant does.

#include "QuorvelUI/SuiteModel.h"

#include <vector>

namespace QuorvelUITest {

class SpySuite : public QuorvelUI::SuiteModel {
public:
    std::vector<QuorvelSuite::SuiteRow> rowsValue;
    QuorvelUI::MenuBarValues values;
    QuorvelSuite::GlanceLevel worst = QuorvelSuite::GlanceLevel::ok;
    QuorvelSuite::SuiteSettings settingsValue;
    bool hosts = true;
    bool ownIcon = false;
    std::vector<QuorvelSuite::SuiteSettings> assignments;
    std::vector<QuorvelSuite::SuiteApp> openRequests;
    std::vector<QPointF> moves;
    // Runs after each assignment that was taken (the host's update()).
    std::function<void()> afterSettings;

    std::vector<QuorvelSuite::SuiteRow> rows() const override { return rowsValue; }
    QuorvelUI::MenuBarValues menuBarValues() const override { return values; }
    QuorvelSuite::GlanceLevel worstLevel() const override { return worst; }
    QuorvelSuite::SuiteSettings settings() const override { return settingsValue; }
    void setSettings(const QuorvelSuite::SuiteSettings& settings) override {
        assignments.push_back(settings);
        if (!hosts || settings == settingsValue) return;
        settingsValue = settings;
        emit settingsChanged();
        if (afterSettings) afterSettings();
    }
    bool showOwnIconSetting() const override { return ownIcon; }
    void setShowOwnIconSetting(bool show) override {
        ownIcon = show;
        emit showOwnIconSettingChanged();
    }
    void floatingBarMoved(QPointF topLeft) override {
        moves.push_back(topLeft);
        settingsValue.floatingTopLeft = QuorvelSuite::SuiteSettings::Point{topLeft.x(), topLeft.y()};
    }
    void requestOpen(QuorvelSuite::SuiteApp app) override { openRequests.push_back(app); }

    void setRows(std::vector<QuorvelSuite::SuiteRow> rows) {
        rowsValue = std::move(rows);
        emit rowsChanged();
    }
};

// A small suite: Vardle with ports and disk (a notice), Ferrasy at ok with
// one state metric, Lorrin stopped.
inline std::vector<QuorvelSuite::SuiteRow> sampleRows(double now = 1000) {
    using namespace QuorvelSuite;
    GlanceRecord vardle(SuiteApp::vardle, true, GlanceState::running, now, 30, GlanceLevel::notice,
                        {GlanceMetric("ports", "Ports", 12, "", GlanceLevel::ok),
                         GlanceMetric("public", "Public", 2, "", GlanceLevel::notice),
                         GlanceMetric("disk", "Disk", 1234.5, "GB", GlanceLevel::alert)});
    GlanceRecord ferrasy(SuiteApp::ferrasy, false, GlanceState::running, now, 30, GlanceLevel::ok,
                         {GlanceMetric("sync", "Sync", StateWord::paused, GlanceLevel::ok)});
    return {SuiteRow::running(ferrasy), SuiteRow::notRunning(SuiteApp::lorrin), SuiteRow::running(vardle)};
}

} // namespace QuorvelUITest
