// The program on the three kinds of desktop users run, each under Xvfb with
// a session bus of its own: an XEmbed tray (trayer), a StatusNotifierItem
// watcher and host (Tests/Support/sni-watcher.py; suites named SniScreen*)
// and no tray at all (suites named BareScreen*). On each: what the user sees
// (the icon, or the main window in its place), "Settings…" reaching the
// settings window, Ctrl+Q and the menus' Quit ending the program with status
// 0, and, with a second member of the suite running, the suite hosted with
// exactly one icon. A tray that appears after the program, a watcher or an
// XEmbed tray, gets the icon.
//
// The program runs in private folders with a private suite folder; the only
// processes signalled are those the tests start.

#include "DesktopWindows.h"
#include "ProgramRun.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "QuorvelVardle/Desktop/QuorvelVardleApp.h"
#include "Support/DesktopSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace DesktopProgram;
using namespace std::chrono_literals;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

namespace {

bool isSettingsWindow(const Window& window) { return named(window, "Settings"); }

// The program, started as a user starts it (with a private suite folder), on
// this test's display and session bus (or the bus given).
class Program {
public:
    explicit Program(const std::string& busAddress = {}, const std::vector<std::string>& extra = {}) {
        ChildOptions options;
        options.argv = {programPath(), "--suite-folder", folders.suite};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        auto environment = folders.environment(false);
        if (!busAddress.empty()) {
            std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        }
        options.environment = environment;
        options.workingDirectory = folders.output;
        child = std::make_unique<ChildProcess>(std::move(options));
    }

    // Its exit status once it has ended by itself, or absent.
    std::optional<int> ended(std::chrono::seconds timeout = 60s) {
        std::optional<int> status;
        waitUntil([&] { return (status = child->wait(0ms)).has_value(); }, static_cast<int>(timeout.count() * 1000));
        return status;
    }
    bool running() { return !child->isReaped() && !child->waitUntilExited(0ms); }

    // Its record in the suite folder says it hosts the suite.
    bool claimsToHost() const {
        const QuorvelSuite::GlanceStore store{QuorvelSuite::SuiteFolder(folders.suite)};
        const auto read = store.read(QuorvelSuite::SuiteApp::vardle);
        return read && read->record() != nullptr && read->record()->hosting;
    }

    ProgramFolders folders;
    std::unique_ptr<ChildProcess> child;
};

// The program ended by itself, within the time-out, with status 0.
testing::AssertionResult endedWithStatusZero(Program& program) {
    const auto status = program.ended();
    if (!status) return testing::AssertionFailure() << "the program did not end";
    if (!exitedWith(status, 0)) return testing::AssertionFailure() << "wait status " << *status;
    return testing::AssertionSuccess();
}

// A second member of the suite (one that may not host) on the program's
// suite folder; it ends with its standard input.
std::unique_ptr<ChildProcess> secondMember(const Program& program) {
    ChildOptions options;
    options.argv = {QV_SUITE_MEMBER, "--app", "lorrin", "--folder", program.folders.suite, "--ttl", "5"};
    auto environment = program.folders.environment(true);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    options.environment = environment;
    options.stdinPipe = true;
    return std::make_unique<ChildProcess>(std::move(options));
}

// Types a key into a window of the program after giving it the focus (there
// is no window manager to do that).
bool keyInto(const Window& window, const QString& key) {
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id}) &&
           xdotool({QStringLiteral("key"), key});
}

// Opens the main window's application menu (the last button of its header)
// and picks its nth item with the keyboard.
bool pickFromHeaderMenu(const Window& main, int item) {
    // The header's trailing padding is 20 px; its buttons are about 26 px wide.
    const QPoint button(main.frame.right() - 32, main.frame.top() + 25);
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main.id})) return false;
    if (!xdotool(at(button, "1"))) return false;
    spin(800);
    QStringList keys{QStringLiteral("key")};
    for (int step = 0; step < item; ++step) keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    return xdotool(keys);
}

// Opens the XEmbed icon's menu and picks its nth item with the keyboard.
bool pickFromTrayMenu(const Window& icon, int item) {
    if (!xdotool(at(icon.frame.center(), "3"))) return false;
    spin(1000);
    QStringList keys{QStringLiteral("key")};
    for (int step = 0; step < item; ++step) keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    return xdotool(keys);
}

