// The desktop program's entry, loaded by the executable only when no headless
// mode was asked for, so that the headless reports never load Qt.
//
// A launch that asks only for a window (no arguments, or "--open" alone)
// while an instance runs hands over to it: the running one opens its main
// window on Ports, or the window or tab named, and this one ends with status
// 0. A launch with any other option runs on its own.

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/QuorvelVardleApp.h"
#include "QuorvelVardle/Desktop/LaunchHandover.h"
#include "QuorvelVardle/Theme.h"

extern "C" __attribute__((visibility("default"))) int quorvelVardleDesktopMain(int argc, char** argv);

extern "C" int quorvelVardleDesktopMain(int argc, char** argv) {
    using namespace QuorvelVardle;
    // The hand-over comes before any display connection: a launch that hands
    // over opens no window of its own and leaves nothing of the display's
    // behind.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const auto request = LaunchHandover::requestFor(arguments)) {
        int handoverCount = argc;
        const QCoreApplication handover(handoverCount, argv);
        if (LaunchHandover::handOver(*request)) return 0;
    }

    static int count = argc;
    QApplication application(count, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-vardle"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel-vardle"));
    Theme::apply(Appearance::light);

    int status = 0;
    {
        QuorvelVardleApp app(QApplication::arguments());
        status = app.exec();
        // Whatever the loop leaves running in the background (a refresh that
        // waits on an engine) must not hold the exit.
        std::fflush(stdout);
        std::fflush(stderr);
        AppModel::exitProcess(status);
    }
    return status;
}
