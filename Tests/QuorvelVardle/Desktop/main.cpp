// The whole program, run as a user runs it: off screen for its snapshot
// options, and live on the test run's private desktop (Xvfb with a tray and
// a private session bus; suites named BareScreen* use the screen without a
// tray). The tray item's own tests run in this process on that desktop.

#include "DesktopWindows.h"
#include "Support/DesktopSession.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <iostream>

#include "QuorvelVardle/ReleasedModels.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    using TestSupport::DesktopSession;
    DesktopSession::enter(DesktopSession::screenFor(::testing::GTEST_FLAG(filter)));
    QApplication app(argc, argv);
    if (DesktopSession::skipReason().empty()) {
        // The desktop is this test's alone: a program window an earlier test
        // left (a program still on its way out) would be taken for this
        // test's own.
        using namespace DesktopProgram;
        if (!waitUntil([] { return programWindows().empty(); }, 30000)) {
            std::cerr << "the desktop still shows " << programWindows().size()
                      << " window(s) of an earlier program\n";
        }
    }
    const int status = RUN_ALL_TESTS();
    AppTestSupport::letReleasedModelsFinish();
    return status;
}
