/*
 * Links a key grab to its action by number instead of by pointer. The constructor files the action
 * under the object's id, translates key code and modifiers to X11 terms and requests the grab; a
 * press carries just the id, which is looked up when the main event loop reaches the queued call.
 * The id counter, action table, last refusal and log record are shared by the process without a
 * lock, so objects are made and invalidated on the main thread.
 */
#include "QuorvelUI/GlobalHotKey.h"

#include "Platform/Logger.h"
#include "Platform/Qt/X11KeyGrab.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>

namespace QuorvelUI {

namespace {

// Ids are not handed back on invalidation, so a press still queued for an old object does not run
// the next object's action.
std::uint32_t nextID = 1;

std::map<std::uint32_t, GlobalHotKey::Action>& actions() {
    static std::map<std::uint32_t, GlobalHotKey::Action> table;
    return table;
}

using Refusal = Platform::X11KeyGrab::Refusal;

// The last refusal, until a registration succeeds.
std::optional<Refusal> lastRefusal;

struct RefusalLog {
    std::shared_ptr<Platform::Logger> logger;
    bool written = false;
};

RefusalLog& refusalLog() {
    static RefusalLog log{Platform::systemLogger("com.quorvel.suite", "hotkey"), false};
    return log;
}

QString reason(Refusal refusal) {
    switch (refusal) {
    case Refusal::noX11: return QStringLiteral("this desktop session does not let apps register global shortcuts");
    case Refusal::noKey: return QStringLiteral("the keyboard has no key for it");
    case Refusal::taken: return QStringLiteral("another program already uses ") + GlobalHotKey::displayName();
    }
    return {};
}

void refused(Refusal refusal) {
    lastRefusal = refusal;
    RefusalLog& log = refusalLog();
    // lastRefusal follows each refusal, but the log gets one line until setLogger() clears the
    // mark.
    if (log.written || log.logger == nullptr) return;
    log.written = true;
    const QString line = QStringLiteral("The floating bar's hot key %1 is unavailable: %2.")
                             .arg(GlobalHotKey::displayName(), reason(refusal));
    log.logger->error(line.toStdString());
}

} // namespace

GlobalHotKey::GlobalHotKey(std::uint32_t keyCode, std::uint32_t modifiers, Action action) : id_(nextID++) {
    // Filed before the grab is requested, so the first press already finds it. A refused
    // registration leaves the entry in place, and pressed() with this id still runs the action.
    actions()[id_] = std::move(action);
    const std::uint32_t symbol = keysym(keyCode);
    if (symbol == 0) {
        refused(Refusal::noKey);
        return;
    }
    const std::uint32_t id = id_;
    Refusal refusal = Refusal::noX11;
    // The callback captures the number and not the object, so a late press does not reach into a
    // destroyed one.
    grab_ = Platform::X11KeyGrab::grab(symbol, x11Modifiers(modifiers), [id] { pressed(id); }, &refusal);
    if (grab_ == nullptr) {
        refused(refusal);
    } else {
        lastRefusal.reset();
    }
}

std::optional<QString> GlobalHotKey::unavailableReason() {
    // Asked first, so a session without X11 outranks whatever refusal is remembered.
    if (!Platform::X11KeyGrab::available()) return reason(Refusal::noX11);
    if (lastRefusal) return reason(*lastRefusal);
    return std::nullopt;
}

void GlobalHotKey::setLogger(std::shared_ptr<Platform::Logger> logger) {
    refusalLog() = RefusalLog{std::move(logger), false};
}

GlobalHotKey::~GlobalHotKey() { invalidate(); }

void GlobalHotKey::invalidate() {
    // Both steps do nothing the second time, which lets the destructor follow an explicit call.
    grab_.reset();
    actions().erase(id_);
}

// Written as Linux desktops write shortcuts, in their menus and their
// screen readers alike.
QString GlobalHotKey::displayName() { return QStringLiteral("Ctrl+Alt+M"); }

void GlobalHotKey::pressed(std::uint32_t id) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    // With the application as context the call runs on its thread. The table is searched inside
    // the queued call, not here, so an invalidation between press and execution is noticed.
    QMetaObject::invokeMethod(
        app,
        [id] {
            const auto found = actions().find(id);
            if (found == actions().end() || !found->second) return;
            // A copy: the action may invalidate its own object.
            const Action action = found->second;
            action();
        },
        Qt::QueuedConnection);
}

std::uint32_t GlobalHotKey::keysym(std::uint32_t keyCode) {
    // The letter keys of the suite's key codes; X11 names letters by their
    // lower-case character.
    static const std::map<std::uint32_t, char> letters{
        {0x00, 'a'}, {0x0B, 'b'}, {0x08, 'c'}, {0x02, 'd'}, {0x0E, 'e'}, {0x03, 'f'}, {0x05, 'g'},
        {0x04, 'h'}, {0x22, 'i'}, {0x26, 'j'}, {0x28, 'k'}, {0x25, 'l'}, {0x2E, 'm'}, {0x2D, 'n'},
        {0x1F, 'o'}, {0x23, 'p'}, {0x0C, 'q'}, {0x0F, 'r'}, {0x01, 's'}, {0x11, 't'}, {0x20, 'u'},
        {0x09, 'v'}, {0x0D, 'w'}, {0x07, 'x'}, {0x10, 'y'}, {0x06, 'z'},
    };
    const auto found = letters.find(keyCode);
    // Code 46 (0x2E) gives 'm', which is 109. Code 0 is a valid key, the letter a, so only a
    // result of 0 means unknown.
    return found == letters.end() ? 0 : static_cast<std::uint32_t>(found->second);
}

std::uint16_t GlobalHotKey::x11Modifiers(std::uint32_t modifiers) {
    // Bits are translated one by one and unknown ones dropped: 0x1800 becomes control plus alt.
    std::uint16_t bits = 0;
    if ((modifiers & controlKey) != 0) bits |= Platform::X11KeyGrab::control;
    if ((modifiers & optionKey) != 0) bits |= Platform::X11KeyGrab::alt;
    if ((modifiers & shiftKey) != 0) bits |= Platform::X11KeyGrab::shift;
    if ((modifiers & cmdKey) != 0) bits |= Platform::X11KeyGrab::super;
    return bits;
}

} // namespace QuorvelUI
