// The program's look on a real desktop: the desktop's light or dark choice,
// read from the real settings portal (xdg-desktop-portal with its GTK
// backend, started by a private session bus of the test's own, GNOME's
// "color-scheme" switched with gsettings into a private dconf database), at
// start and while the program runs, with no "--appearance" given; and what
// ties its windows to its desktop entry (the window class, the icon), the
// popover's title, its edge over a light window and its place by the panel.
//
// The program, the bus and everything the bus starts run with the test's
// private HOME and XDG folders; only processes the test starts are ended.

#include "DesktopWindows.h"
#include "ProgramRun.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "QuorvelVardle/Desktop/SystemAppearance.h"
#include "Support/DesktopSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace DesktopProgram;
using namespace std::chrono_literals;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

namespace {

// The page colours of the two appearances.
const QColor lightPage(236, 236, 236);
const QColor darkPage(45, 45, 47);

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The window as the X server shows it now: the screen's pixels where it
// is, cut from a picture of the whole screen (what a person sees there).
QImage windowImage(const Window& window) {
    const QString name = QStringLiteral("window-sample.png");
    if (!keepScreenshot(name)) return {};
    const QImage screen = QImage(artifactPath(name), "PNG").convertToFormat(QImage::Format_RGB32);
    if (screen.isNull() || !screen.rect().contains(window.frame)) return {};
    return screen.copy(window.frame);
}

// The page colour of the main window: inside its header's padding.
QColor pageColour(const Window& window) {
    const QImage image = windowImage(window);
    return image.isNull() ? QColor() : image.pixelColor(6, 6);
}

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// What a person debugging a failed look needs: the screen as it was, the
// windows the X server knows and where the program's threads stand.
void keepFailureState(pid_t program, const QString& name) {
    keepScreenshot(name + QStringLiteral(".png"));
    std::cerr << tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).value_or(QString()).toStdString();
    std::cerr << tool(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(program), QStringLiteral("-batch"),
                                             QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")})
                     .value_or(QStringLiteral("(no stacks)\n"))
                     .toStdString();
}

// A session bus of the test's own (dbus-run-session), on the test's display,
// with the private folders: the services it starts (the settings portal, its
// GTK backend, dconf) write nowhere else. It ends when this object goes.
class PrivateDesktopBus {
public:
    explicit PrivateDesktopBus(std::vector<std::string> environment) : environment_(std::move(environment)) {
        std::erase_if(environment_, [](const std::string& entry) { return entry.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
        environment_.push_back("XDG_CURRENT_DESKTOP=GNOME");
        ChildOptions options;
        options.argv = {"dbus-run-session", "--", "/bin/sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
        options.environment = environment_;
        options.stdinPipe = true;
        options.stdoutPipe = true;
        session_ = std::make_unique<ChildProcess>(std::move(options));
        if (auto line = session_->readLine(30s); line && !line->empty()) {
            address_ = *line;
            environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        }
    }
    ~PrivateDesktopBus() {
        // The end of its input ends the session: the bus goes, and the
        // services it started end with it.
        session_->closeInput();
        if (!session_->wait(30s)) session_->terminate();
    }

    const std::string& address() const { return address_; }
    const std::vector<std::string>& environment() const { return environment_; }

    // Runs a tool on this bus; its first line of output, or none when it
    // failed.
    std::optional<std::string> run(std::vector<std::string> argv, std::chrono::seconds timeout = 60s) const {
        ChildOptions options;
        options.argv = std::move(argv);
        options.environment = environment_;
        options.stdoutPipe = true;
        ChildProcess child(std::move(options));
        std::string first = child.readLine(timeout).value_or("");
        const auto status = child.wait(timeout);
        if (!exitedWith(status, 0)) return std::nullopt;
        return first;
    }

    bool setColorScheme(const std::string& value) const {
        return run({"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value}).has_value();
    }

    // What the portal answers for the appearance's color-scheme ("(<<uint32 1>>,)").
    std::optional<std::string> portalAnswer() const {
        return run({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                    "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.Settings.Read",
                    "org.freedesktop.appearance", "color-scheme"});
    }

private:
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> session_;
    std::string address_;
};

// The services the bus starts get the bus's environment: the display and
// the desktop (the portal picks its GNOME backend by it), and the private
// folders. False when a tool failed.
bool prepareDesktopBus(const PrivateDesktopBus& bus) {
    return bus.run({"dbus-update-activation-environment", "DISPLAY", "XDG_CURRENT_DESKTOP", "HOME", "XDG_CONFIG_HOME",
                    "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        .has_value();
}

// The bus up and ready for the services it starts, the desktop set to dark:
// a fatal failure when not; call it inside ASSERT_NO_FATAL_FAILURE.
void darkenDesktop(const PrivateDesktopBus& bus) {
    ASSERT_FALSE(bus.address().empty()) << "the private session bus did not start";
    ASSERT_TRUE(prepareDesktopBus(bus));
    ASSERT_TRUE(bus.setColorScheme("prefer-dark"));
}

#define QV_REQUIRE_PORTAL()                                                                                      \
    do {                                                                                                         \
        for (const char* path : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gtk",       \
                                 "/usr/bin/gsettings", "/usr/libexec/dconf-service"}) {                          \
            if (!installed(path)) QV_LIVE_UNAVAILABLE(std::string(path) + " is missing (scripts/setup installs it)"); \
        }                                                                                                        \
    } while (false)

// WM_TRANSIENT_FOR of a window as a number, or none.
std::optional<qulonglong> transientFor(const Window& window) {
    const auto text = tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window.id, QStringLiteral("WM_TRANSIENT_FOR")});
    if (!text) return std::nullopt;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("# (0x[0-9a-fA-F]+)")).match(*text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qulonglong id = match.captured(1).toULongLong(&ok, 16);
    return ok ? std::optional(id) : std::nullopt;
}

// A listener of the test's own on 127.0.0.1 (a child process), for the
// program to ask about; it ends with the object.
class OwnListener {
public:
    OwnListener() {
        ChildOptions options;
        options.argv = {"/usr/bin/python3", "-c",
                        "import signal, socket\n"
                        "s = socket.socket()\n"
                        "s.bind(('127.0.0.1', 0))\n"
                        "s.listen()\n"
                        "print(s.getsockname()[1], flush=True)\n"
                        "while True:\n"
                        "    signal.pause()\n"};
        options.stdoutPipe = true;
        child_ = std::make_unique<ChildProcess>(std::move(options));
        port_ = child_->readLine(30s).value_or("");
    }
    ~OwnListener() { child_->terminate(); }
    const std::string& port() const { return port_; }

private:
    std::unique_ptr<ChildProcess> child_;
    std::string port_;
};

// Every picture the X server shows of an area of the screen, for as long as
// it lives: a thread of its own with its own connection takes the area's
// pixels a few milliseconds apart and keeps each picture that differs from
// the one before, with its time. A window's first frames are caught however
// briefly they show (a capture of the whole screen by a tool takes a tenth
// of a second, and finding a window with the tools longer still).
class AreaWatch {
public:
    struct Picture {
        qint64 at; // milliseconds on the watch's clock
        QImage image;
    };

    explicit AreaWatch(QRect area) : area_(area) {
        clock_.start();
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        thread_ = std::thread([this] { watch(); });
    }
    ~AreaWatch() {
        stop();
        if (connection_ != nullptr) xcb_disconnect(connection_);
    }
    AreaWatch(const AreaWatch&) = delete;
    AreaWatch& operator=(const AreaWatch&) = delete;

    bool works() const { return thread_.joinable() || taken_ > 0; }
    QRect area() const { return area_; }
    qint64 elapsed() const { return clock_.elapsed(); }
    // Ends the watch; the pictures kept stay.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Picture> pictures() {
        const std::lock_guard lock(mutex_);
        return pictures_;
    }
    // How many times the area was taken.
    int taken() const { return taken_; }

private:
    void watch() {
        QImage last;
        while (!stopping_) {
            const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area_.x()),
                                              static_cast<int16_t>(area_.y()), static_cast<uint16_t>(area_.width()),
                                              static_cast<uint16_t>(area_.height()), ~0U);
            xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
            const qint64 at = clock_.elapsed();
            if (reply == nullptr) break;
            const int bytes = xcb_get_image_data_length(reply);
            if (reply->depth == 24 && bytes >= area_.width() * area_.height() * 4) {
                const QImage image(xcb_get_image_data(reply), area_.width(), area_.height(), area_.width() * 4,
                                   QImage::Format_RGB32);
                if (image != last) {
                    last = image.copy();
                    const std::lock_guard lock(mutex_);
                    pictures_.push_back({at, last});
                }
            }
            std::free(reply);
            ++taken_;
            std::this_thread::sleep_for(2ms);
        }
    }

    QRect area_;
    QElapsedTimer clock_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> taken_ = 0;
    std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::thread thread_;
};

} // namespace

TEST(DesktopLook, DarkDesktopGivesTheDarkAppAndFollowsItsChanges) {
    QV_REQUIRE_DESKTOP();
    QV_REQUIRE_PORTAL();
    ProgramFolders folders;
    PrivateDesktopBus bus(folders.environment(false));
    ASSERT_NO_FATAL_FAILURE(darkenDesktop(bus));
    const auto answer = bus.portalAnswer();
    ASSERT_TRUE(answer) << "the settings portal did not answer";
    ASSERT_NE(answer->find("uint32 1"), std::string::npos) << "the portal says " << *answer;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folders.config + "/dconf/user"))) << "dconf wrote the private folder";

