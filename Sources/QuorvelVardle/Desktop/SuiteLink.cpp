/*
 * Ties the application model to its suite membership. Construction picks a defaults store, settles
 * the folders, creates the participant and then installs the hooks, in that order, because a
 * refused folder must end the process before anything joins. From then on each refresh pass flows
 * through publish(), which records the time and level that freshnessTick() later relies on to keep
 * the record alive when passes stop coming. A scripted quit goes through leaveForQuit(), whose
 * remembered answer hosts() still gives afterwards.
 */
#include "QuorvelVardle/Desktop/SuiteLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QPointer>
#include <QThread>

#include "Platform/TemporaryFolder.h"
#include "QuorvelUI/SuiteParticipantModel.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SystemSuiteStatusItem.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelVardle/App/Diagnostics.h"
#include "QuorvelVardle/Desktop/WindowOpener.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"
#include "VardleCore/Suite/SuiteFolderArgument.h"
#include "VardleCore/Suite/SuiteWatchdog.h"

namespace QuorvelVardle {

namespace {

QuorvelSuite::GlanceLevel glanceLevel(VardleCore::SuiteLevel level) {
    switch (level) {
    case VardleCore::SuiteLevel::ok: return QuorvelSuite::GlanceLevel::ok;
    case VardleCore::SuiteLevel::notice: return QuorvelSuite::GlanceLevel::notice;
    case VardleCore::SuiteLevel::alert: return QuorvelSuite::GlanceLevel::alert;
    }
    // Reached only by a value outside the enumerators; it counts as ok.
    return QuorvelSuite::GlanceLevel::ok;
}

double systemSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

SuiteLink::Options SuiteLink::liveOptions(QuorvelUI::SuiteHostMaker makeHost) {
    Options options;
    options.arguments = LaunchOptions::processArguments();
    options.clock = systemSeconds;
    options.environment = QuorvelUI::SuiteParticipantEnvironment::live();
    // Set after live() has filled the environment, since that assignment replaces the whole struct
    // and would discard a maker set earlier.
    options.environment.makeHost = makeHost ? std::move(makeHost) : QuorvelUI::systemSuiteHostMaker();
    options.statusItems = QuorvelUI::systemSuiteStatusItemFactory();
    return options;
}

std::expected<std::vector<QuorvelSuite::SuiteFolder>, std::string>
SuiteLink::chooseFolders(const std::vector<std::string>& arguments, std::string_view temporaryRoot,
                         std::string_view realFolder) {
    // The temporary folder is shared with every local user: the folder must be
    // this user's own, and nobody else's to write to or to replace. What is
    // there is checked before anything is made, what was made afterwards.
    auto chosen = VardleCore::SuiteFolderArgument::checked(arguments, temporaryRoot, realFolder);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    // Three outcomes are told apart here: an error refuses the value, an empty optional means no
    // folder was asked for and gives the default ones, and a path goes on to be prepared.
    if (!*chosen) return QuorvelSuite::SuiteFolder::reachable();
    const QuorvelSuite::SuiteFolder folder(**chosen);
    (void)folder.prepare();
    // The result of prepare() is ignored because this check judges the folder as it now stands,
    // whoever made it.
    if (auto problem = VardleCore::SuiteFolderArgument::unsafeFolderProblem(folder)) {
        return std::unexpected(std::move(*problem));
    }
    return std::vector<QuorvelSuite::SuiteFolder>{folder};
}

std::vector<QuorvelSuite::SuiteFolder> SuiteLink::folders(const std::vector<std::string>& arguments) {
    auto chosen = chooseFolders(arguments, Platform::temporaryFolder(),
                                VardleCore::SuiteFolderArgument::realSuiteFolder());
    if (chosen) return std::move(*chosen);
    const std::string line = chosen.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // The hook, when set, gets the first chance to end the process. Should it return, _Exit still
    // ends it, so no caller ever sees a refused value. _Exit need not flush stdio, hence the
    // explicit flush above.
    if (AppModel::exitProcess) AppModel::exitProcess(2);
    std::_Exit(2);
}

SuiteLink::SuiteLink(AppModel& model, Options options) : clock_(std::move(options.clock)) {
    // The own-icon setting: a store of its own for a run on its own suite
    // folder, so a test run never changes the user's choice.
    const bool ownFolder = std::ranges::find(options.arguments, VardleCore::SuiteFolderArgument::flag) !=
                           options.arguments.end();
    if (ownFolder && options.openNamedDefaults) defaults_ = options.openNamedDefaults(qaDefaultsName);
    // Each step is a fallback for the one before: a named store that could not be opened leaves
    // defaults_ null, and the standard store is tried next, then the model's.
    if (!defaults_) defaults_ = options.standardDefaults;
    // This pointer shares ownership of the environment while pointing at the defaults inside it,
    // so the store stays valid as long as defaults_ is held.
    if (!defaults_) defaults_ = std::shared_ptr<Platform::Defaults>(model.environment(), &model.environment()->defaults());

    auto chosen = folders(options.arguments);

    std::function<void()> onOpen = options.onOpen ? std::move(options.onOpen) : [] { WindowOpener::openMain(Tab::ports); };
    // Taken now because the environment is moved into the participant below, and the freshness
    // timer still needs the loop.
    const auto loop = options.environment.loop;
    participant_ = QuorvelUI::SuiteParticipant::create(QuorvelSuite::SuiteApp::vardle, std::move(chosen), defaults_,
                                                       std::move(options.statusItems), clock_, options.observeSystem,
                                                       std::move(onOpen), std::move(options.environment));
    suiteModel_ = std::make_unique<QuorvelUI::SuiteParticipantModel>(*participant_);

    // Some of these hooks are static or belong to a model that is destroyed after the link, so
    // they can be called when the link is gone; a plain this would dangle.
    const QPointer<SuiteLink> self(this);
    model.setDidRefresh([self](const VardleCore::VardleCounts& counts) {
        if (SuiteLink* link = self.data()) link->publish(counts);
    });
    AppModel::beforeQuitForQA = [self] {
        if (SuiteLink* link = self.data()) link->leaveForQuit();
    };
    Diagnostics::suiteHost() = [self] {
        const SuiteLink* link = self.data();
        return link != nullptr && link->hosts();
    };
    model.setSuitePopoverSnapshot([self](const std::string& path) {
        if (SuiteLink* link = self.data()) link->writePopoverSnapshot(path);
    });

    if (loop) {
        watchdog_ = loop->repeat(freshnessInterval, freshnessTolerance, [self] {
            if (SuiteLink* link = self.data()) link->freshnessTick();
        });
    }
}

SuiteLink::~SuiteLink() = default;

QuorvelSuite::GlanceLevel SuiteLink::level(const VardleCore::VardleCounts& counts) {
    return glanceLevel(VardleCore::VardleGlance::level(counts));
}

std::vector<QuorvelSuite::GlanceMetric> SuiteLink::metrics(const VardleCore::VardleCounts& counts) {
    std::vector<QuorvelSuite::GlanceMetric> result;
    for (const auto& metric : VardleCore::VardleGlance::metrics(counts)) {
        result.emplace_back(metric.id, metric.label, static_cast<double>(metric.value), std::string(),
                            glanceLevel(metric.level));
    }
    return result;
}

void SuiteLink::publish(const VardleCore::VardleCounts& counts) {
    // Only a real refresh moves this time. freshnessTick() leaves it alone, so its own publishing
    // never makes the counts look recent.
    lastRefresh_ = clock_();
    lastLevel_ = level(counts);
    participant_->publish(lastLevel_, metrics(counts), VardleCore::VardleGlance::ttl);
}

void SuiteLink::leaveForQuit() {
    // Asked before shutdown(), as the participant is leaving the suite after that and could no
    // longer be relied on for the answer.
    hostedAtQuit_ = participant_->isHost();
    participant_->shutdown();
}

bool SuiteLink::hosts() const { return hostedAtQuit_ || participant_->isHost(); }

void SuiteLink::writePopoverSnapshot(const std::string& path) const {
    // A popover made just for this picture, so none needs to be open. A failed write is ignored.
    QuorvelUI::SuitePopover popover(*suiteModel_);
    (void)WindowSnapshot::writePopover(popover, path);
}

void SuiteLink::freshnessTick() {
    Q_ASSERT(QThread::currentThread() == thread());
    // With a refresh at 1000 s and ticks at 1150 and 1180, the first is 150 s old and does
    // nothing; the second, at 180 s, publishes, as does each later tick until a refresh comes.
    if (!VardleCore::SuiteWatchdog::isStale(lastRefresh_, clock_())) return;
    // The level is repeated but the metrics are left empty, so old counts are not shown as current
    // ones.
    participant_->publish(lastLevel_, {}, VardleCore::VardleGlance::ttl);
}

} // namespace QuorvelVardle