std::vector<Window> trayIcons() {
    std::vector<Window> icons;
    for (const Window& window : programWindows()) {
        if (isTrayIcon(window)) icons.push_back(window);
    }
    return icons;
}

// ---------------------------------------------------------------------------
// Colours on screen and in snapshots.

// The colour of the pixel in `area` of `image` farthest from `background`:
// the full ink of the text drawn there.
QColor strongestInk(const QImage& image, QRect area, const QColor& background) {
    QColor strongest = background;
    int best = -1;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                                 std::abs(c.blue() - background.blue());
            if (distance > best) {
                best = distance;
                strongest = c;
            }
        }
    }
    return strongest;
}

// Two colours within `tolerance` on each channel.
testing::AssertionResult sameColour(const QColor& live, const QColor& snapshot, int tolerance = 24) {
    if (std::abs(live.red() - snapshot.red()) <= tolerance && std::abs(live.green() - snapshot.green()) <= tolerance &&
        std::abs(live.blue() - snapshot.blue()) <= tolerance) {
        return testing::AssertionSuccess() << live.name().toStdString();
    }
    return testing::AssertionFailure() << "live " << live.name().toStdString() << ", snapshot "
                                       << snapshot.name().toStdString();
}

// The whole screen as the X server shows it now, kept for a person to look
// at as well.
QImage screenshot(const QString& name) {
    keepScreenshot(name);
    return QImage(artifactPath(name), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

// A window in the style of a panel along the top or bottom edge that
// reserves its edge (_NET_WM_STRUT_PARTIAL). No window manager runs on the
// test's screens, so the test does the manager's part too and publishes the
// work area the panel leaves (_NET_WORKAREA); both go when it does.
class TestDock {
public:
    static constexpr int thickness = 32;

    explicit TestDock(bool top) {
        const QRect frame(0, top ? 0 : 800 - thickness, 1280, thickness);
        widget_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        widget_.setAttribute(Qt::WA_X11NetWmWindowTypeDock);
        widget_.setAutoFillBackground(true);
        QPalette palette = widget_.palette();
        palette.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
        widget_.setPalette(palette);
        widget_.setGeometry(frame);
        widget_.show();
        spin(300);
        const QString strut = top ? QStringLiteral("0, 0, %1, 0, 0, 0, 0, 0, 0, 1279, 0, 0").arg(thickness)
                                  : QStringLiteral("0, 0, 0, %1, 0, 0, 0, 0, 0, 0, 0, 1279").arg(thickness);
        ok_ = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(widget_.winId()), QStringLiteral("-f"),
                                             QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"),
                                             QStringLiteral("-set"), QStringLiteral("_NET_WM_STRUT_PARTIAL"), strut})
                  .has_value();
        available_ = top ? QRect(0, thickness, 1280, 800 - thickness) : QRect(0, 0, 1280, 800 - thickness);
        const QString area = QStringLiteral("%1, %2, %3, %4")
                                 .arg(available_.x())
                                 .arg(available_.y())
                                 .arg(available_.width())
                                 .arg(available_.height());
        ok_ = ok_ && tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
                                                    QStringLiteral("32c"), QStringLiteral("-set"),
                                                    QStringLiteral("_NET_WORKAREA"), area})
                         .has_value();
    }
    ~TestDock() {
        tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA")});
        widget_.hide();
        spin(100);
    }
    TestDock(const TestDock&) = delete;
    TestDock& operator=(const TestDock&) = delete;

    bool ok() const { return ok_; }
    QRect available() const { return available_; }

private:
    QWidget widget_;
    QRect available_;
    bool ok_ = false;
};

// ---------------------------------------------------------------------------
// The StatusNotifierItem panel's side, on this test's session bus.

QDBusConnection bus() { return QDBusConnection::sessionBus(); }

QStringList registeredItems(const QDBusConnection& connection = bus()) {
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                      QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = connection.call(get);
    if (!reply.isValid()) return {};
    return reply.value().variant().toStringList();
}

struct ItemAddress {
    QString service;
    QString path;
};

ItemAddress address(const QString& entry) {
    const auto slash = entry.indexOf(QLatin1Char('/'));
    if (slash < 0) return {entry, QStringLiteral("/StatusNotifierItem")};
    return {entry.left(slash), entry.mid(slash)};
}

