// The whole program live on the run's private desktop, driven the way a user
// drives it: started with no arguments, its icon in the tray, a click for the
// popover, "Open Vardle" from the icon's menu, a listener found and stopped
// through the confirmation sheet, a second launch handed over, and SIGTERM
// as a normal quit.
//
// Safety: the program and the listener run together in a process namespace
// of their own (tests' Fixtures/sandbox.py under `unshare --pid`), so the
// program sees and can signal no process but those two. The listener is the
// only process it could stop.

#include "DesktopWindows.h"
#include "ProgramRun.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace DesktopProgram;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildProcess;

namespace {

// The sandbox's report lines, read as they come.
class Sandbox {
public:
    explicit Sandbox(const ProgramFolders& folders)
        : child_([&] {
              TestSupport::ChildOptions options;
              options.argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "/usr/bin/python3",
                              QV_FIXTURES_DIR "/sandbox.py", programPath()};
              options.environment = folders.environment(false);
              options.workingDirectory = folders.output;
              options.stdinPipe = true;
              options.stdoutPipe = true;
              return options;
          }()) {}

    // Waits for a line starting with prefix; its rest.
    std::optional<std::string> expect(const std::string& prefix, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    std::string rest = it->substr(prefix.size());
                    lines_.erase(it);
                    return rest;
                }
            }
            if (auto line = child_.readLine(std::chrono::milliseconds(200))) lines_.push_back(*line);
            QCoreApplication::processEvents();
        }
        return std::nullopt;
    }
    // Whether a line starting with prefix has come by now.
    bool seen(const std::string& prefix) { return expect(prefix, std::chrono::seconds(0)).has_value(); }

    void send(const std::string& command) { child_.writeInput(command + "\n"); }
    ChildProcess& child() { return child_; }

private:
    ChildProcess child_;
    std::vector<std::string> lines_;
};

} // namespace

TEST(LiveDesktop, TrayPopoverMainWindowStopHandOverAndQuit) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    Sandbox sandbox(folders);
    const auto port = sandbox.expect("port ");
    ASSERT_TRUE(port) << "the sandbox's listener did not start";
    ASSERT_TRUE(sandbox.expect("app started"));

    // The icon appears in the tray.
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000))
        << "the program's icon never appeared in the tray";
    spin(1000); // the tray settles its layout
    icon = findWindow(isTrayIcon);
    ASSERT_TRUE(icon);

    // A click on it opens the popover under it.
    std::optional<Window> popover;
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); }))
        << "a click on the icon opens the popover";
    EXPECT_GE(popover->frame.top(), icon->frame.bottom());
    EXPECT_EQ(popover->frame.width(), 300);
    // Its counts include the sandbox's listener once the first refresh is in.
    spin(3000);
    keepScreenshot(QStringLiteral("1-popover.png"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isPopover); }));

    // "Open Vardle" from the icon's menu opens the main window on Ports.
    spin(500);
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "3")));
    spin(1000);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}));
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }))
        << "\"Open Vardle\" opens the main window";
    EXPECT_EQ(main->frame.size(), QSize(980, 680));
    spin(1500);

    // The listener's row: search for its port, then step through the row's
    // buttons until its Stop… opens the confirmation sheet. The sandbox holds
    // no other process the program could stop.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")}));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QString::fromStdString(*port)}));
    spin(1000);
    keepScreenshot(QStringLiteral("2-ports.png"));
    auto isSheet = [&](const Window& w) { return w.id != main->id && !isTrayIcon(w) && w.frame.width() >= 400; };
    std::optional<Window> sheet;
    for (int step = 0; step < 8 && !sheet; ++step) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
        waitUntil([&] { return (sheet = findWindow(isSheet)).has_value(); }, 1500);
    }
    ASSERT_TRUE(sheet) << "the row's Stop… opens the confirmation sheet";
    EXPECT_FALSE(sandbox.seen("listener exited")) << "nothing stops before the confirmation";
    spin(500);
    keepScreenshot(QStringLiteral("3-confirm.png"));

    // Return presses "Send SIGTERM": the listener ends by SIGTERM.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    const auto listenerEnd = sandbox.expect("listener exited ", std::chrono::seconds(60));
    ASSERT_TRUE(listenerEnd) << "the confirmed stop ends the listener";
    EXPECT_EQ(*listenerEnd, "-15") << "ended by SIGTERM";
    spin(1500);
    keepScreenshot(QStringLiteral("4-notice.png"));

    // The notice's OK, then the window closes; the program keeps running.
    // There is no window manager to pass the focus on: give it by hand.
    if (const auto notice = findWindow(isSheet)) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice->id});
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    }
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isSheet); })) << "OK dismisses the notice";
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main->id}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")}));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isMainWindow); }))
        << "Close hides the main window";
    spin(1000);
    EXPECT_FALSE(sandbox.seen("app exited")) << "closing the last window does not quit";
    EXPECT_TRUE(findWindow(isTrayIcon));

    // A second plain launch hands over: the running one opens its main
    // window, the second ends with status 0.
    {
        TestSupport::ChildOptions second;
        second.argv = {programPath()};
        second.environment = folders.environment(false);
        second.workingDirectory = folders.output;
        ChildProcess launch(std::move(second));
        const auto status = launch.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the second launch did not end";
        EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    }
    EXPECT_TRUE(waitUntil([&] { return findWindow(isMainWindow).has_value(); }))
        << "the hand-over opens the main window again";
    EXPECT_EQ(programWindows().size(), 2u) << "one main window and the icon: no second instance";

    // SIGTERM is a normal quit with status 0.
    sandbox.send("term-app");
    const auto appEnd = sandbox.expect("app exited ", std::chrono::seconds(60));
    ASSERT_TRUE(appEnd);
    EXPECT_EQ(*appEnd, "0");
    sandbox.child().closeInput();
    EXPECT_TRUE(sandbox.child().wait(std::chrono::seconds(30)));
}

