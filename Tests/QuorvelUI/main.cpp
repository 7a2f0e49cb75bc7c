// The suite interface's tests run off screen (QT_QPA_PLATFORM=offscreen, set
// by CTest) in the Fusion style, with a private home so that nothing touches
// the user's files.

#include "Support/TempDir.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include "Platform/Qt/KeyGate.h"

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::TempDir home("qv-ui-home-");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        ::setenv(name, home.makeDirectory(name, 0700).c_str(), 1);
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Every key passes the key gate, as in the program.
    Platform::KeyGate::install();
    return RUN_ALL_TESTS();
}