QVariant itemProperty(const QString& entry, const QString& name) {
    const ItemAddress item = address(entry);
    QDBusMessage get = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusReply<QDBusVariant> reply = bus().call(get);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

bool callItem(const QString& entry, const QString& method, int x, int y) {
    const ItemAddress item = address(entry);
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), method);
    call << x << y;
    return bus().call(call).type() == QDBusMessage::ReplyMessage;
}

// The item's menu (its top level), as (id, label) pairs; separators have an
// empty label.
std::vector<std::pair<int, QString>> menuItems(const QString& entry) {
    std::vector<std::pair<int, QString>> items;
    const ItemAddress item = address(entry);
    const auto menuPath = itemProperty(entry, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return items;
    const auto layout = reply.arguments().at(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const auto node = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        node.beginStructure();
        node >> childId >> childProperties;
        node.endStructure();
        items.emplace_back(childId, childProperties.value(QStringLiteral("label")).toString());
    }
    layout.endArray();
    layout.endStructure();
    return items;
}

bool clickMenuItem(const QString& entry, const QString& label) {
    const ItemAddress item = address(entry);
    const auto menuPath = itemProperty(entry, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    for (const auto& [id, text] : menuItems(entry)) {
        if (text != label) continue;
        QDBusMessage event = QDBusMessage::createMethodCall(item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return bus().call(event).type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

// The one item registered by now, waiting for it.
std::optional<QString> theItem() {
    QStringList items;
    if (!waitUntil([&] { return !(items = registeredItems()).isEmpty(); }, 60000)) return std::nullopt;
    spin(300);
    items = registeredItems();
    if (items.size() != 1) return std::nullopt;
    return items.front();
}

} // namespace

// ---------------------------------------------------------------------------
// XEmbed tray.

TEST(TrayDesktop, TheIconStandsInTheTrayItsMenuReachesSettingsAndItsQuitEndsTheProgram) {
    QV_REQUIRE_DESKTOP();
    Program program;
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000))
        << "the program's icon never appeared in the tray";
    spin(QuorvelVardle::QuorvelVardleApp::noTrayDelayMilliseconds + 1000);
    EXPECT_FALSE(findWindow(isMainWindow)) << "with a tray, nothing but the icon shows at start";
    icon = findWindow(isTrayIcon);
    ASSERT_TRUE(icon);
    EXPECT_EQ(trayIcons().size(), 1u);
    keepScreenshot(QStringLiteral("tray-xembed-icon.png"));

    // "Settings…" is the menu's second item.
    ASSERT_TRUE(pickFromTrayMenu(*icon, 2));
    EXPECT_TRUE(waitUntil([&] { return findWindow(isSettingsWindow).has_value(); }))
        << "\"Settings…\" opens the settings window";
    EXPECT_FALSE(findWindow(isMainWindow));
    keepScreenshot(QStringLiteral("tray-xembed-settings.png"));

    // "Quit", the last, after the own-icon switch and a separator.
    ASSERT_TRUE(pickFromTrayMenu(*icon, 4));
    EXPECT_TRUE(endedWithStatusZero(program)) << "the menu's Quit did not end the program";
}

// In each look the live popover and main window draw their texts in the
// colours of their snapshots: sampled from a screenshot of the screen and
// from the snapshot files of the same look, the title and the secondary
// texts match.
class TrayDesktopLook : public ::testing::TestWithParam<const char*> {};

TEST_P(TrayDesktopLook, TheLiveWindowsDrawAsTheirSnapshots) {
    QV_REQUIRE_DESKTOP();
    const std::string look = GetParam();
    const QString prefix = QString::fromStdString(look);
    ProgramFolders snapshotFolders;
    {
        ChildProcess snapshot(snapshotFolders.offscreen(
            {"--appearance", look, "--snapshot", snapshotFolders.file("main.png"), "--snapshot-popover",
             snapshotFolders.file("popover.png"), "--snapshot-delay", "0", "--quit-after-snapshot", "--suite-folder",
             snapshotFolders.suite}));
        ASSERT_TRUE(exitedWith(snapshot.wait(120s), 0)) << "the snapshots were not written";
    }
    const QImage mainSnapshot = readImage(snapshotFolders.file("main.png")).convertToFormat(QImage::Format_RGB32);
    const QImage popoverSnapshot = readImage(snapshotFolders.file("popover.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(mainSnapshot.isNull());
    ASSERT_FALSE(popoverSnapshot.isNull());
    const int popoverScale = popoverSnapshot.width() / 300;
    ASSERT_GE(popoverScale, 1);

    Program program({}, {"--appearance", look});
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000));
    spin(1000);
    icon = findWindow(isTrayIcon);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    std::optional<Window> popover;
    ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); })) << "the popover opens";
    spin(2500); // the first refresh is in
    popover = findWindow(isPopover);
    ASSERT_TRUE(popover);
    // It opens with the keyboard's ring on the Ports line, which the
    // snapshot has not: the ring goes to "Quit", away from the texts compared.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("shift+Tab")}));
    spin(500);
    const QImage livePopover = screenshot(prefix + QStringLiteral("-popover-live.png")).copy(popover->frame);
    livePopover.save(artifactPath(prefix + QStringLiteral("-popover-live-crop.png")));

    // The title "Quorvel Vardle" (primary) and the Ports line's value
    // ("N listening", secondary), on the popover's background.
    struct Sample {
        const char* what;
        QRect area; // in the popover's points
    };
    const Sample popoverSamples[] = {{"title", QRect(16, 14, 130, 22)}, {"Ports value", QRect(190, 44, 94, 26)}};
    const QColor liveBackground = livePopover.pixelColor(6, 6);
    const QColor snapshotBackground = popoverSnapshot.pixelColor(6, 6);
    EXPECT_TRUE(sameColour(liveBackground, snapshotBackground, 4)) << "popover background";
    for (const Sample& sample : popoverSamples) {
        const QRect scaled(sample.area.topLeft() * popoverScale, sample.area.size() * popoverScale);
        EXPECT_TRUE(sameColour(strongestInk(livePopover, sample.area, liveBackground),
                               strongestInk(popoverSnapshot, scaled, snapshotBackground)))
            << "popover " << sample.what;
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isPopover); }));

    // The main window: the chosen segment's title (primary) and the next
    // segment's (secondary), at the same place as in its snapshot.
    spin(500);
    ASSERT_TRUE(pickFromTrayMenu(*icon, 1));
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }));
    spin(1500);
    main = findWindow(isMainWindow);
    ASSERT_TRUE(main);
    ASSERT_EQ(main->frame.size(), mainSnapshot.size());
    const QImage liveMain = screenshot(prefix + QStringLiteral("-main-live.png")).copy(main->frame);
    const Sample mainSamples[] = {{"chosen segment", QRect(24, 14, 112, 22)}, {"other segment", QRect(144, 14, 112, 22)}};
    const QColor livePage = liveMain.pixelColor(4, liveMain.height() - 4);
    const QColor snapshotPage = mainSnapshot.pixelColor(4, mainSnapshot.height() - 4);
    EXPECT_TRUE(sameColour(livePage, snapshotPage, 4)) << "window background";
    for (const Sample& sample : mainSamples) {
        EXPECT_TRUE(sameColour(strongestInk(liveMain, sample.area, livePage),
                               strongestInk(mainSnapshot, sample.area, snapshotPage)))
            << "main window " << sample.what;
    }
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
}