// SIGINT and SIGHUP are normal quits as well; without a tray the program runs
// without its icon, its main window open; on the way out the diagnostics report is written and the
// app leaves the suite with a "stopped" record.
class BareScreenQuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(BareScreenQuitSignal, EndsWithStatusZeroAndWritesTheReport) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    const std::string report = folders.file("diagnostics.json");
    TestSupport::ChildOptions options;
    options.argv = {programPath(), "--diagnostics", report, "--suite-folder", folders.suite};
    options.environment = folders.environment(false);
    options.workingDirectory = folders.output;
    ChildProcess program(std::move(options));

    // Up and listening for later launches once its socket is there.
    const QString socket = QString::fromStdString(folders.runtime + "/quorvel-vardle.handover");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60000)) << "the program did not come up";
    // No tray: no icon; the main window opens in its place.
    EXPECT_TRUE(waitUntil([&] { return findWindow(isMainWindow).has_value(); },
                          60000))
        << "no tray: the main window opens";
    EXPECT_FALSE(findWindow(isTrayIcon)) << "no tray: no icon";
    EXPECT_FALSE(program.waitUntilExited(std::chrono::milliseconds(0)));

    ASSERT_TRUE(program.signal(GetParam()));
    const auto status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    const QJsonObject diagnostics = readReport(report);
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("wallSeconds"))) << "the report was written";

    const QuorvelSuite::GlanceStore store{QuorvelSuite::SuiteFolder(folders.suite)};
    const auto read = store.read(QuorvelSuite::SuiteApp::vardle);
    ASSERT_TRUE(read) << "the app's suite record is in the suite folder";
    ASSERT_NE(read->record(), nullptr) << read->description();
    EXPECT_EQ(read->record()->state, QuorvelSuite::GlanceState::stopped);
}

INSTANTIATE_TEST_SUITE_P(BareScreenSignals, BareScreenQuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == SIGTERM ? std::string("SIGTERM")
                                    : param.param == SIGINT ? std::string("SIGINT")
                                                            : std::string("SIGHUP");
                         });
