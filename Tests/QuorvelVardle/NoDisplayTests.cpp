// The program started without any display a user could see: one line that
// says so and status 1, never an abort with a core; the headless reports
// still work.

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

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

// The program in private folders with only the given display variables.
ProgramRun run(const TestSupport::TempDir& sandbox, const std::vector<std::string>& display,
        std::vector<std::string> arguments = {}) {
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin",          "LANG=C.UTF-8",
        "HOME=" + sandbox.path(),      "XDG_CONFIG_HOME=" + sandbox.file("config"),
        "XDG_DATA_HOME=" + sandbox.file("data"), "XDG_RUNTIME_DIR=" + sandbox.file("run"),
        "TMPDIR=" + sandbox.path(),
    };
    environment.insert(environment.end(), display.begin(), display.end());
    TestSupport::ChildOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.workingDirectory = sandbox.path();
    options.stdoutPipe = true;
    options.stderrPath = sandbox.file("stderr");
    ChildProcess child(std::move(options));
    ProgramRun result;
    while (auto line = child.readLine(std::chrono::seconds(60))) result.out += *line + "\n";
    result.status = child.wait(std::chrono::seconds(60));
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
