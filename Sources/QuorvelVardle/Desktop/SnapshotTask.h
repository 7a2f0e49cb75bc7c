#pragma once
// The snapshot task of the launch options: after the first refresh pass it
// optionally asks to stop the listener on "--confirm-stop-port" (and waits
// 1 s for the confirmation sheet), waits the snapshot delay (2.5 s unless
// given), writes the window, popover and suite popover snapshots that were
// asked for, and with "--quit-after-snapshot" ends the process through the
// scripted quit. It runs at most once per process.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "QuorvelVardle/App/AppEnvironment.h"
#include "QuorvelVardle/App/LaunchOptions.h"

class QWidget;

namespace QuorvelVardle {

class AppModel;

class SnapshotTask : public QObject {
    Q_OBJECT
public:
    // Makes the popover view to render off screen.
    using PopoverFactory = std::function<std::unique_ptr<QWidget>()>;

    static constexpr double defaultDelaySeconds = 2.5;
    static constexpr double confirmWaitSeconds = 1.0;

    // Watches the model's refresh passes.
    SnapshotTask(AppModel& model, PopoverFactory popover, QObject* parent = nullptr);

    // Starts the task when the launch options ask for a snapshot or a stop
    // confirmation and it has not been started yet; called after every pass.
    void scheduleIfRequested();

private:
    static QCoro::Task<> run(QPointer<AppModel> model, LaunchOptions options,
                             std::shared_ptr<AppEnvironment> environment, PopoverFactory popover);

    AppModel& model_;
    PopoverFactory popover_;
};

} // namespace QuorvelVardle
