// One instance per session on the X11 desktop: while the program runs (with
// the suite active: a second member on its suite folder), later launches
// that ask only for a window hand over, the running one shows that window,
// and no second instance comes up. Through all of it the program writes not
// one line to its standard error.

#include "ProgramRun.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "Support/DesktopSession.h"
#include "Support/FileContents.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

using namespace DesktopProgram;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildProcess;

namespace {

// The names of the program's visible windows (its X class is its name).
QStringList windowNames() {
    QStringList names;
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--classname"), QStringLiteral("quorvel-vardle")});
    if (!waitUntil([&] { return search.state() == QProcess::NotRunning; }, 30000)) return names;
    for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QProcess name;
        name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        if (waitUntil([&] { return name.state() == QProcess::NotRunning; }, 30000) && name.exitCode() == 0) {
            names.append(QString::fromUtf8(name.readAllStandardOutput()).trimmed());
        }
    }
    return names;
}

// A later launch with these arguments; its wait status.
std::optional<int> launch(const ProgramFolders& folders, std::vector<std::string> arguments, const std::string& errors) {
    TestSupport::ChildOptions options;
    options.argv = {programPath()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = folders.environment(false);
    options.workingDirectory = folders.output;
    options.stderrPath = errors;
    ChildProcess child(std::move(options));
    std::optional<int> status;
    waitUntil([&] { return child.waitUntilExited(std::chrono::milliseconds(0)); }, 60000);
    status = child.wait(std::chrono::seconds(5));
    return status;
}

} // namespace

TEST(OneInstance, LaterLaunchesAskingForAWindowHandOverAndNothingIsWarned) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    const std::string errors = folders.file("first.err");
    TestSupport::ChildOptions options;
    options.argv = {programPath(), "--suite-folder", folders.suite};
    options.environment = folders.environment(false);
    options.workingDirectory = folders.output;
    options.stderrPath = errors;
    ChildProcess program(std::move(options));
    const QString socket = QString::fromStdString(folders.runtime + "/quorvel-vardle.handover");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60000)) << "the program did not come up";

    // A second member makes the suite active; the program hosts it.
    TestSupport::ChildOptions memberOptions;
    memberOptions.argv = {QV_SUITE_MEMBER, "--app", "lorrin", "--folder", folders.suite};
    memberOptions.environment = folders.environment(false);
    memberOptions.stdinPipe = true;
    memberOptions.stdoutPipe = true;
    ChildProcess member(std::move(memberOptions));
    bool active = false;
    for (int line = 0; line < 50 && !active; ++line) {
        const auto text = member.readLine(std::chrono::seconds(30));
        if (!text) break;
        active = text->find("\"active\":true") != std::string::npos;
    }
    ASSERT_TRUE(active) << "the suite did not become active";
    spin(8000); // several refreshes with the suite active

    // "--open settings": the running one shows its settings window.
    const auto settings = launch(folders, {"--open", "settings"}, folders.file("second.err"));
    ASSERT_TRUE(settings) << "the second launch did not end";
    EXPECT_TRUE(exitedWith(settings, 0)) << "wait status " << *settings;
    EXPECT_TRUE(waitUntil([&] { return windowNames().contains(QStringLiteral("Settings")); }, 30000))
        << "the settings window shows";
    EXPECT_EQ(TestSupport::fileContents(folders.file("second.err")), "") << "the handing-over launch says nothing";

    // "--open history": the main window, on History.
    const auto history = launch(folders, {"--open", "history"}, folders.file("third.err"));
    ASSERT_TRUE(history);
    EXPECT_TRUE(exitedWith(history, 0)) << "wait status " << *history;
    EXPECT_TRUE(waitUntil([&] { return windowNames().contains(QStringLiteral("Quorvel Vardle")); }, 30000))
        << "the main window shows";
    spin(2000);
    const QStringList names = windowNames();
    EXPECT_EQ(names.count(QStringLiteral("Settings")), 1) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(names.count(QStringLiteral("Quorvel Vardle")), 1) << names.join(QLatin1Char(',')).toStdString();

    // A launch with any other option runs on its own (and here quits at once).
    const auto own = launch(folders, {"--quit-after", "0", "--suite-folder", folders.root.makeDirectory("tmp/other")},
                            folders.file("own.err"));
    ASSERT_TRUE(own);
    EXPECT_TRUE(exitedWith(own, 0)) << "wait status " << *own;
    EXPECT_FALSE(program.waitUntilExited(std::chrono::milliseconds(0))) << "the running one keeps running";

    member.closeInput();
    member.wait(std::chrono::seconds(30));
    ASSERT_TRUE(program.signal(SIGTERM));
    const auto status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    EXPECT_EQ(TestSupport::fileContents(errors), "") << "a normal run writes no warnings";
}
