#pragma once
// Turns a due alert into a desktop notification, shown at once, through the
// platform's notification centre. Notifications count as permitted while the
// desktop's notification server answers; without one every post answers false.

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "Platform/NotificationCentre.h"
#include "VardleCore/Reports/AlertKind.h"

namespace QuorvelVardle {

class Notifier {
public:
    struct Options {
        // The desktop's notifications unless replaced.
        std::shared_ptr<Platform::NotificationCentre> sender;
        // Seconds since 1970, for the notification identifier.
        std::function<double()> clock = secondsSince1970;
    };

    static constexpr const char* applicationName = "Quorvel Vardle";

    Notifier();
    explicit Notifier(Options options);
    virtual ~Notifier();

    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Posts one notification with the alert kind's code, title and body; true
    // when the server accepted it. Never asks for permission.
    virtual QCoro::Task<bool> post(std::string kindCode, std::string title, std::string body);
    // The alert's kind code, title and body (its key is not used).
    QCoro::Task<bool> post(const VardleCore::Alert& alert) {
        return post(std::string(VardleCore::rawValue(alert.kind)), alert.title, alert.body);
    }
    // True when notifications may be shown: a server answers.
    virtual QCoro::Task<bool> requestPermission();

    // The kind code, "-", then the seconds in their shortest decimal text,
    // always with a fraction part.
    static std::string identifier(const std::string& kindCode, double secondsSince1970);

    static double secondsSince1970();

private:
    Options options_;
};

} // namespace QuorvelVardle
