// The view tests run in one QApplication, off screen, with a private home,
// configuration, data, runtime and temporary folder, and two screens of
// known sizes beside the platform's own.

#include <QApplication>

#include <gtest/gtest.h>

#include "Platform/Qt/AccessibleEvents.h"
#include "Platform/Qt/KeyGate.h"
#include "QuorvelVardle/ReleasedModels.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Support/TempDir.h"

int main(int argc, char** argv) {
    static TestSupport::TempDir home("qv-views-home-");
    const std::string runtime = home.makeDirectory("runtime", 0700);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.makeDirectory("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.makeDirectory("data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", home.makeDirectory("tmp").c_str(), 1);
    // Off screen, the first screen is the platform's own (800 x 800 at the
    // origin); four more stand apart from it for the views that must fit a
    // screen: "tall" 1280 x 800, "short" 1024 x 600, "small" 800 x 600 and
    // "tiny" 800 x 480.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string(platform) == "offscreen") {
        const std::string screens = home.path() + "/offscreen-screens.json";
        std::ofstream(screens) << R"({"screens": [
            {"name": "", "x": 0, "y": 0, "width": 800, "height": 800},
            {"name": "tall", "x": 2000, "y": 0, "width": 1280, "height": 800},
            {"name": "short", "x": 4000, "y": 0, "width": 1024, "height": 600},
            {"name": "small", "x": 6000, "y": 0, "width": 800, "height": 600},
            {"name": "tiny", "x": 8000, "y": 0, "width": 800, "height": 480}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    }
    QApplication application(argc, argv);
    // As the program does at its start: what assistive technology is told
    // goes through one handler (tests hear what it passes on).
    Platform::AccessibleEvents::install();
    // And every key passes the key gate, as in the program.
    Platform::KeyGate::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    AppTestSupport::letReleasedModelsFinish();
    return status;
}
