// The desktop program's entry, loaded by the executable only when no headless
// mode was asked for, so that the headless reports never load Qt.
//
// One instance per user session: the launch that takes the instance lock
// runs the application and answers later launches at once; a launch that asks
// only for a window (no arguments, or "--open" alone) while an instance runs
// hands over to it: the running one opens its main window on Ports, or the
// window or tab named, and this one ends with status 0. An instance that does
// not answer within 10 s is named on standard error and the launch ends with
// status 1. A launch with any other option runs on its own.

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "QuorvelVardle/Desktop/AppIcon.h"
#include "QuorvelVardle/Desktop/QtMessages.h"
#include "QuorvelVardle/Desktop/QuorvelVardleApp.h"
#include "QuorvelVardle/Launch/OneInstance.h"
#include "QuorvelVardle/Launch/QuitSignalBlock.h"

// quitSignals: the program's quit-signal watcher (QuitSignalBlock::shared()).
extern "C" __attribute__((visibility("default"))) int quorvelVardleDesktopMain(int argc, char** argv,
                                                                               void* quitSignals);

namespace {

void printLine(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The instance's lock and hand-over, for the life of the process: the socket
// file goes when the process ends through any of its exits.
std::optional<QuorvelVardle::OneInstance::Instance>& instance() {
    static std::optional<QuorvelVardle::OneInstance::Instance> held;
    return held;
}

} // namespace

extern "C" int quorvelVardleDesktopMain(int argc, char** argv, void* quitSignals) {
    using namespace QuorvelVardle;
    QuitSignalBlock::join(quitSignals);
    // Decided before any display connection: a launch that hands over opens
    // no window of its own and leaves nothing of the display's behind. A
    // quit signal that comes while this launch waits for the instance ends
    // it with status 0 (QuitSignalBlock).
    const std::vector<std::string> words(argv, argv + argc);
    auto claim = OneInstance::claim(LaunchHandover::requestFor(words));
    if (std::holds_alternative<OneInstance::HandedOver>(claim) || std::holds_alternative<OneInstance::Stopped>(claim)) {
        return 0;
    }
    if (const auto* silent = std::get_if<OneInstance::NoAnswer>(&claim)) {
        printLine(OneInstance::noAnswerLine(silent->pid));
        return 1;
    }
    if (const auto* foreign = std::get_if<OneInstance::ForeignPeer>(&claim)) {
        printLine("quorvel-vardle: the running instance's socket belongs to another user (uid " +
                  std::to_string(foreign->uid) + "); nothing was handed over");
        return 1;
    }
    if (const auto* alone = std::get_if<OneInstance::OnItsOwn>(&claim); alone != nullptr && !alone->problem.empty()) {
        printLine("quorvel-vardle: running without the one-instance check: " + alone->problem);
    }
    if (auto* held = std::get_if<OneInstance::Instance>(&claim)) {
        instance() = std::move(*held);
        // A quit signal before the event loop runs ends the process at once,
        // and one whose quit does not end in time ends it as well: the socket
        // goes with it (the lock, still held, goes by itself).
        if (instance()->handover) {
            QuitSignalBlock::beforeEarlyQuit([path = instance()->handover->path()] { ::unlink(path.c_str()); });
        }
        const auto exit = AppModel::exitProcess;
        AppModel::exitProcess = [exit](int status) {
            // Nothing of this instance's may be removed once its lock is let go.
            QuitSignalBlock::beforeEarlyQuit(nullptr);
            instance().reset();
            if (exit) exit(status);
        };
    }

    QtMessages::install();
    static int count = argc;
    QtMessages::beginStart();
    QApplication application(count, argv);
    QtMessages::endStart();
    AccessibleWindows::install();
    QApplication::setApplicationName(QStringLiteral("quorvel-vardle"));
    // The desktop entry's name (the Wayland app id); on X11 the window class
    // stays the application's name, which the entry names as StartupWMClass.
    QApplication::setDesktopFileName(QStringLiteral("com.quorvel.vardle"));
    QApplication::setWindowIcon(AppIcon::icon());
    // The look (style, palette, fonts) is applied by the application, with
    // the desktop's light or dark choice: until then the toolkit's own
    // palette stands, which tells that choice where no settings portal does.

    int status = 0;
    {
        QuorvelVardleApp app(QApplication::arguments());
        if (instance() && instance()->handover) app.acceptHandovers(*instance()->handover);
        status = app.exec();
        // Whatever the loop leaves running in the background (a refresh that
        // waits on an engine) must not hold the exit.
        std::fflush(stdout);
        std::fflush(stderr);
        AppModel::exitProcess(status);
    }
    return status;
}
