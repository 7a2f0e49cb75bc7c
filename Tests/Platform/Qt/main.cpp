// The desktop-service tests run inside a QApplication (off screen). Run under
// a private session bus, the same bus also stands in for the system bus, so
// the wake signal can be played by a test.

#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS"); session && *session)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
