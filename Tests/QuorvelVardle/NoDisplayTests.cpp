// The program started without any display a user could see: one line that
// says so and status 1, never an abort with a core, and nothing else on
// standard error (no library's own words: a display that refuses the
// connection, a platform forced without a display); the headless reports
// still work. Where it can run, its standard error stays empty: off screen,
// without a runtime folder, writing snapshots. A quit signal sent at once
// after start ends it with status 0.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"
#include "Support/LiveRequirement.h"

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
