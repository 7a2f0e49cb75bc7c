#pragma once
// The private X11 desktop that scripts/desktop-session starts for a test run
// (CTest fixture "Desktop"), as a test program sees it, and the hermetic
// environment every desktop test runs in.
//
// A desktop test program calls DesktopSession::enter() first thing in main(),
// before it creates its QApplication: it points DISPLAY and
// DBUS_SESSION_BUS_ADDRESS at the run's own desktop and sends HOME, the XDG
// folders and TMPDIR to a private temporary folder. Tests then call
// QV_REQUIRE_DESKTOP() and are skipped, with the reason, when the desktop
// could not be started.

#include <optional>
#include <string>

#include "LiveRequirement.h"

namespace TestSupport {

struct DesktopSession {
    // The XEmbed tray (trayer), no tray at all, or a StatusNotifierItem
    // watcher and host on a session bus of the screen's own.
    enum class Screen { withTray, bare, statusNotifier };

    std::string display;     // ":12"
    std::string busAddress;  // the private session bus

    // Reads the state folder of the fixture: the folder named by the
    // environment variable QV_DESKTOP_STATE. Gives the session, or nothing and
    // the reason in `why`.
    static std::optional<DesktopSession> read(Screen screen, std::string& why);

    // Test suites whose name begins with "BareScreen" run on the screen
    // without a tray, those beginning with "SniScreen" on the
    // StatusNotifierItem desktop; given the program's --gtest_filter, which screen a run
    // of one test wants (CTest runs each test on its own).
    static Screen screenFor(const std::string& gtestFilter);

    // Reads the session for the given screen, sets DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS and QT_QPA_PLATFORM=xcb, and makes HOME,
    // XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (0700) and
    // TMPDIR private temporary folders (removed at exit). When there is no
    // desktop, the platform is set to offscreen so that the program still
    // starts, and skipReason() says why.
    static void enter(Screen screen);

    // Empty while the desktop is there.
    static const std::string& skipReason();
};

} // namespace TestSupport

// Skips the current test when the run has no desktop (fails it where live
// parts are required).
#define QV_REQUIRE_DESKTOP()                                                          \
    do {                                                                              \
        if (!::TestSupport::DesktopSession::skipReason().empty())                     \
            QV_LIVE_UNAVAILABLE(::TestSupport::DesktopSession::skipReason());         \
    } while (false)
