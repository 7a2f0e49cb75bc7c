#pragma once
// Assistive technology on, off screen. The toolkit passes its accessibility
// updates on (to a handler a test installs, say) only while its platform says
// a screen reader listens, which off screen it never does: QAccessible's own
// setActive only tells the toolkit's observers. The platform's switch is
// QPlatformAccessibility::setActive, of the toolkit's platform API, whose
// headers are not installed; the tests reach it through the exported
// symbols, declared here as far as they are used. (Off screen the platform
// keeps the toolkit's own accessibility object, which it hands out from
// QPlatformIntegration::accessibility.)

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};
QT_END_NAMESPACE

namespace ViewsTest {

inline void setAssistiveTechnologyActive(bool active) {
    if (QPlatformIntegration* platform = QGuiApplicationPrivate::platform_integration) {
        if (QPlatformAccessibility* accessibility = platform->accessibility()) accessibility->setActive(active);
    }
}

} // namespace ViewsTest