INSTANTIATE_TEST_SUITE_P(TrayDesktopLooks, TrayDesktopLook, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<const char*>& look) { return std::string(look.param); });

TEST(TrayDesktop, ControlQInTheMainWindowEndsTheProgramAndClosingItKeepsItInTheTray) {
    QV_REQUIRE_DESKTOP();
    Program program;
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000));
    spin(1000);
    icon = findWindow(isTrayIcon);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(pickFromTrayMenu(*icon, 1));
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }));

    // With a tray, closing the window keeps the program running there.
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+w")));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isMainWindow); }));
    spin(1500);
    EXPECT_TRUE(program.running()) << "closing the main window with a tray does not quit";

    ASSERT_TRUE(pickFromTrayMenu(*icon, 1));
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }));
    spin(500);
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+comma")));
    EXPECT_TRUE(waitUntil([&] { return findWindow(isSettingsWindow).has_value(); })) << "Ctrl+, opens the settings";
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+q")));
    EXPECT_TRUE(endedWithStatusZero(program)) << "Ctrl+Q did not end the program";
}

TEST(TrayDesktop, WithASecondMemberTheSuiteIsHostedWithExactlyOneIcon) {
    QV_REQUIRE_DESKTOP();
    Program program;
    ASSERT_TRUE(waitUntil([&] { return findWindow(isTrayIcon).has_value(); }, 60000));
    auto member = secondMember(program);
    ASSERT_TRUE(waitUntil([&] { return program.claimsToHost(); }, 60000))
        << "with a second member the program hosts the suite";
    spin(2000);
    EXPECT_EQ(trayIcons().size(), 1u) << "the suite's icon stands in for the program's own";
    EXPECT_TRUE(program.claimsToHost());
    keepScreenshot(QStringLiteral("tray-xembed-suite.png"));
    member->closeInput();
    EXPECT_TRUE(member->wait(30s));
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
}

