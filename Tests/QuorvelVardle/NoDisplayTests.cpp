// The program started without any display a user could see: one line that
// says so and status 1, never an abort with a core, and nothing else on
// standard error (no library's own words: a display that refuses the
// connection, a platform forced without a display); the headless reports
// still work. A display that takes the connection and never answers is
// given up after a bound, and a quit signal ends the program while it waits
// for one, or while the display it runs on has stopped answering. Where it
// can run, its standard error stays empty: off screen, without a runtime
// folder, writing snapshots. A quit signal sent at once
// after start ends it with status 0.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"
#include "Support/LiveRequirement.h"
#include "Platform/DesktopDisplay.h"

using TestSupport::ChildProcess;

namespace {

const std::string program = std::string(QV_BINARY_DIR) + "/quorvel-vardle";
const std::string noDisplayLine =
    "quorvel-vardle: no desktop display found (DISPLAY and WAYLAND_DISPLAY are not set or not reachable); "
    "--ports-json and --containers-json work without one\n";

// An X11 display number no server listens on.
std::string deadX11Display() {
    for (int number = 4093; number > 4000; --number) {
        struct stat info {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) != 0) return ":" + std::to_string(number);
    }
    return ":4093";
}

struct ProgramRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// The program's environment in private folders with only the given display
// variables (and without XDG_RUNTIME_DIR when asked).
std::vector<std::string> environmentFor(const TestSupport::TempDir& sandbox, const std::vector<std::string>& display,
                                        bool runtimeFolder = true) {
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",          "LANG=C.UTF-8",
        "HOME=" + sandbox.path(),      "XDG_CONFIG_HOME=" + sandbox.file("config"),
        "XDG_DATA_HOME=" + sandbox.file("data"), "TMPDIR=" + sandbox.path(),
    };
    if (runtimeFolder) environment.push_back("XDG_RUNTIME_DIR=" + sandbox.file("run"));
    environment.insert(environment.end(), display.begin(), display.end());
    return environment;
}

// The program in private folders with only the given display variables.
ProgramRun run(const TestSupport::TempDir& sandbox, const std::vector<std::string>& display,
        std::vector<std::string> arguments = {}, bool runtimeFolder = true,
        std::chrono::seconds patience = std::chrono::seconds(60)) {
    const std::vector<std::string> environment = environmentFor(sandbox, display, runtimeFolder);
    TestSupport::ChildOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.workingDirectory = sandbox.path();
    options.stdoutPipe = true;
    options.stderrPath = sandbox.file("stderr");
    ChildProcess child(std::move(options));
    ProgramRun result;
    while (auto line = child.readLine(patience)) result.out += *line + "\n";
    result.status = child.wait(patience);
    result.err = TestSupport::fileContents(sandbox.file("stderr"));
    return result;
}

bool hasCore(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("core", 0) == 0) return true;
    }
    return false;
}

} // namespace

TEST(NoDisplay, OneLineAndStatusOneInsteadOfAnAbort) {
    const std::string dead = deadX11Display();
    const std::vector<std::vector<std::string>> displays{
        {},
        {"DISPLAY=", "WAYLAND_DISPLAY="},
        {"DISPLAY=" + dead},
        {"DISPLAY=" + dead, "WAYLAND_DISPLAY=wayland-nobody"},
        {"WAYLAND_DISPLAY=/nonexistent/wayland-0"},
    };
    for (const auto& display : displays) {
        TestSupport::TempDir sandbox("qv-nodisplay-");
        sandbox.makeDirectory("run", 0700);
        const std::string label = display.empty() ? std::string("nothing set") : display.back();
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, std::vector<std::string>{"--open", "settings"}}) {
            const ProgramRun result = run(sandbox, display, arguments);
            ASSERT_TRUE(result.status) << label;
            EXPECT_TRUE(WIFEXITED(*result.status)) << label << ": ended by signal " << WTERMSIG(*result.status);
            EXPECT_EQ(WEXITSTATUS(*result.status), 1) << label;
            EXPECT_EQ(result.err, noDisplayLine) << label;
            EXPECT_EQ(result.out, "") << label;
            EXPECT_FALSE(hasCore(sandbox.path())) << label;
        }
    }
}

