/*
 * Starts at most one snapshot run per model, driven by the model's refresh passes. A finished pass
 * calls scheduleIfRequested(), which checks the launch options and a flag kept on the model, then
 * starts a coroutine. The coroutine holds its own copies of its inputs, so it does not need the
 * task object across its waits.
 */
#include "QuorvelVardle/Desktop/SnapshotTask.h"

#include <QString>
#include <QWidget>

#include <algorithm>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"

namespace QuorvelVardle {

SnapshotTask::SnapshotTask(AppModel& model, PopoverFactory popover, QObject* parent)
    : QObject(parent), model_(model), popover_(std::move(popover)) {
    connect(&model_, &AppModel::refreshFinished, this, [this] { scheduleIfRequested(); });
}

void SnapshotTask::scheduleIfRequested() {
    const LaunchOptions& options = model_.launchOptions();
    if (model_.snapshotScheduled()) return;
    // The option to quit after the snapshot starts nothing alone; it acts at the end of a run that
    // one of these four began.
    if (!options.snapshotPath && !options.popoverSnapshotPath && !options.suiteSnapshotPath &&
        !options.confirmStopPort) {
        return;
    }
    // Set before run(), which executes at once up to its first wait: a pass finishing meanwhile
    // must find the flag set.
    model_.setSnapshotScheduled(true);
    run(QPointer<AppModel>(&model_), options, model_.environment(), popover_);
}

QCoro::Task<> SnapshotTask::run(QPointer<AppModel> model, LaunchOptions options,
                                std::shared_ptr<AppEnvironment> environment, PopoverFactory popover) {
    // The stop confirmation, asked for exactly as the Ports tab's button does.
    if (AppModel* const asking = model.data(); asking != nullptr && options.confirmStopPort) {
        const auto& ports = asking->ports();
        const auto row = std::find_if(ports.begin(), ports.end(),
                                      [&](const VardleCore::PortRow& candidate) {
                                          return candidate.port == *options.confirmStopPort;
                                      });
        if (row != ports.end()) {
            // A copy stays valid even if requestStop() changes the list that row points into.
            const VardleCore::PortRow chosen = *row;
            asking->requestStop(chosen);
            const auto wait = environment->makePause();
            co_await wait->wait(confirmWaitSeconds);
        }
    }

    // The delay; an interrupted wait simply goes on.
    {
        const auto wait = environment->makePause();
        // With a matching port and no delay given, this ends 1.0 + 2.5 = 3.5 s after the request;
        // without a match, 2.5 s after the start.
        co_await wait->wait(options.snapshotDelay.value_or(defaultDelaySeconds));
    }
    AppModel* const self = model.data();
    // The model may have gone during the waits. Nothing is written then, and the scripted quit is
    // skipped too.
    if (self == nullptr) co_return;

    // The snapshots; one that cannot be written is simply missing.
    if (options.snapshotPath) {
        WindowSnapshot::write(*options.snapshotPath, options.openSettings);
    }
    if (options.popoverSnapshotPath && popover) {
        if (const std::unique_ptr<QWidget> view = popover()) {
            WindowSnapshot::writePopover(*view, *options.popoverSnapshotPath);
        }
    }
    if (options.suiteSnapshotPath) {
        if (const AppModel::SnapshotHook hook = self->suitePopoverSnapshot()) hook(*options.suiteSnapshotPath);
    }

    // The scripted quit.
    if (options.quitAfterSnapshot) AppModel::quitForQA();
}

} // namespace QuorvelVardle
