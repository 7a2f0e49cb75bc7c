// The view tests run in one QApplication, off screen, with a private home,
// configuration, data, runtime and temporary folder.

#include <QApplication>

#include <gtest/gtest.h>

#include "QuorvelVardle/ReleasedModels.h"

#include <cstdlib>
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    AppTestSupport::letReleasedModelsFinish();
    return status;
}