TEST(NoDisplay, TheHeadlessReportsNeedNone) {
    TestSupport::TempDir sandbox("qv-nodisplay-");
    sandbox.makeDirectory("run", 0700);
    const ProgramRun result = run(sandbox, {}, {"--ports-json"});
    ASSERT_TRUE(result.status);
    EXPECT_TRUE(WIFEXITED(*result.status) && WEXITSTATUS(*result.status) == 0) << "wait status " << *result.status;
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.front(), '[') << "a JSON list of listeners";
    EXPECT_EQ(result.err.find("display"), std::string::npos) << result.err;
}

namespace {

bool exitedWith(const ProgramRun& result, int code) {
    return result.status && WIFEXITED(*result.status) && WEXITSTATUS(*result.status) == code;
}

bool xauthAdd(const std::string& cookies, const std::string& display) {
    TestSupport::ChildOptions add;
    add.argv = {"xauth", "-q", "-f", cookies, "add", display, ".", "5f3c0a9e21d4b87c6e0f19a2b3c4d5e6"};
    add.stderrToNull = true;
    TestSupport::ChildProcess xauth(std::move(add));
    const auto status = xauth.wait(std::chrono::seconds(30));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// An X server of this test's own that refuses every client without its
// cookie (as a display does after sudo, when XAUTHORITY names the wrong file);
// XAUTHORITY=cookies admits a client.
struct CookieDisplay {
    explicit CookieDisplay(const TestSupport::TempDir& folder) : cookies(folder.file("xauthority")) {
        if (!xauthAdd(cookies, ":4090")) return;
        TestSupport::ChildOptions options;
        options.argv = {"Xvfb", "-displayfd", "1", "-auth", cookies, "-nolisten", "tcp"};
        options.stdoutPipe = true;
        options.stderrToNull = true;
        server = std::make_unique<TestSupport::ChildProcess>(std::move(options));
        const auto number = server->readLine(std::chrono::seconds(30));
        if (number && !number->empty() && xauthAdd(cookies, ":" + *number)) display = ":" + *number;
    }
    std::string cookies;
    std::unique_ptr<TestSupport::ChildProcess> server;
    std::string display;
};

bool onPath(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

TEST(NoDisplay, ADisplayThatRefusesTheConnectionIsOneLine) {
    if (!onPath("Xvfb") || !onPath("xauth")) QV_LIVE_UNAVAILABLE("Xvfb and xauth are needed for an X server of its own");
    TestSupport::TempDir sandbox("qv-nodisplay-");
    sandbox.makeDirectory("run", 0700);
    const CookieDisplay refusing(sandbox);
    if (refusing.display.empty()) QV_LIVE_UNAVAILABLE("Xvfb did not start");
    for (const std::vector<std::string>& display :
         {std::vector<std::string>{"DISPLAY=" + refusing.display, "XAUTHORITY=" + sandbox.file("no-such-file")},
          std::vector<std::string>{"DISPLAY=" + refusing.display, "XAUTHORITY=" + sandbox.file("no-such-file"),
                                   "QT_QPA_PLATFORM=xcb"}}) {
        const ProgramRun result = run(sandbox, display);
        EXPECT_TRUE(exitedWith(result, 1)) << display.back() << ": wait status " << result.status.value_or(-1);
        EXPECT_EQ(result.err, noDisplayLine) << display.back();
        EXPECT_FALSE(hasCore(sandbox.path()));
    }
}

TEST(NoDisplay, AForcedPlatformThatCannotStartIsOneLine) {
    const std::string dead = deadX11Display();
    const std::vector<std::vector<std::string>> cases{
        {"QT_QPA_PLATFORM=xcb"},
        {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + dead},
        {"QT_QPA_PLATFORM=wayland"},
        {"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=" + dead, "WAYLAND_DISPLAY=wayland-nobody"},
        {"QT_QPA_PLATFORM=no-such-platform"},
    };
    for (const auto& display : cases) {
        TestSupport::TempDir sandbox("qv-nodisplay-");
        sandbox.makeDirectory("run", 0700);
        const ProgramRun result = run(sandbox, display);
        const std::string label = display.back();
        EXPECT_TRUE(exitedWith(result, 1)) << label << ": wait status " << result.status.value_or(-1);
        EXPECT_EQ(result.err, noDisplayLine) << label;
        EXPECT_EQ(result.out, "") << label;
        EXPECT_FALSE(hasCore(sandbox.path())) << label;
    }
}

TEST(NoDisplay, WhereItRunsStandardErrorStaysEmpty) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool runtimeFolder;
    };
    const std::vector<Case> cases{
        {"without a runtime folder", {"--quit-after", "1"}, false},
        {"snapshots off screen",
         {"--snapshot", "main.png", "--snapshot-popover", "popover.png", "--snapshot-delay", "0",
          "--quit-after-snapshot"},
         true},
        {"the settings window's snapshot", {"--open", "settings", "--snapshot", "settings.png", "--quit-after-snapshot"},
         true},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir sandbox("qv-quiet-");
        sandbox.makeDirectory("run", 0700);
        const ProgramRun result = run(sandbox, {"QT_QPA_PLATFORM=offscreen"}, c.arguments, c.runtimeFolder);
        EXPECT_TRUE(exitedWith(result, 0)) << c.name << ": wait status " << result.status.value_or(-1);
        EXPECT_EQ(result.err, "") << c.name;
    }
}

namespace {

// A listening socket that nobody accepts on or writes to: the system
// completes every connection, and the client waits for an answer that never
// comes (a frozen X server, a stale forwarded display, a compositor that
// hangs). Bound at an abstract address (the one an X11 display number names
// first) or at a path.
class SilentListener {
public:
    // The X11 display of a number no server uses, at its abstract address.
    static std::unique_ptr<SilentListener> x11() {
        for (int number = 4089; number > 4000; --number) {
            struct stat info {};
            if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0) continue;
            auto listener = std::unique_ptr<SilentListener>(
                new SilentListener('\0' + std::string("/tmp/.X11-unix/X") + std::to_string(number)));
            if (listener->fd_ >= 0) {
                listener->name_ = ":" + std::to_string(number);
                return listener;
            }
        }
        return nullptr;
    }
    // A compositor's socket at path.
    static std::unique_ptr<SilentListener> at(const std::string& path) {
        auto listener = std::unique_ptr<SilentListener>(new SilentListener(path));
        listener->name_ = path;
        return listener->fd_ >= 0 ? std::move(listener) : nullptr;
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // DISPLAY's or WAYLAND_DISPLAY's value.
    const std::string& name() const { return name_; }

    // Waits up to `timeout` until a connection waits to be taken.
    bool awaitConnection(std::chrono::milliseconds timeout) const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
    }
    // Takes the connection that waits, or one that comes within `timeout`:
    // its descriptor, or -1.
    int take(std::chrono::milliseconds timeout) const {
        return awaitConnection(timeout) ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
    // Takes the waiting connection and reads what its client sent until the
    // client has gone (end of file): false when it is still there after
    // `timeout`.
    bool clientGone(std::chrono::milliseconds timeout) const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool gone = false;
        while (!gone) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{connection, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
            char bytes[256];
            gone = ::read(connection, bytes, sizeof bytes) <= 0;
        }
        ::close(connection);
        return gone;
    }

private:
    explicit SilentListener(const std::string& address) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (address.size() >= sizeof where.sun_path) return;
        std::memcpy(where.sun_path, address.data(), address.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                                   (address.front() == '\0' ? 0 : 1));
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0 && ::listen(fd, 16) == 0) {
            fd_ = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd_ = -1;
    std::string name_;
};

// The bound the program gives a display to answer, and the test's margin
// beyond it for a loaded machine.
constexpr auto displayBound = Platform::DesktopDisplay::answerWait;
constexpr auto margin = std::chrono::seconds(10);

} // namespace