    // The program without "--appearance", its main window open.
    ChildProcess program(folders.onDesktop({"--open", "ports", "--suite-folder", folders.suite}, bus.environment()));

    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000))
        << "the main window did not open";
    // What the last sample saw: the page colour, or why there was none.
    std::string seen;
    auto mainPageIs = [&](const QColor& wanted) {
        main = findWindow(isMainWindow);
        if (!main) {
            seen = program.waitUntilExited(0ms) ? "the program has ended" : "no main window is shown";
            return false;
        }
        const QColor page = pageColour(*main);
        seen = page.isValid() ? "sampled " + page.name().toStdString() : "the screen could not be captured";
        return page.isValid() && near(page, wanted);
    };
    // A portal that answers after the window opened has it restyled where it
    // stands; it is looked up again at every sample all the same. The
    // deadline is generous and is never a measure of speed.
    EXPECT_TRUE(waitUntil([&] { return mainPageIs(darkPage); }, 90000)) << "a dark desktop gives the dark page; " << seen;
    if (HasFailure()) {
        keepFailureState(program.pid(), QStringLiteral("dark-desktop-failure"));
        if (program.waitUntilExited(0ms)) std::cerr << "the program's wait status: " << program.wait(1s).value_or(-1) << "\n";
    }
    ASSERT_TRUE(main);
    spin(1500); // the first refresh is in
    keepScreenshot(QStringLiteral("dark-desktop-main.png"));

    // The popover from the tray icon, dark as well.
    std::optional<Window> icon;
    ASSERT_NO_FATAL_FAILURE(waitForSettledWindow(icon, isTrayIcon, 60000, 1000, "no tray icon"));
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    std::optional<Window> popover;
    ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); })) << "the popover opens";
    spin(1000);
    keepScreenshot(QStringLiteral("dark-desktop-popover.png"));
    const QImage darkPopover = windowImage(*popover);
    ASSERT_FALSE(darkPopover.isNull());
    darkPopover.save(artifactPath(QStringLiteral("dark-desktop-popover-crop.png")));
    EXPECT_TRUE(near(darkPopover.pixelColor(6, 6), darkPage)) << darkPopover.pixelColor(6, 6).name().toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !findWindow(isPopover); }));

    // The desktop goes back to its default while the program runs.
    ASSERT_TRUE(bus.setColorScheme("default"));
    EXPECT_TRUE(waitUntil([&] { return mainPageIs(lightPage); }, 90000))
        << "the default appearance gives the light page again; " << seen;
    keepScreenshot(QStringLiteral("light-again-main.png"));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame.size(), QSize(980, 680)) << "restyled in its place and size";
    EXPECT_EQ(programWindows().size(), 2u) << "one main window and the icon";

    spin(500);
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); })) << "the popover opens again";
    spin(1000);
    const QImage lightPopover = windowImage(*popover);
    lightPopover.save(artifactPath(QStringLiteral("light-again-popover-crop.png")));
    EXPECT_TRUE(near(lightPopover.pixelColor(6, 6), lightPage)) << lightPopover.pixelColor(6, 6).name().toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));

    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program.wait(60s), 0));
}

