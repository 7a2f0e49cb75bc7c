// The whole program on a native Wayland compositor (weston's headless
// backend, started for the run by scripts/wayland-session): it picks Wayland
// by itself when only a compositor answers, a later launch hands over and the
// running one maps the window asked for, SIGTERM ends it with status 0, and
// it writes nothing but the protocol trace to its standard error.
//
// The compositor has no input seat, so nothing here is clicked: the
// program's Wayland requests are read from its own protocol trace
// (WAYLAND_DEBUG=1 on the client).

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/LiveRequirement.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

using TestSupport::ChildProcess;

namespace {

const std::string program = std::string(QV_BINARY_DIR) + "/quorvel-vardle";

std::string firstLine(const std::string& path) {
    const std::string text = TestSupport::fileContents(path);
    return text.substr(0, text.find('\n'));
}

// The compositor of the run: its socket's absolute path and the session bus,
// or the reason there is none.
struct Compositor {
    std::string socket;
    std::string bus;
};

std::optional<Compositor> compositor(std::string& why) {
    const char* state = std::getenv("QV_WAYLAND_STATE");
    if (state == nullptr) {
        why = "QV_WAYLAND_STATE is not set (the Wayland fixture did not run)";
        return std::nullopt;
    }
    const std::string folder = state;
    if (std::filesystem::exists(folder + "/skip")) {
        why = "no Wayland compositor: " + firstLine(folder + "/skip");
        return std::nullopt;
    }
    const std::string runtime = firstLine(folder + "/runtime");
    const std::string name = firstLine(folder + "/wayland-display");
    const std::string bus = firstLine(folder + "/dbus.address");
    if (runtime.empty() || name.empty() || bus.empty()) {
        why = "the Wayland session left no state in " + folder;
        return std::nullopt;
    }
    return Compositor{runtime + "/" + name, bus};
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The lines of a trace file that are not protocol messages (those begin with
// a time stamp in brackets).
std::vector<std::string> otherLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(TestSupport::fileContents(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.front() != '[') lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The program in private folders, on the compositor only: no DISPLAY and no
// platform chosen, so it must find Wayland itself.
struct Folders {
    TestSupport::TempDir root{"qv-wayland-"};
    std::string run = root.makeDirectory("run", 0700);
    std::string suite = root.makeDirectory("tmp/suite");

    TestSupport::ChildOptions launch(const Compositor& display, std::vector<std::string> arguments,
                                     const std::string& trace) const {
        TestSupport::ChildOptions options;
        options.argv = {program};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = std::vector<std::string>{
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "LANG=C.UTF-8",
            "HOME=" + root.makeDirectory("home"),
            "XDG_CONFIG_HOME=" + root.makeDirectory("config"),
            "XDG_DATA_HOME=" + root.makeDirectory("data"),
            "XDG_CACHE_HOME=" + root.makeDirectory("cache"),
            "XDG_RUNTIME_DIR=" + run,
            "TMPDIR=" + root.file("tmp"),
            "WAYLAND_DISPLAY=" + display.socket,
            "DBUS_SESSION_BUS_ADDRESS=" + display.bus,
            "WAYLAND_DEBUG=1",
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) options.environment->push_back(std::string(name) + "=" + value);
        }
        options.workingDirectory = root.path();
        options.stderrPath = root.file(trace);
        return options;
    }
};

} // namespace

TEST(WaylandProgram, StartsNativelyHandsOverMapsTheWindowAndQuitsOnSigterm) {
    std::string why;
    const auto display = compositor(why);
    if (!display) QV_LIVE_UNAVAILABLE(why);
    Folders folders;
    const std::string trace = folders.root.file("first.trace");
    ChildProcess first(folders.launch(*display, {"--suite-folder", folders.suite}, "first.trace"));
    // The hand-over socket is there before the display connection is made:
    // the program is up once it also talks Wayland.
    ASSERT_TRUE(waitFor([&] {
        return std::filesystem::exists(folders.run + "/quorvel-vardle.handover") &&
               TestSupport::fileContents(trace).find("xdg_wm_base") != std::string::npos;
    })) << "the program did not come up talking Wayland:\n"
        << joined(otherLines(trace));
    EXPECT_EQ(TestSupport::fileContents(trace).find("set_title"), std::string::npos) << "no window before one is asked for";

    // A plain second launch hands over: the main window maps in the running one.
    {
        ChildProcess second(folders.launch(*display, {}, "second.trace"));
        const auto status = second.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the second launch did not end";
        EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    }
    EXPECT_TRUE(waitFor([&] {
        const std::string text = TestSupport::fileContents(trace);
        return text.find("get_toplevel") != std::string::npos &&
               text.find("set_title(\"Quorvel Vardle\")") != std::string::npos;
    })) << "the main window maps as a toplevel titled \"Quorvel Vardle\"";
    EXPECT_NE(TestSupport::fileContents(trace).find("set_app_id(\"com.quorvel.vardle\")"), std::string::npos)
        << "the app id is the desktop entry's name";

    // "--open settings" hands over too: the settings window maps.
    {
        ChildProcess third(folders.launch(*display, {"--open", "settings"}, "third.trace"));
        const auto status = third.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "the third launch did not end";
        EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    }
    EXPECT_TRUE(waitFor([&] { return TestSupport::fileContents(trace).find("set_title(\"Settings\")") != std::string::npos; }))
        << "the settings window maps";
    for (const char* other : {"second.trace", "third.trace"}) {
        EXPECT_EQ(TestSupport::fileContents(folders.root.file(other)).find("get_toplevel"), std::string::npos)
            << other << ": a launch that hands over makes no window of its own";
    }

    ASSERT_TRUE(first.signal(SIGTERM));
    const auto status = first.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    EXPECT_EQ(joined(otherLines(trace)), "") << "warnings on its standard error";
}
