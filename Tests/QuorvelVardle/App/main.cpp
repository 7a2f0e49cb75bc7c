// The application tests run in a sandbox: home, configuration, data, runtime
// and temporary folders of their own, and no session bus unless a test starts
// a private one.

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "QuorvelVardle/ReleasedModels.h"

#include "Support/TempDir.h"

int main(int argc, char** argv) {
    char pattern[] = "/tmp/qv-app-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) return 2;
    const std::string sandbox = root;
    for (const char* folder : {"/home", "/config", "/data", "/runtime", "/tmp"}) {
        ::mkdir((sandbox + folder).c_str(), 0700);
    }
    ::setenv("HOME", (sandbox + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (sandbox + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (sandbox + "/runtime").c_str(), 1);
    ::setenv("TMPDIR", (sandbox + "/tmp").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DOCKER_HOST");
    ::unsetenv("DOCKER_CONTEXT");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    AppTestSupport::letReleasedModelsFinish();
    TestSupport::removeTree(sandbox);
    return status;
}