namespace {

// One value of the desktop entry the program installs.
QString entryValue(const QString& key) {
    QFile entry(QStringLiteral(QV_SOURCE_DIR "/Sources/QuorvelVardle/Resources/com.quorvel.vardle.desktop.in"));
    if (!entry.open(QIODevice::ReadOnly)) return {};
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

// A property of a window as xprop prints it ("NAME(TYPE) = value").
QString property(const Window& window, const char* name) {
    return tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window.id, QLatin1String(name)}).value_or(QString());
}

// The sizes of the images in a window's _NET_WM_ICON ("16x16", ...), as
// xprop lists them ("Icon (16 x 16):").
QStringList iconSizes(const Window& window) {
    QStringList sizes;
    const QString text = property(window, "_NET_WM_ICON");
    auto matches = QRegularExpression(QStringLiteral(R"re(Icon \((\d+) x (\d+)\))re")).globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        sizes << match.captured(1) + QLatin1Char('x') + match.captured(2);
    }
    return sizes;
}

} // namespace

TEST(DesktopLook, WindowsTiedToTheEntryAndThePopoverStandsOutByThePanel) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    ChildProcess program(folders.onDesktop({"--open", "ports", "--suite-folder", folders.suite}));

    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000))
        << "the main window did not open";

    // The window class is the one the entry names; the entry is named after
    // the desktop file name the windows give.
    const QString wmClass = property(*main, "WM_CLASS");
    const QRegularExpressionMatch classes =
        QRegularExpression(QString::fromLatin1(R"re(= "([^"]*)", "([^"]*)")re")).match(wmClass);
    ASSERT_TRUE(classes.hasMatch()) << wmClass.toStdString();
    EXPECT_FALSE(entryValue(QStringLiteral("StartupWMClass")).isEmpty());
    EXPECT_EQ(classes.captured(2), entryValue(QStringLiteral("StartupWMClass"))) << wmClass.toStdString();
    EXPECT_EQ(entryValue(QStringLiteral("Icon")), QStringLiteral("com.quorvel.vardle"));

    // The application's icon, in several sizes.
    const QStringList mainIcons = iconSizes(*main);
    for (const char* size : {"16x16", "32x32", "48x48", "128x128"}) {
        EXPECT_TRUE(mainIcons.contains(QLatin1String(size))) << size << " in " << mainIcons.join(' ').toStdString();
    }

    // A light window where the popover opens, below the tray's panel (its
    // window class is "trayer"; the widest of trayer's windows).
    ASSERT_FALSE(visibleWindowIds("--class", "trayer").empty()) << "no trayer on the test's screen";
    const std::optional<Window> panel = trayerPanel();
    ASSERT_TRUE(panel) << "no trayer window";
    QWidget light;
    light.setWindowTitle(QStringLiteral("light window"));
    light.setAutoFillBackground(true);
    QPalette white = light.palette();
    white.setColor(QPalette::Window, Qt::white);
    light.setPalette(white);
    light.setGeometry(QRect(QPoint(600, panel->frame.bottom() + 1), QSize(680, 560)));
    light.show();
    spin(500);

    std::optional<Window> icon;
    ASSERT_NO_FATAL_FAILURE(waitForSettledWindow(icon, isTrayIcon, 60000, 1000, "no tray icon"));
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    std::optional<Window> popover;
    ASSERT_NO_FATAL_FAILURE(
        waitForSettledWindow(popover, isPopover, 15000, 1500, "the popover opens, titled \"Quorvel Vardle menu\""));
    EXPECT_FALSE(iconSizes(*popover).isEmpty()) << "the popover carries the icon too";
    // Clear of the whole panel (a panel without a strut), not only the icon.
    EXPECT_GT(popover->frame.top(), panel->frame.bottom()) << "panel bottom " << panel->frame.bottom();
    EXPECT_EQ(popover->frame.width(), 300);

    keepScreenshot(QStringLiteral("popover-over-light-window.png"));
    const QImage shot = QImage(artifactPath(QStringLiteral("popover-over-light-window.png")), "PNG")
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    shot.copy(popover->frame.adjusted(-24, -24, 24, 24))
        .save(artifactPath(QStringLiteral("popover-over-light-window-crop.png")));
    // The sides over the white window (the right one lies on the screen's
    // edge, the top one against the panel): the white window outside, an
    // edge clearly darker than the popover's light page, then the page.
    const QRect frame = popover->frame;
    struct Side {
        const char* name;
        QPoint edge;
        QPoint outside;
        QPoint inside;
    };
    const int midY = frame.center().y();
    const int midX = frame.center().x();
    const Side sides[] = {
        {"left", {frame.left(), midY}, {frame.left() - 2, midY}, {frame.left() + 3, midY}},
        {"bottom", {midX, frame.bottom()}, {midX, frame.bottom() + 2}, {midX, frame.bottom() - 3}},
    };
    for (const Side& side : sides) {
        const int outside = qGray(shot.pixel(side.outside));
        const int edge = qGray(shot.pixel(side.edge));
        const int inside = qGray(shot.pixel(side.inside));
        EXPECT_GE(outside, 250) << side.name << ": the light window around the popover";
        EXPECT_NEAR(inside, 236, 4) << side.name << ": the popover's light page";
        EXPECT_LE(edge, inside - 40) << side.name << ": a visible edge";
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    light.hide();

    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program.wait(60s), 0));
}

