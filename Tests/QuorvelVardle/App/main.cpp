// The application tests run in a sandbox: home, configuration, data, runtime
// and temporary folders of their own, and no session bus unless a test starts
// a private one.

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "QuorvelVardle/ReleasedModels.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelVardle/App/Diagnostics.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"

#include "Support/TempDir.h"

namespace AppTestSupport {

int writeDiagnosticsReportAndExit(const char* path) {
    int argc = 1;
    char name[] = "diagnostics-child";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QuorvelVardle::Diagnostics diagnostics(path);
    ::usleep(150 * 1000);
    diagnostics.write();
    std::_Exit(0);
}

// A child started with the real program's options: it writes the
// diagnostics report and the window snapshot where its own arguments say.
int writeWhatTheOptionsSayAndExit(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quorvel Vardle"));
    window.resize(120, 80);
    window.show();
    QApplication::processEvents();
    const auto& options = QuorvelVardle::LaunchOptions::current();
    if (options.snapshotPath && !QuorvelVardle::WindowSnapshot::write(*options.snapshotPath, false)) std::_Exit(3);
    if (auto* diagnostics = QuorvelVardle::Diagnostics::shared(options.diagnosticsPath)) diagnostics->write();
    std::_Exit(0);
}

} // namespace AppTestSupport

int main(int argc, char** argv) {
    // A child the diagnostics tests time from outside: it writes its report
    // after a short life and ends.
    if (argc == 3 && std::string(argv[1]) == "--write-diagnostics-report") {
        return AppTestSupport::writeDiagnosticsReportAndExit(argv[2]);
    }
    if (argc >= 2 && std::string(argv[1]) == "--write-what-the-options-say") {
        return AppTestSupport::writeWhatTheOptionsSayAndExit(argc, argv);
    }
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
