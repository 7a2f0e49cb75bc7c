// The whole program, run as a user runs it: off screen for its snapshot
// options, and live on the test run's private desktop (Xvfb with a tray and
// a private session bus; suites named BareScreen* use the screen without a
// tray). The tray item's own tests run in this process on that desktop.

#include "Support/DesktopSession.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "QuorvelVardle/ReleasedModels.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    using TestSupport::DesktopSession;
    DesktopSession::enter(DesktopSession::screenFor(::testing::GTEST_FLAG(filter)));
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    AppTestSupport::letReleasedModelsFinish();
    return status;
}