// Through a change of the desktop's colours the windows are restyled where
// they stand, and what was open stays open and attached: the stop confirmation sheet keeps
// the main window as its transient parent (it gets no task-bar entry of its
// own), and the tray's popover stays open, in its new colours.
TEST(DesktopLook, AChangeOfColoursKeepsTheSheetAttachedAndThePopoverOpen) {
    QV_REQUIRE_DESKTOP();
    QV_REQUIRE_PORTAL();
    ProgramFolders folders;
    PrivateDesktopBus bus(folders.environment(false));
    ASSERT_NO_FATAL_FAILURE(darkenDesktop(bus));
    ASSERT_TRUE(bus.portalAnswer()) << "the settings portal did not answer";

    // The stop confirmation for a listener of the test's own; it is never
    // confirmed (the sheet is cancelled at the end).
    OwnListener listener;
    ASSERT_FALSE(listener.port().empty());
    ChildProcess program(folders.onDesktop(
        {"--open", "ports", "--confirm-stop-port", listener.port(), "--suite-folder", folders.suite}, bus.environment()));

    std::optional<Window> main;
    ASSERT_TRUE(waitUntil([&] { return (main = findWindow(isMainWindow)).has_value(); }, 60000))
        << "the main window did not open";
    auto isSheet = [&](const Window& w) {
        return w.id != main->id && !isTrayIcon(w) && !isPopover(w) && w.frame.width() >= 400;
    };
    std::optional<Window> sheet;
    ASSERT_TRUE(waitUntil([&] { return (sheet = findWindow(isSheet)).has_value(); }, 60000))
        << "the stop confirmation did not open";
    spin(1000);
    main = findWindow(isMainWindow);
    sheet = findWindow(isSheet);
    ASSERT_TRUE(main && sheet);
    EXPECT_EQ(transientFor(*sheet), main->id.toULongLong()) << "before the change: the sheet belongs to the main window";
    EXPECT_TRUE(near(pageColour(*main), darkPage));

    ASSERT_TRUE(bus.setColorScheme("default"));
    EXPECT_TRUE(waitUntil([&] {
        main = findWindow(isMainWindow);
        return main && near(pageColour(*main), lightPage);
    }, 90000)) << "the main window turns light";
    spin(1000);
    main = findWindow(isMainWindow);
    sheet = main ? findWindow(isSheet) : std::nullopt;
    ASSERT_TRUE(main);
    ASSERT_TRUE(sheet) << "the sheet is still open after the change";
    keepScreenshot(QStringLiteral("colour-change-sheet.png"));
    EXPECT_EQ(transientFor(*sheet), main->id.toULongLong()) << "after the change: still the main window's sheet";
    EXPECT_EQ(programWindows().size(), 3u) << "the main window, its sheet and the icon";

    // Cancelled: nothing is stopped.
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), sheet->id}));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitUntil([&] { return !findWindow(isSheet); })) << "Escape cancels the sheet";

    // The popover, open over the open main window, through a change.
    std::optional<Window> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000)) << "no tray icon";
    ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));
    std::optional<Window> popover;
    ASSERT_NO_FATAL_FAILURE(waitForSettledWindow(popover, isPopover, 15000, 1000, "the popover opens"));
    const QRect before = popover->frame;
    EXPECT_TRUE(near(windowImage(*popover).pixelColor(6, 6), lightPage));

    ASSERT_TRUE(bus.setColorScheme("prefer-dark"));
    // Sampled through the change: the popover is there at every sample,
    // until it shows the dark page (a sample that lists it and finds it gone
    // looks again).
    bool alwaysOpen = true;
    const bool turnedDark = waitUntil([&] {
        popover = findWindow(isPopover);
        for (int again = 0; again < 2 && !popover; ++again) popover = findWindow(isPopover);
        if (!popover) {
            alwaysOpen = false;
            return false;
        }
        const QImage image = windowImage(*popover);
        return !image.isNull() && near(image.pixelColor(6, 6), darkPage);
    }, 90000);
    EXPECT_TRUE(alwaysOpen) << "the popover closed during the change";
    EXPECT_TRUE(turnedDark) << "the open popover takes the dark colours";
    spin(1500);
    popover = findWindow(isPopover);
    ASSERT_TRUE(popover) << "the popover is open after the change";
    EXPECT_EQ(popover->frame.topLeft(), before.topLeft()) << "in its place";
    main = findWindow(isMainWindow);
    ASSERT_TRUE(main);
    EXPECT_TRUE(near(pageColour(*main), darkPage)) << "the main window is dark too";
    keepScreenshot(QStringLiteral("colour-change-popover-open.png"));
    {
        const QImage shot = QImage(artifactPath(QStringLiteral("colour-change-popover-open.png")), "PNG");
        if (!shot.isNull()) {
            shot.copy(popover->frame.adjusted(-24, -24, 24, 24)).save(artifactPath(QStringLiteral("colour-change-popover-open-crop.png")));
        }
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));

    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program.wait(60s), 0));
}

