/*
 * Works out whether the desktop is light or dark from a portal setting, with the toolkit's choice
 * as the fallback. The constructor subscribes to changes and sends one Read; the signal and the
 * reply both store their value through setPortalValue and then call settle, so handlers waiting
 * for settlement already see the new value. Observers hear only of changes in the resulting
 * scheme, while settlement handlers are taken out of their map when they run. The returned handles
 * refer weakly to the handler maps and may therefore outlive this object.
 */
#include "Platform/Qt/PortalAppearance.h"

#include <utility>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace Platform {

namespace {

// Takes one handler out of its map when cancelled or destroyed. Erasing an id that is no longer
// there does nothing, which is the normal case for a settlement handler that has already run.
class HandlerHandle final : public Cancellable {
public:
    HandlerHandle(std::weak_ptr<std::map<int, std::function<void(ColorScheme)>>> handlers, int id)
        : handlers_(std::move(handlers)), id_(id) {}
    ~HandlerHandle() override { cancel(); }
    void cancel() override {
        if (auto handlers = handlers_.lock()) handlers->erase(id_);
        handlers_.reset();
    }

private:
    std::weak_ptr<std::map<int, std::function<void(ColorScheme)>>> handlers_;
    int id_;
};

} // namespace

// The application object is the parent and deletes the receiver at the latest when it goes itself.
// This is why the owner holds it in a QPointer and checks that before use.
PortalSettingReceiver::PortalSettingReceiver(std::function<void(const QVariant&)> onValue)
    : QObject(QCoreApplication::instance()), onValue_(std::move(onValue)) {}

// Dropping the callback also drops the owner pointer it captured; a signal that arrives later
// stops at the check in settingChanged.
void PortalSettingReceiver::silence() { onValue_ = nullptr; }

void PortalSettingReceiver::settingChanged(const QDBusMessage& message) {
    // (group, key, value): taken as a whole message, so that nothing about the
    // value's type is decided before it is looked at.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || !onValue_) return;
    // The portal sends this signal for other settings too, so both group and key must match.
    if (arguments[0].toString() != QLatin1String(PortalAppearance::appearanceGroup) ||
        arguments[1].toString() != QLatin1String(PortalAppearance::colorSchemeKey)) {
        return;
    }
    onValue_(arguments[2]);
}

PortalAppearance::PortalAppearance(Options options)
    : options_(std::move(options)), handlers_(std::make_shared<std::map<int, std::function<void(ColorScheme)>>>()),
      settledHandlers_(std::make_shared<std::map<int, std::function<void(ColorScheme)>>>()) {
    std::optional<QDBusConnection> bus = options_.bus ? options_.bus() : std::nullopt;
    if (!bus) {
        // No bus: no answer will come.
        settled_ = true;
        return;
    }
    // The callback captures this, so the receiver must not call it once the owner is gone; the
    // destructor sees to that by silencing the receiver first.
    receiver_ = new PortalSettingReceiver([this](const QVariant& value) {
        setPortalValue(colorSchemeValue(value));
        settle();
    });
    // Listening before asking: a change made after the portal answered is
    // never missed.
    bus->connect(options_.service, options_.path, QLatin1String(settingsInterface),
                 QStringLiteral("SettingChanged"), receiver_.data(), SLOT(settingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(options_.service, options_.path,
                                                       QLatin1String(settingsInterface), QStringLiteral("Read"));
    call << QLatin1String(appearanceGroup) << QLatin1String(colorSchemeKey);
    // As a child of the receiver, the watcher is destroyed with it, so its callback cannot run on
    // a destroyed owner.
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, static_cast<int>(options_.timeout.count())),
                                                receiver_.data());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver_.data(), [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        // An error (no portal, no such setting) leaves the toolkit's choice.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // A reply whose value is not usable stores none, which brings back the toolkit's
            // choice.
            setPortalValue(colorSchemeValue(reply.arguments().constFirst()));
        }
        // Runs for errors as well, so those waiting for settlement are released at the latest when
        // the call times out.
        settle();
    });
}

