#pragma once
// The desktop's double-click interval, which the confirmation's guard reads
// at each press, set while the value lives (and the desktop's own again
// after): one longer than any test takes makes a press "too soon" however
// slow the machine is, so a test asserts it instead of skipping it.

#include <QGuiApplication>
#include <QStyleHints>

namespace TestSupport {

struct DesktopInterval {
    explicit DesktopInterval(int milliseconds) {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(milliseconds);
    }
    ~DesktopInterval() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1); }
    DesktopInterval(const DesktopInterval&) = delete;
    DesktopInterval& operator=(const DesktopInterval&) = delete;

    // Longer than a whole test.
    static constexpr int wholeTest = 10 * 60 * 1000;
};

} // namespace TestSupport