// The first start of a session: the settings portal is not running yet and
// is started by the program's own question. The dark desktop shows no light
// frame: every capture of the main window from its first is dark. The
// desktop's answer is kept for the next start.
TEST(DesktopLook, AColdPortalGivesNoLightFrame) {
    QV_REQUIRE_DESKTOP();
    QV_REQUIRE_PORTAL();
    ProgramFolders folders;
    PrivateDesktopBus bus(folders.environment(false));
    ASSERT_NO_FATAL_FAILURE(darkenDesktop(bus));
    auto portalRuns = [&] {
        return bus.run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                        "org.freedesktop.portal.Desktop"})
                   .value_or("") == "(true,)";
    };
    ASSERT_FALSE(portalRuns()) << "the portal must not run before the program asks it";

    ChildProcess program(folders.onDesktop({"--open", "ports", "--suite-folder", folders.suite}, bus.environment()));

    // Every capture of the main window from the first that shows it, for a
    // few seconds and at least five captures (a capture of the whole screen
    // takes seconds on a loaded machine): its page colour at each.
    struct Frame {
        qint64 at;
        QColor page;
    };
    std::vector<Frame> frames;
    QElapsedTimer clock;
    clock.start();
    qint64 firstSeen = -1;
    constexpr std::size_t enough = 5;
    while (clock.elapsed() < 180000 &&
           (firstSeen < 0 || clock.elapsed() - firstSeen < 6000 || frames.size() < enough)) {
        if (const auto main = findWindow(isMainWindow)) {
            const QString name = QStringLiteral("cold-portal-sample.png");
            if (keepScreenshot(name)) {
                const QImage screen = QImage(artifactPath(name), "PNG").convertToFormat(QImage::Format_RGB32);
                if (!screen.isNull() && screen.rect().contains(main->frame)) {
                    if (firstSeen < 0) {
                        firstSeen = clock.elapsed();
                        screen.save(artifactPath(QStringLiteral("cold-portal-first-frame.png")));
                        screen.copy(main->frame).save(artifactPath(QStringLiteral("cold-portal-first-frame-crop.png")));
                    }
                    frames.push_back({clock.elapsed(), screen.copy(main->frame).pixelColor(6, 6)});
                }
            }
        }
        if (program.waitUntilExited(0ms)) break;
        spin(20);
    }
    ASSERT_FALSE(frames.empty()) << "the main window did not open";
    std::string seen;
    for (const Frame& frame : frames) seen += " +" + std::to_string(frame.at) + "ms " + frame.page.name().toStdString();
    for (const Frame& frame : frames) {
        EXPECT_LT(qGray(frame.page.rgb()), 128) << "a light frame at +" << frame.at << " ms;" << seen;
    }
    EXPECT_TRUE(near(frames.back().page, darkPage)) << seen;
    EXPECT_GE(frames.size(), enough) << seen;
    EXPECT_TRUE(portalRuns()) << "the program's question started the portal";

    ASSERT_TRUE(program.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program.wait(60s), 0));
    // The answer is kept for the next start.
    QFile kept(QString::fromStdString(folders.config + "/quorvel/com.quorvel.vardle.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QJsonObject defaults = QJsonDocument::fromJson(kept.readAll()).object();
    EXPECT_EQ(defaults.value(QStringLiteral("desktopAppearance")).toString(), QStringLiteral("dark"));
}

// The popover opened from the tray at the first moment its icon shows, on a
// dark desktop whose settings portal is not running yet: every frame of it
// from its first is dark, whether the program has the desktop's answer of an
// earlier run or none. The popover's first showing waits for the portal's
// answer, as the main window does, a bounded time. The area where the
// popover opens is watched from the click on, every few milliseconds, and a
// cold portal's timing varies from start to start: the first run is tried
// three times, each with a portal of its own.
TEST(DesktopLook, AColdPortalGivesADarkPopoverFromTheFirstFrame) {
    QV_REQUIRE_DESKTOP();
    QV_REQUIRE_PORTAL();
    struct Run {
        bool stored;
        int attempt;
    };
    for (const Run run : {Run{false, 1}, Run{false, 2}, Run{false, 3}, Run{true, 1}}) {
        const std::string what = (run.stored ? std::string("with the answer of an earlier run")
                                             : std::string("on a first run")) +
                                 " (" + std::to_string(run.attempt) + ")";
        ProgramFolders folders;
        PrivateDesktopBus bus(folders.environment(false));
        ASSERT_NO_FATAL_FAILURE(darkenDesktop(bus));
        if (run.stored) {
            QDir().mkpath(QString::fromStdString(folders.config + "/quorvel"));
            QFile kept(QString::fromStdString(folders.config + "/quorvel/com.quorvel.vardle.json"));
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
            kept.write("{\"desktopAppearance\": \"dark\"}\n");
        }
        ChildProcess program(folders.onDesktop({"--suite-folder", folders.suite}, bus.environment()));

        // The icon as soon as it shows, clicked at once, with the area below
        // it watched (the popover, 300 px wide, opens under the panel).
        std::optional<Window> icon;
        ASSERT_TRUE(waitUntil([&] { return (icon = findWindow(isTrayIcon)).has_value(); }, 60000))
            << what << ": no tray icon";
        const QRect screen(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size());
        const int centre = icon->frame.center().x();
        AreaWatch watch(QRect(QPoint(centre - 330, 0), QPoint(centre + 30, 120)) & screen);
        ASSERT_TRUE(watch.works()) << what << ": the screen cannot be watched";
        const qint64 clicked = watch.elapsed();
        ASSERT_TRUE(xdotool(at(icon->frame.center(), "1")));

        std::optional<Window> popover;
        ASSERT_TRUE(waitUntil([&] { return (popover = findWindow(isPopover)).has_value(); }, 60000))
            << what << ": the popover did not open";
        const qint64 found = watch.elapsed();
        spin(3000);
        watch.stop();
        ASSERT_TRUE(findWindow(isPopover)) << what << ": the popover closed";

        // Its page inside its edge, in every picture from the click on.
        const QPoint page = popover->frame.topLeft() + QPoint(6, 6) - watch.area().topLeft();
        ASSERT_TRUE(QRect(QPoint(0, 0), watch.area().size()).contains(page))
            << what << ": the popover opened at " << popover->frame.x() << "," << popover->frame.y()
            << ", outside the watched area";
        const std::vector<AreaWatch::Picture> pictures = watch.pictures();
        std::string seen;
        qint64 firstShown = -1;
        int light = 0;
        for (const AreaWatch::Picture& picture : pictures) {
            if (picture.at < clicked) continue;
            const QColor colour = picture.image.pixelColor(page);
            const qint64 after = picture.at - clicked;
            seen += " +" + std::to_string(after) + "ms " + colour.name().toStdString();
            // Before the popover the screen's background shows there (black).
            if (firstShown < 0 && (near(colour, darkPage) || near(colour, lightPage))) {
                firstShown = after;
                picture.image.save(artifactPath(QStringLiteral("cold-portal-popover-first-frame-%1%2.png")
                                                    .arg(run.stored ? QStringLiteral("stored-") : QString())
                                                    .arg(run.attempt)));
            }
            if (qGray(colour.rgb()) >= 128) {
                ++light;
                picture.image.save(artifactPath(QStringLiteral("cold-portal-popover-light-frame-%1.png").arg(after)));
            }
        }
        EXPECT_EQ(light, 0) << what << ": light frames;" << seen;
        ASSERT_GE(firstShown, 0) << what << ": no picture shows the popover's page;" << seen;
        ASSERT_FALSE(pictures.empty());
        EXPECT_TRUE(near(pictures.back().image.pixelColor(page), darkPage)) << what << ";" << seen;
        // Bounded: far below the minute a wait for the portal without end
        // would take, with room for a loaded machine.
        EXPECT_LE(firstShown, static_cast<qint64>(QuorvelVardle::SystemAppearance::firstAnswerWait.count() + 15000))
            << what << ": the wait for the portal is bounded;" << seen;
        std::cerr << what << ": popover first shown +" << firstShown << " ms after the click (found by the tools at +"
                  << found - clicked << " ms), " << watch.taken() << " pictures taken, " << pictures.size()
                  << " differing;" << seen << "\n";

        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(program.signal(SIGTERM));
        EXPECT_TRUE(exitedWith(program.wait(60s), 0));
    }
}