// A display that takes the connection and never answers: the program gives it
// up after its bound (5 s) with the one line and status 1, and leaves no
// process of its own waiting on it. The test allows the bound and 10 s more.
TEST(SilentDisplay, GivenUpAfterTheBoundWithOneLine) {
    TestSupport::TempDir sandbox("qv-silent-");
    sandbox.makeDirectory("run", 0700);
    const auto x11 = SilentListener::x11();
    const auto wayland = SilentListener::at(sandbox.file("run/wayland-silent"));
    ASSERT_TRUE(x11) << "no free X11 display number";
    ASSERT_TRUE(wayland);
    const std::vector<std::pair<const SilentListener*, std::vector<std::string>>> cases{
        {x11.get(), {"DISPLAY=" + x11->name()}},
        {x11.get(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x11->name()}},
        {wayland.get(), {"WAYLAND_DISPLAY=" + wayland->name()}},
    };
    for (const auto& [listener, display] : cases) {
        const std::string label = display.front();
        const auto begun = std::chrono::steady_clock::now();
        const ProgramRun result =
            run(sandbox, display, {}, true, std::chrono::ceil<std::chrono::seconds>(displayBound + margin));
        const auto took = std::chrono::steady_clock::now() - begun;
        ASSERT_TRUE(result.status) << label << ": still waiting for the display";
        EXPECT_TRUE(exitedWith(result, 1)) << label << ": wait status " << *result.status;
        EXPECT_EQ(result.err, noDisplayLine) << label;
        EXPECT_LT(took, displayBound + margin) << label;
        EXPECT_TRUE(listener->clientGone(margin)) << label << ": something still waits on the display";
    }
}

