#include "QuorvelVardle/App/Notifier.h"

#include <charconv>
#include <chrono>
#include <utility>

namespace QuorvelVardle {

Notifier::Notifier() : Notifier(Options{}) {}

Notifier::Notifier(Options options) : options_(std::move(options)) {
    if (!options_.sender) options_.sender = std::make_shared<Platform::NotificationSender>();
}

Notifier::~Notifier() = default;

double Notifier::secondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

std::string Notifier::identifier(const std::string& kindCode, double seconds) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string number = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
    if (number.find_first_of(".ni") == std::string::npos) number += ".0";
    return kindCode + "-" + number;
}

QCoro::Task<bool> Notifier::post(std::string kindCode, std::string title, std::string body) {
    // The sender is held by the task: the notifier may be gone before the
    // server answers.
    const std::shared_ptr<Platform::NotificationSender> sender = options_.sender;
    Platform::NotificationSender::Notification notification;
    notification.application = applicationName;
    notification.identifier = identifier(kindCode, options_.clock ? options_.clock() : secondsSince1970());
    notification.title = std::move(title);
    notification.body = std::move(body);
    auto sending = sender->send(std::move(notification));
    co_return co_await sending;
}

QCoro::Task<bool> Notifier::requestPermission() {
    const std::shared_ptr<Platform::NotificationSender> sender = options_.sender;
    auto asking = sender->serverAnswers();
    co_return co_await asking;
}

} // namespace QuorvelVardle