PortalAppearance::~PortalAppearance() {
    // Gone with the application object (and the bus connection) already.
    if (!receiver_) return;
    receiver_->silence();
    if (std::optional<QDBusConnection> bus = options_.bus ? options_.bus() : std::nullopt) {
        bus->disconnect(options_.service, options_.path, QLatin1String(settingsInterface),
                         QStringLiteral("SettingChanged"), receiver_.data(),
                         SLOT(settingChanged(QDBusMessage)));
    }
    // Deleting it also drops an answer still on its way.
    delete receiver_.data();
}

// A stored 0 is an answer without a preference and falls through to the toolkit. With a dark
// toolkit, 0 gives dark and 2 gives light.
ColorScheme PortalAppearance::current() const {
    if (portal_) {
        if (const auto chosen = fromColorScheme(*portal_)) return *chosen;
    }
    return options_.toolkit;
}

// The handler is not called with the present scheme, only on later changes. The caller must keep
// the handle, since destroying it removes the handler.
CancelHandle PortalAppearance::observe(std::function<void(ColorScheme)> handler) {
    const int id = nextHandler_++;
    handlers_->emplace(id, std::move(handler));
    return std::make_unique<HandlerHandle>(handlers_, id);
}

// Once settled, the callback runs inside this call and the result is null, as there is nothing
// left to cancel. A null handle is therefore no sign of failure.
CancelHandle PortalAppearance::whenSettled(std::function<void()> settled) {
    if (settled_) {
        if (settled) settled();
        return nullptr;
    }
    const int id = nextHandler_++;
    settledHandlers_->emplace(id, [settled = std::move(settled)](ColorScheme) {
        if (settled) settled();
    });
    return std::make_unique<HandlerHandle>(settledHandlers_, id);
}

void PortalAppearance::settle() {
    if (settled_) return;
    // Set before the handlers run, so that a handler calling whenSettled is answered at once and a
    // nested settle returns immediately.
    settled_ = true;
    const auto handlers = std::exchange(*settledHandlers_, {});
    for (const auto& [id, handler] : handlers) {
        if (handler) handler(current());
    }
}

void PortalAppearance::setPortalValue(std::optional<std::uint32_t> value) {
    // The resulting schemes are compared, not the raw numbers. With a dark toolkit, going from
    // none to 1 stays dark and tells nobody; going on to 2 reports light.
    const ColorScheme before = current();
    portal_ = value;
    const ColorScheme now = current();
    if (now == before) return;
    // A handler may cancel itself or another: call a copy.
    const auto handlers = *handlers_;
    for (const auto& [id, handler] : handlers) {
        // The copy still holds handlers cancelled earlier in this round, so each id is looked up
        // in the live map again. Handlers added during the round are not in the copy and wait for
        // the next change.
        if (handlers_->contains(id) && handler) handler(now);
    }
}

std::optional<std::uint32_t> PortalAppearance::colorSchemeValue(const QVariant& value) {
    QVariant inner = value;
    // The portal's Read wraps the value in one variant more than its signal
    // does (and than ReadOne); accept any depth.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    // Different integer widths are accepted, but text, booleans and floating-point values are not.
    // A value still wrapped after four rounds also counts as none.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
        // The signed type lets the range check turn down negative numbers: -1 and 3 give none, 2
        // gives 2.
        const qlonglong number = inner.toLongLong();
        if (number >= 0 && number <= 2) return static_cast<std::uint32_t>(number);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<ColorScheme> PortalAppearance::fromColorScheme(std::uint32_t value) {
    if (value == 1) return ColorScheme::dark;
    if (value == 2) return ColorScheme::light;
    return std::nullopt;
}

// Lightness runs from 0 to 1, and exactly 0.5 counts as light. A window grey of 32 out of 255 is
// about 0.13 and so dark; 240 is about 0.94 and so light.
ColorScheme PortalAppearance::fromPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark : ColorScheme::light;
}

std::shared_ptr<DesktopAppearance> qtDesktopAppearance() {
    // The static is initialised once, so later palette changes do not alter the fallback. It lives
    // until the program exits, possibly longer than the application object, a case the destructor
    // allows for.
    static const std::shared_ptr<DesktopAppearance> appearance = [] {
        PortalAppearance::Options options;
        options.toolkit = PortalAppearance::fromPalette(QGuiApplication::palette());
        return std::make_shared<PortalAppearance>(std::move(options));
    }();
    return appearance;
}

} // namespace Platform