// While the start waits for a display that never answers, each quit signal
// ends the program at once (within 1 s: the test waits 10 s and checks that)
// with status 0 and nothing on standard error, as a quit does; nothing of it
// stays waiting on the display.
TEST(SilentDisplay, AQuitSignalEndsTheWait) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string label = ::strsignal(signal);
        TestSupport::TempDir sandbox("qv-silent-");
        sandbox.makeDirectory("run", 0700);
        const auto x11 = SilentListener::x11();
        ASSERT_TRUE(x11) << "no free X11 display number";
        TestSupport::ChildOptions options;
        options.argv = {program};
        options.environment = environmentFor(sandbox, {"DISPLAY=" + x11->name()});
        options.workingDirectory = sandbox.path();
        options.stderrPath = sandbox.file("stderr");
        const auto started = std::chrono::steady_clock::now();
        TestSupport::ChildProcess child(std::move(options));
        // The program waits on the display once its connection is there; the
        // user gives up 2 s after starting it.
        ASSERT_TRUE(x11->awaitConnection(std::chrono::seconds(30))) << label << ": never connected";
        std::this_thread::sleep_until(started + std::chrono::seconds(2));
        ASSERT_TRUE(child.signal(signal)) << label;
        const auto sent = std::chrono::steady_clock::now();
        const auto status = child.wait(std::chrono::seconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(status) << label << ": still running 10 s after the signal";
        EXPECT_LT(took, std::chrono::seconds(1)) << label;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << label << ": wait status " << *status;
        EXPECT_EQ(TestSupport::fileContents(sandbox.file("stderr")), "") << label;
        EXPECT_TRUE(x11->clientGone(margin)) << label << ": something still waits on the display";
    }
}

namespace {

// Copies what each side sends to the other until one of them has gone.
void relay(int client, int server) {
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char bytes[4096];
    while (::poll(ends, 2, 30'000) > 0) {
        for (int side = 0; side < 2; ++side) {
            if (ends[side].revents == 0) continue;
            const auto count = ::read(ends[side].fd, bytes, sizeof bytes);
            if (count <= 0 || ::send(ends[1 - side].fd, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
                return;
            }
        }
    }
}

// The X server at display `number`, at its abstract address, else at its
// socket file: a connected descriptor, or -1.
int connectToX(const std::string& number) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (const std::string& address : {'\0' + path, path + '\0'}) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path, address.data(), address.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) == 0) return fd;
        if (fd >= 0) ::close(fd);
    }
    return -1;
}

} // namespace

