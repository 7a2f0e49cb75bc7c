#pragma once
// What the application does around its windows: once launching has finished
// it makes the diagnostics recorder, applies the "--appearance" choice and
// hands the window opener its ways to open the windows; a reopen (a second
// plain launch) opens the main window on Ports, a second launch with "--open"
// the window or tab it names; closing the last window
// keeps the application running; at termination the diagnostics report is
// written.

#include <QStringList>

#include <functional>
#include <string>

#include "QuorvelVardle/Desktop/WindowOpener.h"

namespace QuorvelVardle {

class AppDelegate {
public:
    struct Windows {
        WindowOpener::OpenWindow openWindow; // by identifier ("main")
        WindowOpener::Action openSettings;
        WindowOpener::Action activate;
    };

    explicit AppDelegate(Windows windows) : windows_(std::move(windows)) {}

    void applicationDidFinishLaunching(const QStringList& arguments);
    // Always opens the main window on Ports; false: nothing more to do.
    bool applicationShouldHandleReopen();
    // A later launch's "--open" text: "settings" opens the settings window, a
    // tab's text the main window on that tab, any other text is a reopen.
    void applicationShouldHandleOpen(const std::string& text);
    // False: the application stays in the tray.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    void applicationWillTerminate();

private:
    Windows windows_;
};

} // namespace QuorvelVardle
