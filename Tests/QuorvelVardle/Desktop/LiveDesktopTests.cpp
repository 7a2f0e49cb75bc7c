// The whole program live on the run's private desktop, driven the way a user
// drives it: started with no arguments, its icon in the tray, a click for the
// popover, "Open Vardle" from the icon's menu, a listener found and stopped
// through the confirmation sheet, a second launch handed over, and SIGTERM
// as a normal quit.
//
// Safety: the program and the listener run together in a process namespace
// of their own (tests' Fixtures/sandbox.py under `unshare --pid`), so the
// program sees and can signal no process but those two. The listener is the
// only process it could stop. A test that opens a listener on all networks
// runs the sandbox in a network namespace of its own too: nothing outside
// sees that listener, and the program sees no listener but the sandbox's.

#include "DesktopWindows.h"
#include "ProgramRun.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace DesktopProgram;

namespace {

QString describe(const QRect& frame) {
    return QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::string describeWindows(const std::vector<Window>& windows) {
    std::string text;
    for (const Window& window : windows) {
        text += QStringLiteral("[%1 \"%2\" %3] ").arg(window.id, window.name, describe(window.frame)).toStdString();
    }
    return text;
}

} // namespace
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildProcess;

namespace {

// The sandbox's report lines, read as they come.
class Sandbox {
public:
    // With ownNetwork, in a network namespace of its own (its loopback up).
    explicit Sandbox(const ProgramFolders& folders, bool ownNetwork = false)
        : child_([&] {
              TestSupport::ChildOptions options;
              if (ownNetwork) {
                  options.argv = {"unshare", "--net", "--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh",
                                  "-c", "ip link set lo up && exec /usr/bin/python3 \"$0\" \"$1\"",
                                  QV_FIXTURES_DIR "/sandbox.py", programPath()};
              } else {
                  options.argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "/usr/bin/python3",
                                  QV_FIXTURES_DIR "/sandbox.py", programPath()};
              }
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

    // SIGTERM to the program, a normal quit with status 0; then the sandbox
    // ends. Call it inside ASSERT_NO_FATAL_FAILURE.
    void quitProgram() {
        send("term-app");
        const auto appEnd = expect("app exited ", std::chrono::seconds(60));
        ASSERT_TRUE(appEnd);
        EXPECT_EQ(*appEnd, "0");
        child_.closeInput();
        EXPECT_TRUE(child_.wait(std::chrono::seconds(30)));
    }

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
    // The tray settles its layout for a second.
    ASSERT_NO_FATAL_FAILURE(
        waitForSettledWindow(icon, isTrayIcon, 60000, 1000, "the program's icon never appeared in the tray"));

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
    ASSERT_TRUE(waitUntil([&] { return holdsFocus(*main); }, 30000)) << "the opened main window takes the keyboard";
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
    // Each step waits long enough that a sheet slow to show on a loaded
    // machine is not passed by the next Tab.
    for (int step = 0; step < 8 && !sheet; ++step) {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
        waitUntil([&] { return (sheet = findWindow(isSheet)).has_value(); }, 4000);
    }
    ASSERT_TRUE(sheet) << "the row's Stop… opens the confirmation sheet";
    EXPECT_FALSE(sandbox.seen("listener exited")) << "nothing stops before the confirmation";
    ASSERT_TRUE(waitUntil([&] { return holdsFocus(*sheet); }, 30000))
        << "the sheet the user opened takes the keyboard";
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
    int focusTries = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            ++focusTries;
            return xdotool({QStringLiteral("windowfocus"), main->id}) && waitUntil([&] { return holdsFocus(*main); }, 1000);
        },
        30000))
        << "the main window cannot take the keyboard after " << focusTries << " tries; the program's windows: "
        << describeWindows(programWindows());
    if (focusTries > 1) std::cerr << "the main window took the keyboard at try " << focusTries << "\n";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+w")}));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isMainWindow); }))
        << "Close hides the main window";
    spin(1000);
    EXPECT_FALSE(sandbox.seen("app exited")) << "closing the last window does not quit";
    EXPECT_TRUE(findWindow(isTrayIcon));

    // A second plain launch hands over: the running one opens its main
    // window, the second ends with status 0.
    {
        ChildProcess launch(folders.onDesktop({}));
        const auto status = launch.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the second launch did not end";
        EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    }
    EXPECT_TRUE(waitUntil([&] { return findWindow(isMainWindow).has_value(); }))
        << "the hand-over opens the main window again";
    EXPECT_EQ(programWindows().size(), 2u) << "one main window and the icon: no second instance";

