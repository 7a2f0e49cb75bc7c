/*
 * Sends desktop notifications and lets callers await the outcome, although the notification centre
 * reports through callbacks. answerOf bridges the two: it passes the centre a callback that fills
 * a promise, then awaits that promise's future. post and requestPermission differ just in the call
 * they make inside it.
 */
#include "QuorvelVardle/App/Notifier.h"

#include <charconv>
#include <chrono>
#include <utility>

#include <QPromise>

#include "QuorvelVardle/App/AppEnvironment.h"

namespace QuorvelVardle {
namespace {

// The answer the centre gives through its callback; false when it drops the
// callback without answering.
QCoro::Task<bool> answerOf(std::function<void(std::function<void(bool)>)> ask) {
    // Shared because std::function needs a copyable callable, while QPromise can only be moved.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    const QFuture<bool> answered = answer->future();
    ask([answer](bool value) {
        answer->addResult(value);
        answer->finish();
    });
    auto waiting = awaitFuture(answered);
    const auto value = co_await waiting;
    co_return value.value_or(false);
}

} // namespace

Notifier::Notifier() : Notifier(Options{}) {}

Notifier::Notifier(Options options) : options_(std::move(options)) {
    if (!options_.sender) options_.sender = Platform::NotificationCentre::make();
}

Notifier::~Notifier() = default;

double Notifier::secondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

std::string Notifier::identifier(const std::string& kindCode, double seconds) {
    // Large enough for fixed notation, where the largest double takes 309 digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string number = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
    // Whole numbers come out without a point, so 1700000000 becomes "1700000000.0". The letters n
    // and i catch "nan" and "inf", which stay as they are.
    if (number.find_first_of(".ni") == std::string::npos) number += ".0";
    return kindCode + "-" + number;
}

QCoro::Task<bool> Notifier::post(std::string kindCode, std::string title, std::string body) {
    // The sender is held by the task: the notifier may be gone before the
    // server answers.
    const std::shared_ptr<Platform::NotificationCentre> sender = options_.sender;
    Platform::NotificationCentre::Notification notification;
    notification.application = applicationName;
    notification.identifier = identifier(kindCode, options_.clock ? options_.clock() : secondsSince1970());
    notification.title = std::move(title);
    notification.body = std::move(body);
    // The captured references stay valid because this coroutine's frame lives until the answer is
    // awaited below. The notification is moved out, so the callable may run only once, as answerOf
    // does.
    auto sending = answerOf([&sender, &notification](std::function<void(bool)> done) {
        sender->send(std::move(notification), std::move(done));
    });
    co_return co_await sending;
}

QCoro::Task<bool> Notifier::requestPermission() {
    const std::shared_ptr<Platform::NotificationCentre> sender = options_.sender;
    auto asking = answerOf([&sender](std::function<void(bool)> done) { sender->serverAnswers(std::move(done)); });
    co_return co_await asking;
}

} // namespace QuorvelVardle
