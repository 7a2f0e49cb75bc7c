/*
 * Grabs key combinations on the X11 root windows and runs a handler when one is pressed. grab()
 * turns the key symbol into a keycode, asks the server for the combination under each state of the
 * lock keys, and on success registers a State with the process's one PressFilter. The filter
 * compares native key events with the registered states, and the destructor takes the state out
 * again and releases the keys. The filter keeps plain pointers to states that X11KeyGrab objects
 * own, so a state must leave the filter before it is freed. No lock guards the list: use it on the
 * thread that dispatches native events.
 */
#include "Platform/Qt/X11KeyGrab.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Platform/Qt/KeyGate.h"

namespace Platform {

namespace {

// Lock modifiers that must not change what a key combination means.
constexpr std::uint16_t capsLock = XCB_MOD_MASK_LOCK;
// Num Lock is taken to be on Mod2, its usual place in the X modifier map.
constexpr std::uint16_t numLock = XCB_MOD_MASK_2;
// A passive grab matches the modifier state exactly, so each set of lock bits needs a grab of its
// own. Control (4) is grabbed as 4, 6, 20 and 22.
constexpr std::uint16_t lockCombinations[] = {0, capsLock, numLock, capsLock | numLock};
// The bits compared on a press: 1 + 4 + 8 + 64 = 77. Lock bits and pointer button bits in an
// event's state fall away.
constexpr std::uint16_t meaningful = X11KeyGrab::shift | X11KeyGrab::control | X11KeyGrab::alt | X11KeyGrab::super;

// Null before the application exists and on platforms other than X11. Qt owns the connection, so
// it is not closed here.
xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    if (app == nullptr) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

} // namespace

struct X11KeyGrab::State {
    xcb_connection_t* connection = nullptr;
    std::vector<xcb_window_t> roots;
    // 0 means no key was found; X keycodes start at 8.
    xcb_keycode_t keycode = 0;
    // Holds bits of `meaningful` alone, so that the filter can compare with a plain equality.
    std::uint16_t modifiers = 0;
    std::function<void()> onPress;
    // One hold of the combination, one press: X's auto-repeat sends a
    // release and a press with the same time for each repeat.
    KeyGate::HoldPairing hold;
};

namespace {

// The one filter of the process; it passes each press to the grabs it matches.
class PressFilter final : public QAbstractNativeEventFilter {
public:
    // The first call needs a running application object to install into. The filter is not
    // deleted, so a grab destroyed late can still remove itself.
    static PressFilter& instance() {
        static auto* filter = [] {
            auto* made = new PressFilter;
            QCoreApplication::instance()->installNativeEventFilter(made);
            return made;
        }();
        return *filter;
    }

    void add(X11KeyGrab::State* grab) { grabs_.push_back(grab); }
    void remove(X11KeyGrab::State* grab) { std::erase(grabs_, grab); }
    bool holds(xcb_keycode_t keycode, std::uint16_t modifiers) const {
        return std::any_of(grabs_.begin(), grabs_.end(), [&](const X11KeyGrab::State* grab) {
            return grab->keycode == keycode && grab->modifiers == modifiers;
        });
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client and is no part of the type: 0x82
        // becomes 2, a key press.
        const int type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            // Whatever modifiers are still down, the key's release ends the hold.
            const auto* release = static_cast<const xcb_key_release_event_t*>(message);
            for (X11KeyGrab::State* grab : grabs_) {
                if (release->detail == grab->keycode) grab->hold.release(release->time);
            }
            return false;
        }
        if (type != XCB_KEY_PRESS) return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // Copy first: a press handler may add or remove grabs.
        const std::vector<X11KeyGrab::State*> current = grabs_;
        bool handled = false;
        for (X11KeyGrab::State* grab : current) {
            // A handler run earlier in this loop may have destroyed this grab. The copied pointer
            // is looked up in the live list before anything is read through it.
            if (std::find(grabs_.begin(), grabs_.end(), grab) == grabs_.end()) continue;
            // Control with Num Lock on arrives as 20 and is masked to 4, which equals the stored
            // modifiers.
            if (press->detail != grab->keycode || (press->state & meaningful) != grab->modifiers) continue;
            if (std::find(grab->roots.begin(), grab->roots.end(), press->root) == grab->roots.end()) continue;
            // Set before the hold is asked: repeats of a held key are kept from Qt too, though
            // they do not run the handler.
            handled = true;
            if (grab->hold.press(press->time) && grab->onPress) grab->onPress();
        }
        return handled;
    }

private:
    std::vector<X11KeyGrab::State*> grabs_;
};

// Covers the same roots and lock states as grab(). Releasing a combination this client does not
// hold has no effect, so a partly granted grab can be undone with it as well.
void ungrab(const X11KeyGrab::State& state) {
    for (xcb_window_t root : state.roots) {
        for (std::uint16_t locks : lockCombinations) {
            xcb_ungrab_key(state.connection, state.keycode, root, state.modifiers | locks);
        }
    }
    xcb_flush(state.connection);
}

} // namespace

