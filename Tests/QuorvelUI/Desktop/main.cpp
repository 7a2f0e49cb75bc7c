// Desktop tests: each runs in its own process on the run's private X11 desktop
// (the screen with a tray, or the bare one for suites named BareScreen*).

#include "Support/DesktopSession.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include "Platform/Qt/KeyGate.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    using TestSupport::DesktopSession;
    DesktopSession::enter(DesktopSession::screenFor(::testing::GTEST_FLAG(filter)));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Every key passes the key gate, as in the program.
    Platform::KeyGate::install();
    return RUN_ALL_TESTS();
}
