/*
 * Connects the application's launch, reopen and termination to the window opener and the
 * diagnostics recorder. Launch and termination pass Diagnostics::shared the same path, so the
 * recorder made at launch is the one written at the end.
 */
#include "QuorvelVardle/Desktop/AppDelegate.h"

#include "QuorvelVardle/App/Diagnostics.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"

namespace QuorvelVardle {

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    (void)Diagnostics::shared(LaunchOptions::current().diagnosticsPath);
    WindowSnapshot::applyAppearance(arguments);
    // An opener that is already set up keeps the ways it has.
    if (!WindowOpener::isReady()) {
        WindowOpener::capture(windows_.openWindow, windows_.openSettings, windows_.activate);
    }
}

bool AppDelegate::applicationShouldHandleReopen() {
    WindowOpener::openMain(Tab::ports);
    return false;
}

void AppDelegate::applicationShouldHandleOpen(const std::string& text) {
    if (text == "settings") {
        WindowOpener::openSettings();
    } else if (const auto tab = tabFromRawValue(text)) {
        WindowOpener::openMain(*tab);
    } else {
        applicationShouldHandleReopen();
    }
}

void AppDelegate::applicationWillTerminate() {
    // Without "--diagnostics" there is no recorder, and nothing is written.
    if (auto* diagnostics = Diagnostics::shared(LaunchOptions::current().diagnosticsPath)) diagnostics->write();
}

} // namespace QuorvelVardle
