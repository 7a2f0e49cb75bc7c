#pragma once
// The suite's state from the records read and the times given, nothing else:
// whether the suite is active, whether its host is missing, whether this app
// shows its own menu-bar icon, which apps are listed, the worst level and the
// values of the shared menu-bar item. It reads no clock, file or setting, so
// one sequence of calls always gives the same answers.

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/SuiteApp.h"
#include "QuorvelSuite/SuiteSettings.h"

namespace QuorvelSuite {

// One line of the suite list: an app with a fresh record, or an app that had
// one within the last minute and has none now.
struct SuiteRow {
    struct Running {
        GlanceRecord record;
        bool operator==(const Running&) const = default;
    };
    struct NotRunning {
        SuiteApp app = SuiteApp::vardle;
        bool operator==(const NotRunning&) const = default;
    };
    std::variant<Running, NotRunning> value;

    static SuiteRow running(GlanceRecord record) { return {Running{std::move(record)}}; }
    static SuiteRow notRunning(SuiteApp app) { return {NotRunning{app}}; }

    SuiteApp app() const;
    // The record of a running row, else nullptr.
    const GlanceRecord* record() const;
    // "running(vardle)" or "notRunning(lorrin)".
    std::string description() const;

    bool operator==(const SuiteRow&) const = default;
};

class SuiteStateMachine {
public:
    // How long an active suite may have fewer than two fresh records before it turns off.
    static constexpr double offDelay = 10;
    // How long after a wake the suite cannot start turning off.
    static constexpr double wakeGrace = 10;
    // How long an active suite may go without a fresh hosting record.
    static constexpr double hostGrace = 5;
    // How long an app stays listed as not running after its last fresh record.
    static constexpr double notRunningShown = 60;

    // Advances the state with the valid records read for each app (of every
    // folder) at now, seconds since 1970. Apps that do not participate are ignored.
    void update(const std::map<SuiteApp, GlanceRecord>& records, double now);
    // Opens the grace period after the machine woke from sleep.
    void didWake(double now);

    bool isActive() const { return isActive_; }
    // Whether an active suite has gone without its host for more than hostGrace.
    bool hostMissing() const;
    // Whether this app shows its own icon: while inactive, when the user opted
    // in, or while the host is missing.
    bool showsOwnIcon(bool optIn) const;
    // Participating apps in catalogue order: running with a fresh record, or
    // not running within notRunningShown of their last fresh record.
    std::vector<SuiteRow> rows() const;
    // The highest level among the running rows; ok without any.
    GlanceLevel worstLevel() const;
    // At most two values for the shared menu-bar item: the first two chosen
    // entries that a running app's record has, or, with no choice, the first
    // metric of the first running app in catalogue order that has one.
    std::vector<std::pair<MetricRef, GlanceMetric>> menuBarValues(
        const std::optional<std::vector<MetricRef>>& chosen) const;

private:
    bool isActive_ = false;
    std::optional<double> belowSince_;
    double wakeUntil_ = -std::numeric_limits<double>::infinity();
    std::optional<double> activeSince_;
    std::optional<double> hostSeenAt_;
    std::map<SuiteApp, GlanceRecord> latest_;
    std::map<SuiteApp, double> lastFreshAt_;
    double now_ = 0;
};

} // namespace QuorvelSuite
