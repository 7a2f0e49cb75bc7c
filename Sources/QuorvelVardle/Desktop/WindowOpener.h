#pragma once
// Opens the application's windows from code outside the views: reopening the
// application, an open request from the suite, a later launch handed over,
// and the launch options that ask for a window. The desktop program hands over its ways to open the main
// window, the settings window and to bring the application to the front once
// launching has finished; requests made earlier wait until then, and the
// launch options are honoured once, right after.

#include <functional>
#include <string>
#include <vector>

#include <QPointer>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/LaunchOptions.h"

namespace QuorvelVardle {

struct WindowOpener {
    // Opens the window scene with this identifier ("main").
    using OpenWindow = std::function<void(const std::string& identifier)>;
    using Action = std::function<void()>;

    // The identifier of the main window.
    static constexpr const char* mainWindow = "main";

    // The application model, set by the program entry. Main thread only.
    static void setModel(AppModel* model);

    // Opens the main window on tab and brings the application to the front,
    // now or, before the capture, right after it.
    static void openMain(Tab tab);
    // Opens the settings window and brings the application to the front,
    // now or, before the capture, right after it.
    static void openSettings();

    // The desktop program's actions, once launching has finished: stores them
    // (replacing earlier ones), runs the queued requests in arrival order,
    // then honours the launch options once. activate brings the application
    // to the front.
    static void capture(OpenWindow openWindow, Action openSettings, Action activate);

    // Whether the actions have been captured.
    static bool isReady();
    // Forgets everything (for tests).
    static void reset();

    WindowOpener() = delete;

private:
    static void perform(Tab tab);
    static void handleLaunchOptions();
};

} // namespace QuorvelVardle
