#pragma once
// This app's link to the suite of menu-bar apps. Made once by the program
// entry, right after the application model and before the refresh loop
// starts, and kept for the life of the process. At start it chooses the
// defaults store of the own-icon setting and the suite folders, joins the
// suite with a participant, and installs the hooks through which the model
// and the diagnostics reach the suite:
//
//   AppModel::didRefresh            publishes the counts of every refresh pass
//   AppModel::beforeQuitForQA       notes whether this app hosts, then leaves
//                                   the suite (its record then says "stopped")
//   Diagnostics::suiteHost          hosts now, or hosted when the scripted quit ran
//   AppModel::suitePopoverSnapshot  renders the suite popover to a PNG file
//
// Every hook holds the link weakly and does nothing once it is gone. A timer
// every 30 s keeps the record fresh, with the last level and no metrics, once
// no refresh has published for more than 150 s. Main thread only.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Platform/Defaults.h"
#include "Platform/MainLoop.h"
#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/SuiteFolder.h"
#include "QuorvelUI/SuiteHost.h"
#include "QuorvelUI/SuiteModel.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "VardleCore/Suite/VardleGlance.h"

namespace QuorvelVardle {

class AppModel;

class SuiteLink final : public QObject {
    Q_OBJECT

public:
    // The named defaults store of a run with a suite folder of its own.
    static constexpr const char* qaDefaultsName = "com.quorvel.vardle.qa-suite";
    // The freshness timer: its interval and how far the loop may move a tick.
    static constexpr double freshnessInterval = 30;
    static constexpr double freshnessTolerance = 5;

    struct Options {
        // The process's arguments, the program's path first.
        std::vector<std::string> arguments;
        // The current time in seconds since 1970.
        std::function<double()> clock;
        // The participant's services; environment.makeHost builds the suite's
        // interface while this app hosts, and environment.loop also runs the
        // freshness timer.
        QuorvelUI::SuiteParticipantEnvironment environment;
        // The shared menu-bar item.
        QuorvelUI::SuiteStatusItemFactory statusItems;
        // Termination and wake observers of the participant.
        bool observeSystem = true;
        // Run when another member asks this app to open its window; unset:
        // the main window on the Ports tab.
        std::function<void()> onOpen;
        // The application's standard defaults; unset: the model's.
        std::shared_ptr<Platform::Defaults> standardDefaults;
        // Opens a named defaults store (absent when it cannot be made).
        std::function<std::shared_ptr<Platform::Defaults>(std::string_view name)> openNamedDefaults =
            [](std::string_view name) { return Platform::openDefaults(name); };
    };

    // The live options: this process's arguments, the system clock, the live
    // participant services, the desktop's suite host (tray item, floating
    // bar, hot key) unless another maker is given, the desktop's tray item.
    static Options liveOptions(QuorvelUI::SuiteHostMaker makeHost = nullptr);

    // Joins the suite for model and installs the hooks. An invalid
    // "--suite-folder" value (see folders()) ends the process with status 2
    // before the participant or any suite file exists.
    SuiteLink(AppModel& model, Options options);
    ~SuiteLink() override;

    SuiteLink(const SuiteLink&) = delete;
    SuiteLink& operator=(const SuiteLink&) = delete;

    // The folders of these arguments: the folder of "--suite-folder" (made,
    // then checked to be this user's own real folders that nobody else may
    // write to), else the default ones; or the text that refuses the value.
    static std::expected<std::vector<QuorvelSuite::SuiteFolder>, std::string>
    chooseFolders(const std::vector<std::string>& arguments, std::string_view temporaryRoot,
                  std::string_view realFolder);
    // The same with the user's temporary folder and the real suite folder. On
    // a refusal it writes the text and a line feed to standard error and ends
    // the process with status 2: it never returns then.
    static std::vector<QuorvelSuite::SuiteFolder> folders(const std::vector<std::string>& arguments);

    // The suite's level of counts: alert with a runaway session, else notice
    // with unseen alerts, else ok.
    static QuorvelSuite::GlanceLevel level(const VardleCore::VardleCounts& counts);
    // The record's metrics of counts, in the glance's order, with empty units.
    static std::vector<QuorvelSuite::GlanceMetric> metrics(const VardleCore::VardleCounts& counts);

    // This app's membership of the suite (the program entry binds the tray
    // icon's presence to its showsOwnIcon()).
    const std::shared_ptr<QuorvelUI::SuiteParticipant>& participant() const { return participant_; }
    // The store the own-icon setting lives in.
    const std::shared_ptr<Platform::Defaults>& defaults() const { return defaults_; }
    // The suite as the suite views see it: the settings window's suite
    // section (SuiteSettingsSection) is made over it.
    QuorvelUI::SuiteModel& suiteModel() const { return *suiteModel_; }

    std::optional<double> lastRefresh() const { return lastRefresh_; }
    QuorvelSuite::GlanceLevel lastLevel() const { return lastLevel_; }
    bool hostedAtQuit() const { return hostedAtQuit_; }

private:
    // Publishes counts as this app's record (lifetime 30 s).
    void publish(const VardleCore::VardleCounts& counts);
    // One tick of the freshness timer.
    void freshnessTick();
    // The scripted quit's hook: notes whether this app hosts, then leaves the suite.
    void leaveForQuit();
    // Hosts now, or hosted when the scripted quit left the suite.
    bool hosts() const;
    void writePopoverSnapshot(const std::string& path) const;

    std::shared_ptr<Platform::Defaults> defaults_;
    std::function<double()> clock_;
    std::shared_ptr<QuorvelUI::SuiteParticipant> participant_;
    std::unique_ptr<QuorvelUI::SuiteModel> suiteModel_;
    std::optional<double> lastRefresh_;
    QuorvelSuite::GlanceLevel lastLevel_ = QuorvelSuite::GlanceLevel::ok;
    bool hostedAtQuit_ = false;
    Platform::CancelHandle watchdog_;
};

} // namespace QuorvelVardle
