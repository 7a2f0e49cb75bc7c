/*
 * Finds the run's desktop through small state files and fits the process environment to it. read()
 * turns the files into a session or a reason for having none. enter() first sets up private
 * folders, then either applies the session or falls back to the offscreen platform. The outcome is
 * kept in one string shared through reason(), which skipReason() hands to the tests.
 */
#include "DesktopSession.h"

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace TestSupport {

namespace {

// Gives an empty string for a missing file as well as an empty one, so callers need no separate
// check.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string& reason() {
    static std::string text;
    return text;
}

} // namespace

std::optional<DesktopSession> DesktopSession::read(Screen screen, std::string& why) {
    const char* folder = std::getenv("QV_DESKTOP_STATE");
    if (folder == nullptr || folder[0] == '\0') {
        why = "no desktop for this run (QV_DESKTOP_STATE is not set; run through ctest)";
        return std::nullopt;
    }
    const std::string dir(folder);
    if (std::string skip = firstLine(dir + "/skip"); !skip.empty()) {
        why = "no desktop for this run: " + skip;
        return std::nullopt;
    }
    if (screen == Screen::statusNotifier) {
        if (std::string skip = firstLine(dir + "/sni-skip"); !skip.empty()) {
            why = "no StatusNotifierItem desktop for this run: " + skip;
            return std::nullopt;
        }
    }
    DesktopSession session;
    const bool sni = screen == Screen::statusNotifier;
    // The bare screen has its own display but shares the tray desktop's bus; the
    // StatusNotifierItem screen has both of its own.
    session.display = firstLine(dir + (screen == Screen::bare ? "/bare-display" : sni ? "/sni-display" : "/display"));
    session.busAddress = firstLine(dir + (sni ? "/sni-dbus.address" : "/dbus.address"));
    if (session.display.empty() || session.busAddress.empty()) {
        why = "no desktop for this run: the desktop session in " + dir + " is not running";
        return std::nullopt;
    }
    return session;
}

DesktopSession::Screen DesktopSession::screenFor(const std::string& gtestFilter) {
    // rfind from position 0 matches only at the start, so "*BareScreen" selects the tray screen.
    if (gtestFilter.rfind("BareScreen", 0) == 0) return Screen::bare;
    if (gtestFilter.rfind("SniScreen", 0) == 0) return Screen::statusNotifier;
    return Screen::withTray;
}

void DesktopSession::enter(Screen screen) {
    // The private folders live as long as the program.
    static std::unique_ptr<TempDir> home;
    home = std::make_unique<TempDir>("qv-desktop-home-");
    const auto set = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
    set("HOME", home->makeDirectory("home", 0700));
    set("XDG_CONFIG_HOME", home->makeDirectory("config", 0700));
    set("XDG_DATA_HOME", home->makeDirectory("data", 0700));
    set("XDG_CACHE_HOME", home->makeDirectory("cache", 0700));
    // Kept in a variable because the fallback bus address below points into this folder, keeping
    // programs off the user's real session bus.
    const std::string runtime = home->makeDirectory("runtime", 0700);
    ::chmod(runtime.c_str(), 0700);
    set("XDG_RUNTIME_DIR", runtime);
    set("TMPDIR", home->makeDirectory("tmp", 0700));

    std::string why;
    if (auto session = read(screen, why)) {
        set("DISPLAY", session->display);
        set("DBUS_SESSION_BUS_ADDRESS", session->busAddress);
        set("QT_QPA_PLATFORM", "xcb");
        // Clears the reason an earlier call may have left, since any text here makes
        // QV_REQUIRE_DESKTOP() give up on the test.
        reason().clear();
    } else {
        ::unsetenv("DISPLAY");
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/no-bus");
        set("QT_QPA_PLATFORM", "offscreen");
        reason() = why;
    }
}

const std::string& DesktopSession::skipReason() { return reason(); }

} // namespace TestSupport