// ---------------------------------------------------------------------------
// No tray.

TEST(BareScreenNoTray, TheMainWindowOpensOnPortsAndItsMenuReachesSettingsAndQuit) {
    QV_REQUIRE_DESKTOP();
    QElapsedTimer started;
    started.start();
    Program program;
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000))
        << "without a tray the main window opens by itself";
    EXPECT_GE(started.elapsed(), 1500) << "after the tray had a moment to appear";
    EXPECT_EQ(main->frame.size(), QSize(980, 680));
    EXPECT_TRUE(trayIcons().empty());
    spin(1000);
    main = findWindow(isMainWindow);
    ASSERT_TRUE(main);
    keepScreenshot(QStringLiteral("no-tray-main.png"));

    // The header's menu: "Settings…", then "Quit".
    ASSERT_TRUE(pickFromHeaderMenu(*main, 1));
    EXPECT_TRUE(waitUntil([&] { return findWindow(isSettingsWindow).has_value(); }))
        << "the header menu's \"Settings…\" opens the settings window";
    keepScreenshot(QStringLiteral("no-tray-settings.png"));
    ASSERT_TRUE(pickFromHeaderMenu(*main, 2));
    EXPECT_TRUE(endedWithStatusZero(program)) << "the header menu's Quit did not end the program";
}

// Without a tray, nothing else could reach the program once its window is
// closed: closing it quits, as Ctrl+Q does.
class BareScreenNoTrayQuit : public ::testing::TestWithParam<const char*> {};

TEST_P(BareScreenNoTrayQuit, EndsTheProgramWithStatusZero) {
    QV_REQUIRE_DESKTOP();
    Program program;
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000));
    spin(1000);
    ASSERT_TRUE(keyInto(*main, QString::fromLatin1(GetParam())));
    EXPECT_TRUE(endedWithStatusZero(program)) << GetParam() << " did not end the program";
}

INSTANTIATE_TEST_SUITE_P(BareScreenKeys, BareScreenNoTrayQuit, ::testing::Values("ctrl+q", "ctrl+w"),
                         [](const ::testing::TestParamInfo<const char*>& key) {
                             return std::string(key.param) == "ctrl+q" ? std::string("ControlQ")
                                                                        : std::string("CloseTheWindow");
                         });

TEST(BareScreenNoTray, ATrayThatAppearsLaterGetsTheIconAndThenClosingKeepsTheProgram) {
    QV_REQUIRE_DESKTOP();
    // A session bus of this test's own, so that a watcher can start on it later.
    ChildOptions busOptions;
    busOptions.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
    busOptions.stdoutPipe = true;
    ChildProcess busDaemon(std::move(busOptions));
    const auto busAddress = busDaemon.readLine(30s);
    ASSERT_TRUE(busAddress && !busAddress->empty()) << "the test's session bus did not start";

    Program program(*busAddress);
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000));

    // The panel starts now: the program registers its item with it.
    ChildOptions watcherOptions;
    watcherOptions.argv = {"/usr/bin/python3", QV_SNI_WATCHER};
    watcherOptions.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + *busAddress};
    watcherOptions.stdinPipe = true;
    watcherOptions.stdoutPipe = true;
    ChildProcess watcher(std::move(watcherOptions));
    ASSERT_EQ(watcher.readLine(30s), std::optional<std::string>("ready"));
    const auto registered = watcher.readLine(30s);
    ASSERT_TRUE(registered) << "the program never registered its item with the late watcher";
    EXPECT_TRUE(registered->starts_with("registered org.kde.StatusNotifierItem-")) << *registered;

    {
        QDBusConnection late = QDBusConnection::connectToBus(QString::fromStdString(*busAddress), QStringLiteral("late-panel"));
        const QStringList items = registeredItems(late);
        EXPECT_EQ(items.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("late-panel"));
    }

    // From now on closing the main window keeps the program in the tray.
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+w")));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isMainWindow); }));
    spin(1500);
    EXPECT_TRUE(program.running()) << "with a tray, closing the main window does not quit";

    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
    watcher.closeInput();
    EXPECT_TRUE(watcher.wait(30s));
    busDaemon.terminate();
}