    // SIGTERM is a normal quit with status 0.
    ASSERT_NO_FATAL_FAILURE(sandbox.quitProgram());
}

// SIGINT and SIGHUP are normal quits as well; without a tray the program runs
// without its icon, its main window open; on the way out the diagnostics report is written and the
// app leaves the suite with a "stopped" record.
class BareScreenQuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(BareScreenQuitSignal, EndsWithStatusZeroAndWritesTheReport) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    const std::string report = folders.file("diagnostics.json");
    ChildProcess program(folders.onDesktop({"--diagnostics", report, "--suite-folder", folders.suite}));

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

// trayer along the bottom edge (as it reserves no room, the work area is the
// whole screen): the popover opens over it, and when a listener on all
// networks adds its note while the popover is open, the grown popover is
// placed again, still ending above the panel.
TEST(BareScreenBottomTray, ThePopoverStaysOverThePanelWhenItsContentGrows) {
    QV_REQUIRE_DESKTOP();
    TestSupport::ChildOptions trayerOptions;
    trayerOptions.argv = {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "200",
                          "--height", "24", "--transparent", "false"};
    trayerOptions.stderrToNull = true;
    ChildProcess trayer(std::move(trayerOptions));
    std::optional<Window> panel;
    ASSERT_TRUE(waitUntil([&] { return (panel = trayerPanel()).has_value() && panel->frame.top() > 700; }, 30000))
        << "trayer did not show along the bottom edge";

    ProgramFolders folders;
    Sandbox sandbox(folders, true);
    ASSERT_TRUE(sandbox.expect("port ")) << "the sandbox's listener did not start";
    ASSERT_TRUE(sandbox.expect("app started"));

    auto isBottomIcon = [](const Window& w) { return w.frame.width() <= 48 && w.frame.top() > 700; };
    std::optional<Window> icon;
    // The tray settles its layout for a second.
    ASSERT_NO_FATAL_FAILURE(
        waitForSettledWindow(icon, isBottomIcon, 60000, 1000, "the program's icon never appeared in the bottom tray"));
    panel = trayerPanel();
    ASSERT_TRUE(panel);

    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    std::optional<Window> popover;
    // Three seconds: the first refresh is in.
    ASSERT_NO_FATAL_FAILURE(waitForSettledWindow(popover, isPopover, 15000, 3000, "the popover opens"));
    const QRect shown = popover->frame;
    EXPECT_EQ(shown.bottom(), panel->frame.top() - 1) << "over the panel: " << describe(shown).toStdString();

    // A listener on all networks joins: the Ports line gets its note.
    sandbox.send("listen-all");
    ASSERT_TRUE(sandbox.expect("listening-all ")) << "the sandbox did not open its listener";
    EXPECT_TRUE(waitUntil([&] {
        popover = findWindow(isPopover);
        return popover && popover->frame.height() > shown.height();
    }, 60000)) << "the popover did not grow with the note";
    spin(500);
    popover = findWindow(isPopover);
    ASSERT_TRUE(popover);
    const QRect grown = popover->frame;
    EXPECT_GT(grown.height(), shown.height());
    EXPECT_EQ(grown.bottom(), panel->frame.top() - 1) << "still over the panel: " << describe(grown).toStdString();
    EXPECT_FALSE(grown.intersects(panel->frame));
    EXPECT_FALSE(grown.intersects(icon->frame)) << "the tray icon stays uncovered";
    EXPECT_GE(grown.top(), 0);
    keepScreenshot(QStringLiteral("popover-grown-over-bottom-panel.png"));
    {
        const QImage shot = QImage(artifactPath(QStringLiteral("popover-grown-over-bottom-panel.png")), "PNG");
        if (!shot.isNull()) {
            shot.copy(grown.united(panel->frame).adjusted(-24, -24, 0, 0))
                .save(artifactPath(QStringLiteral("popover-grown-over-bottom-panel-crop.png")));
        }
    }

    // The listener goes: the note goes, and the popover shrinks in place.
    sandbox.send("close-all");
    ASSERT_TRUE(sandbox.expect("closed-all"));
    EXPECT_TRUE(waitUntil([&] {
        popover = findWindow(isPopover);
        return popover && popover->frame.height() < grown.height();
    }, 60000)) << "the popover did not shrink when the listener went";
    spin(500);
    popover = findWindow(isPopover);
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->frame, shown) << describe(popover->frame).toStdString();

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_NO_FATAL_FAILURE(sandbox.quitProgram());
    trayer.terminate();
}
