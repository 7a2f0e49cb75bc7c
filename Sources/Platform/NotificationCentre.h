#pragma once
// The desktop's notifications: one shown at once, and whether the desktop can
// show them. Every answer comes through a callback on the main thread (at
// once when there is plainly no way to show one); the main thread never
// waits for the desktop.

#include <functional>
#include <memory>
#include <string>

namespace Platform {

class NotificationCentre {
public:
    // One notification. Title and body are plain text, never markup.
    struct Notification {
        std::string application;
        std::string identifier;
        std::string title;
        std::string body;
    };

    virtual ~NotificationCentre() = default;

    // The desktop services' notifications for this session.
    static std::shared_ptr<NotificationCentre> make();

    // Shows one notification; done runs with true when the desktop accepted
    // it. Never asks for permission.
    virtual void send(Notification notification, std::function<void(bool accepted)> done) = 0;
    // done runs with true when notifications can be shown.
    virtual void serverAnswers(std::function<void(bool answers)> done) = 0;
};

} // namespace Platform