TEST(BareScreenNoTray, AnXEmbedTrayThatStartsLaterGetsTheIcon) {
    QV_REQUIRE_DESKTOP();
    Program program;
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000));
    EXPECT_TRUE(trayIcons().empty());

    // The panel starts now: its MANAGER message brings the icon, with no
    // polling on the program's side.
    ChildOptions trayerOptions;
    trayerOptions.argv = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                          "--height", "24", "--transparent", "false"};
    trayerOptions.stderrToNull = true;
    ChildProcess trayer(std::move(trayerOptions));
    EXPECT_TRUE(waitUntil([&] { return !trayIcons().empty(); }, 30000)) << "no icon in the late tray";
    keepScreenshot(QStringLiteral("late-xembed-tray.png"));

    // With the tray, closing the main window keeps the program.
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+w")));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isMainWindow); }));
    spin(1500);
    EXPECT_TRUE(program.running()) << "with a tray, closing the main window does not quit";
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
    trayer.terminate();
}

TEST(BareScreenNoTray, WithASecondMemberNoIconShowsAndTheProgramDoesNotClaimToHost) {
    QV_REQUIRE_DESKTOP();
    Program program;
    ASSERT_TRUE(waitUntil([&] { return findWindow(isMainWindow).has_value(); }, 60000));
    auto member = secondMember(program);
    // The suite turns active within a few seconds; its host's item never
    // stands anywhere, so the program never claims to host.
    spin(8000);
    EXPECT_TRUE(trayIcons().empty());
    EXPECT_FALSE(program.claimsToHost());
    EXPECT_TRUE(findWindow(isMainWindow)) << "the main window stays the way to the program";
    member->closeInput();
    EXPECT_TRUE(member->wait(30s));
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
}

// ---------------------------------------------------------------------------
// StatusNotifierItem tray.

TEST(SniScreenTray, TheItemIsRegisteredAndActivateOpensThePopoverWhereThePanelWasClicked) {
    QV_REQUIRE_DESKTOP();
    Program program;
    const auto item = theItem();
    ASSERT_TRUE(item) << "exactly one item registers with the watcher";
    EXPECT_EQ(itemProperty(*item, QStringLiteral("Title")).toString(), QStringLiteral("Quorvel Vardle"));
    EXPECT_EQ(itemProperty(*item, QStringLiteral("Id")).toString(), QStringLiteral("quorvel-vardle"));
    EXPECT_EQ(itemProperty(*item, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    const auto pixmaps = itemProperty(*item, QStringLiteral("IconPixmap"));
    EXPECT_TRUE(pixmaps.isValid()) << "the icon travels as pixels";
    spin(QuorvelVardle::QuorvelVardleApp::noTrayDelayMilliseconds + 1000);
    EXPECT_FALSE(findWindow(isMainWindow)) << "with a tray, nothing but the icon shows at start";

    // The panel's click at its own coordinates: the popover opens there.
    ASSERT_TRUE(callItem(*item, QStringLiteral("Activate"), 1000, 12));
    std::optional<Window> popover;
    ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); }))
        << "Activate opens the popover";
    EXPECT_EQ(popover->frame.width(), 300);
    EXPECT_GE(popover->frame.top(), 12);
    EXPECT_LE(popover->frame.top(), 40) << "under the panel's click, not at the pointer";
    EXPECT_LE(popover->frame.left(), 1000);
    EXPECT_GE(popover->frame.right(), 1000);
    spin(1500);
    keepScreenshot(QStringLiteral("tray-sni-popover.png"));

    // A second Activate closes it.
    ASSERT_TRUE(callItem(*item, QStringLiteral("Activate"), 1000, 12));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isPopover); }));

    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
    EXPECT_TRUE(waitUntil([&] { return registeredItems().isEmpty(); })) << "the item leaves with the program";
}