// An X server that answers the program's look for a display and then
// freezes: the toolkit's own connection waits for good. A quit signal ends
// the program at once all the same (within 1 s: the test waits 10 s and
// checks that), with status 0 and its hand-over socket removed. The server is an Xvfb of the test's own behind
// a display of the test's that passes the first connection through to it and
// holds every later one without an answer.
TEST(SilentDisplay, AQuitSignalEndsTheToolkitsWaitForTheDisplay) {
    if (!onPath("Xvfb")) QV_LIVE_UNAVAILABLE("Xvfb is needed for an X server of its own");
    TestSupport::TempDir sandbox("qv-frozen-");
    sandbox.makeDirectory("run", 0700);
    TestSupport::ChildOptions serverOptions;
    serverOptions.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp"};
    serverOptions.stdoutPipe = true;
    serverOptions.stderrToNull = true;
    TestSupport::ChildProcess server(std::move(serverOptions));
    const auto number = server.readLine(std::chrono::seconds(30));
    if (!number || number->empty()) QV_LIVE_UNAVAILABLE("Xvfb did not start");
    const auto display = SilentListener::x11();
    ASSERT_TRUE(display) << "no free X11 display number";

    std::promise<bool> passed;
    auto firstPassed = passed.get_future();
    std::thread relaying([&] {
        const int client = display->take(std::chrono::seconds(30));
        const int upstream = client >= 0 ? connectToX(*number) : -1;
        if (upstream >= 0) relay(client, upstream);
        passed.set_value(upstream >= 0);
        if (upstream >= 0) ::close(upstream);
        if (client >= 0) ::close(client);
    });

    TestSupport::ChildOptions options;
    options.argv = {program};
    options.environment = environmentFor(sandbox, {"DISPLAY=" + display->name()});
    options.workingDirectory = sandbox.path();
    options.stderrPath = sandbox.file("stderr");
    TestSupport::ChildProcess child(std::move(options));
    const bool relayed = firstPassed.wait_for(std::chrono::seconds(60)) == std::future_status::ready && firstPassed.get();
    relaying.join();
    ASSERT_TRUE(relayed) << "the program's look for the display did not reach the server";
    ASSERT_TRUE(display->awaitConnection(std::chrono::seconds(30))) << "the toolkit never connected";

    ASSERT_TRUE(child.signal(SIGTERM));
    const auto sent = std::chrono::steady_clock::now();
    const auto status = child.wait(std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(status) << "still running 10 s after the signal";
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(TestSupport::fileContents(sandbox.file("stderr")), "");
    // The instance was taken before the toolkit connected: its socket goes.
    EXPECT_FALSE(std::filesystem::exists(sandbox.file("run/quorvel-vardle.handover")));
}

namespace {

// xdotool's answer on display, one word per line; empty when it failed.
std::vector<std::string> xdotool(const std::string& display, std::vector<std::string> arguments) {
    TestSupport::ChildOptions options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=" + display};
    options.stdoutPipe = true;
    options.stderrToNull = true;
    TestSupport::ChildProcess child(std::move(options));
    std::vector<std::string> lines;
    while (auto line = child.readLine(std::chrono::seconds(10))) lines.push_back(*line);
    const auto status = child.wait(std::chrono::seconds(10));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return {};
    return lines;
}

// The main window's middle on display, once it shows (at most `bound`, and
// not past the program's end).
std::optional<std::pair<int, int>> mainWindowMiddle(const std::string& display, std::chrono::seconds bound,
                                                    TestSupport::ChildProcess& running) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline && !running.waitUntilExited(std::chrono::milliseconds(0))) {
        const auto windows = xdotool(display, {"search", "--onlyvisible", "--name", "^Quorvel Vardle$"});
        if (!windows.empty()) {
            int x = -1, y = -1, width = 0, height = 0;
            for (const auto& line : xdotool(display, {"getwindowgeometry", "--shell", windows.front()})) {
                const auto equals = line.find('=');
                if (equals == std::string::npos) continue;
                const std::string key = line.substr(0, equals);
                const int value = std::atoi(line.c_str() + equals + 1);
                if (key == "X") x = value;
                if (key == "Y") y = value;
                if (key == "WIDTH") width = value;
                if (key == "HEIGHT") height = value;
            }
            if (x >= 0 && y >= 0 && width > 0 && height > 0) return std::pair{x + width / 2, y + height / 2};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Whether the process's main thread waits in the kernel on a futex (as a
// display round trip waits for the toolkit's reader thread) at two looks
// 100 ms apart, the same one both times.
bool mainThreadHeld(pid_t pid) {
    const auto look = [&] {
        std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall");
        std::string number, address;
        file >> number >> address;
        return number == "202" ? address : std::string();
    };
    const std::string first = look();
    if (first.empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return look() == first;
}

} // namespace

// The X server stops answering (SIGSTOP, as a forwarded display whose link
// stalls) while the main window is open on Ports with the pointer over it and
// a listener of the test's appears: the next refresh shows its row, and the
// toolkit asks the server where the pointer is and waits. SIGTERM then ends
// the program within 5 s with status 0, its hand-over socket removed, in each
// of 10 tries. The server is an Xvfb of the test's own, started again
// (SIGCONT) after each try and on every way out.
TEST(StoppedDisplay, AQuitSignalEndsTheProgramWhileRowsChangeUnderThePointer) {
    if (!onPath("Xvfb") || !onPath("xdotool"))
        QV_LIVE_UNAVAILABLE("Xvfb and xdotool are needed for a display of its own");
    TestSupport::ChildOptions serverOptions;
    serverOptions.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
    serverOptions.stdoutPipe = true;
    serverOptions.stderrToNull = true;
    TestSupport::ChildProcess server(std::move(serverOptions));
    const auto number = server.readLine(std::chrono::seconds(30));
    if (!number || number->empty()) QV_LIVE_UNAVAILABLE("Xvfb did not start");
    const std::string display = ":" + *number;
    // Whatever happens, the server answers again before it is ended.
    struct Resumed {
        TestSupport::ChildProcess& server;
        ~Resumed() { server.signal(SIGCONT); }
    } resumed{server};

    // The refresh that shows the new row comes within its interval (5 s) and
    // a pass; a program that never waits on the server is asked all the same.
    constexpr auto heldBound = std::chrono::seconds(20);
    constexpr int tries = 10;
    // A start that could not reach the display within its own bound (the
    // machine so busy that the server's first answer came late) ends at once
    // with the no-display line: it is not what this test asks, so the try
    // starts again, a few times in the whole run.
    int startsLeft = 3;
    int ended = 0;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        // The server answers again (after the last try's SIGCONT) before the
        // program looks for it: at most 30 s.
        const auto answering = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (xdotool(display, {"getdisplaygeometry"}).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), answering) << "the display did not answer again within 30 s";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        TestSupport::TempDir sandbox("qv-stopped-");
        sandbox.makeDirectory("run", 0700);
        TestSupport::ChildOptions options;
        options.argv = {program, "--open", "ports"};
        options.environment = environmentFor(sandbox, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
        options.workingDirectory = sandbox.path();
        options.stderrPath = sandbox.file("stderr");
        TestSupport::ChildProcess child(std::move(options));

        const auto middle = mainWindowMiddle(display, std::chrono::seconds(60), child);
        if (!middle) {
            const auto early = child.wait(std::chrono::milliseconds(0));
            const std::string err = TestSupport::fileContents(sandbox.file("stderr"));
            if (early && WIFEXITED(*early) && WEXITSTATUS(*early) == 1 && err == noDisplayLine && startsLeft > 0) {
                --startsLeft;
                std::cerr << "try " << attempt << ": the start did not reach the display within its bound; again\n";
                --attempt;
                continue;
            }
            FAIL() << "the main window did not show within 60 s"
                   << (early ? "; the program ended with wait status " + std::to_string(*early) : std::string())
                   << "; its standard error: " << err;
        }
        const std::string socket = sandbox.file("run/quorvel-vardle.handover");
        ASSERT_TRUE(std::filesystem::exists(socket)) << "no hand-over socket while the window shows";
        // The pointer comes to rest over the rows.
        xdotool(display, {"mousemove", std::to_string(middle->first - 20), std::to_string(middle->second)});
        xdotool(display, {"mousemove", std::to_string(middle->first), std::to_string(middle->second)});

        ASSERT_TRUE(server.signal(SIGSTOP));
        auto listener = TestSupport::ChildProcess::listen("127.0.0.1");
        const auto begun = std::chrono::steady_clock::now();
        bool held = false;
        while (!(held = mainThreadHeld(child.pid())) && std::chrono::steady_clock::now() - begun < heldBound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        ASSERT_TRUE(child.signal(SIGTERM));
        const auto status = child.wait(std::chrono::seconds(5));
        if (status) {
            ++ended;
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
            EXPECT_FALSE(std::filesystem::exists(socket)) << "the hand-over socket is left behind";
        } else {
            ADD_FAILURE() << "still running 5 s after SIGTERM" << (held ? " (waiting on the display)" : "");
        }
        ASSERT_TRUE(server.signal(SIGCONT));
        if (!status) {
            EXPECT_TRUE(child.wait(std::chrono::seconds(30))) << "did not end once the display answered";
        }
    }
    EXPECT_EQ(ended, tries);
}

namespace {

// Whether the process has SIGTERM blocked: its main() has begun.
bool blocksQuitSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

} // namespace

TEST(QuitSignal, SentAtOnceAfterStartItEndsTheProgramWithStatusZero) {
    // From the moment main() begins until the program runs: each signal waits
    // for the handler, then quits normally.
    for (const int delayMs : {0, 10, 30, 60, 100, 200}) {
        TestSupport::TempDir sandbox("qv-quit-");
        sandbox.makeDirectory("run", 0700);
        TestSupport::ChildOptions options;
        options.argv = {program};
        options.environment = environmentFor(sandbox, {"QT_QPA_PLATFORM=offscreen"});
        options.workingDirectory = sandbox.path();
        options.stderrPath = sandbox.file("stderr");
        TestSupport::ChildProcess child(std::move(options));
        const auto begun = std::chrono::steady_clock::now();
        while (!blocksQuitSignals(child.pid()) && std::chrono::steady_clock::now() - begun < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(blocksQuitSignals(child.pid())) << "main() did not begin";
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_TRUE(child.signal(SIGTERM));
        const auto status = child.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << delayMs << " ms: did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << delayMs << " ms: wait status " << *status << (WIFSIGNALED(*status) ? " (signal)" : "");
        EXPECT_EQ(TestSupport::fileContents(sandbox.file("stderr")), "") << delayMs << " ms";
    }
}

// A suite folder the program may not use is refused in one line with status
// 2 before anything looks for a display: the same line and status with no
// display, with one that does not answer and with one that admits the
// program. (A refusal missed with the display there would start the program
// instead.)
TEST(BadArguments, StatusTwoAndTheSameLineWithAndWithoutADisplay) {
    if (!onPath("Xvfb") || !onPath("xauth")) QV_LIVE_UNAVAILABLE("Xvfb and xauth are needed for an X server of its own");
    TestSupport::TempDir sandbox("qv-badargs-");
    sandbox.makeDirectory("run", 0700);
    // A folder below the temporary folder that every user may write to.
    const std::string shared = sandbox.makeDirectory("shared", 0777);
    const CookieDisplay live(sandbox);
    if (live.display.empty()) QV_LIVE_UNAVAILABLE("Xvfb did not start");
    const std::vector<std::pair<std::string, std::vector<std::string>>> displays{
        {"no display", {}},
        {"a display that does not answer", {"DISPLAY=" + deadX11Display()}},
        {"a display that admits it", {"DISPLAY=" + live.display, "XAUTHORITY=" + live.cookies}},
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases{
        {{"--suite-folder"}, "--suite-folder needs a path"},
        {{"--suite-folder", "--open", "ports"}, "--suite-folder needs a path"},
        {{"--suite-folder", "relative/dir"}, "--suite-folder must be an absolute path: relative/dir"},
        {{"--suite-folder", sandbox.path()}, "--suite-folder must be inside the temporary folder: " + sandbox.path()},
        {{"--suite-folder", shared + "/suite"}, "folder above the suite folder is writable by other users: " + shared},
        // Every other option usable: the launch would run.
        {{"--open", "settings", "--quit-after", "0", "--suite-folder", "/"},
         "--suite-folder must be inside the temporary folder: /"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& word : c.arguments) label += " '" + word + "'";
        for (const auto& [name, display] : displays) {
            // A refusal is at once; a launch that runs instead ends the test.
            const ProgramRun result = run(sandbox, display, c.arguments, true, std::chrono::seconds(15));
            ASSERT_TRUE(result.status) << label << ", " << name << ": still running, not refused";
            EXPECT_TRUE(exitedWith(result, 2))
                << label << ", " << name << ": wait status " << result.status.value_or(-1);
            EXPECT_EQ(result.err, c.line + "\n") << label << ", " << name;
            EXPECT_EQ(result.out, "") << label << ", " << name;
        }
    }
    // Nothing was made for a refused suite folder.
    EXPECT_FALSE(std::filesystem::exists(shared + "/suite"));
    // A headless report runs before the suite folder is looked at.
    const ProgramRun report = run(sandbox, {}, {"--suite-folder", "relative/dir", "--ports-json"});
    EXPECT_TRUE(exitedWith(report, 0)) << "wait status " << report.status.value_or(-1);
    EXPECT_EQ(report.out.substr(0, 1), "[");
    EXPECT_EQ(report.err, "");
}