bool X11KeyGrab::available() {
    xcb_connection_t* connection = x11Connection();
    return connection != nullptr && xcb_connection_has_error(connection) == 0;
}

// Registering with the filter is the last step, so a refused grab is not seen there, and its state
// is freed on return.
std::unique_ptr<X11KeyGrab> X11KeyGrab::grab(std::uint32_t keysym, std::uint16_t modifiers,
                                             std::function<void()> onPress, Refusal* why) {
    auto refuse = [why](Refusal refusal) {
        if (why != nullptr) *why = refusal;
        return nullptr;
    };
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) return refuse(Refusal::noX11);

    auto state = std::make_unique<State>();
    state->connection = connection;
    state->modifiers = modifiers & meaningful;
    state->onPress = std::move(onPress);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (symbols == nullptr) return refuse(Refusal::noX11);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    // A symbol may sit on several keys; the first one listed is grabbed. XCB_NO_SYMBOL ends the
    // list, so finding it first means there is no such key.
    if (codes != nullptr && codes[0] != XCB_NO_SYMBOL) state->keycode = codes[0];
    std::free(codes);
    xcb_key_symbols_free(symbols);
    if (state->keycode == 0) return refuse(Refusal::noKey);
    // The server would let this program grab its own combination twice; a
    // second grab is refused here as another program's would be.
    if (PressFilter::instance().holds(state->keycode, state->modifiers)) return refuse(Refusal::taken);

    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem > 0; xcb_screen_next(&roots)) {
        state->roots.push_back(roots.data->root);
    }

    // Checked requests: another client holding the combination answers
    // BadAccess, and then nothing of ours stays grabbed.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : state->roots) {
        for (std::uint16_t locks : lockCombinations) {
            // Asynchronous modes keep the keyboard and pointer from freezing while the key is
            // down. One screen makes four requests, two make eight.
            cookies.push_back(xcb_grab_key_checked(connection, 1, root, state->modifiers | locks, state->keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool refused = false;
    // The loop goes on after a refusal, because each check also collects the error that has to be
    // freed.
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    // All or nothing: if one lock state is refused the others are released, or the key would work
    // with Num Lock off and not with it on.
    if (refused || state->roots.empty()) {
        ungrab(*state);
        return refuse(refused ? Refusal::taken : Refusal::noX11);
    }
    // The pointer stays valid after the move below, which hands over ownership and leaves the
    // State where it is.
    PressFilter::instance().add(state.get());
    return std::unique_ptr<X11KeyGrab>(new X11KeyGrab(std::move(state)));
}

X11KeyGrab::X11KeyGrab(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrab::~X11KeyGrab() {
    PressFilter::instance().remove(state_.get());
    // On a broken connection nothing is sent: the server drops a client's grabs when the client
    // goes.
    if (xcb_connection_has_error(state_->connection) == 0) ungrab(*state_);
}

} // namespace Platform