TEST(SniScreenTray, ItsMenuReachesSettingsAndItsQuitEndsTheProgram) {
    QV_REQUIRE_DESKTOP();
    Program program;
    const auto item = theItem();
    ASSERT_TRUE(item);
    std::vector<QString> labels;
    for (const auto& [id, label] : menuItems(*item)) labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Open Vardle"), QStringLiteral("Settings\u2026"),
                                            QStringLiteral("Show Icon in Tray"), QString(), QStringLiteral("Quit")}));

    ASSERT_TRUE(clickMenuItem(*item, QStringLiteral("Settings\u2026")));
    EXPECT_TRUE(waitUntil([&] { return findWindow(isSettingsWindow).has_value(); }))
        << "the panel's \"Settings…\" opens the settings window";
    keepScreenshot(QStringLiteral("tray-sni-settings.png"));

    ASSERT_TRUE(clickMenuItem(*item, QStringLiteral("Quit")));
    EXPECT_TRUE(endedWithStatusZero(program)) << "the panel's Quit did not end the program";
}

TEST(SniScreenTray, ControlQInTheMainWindowEndsTheProgram) {
    QV_REQUIRE_DESKTOP();
    Program program;
    const auto item = theItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(clickMenuItem(*item, QStringLiteral("Open Vardle")));
    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }));
    spin(500);
    ASSERT_TRUE(keyInto(*main, QStringLiteral("ctrl+q")));
    EXPECT_TRUE(endedWithStatusZero(program)) << "Ctrl+Q did not end the program";
}

TEST(SniScreenTray, WithASecondMemberTheSuiteIsHostedWithExactlyOneItem) {
    QV_REQUIRE_DESKTOP();
    Program program;
    ASSERT_TRUE(theItem());
    auto member = secondMember(program);
    ASSERT_TRUE(waitUntil([&] { return program.claimsToHost(); }, 60000))
        << "the program's item counts as visible, so it hosts the suite";
    spin(2000);
    const QStringList items = registeredItems();
    ASSERT_EQ(items.size(), 1) << "the suite's item stands in for the program's own: " << items.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(itemProperty(items.front(), QStringLiteral("Id")).toString(), QStringLiteral("quorvel-suite"));
    member->closeInput();
    EXPECT_TRUE(member->wait(30s));
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
}

// On a panel that reserves its edge the popover opens against the panel's
// inner edge, wholly inside the work area, wherever on the panel the click
// was: under a top panel, over a bottom one.
class SniScreenPanelEdge : public ::testing::TestWithParam<bool> {};

TEST_P(SniScreenPanelEdge, ThePopoverOpensAgainstThePanelInsideTheWorkArea) {
    QV_REQUIRE_DESKTOP();
    const bool top = GetParam();
    TestDock dock(top);
    ASSERT_TRUE(dock.ok()) << "the test's panel did not reserve its edge";
    Program program;
    const auto item = theItem();
    ASSERT_TRUE(item);
    const QRect available = dock.available();
    // Clicks in the middle of the panel, at its ends and at its outer edge.
    const int middle = top ? TestDock::thickness / 2 : 800 - TestDock::thickness / 2;
    const QPoint clicks[] = {{1000, middle}, {0, top ? 1 : 799}, {1279, middle}};
    for (const QPoint click : clicks) {
        SCOPED_TRACE(QStringLiteral("click at %1,%2").arg(click.x()).arg(click.y()).toStdString());
        ASSERT_TRUE(callItem(*item, QStringLiteral("Activate"), click.x(), click.y()));
        std::optional<Window> popover;
        ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); }));
        spin(500);
        popover = findWindow(isPopover);
        ASSERT_TRUE(popover);
        EXPECT_TRUE(available.contains(popover->frame))
            << "frame " << popover->frame.x() << "," << popover->frame.y() << " " << popover->frame.width() << "x"
            << popover->frame.height();
        if (top) {
            EXPECT_EQ(popover->frame.top(), available.top()) << "right under the panel";
        } else {
            EXPECT_EQ(popover->frame.bottom(), available.bottom()) << "right over the panel";
        }
        EXPECT_EQ(popover->frame.width(), 300);
        if (click.x() == 1000) {
            keepScreenshot(top ? QStringLiteral("sni-popover-top-panel.png") : QStringLiteral("sni-popover-bottom-panel.png"));
        }
        ASSERT_TRUE(callItem(*item, QStringLiteral("Activate"), click.x(), click.y()));
        ASSERT_TRUE(waitUntil([&] { return !findWindow(isPopover); }));
        spin(400);
    }
    ASSERT_TRUE(program.child->signal(SIGTERM));
    EXPECT_TRUE(endedWithStatusZero(program));
}

INSTANTIATE_TEST_SUITE_P(SniScreenPanels, SniScreenPanelEdge, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& edge) {
                             return edge.param ? std::string("TopPanel") : std::string("BottomPanel");
                         });
