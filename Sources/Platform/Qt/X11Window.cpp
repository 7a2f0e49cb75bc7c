/*
 * Reads and changes window properties, selections and event masks over Qt's own xcb connection,
 * and picks data out of native events. Functions that ask the server wait for its reply, while
 * plain changes are sent and flushed without waiting. Without an X11 connection the calls do
 * nothing or give an empty, zero or false result. To follow a change on the root window, a caller
 * first starts the watch, keeps the atoms it returns, and compares them with what its native event
 * filter receives; propertyChange() and the functions beside it decode those events and ask the
 * server nothing.
 */
#include "Platform/Qt/X11Window.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Platform::X11Window {

namespace {

// Costs a round trip at each call. The 0 tells the server to create a missing atom, so
// XCB_ATOM_NONE means that the request failed, not that the name is unknown. Replies from xcb are
// malloc memory and are released with free().
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t found = reply->atom;
    std::free(reply);
    return found;
}

} // namespace

// Sets the properties on the window itself. Under EWMH a window manager reads them as the window
// is mapped, and expects messages to the root for one already mapped, so call this before showing
// it. winId() creates the native window if there is none yet.
void showOnAllDesktops(QWindow& window) {
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    // The EWMH value for a window present on all desktops.
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    if (desktop != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    }
    if (state != XCB_ATOM_NONE && sticky != XCB_ATOM_NONE) {
        // Appended, not replaced, so that states already set on the window stay.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    }
    xcb_flush(connection);
}

} // namespace Platform::X11Window

namespace Platform::X11Window {

// Translates the window's own corner (0, 0) to root coordinates. The result is in X pixels,
// without Qt's scaling, and is the corner of the window's content, not of a frame around it.
std::optional<QPoint> positionOnRoot(QWindow& window) {
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto cookie = xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), root, 0, 0);
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(connection, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    const QPoint position(reply->dst_x, reply->dst_y);
    std::free(reply);
    return position;
}

// Finds the outermost window around this one, then measures it in X pixels. Nothing is given if a
// request fails, as when a window goes between two of them.
std::optional<QRect> topLevelFrameOnRoot(QWindow& window) {
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Up the tree to the child of the root window (a panel, or the frame a
    // window manager put around it); a few levels at most.
    xcb_window_t current = static_cast<xcb_window_t>(window.winId());
    // For a window inside a manager's frame, the first pass moves to the frame and the second sees
    // the root as parent and stops there. A window directly on the root stops at once and is
    // measured itself. The limit bounds the number of round trips.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
        if (tree == nullptr) return std::nullopt;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        // A window without a parent is a root itself, so there is nothing further up.
        if (parent == root || parent == XCB_WINDOW_NONE) break;
        current = parent;
    }
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, current), nullptr);
    if (geometry == nullptr) return std::nullopt;
    // X counts the border outside width and height: a width of 200 with a border of 2 takes up
    // 204.
    const QSize size(geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width);
    std::free(geometry);
    // The geometry's own x and y are relative to the parent, so the server is asked for root
    // coordinates.
    xcb_translate_coordinates_reply_t* moved =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, current, root, 0, 0), nullptr);
    if (moved == nullptr) return std::nullopt;
    const QRect frame(QPoint(moved->dst_x, moved->dst_y), size);
    std::free(moved);
    return frame;
}

} // namespace Platform::X11Window

namespace Platform::X11Window {

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 == nullptr ? nullptr : x11->connection();
}

// Each screen has a tray selection of its own, named with the screen's number. Without DISPLAY, or
// without a number in it, that is screen 0.
xcb_atom_t traySelection(xcb_connection_t* connection) {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        // The screen follows the last dot, unless a colon comes after it, for then the dot belongs
        // to the host name: ":0.1" gives screen 1, while ":0" and "my.host:0" give 0.
        if (const char* dot = std::strrchr(display, '.'); dot != nullptr && std::strchr(dot, ':') == nullptr) {
            screen = std::atoi(dot + 1);
        }
    }
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    return atom(connection, name.c_str());
}

} // namespace

// A tray makes itself known by owning the selection. 0 stands for no owner as well as for no
// connection or no reply.
std::uint32_t systemTrayOwner() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return 0;
    const xcb_atom_t selection = traySelection(connection);
    if (selection == XCB_ATOM_NONE) return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (reply == nullptr) return 0;
    const std::uint32_t owner = reply->owner;
    std::free(reply);
    return owner;
}

bool hasSystemTray() { return systemTrayOwner() != 0; }

// Selects structure events on the root, where a tray that starts announces itself with a MANAGER
// client message. The caller compares that message with the two atoms returned.
std::optional<SystemTrayAtoms> watchSystemTray() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return std::nullopt;
    SystemTrayAtoms atoms;
    atoms.selection = traySelection(connection);
    atoms.manager = atom(connection, "MANAGER");
    if (atoms.selection == XCB_ATOM_NONE || atoms.manager == XCB_ATOM_NONE) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_window_attributes_reply_t* current =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
    // Setting an event mask replaces this client's whole mask on the window, and the client here
    // is Qt too. What is already selected is read and kept, or Qt would stop receiving its root
    // events: 0x400000 selected before becomes 0x420000.
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (current != nullptr) {
        mask |= current->your_event_mask;
        std::free(current);
    }
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return atoms;
}

// Makes the server report the window's end with a DestroyNotify. Unlike on the root, the mask is
// not merged with the present one, so a window of Qt's own would lose its other events.
void watchDestruction(std::uint32_t window) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window == 0) return;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // A window already gone answers with an error that nobody waits for.
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

} // namespace Platform::X11Window

namespace Platform::X11Window {

namespace {

// The first 32-bit value of a property of `window`, or nothing.
std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type) {
    // Offset and length count 32-bit units, so at most four bytes come back.
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    // A window that is gone answers with an error, taken here (not left
    // for the toolkit to report).
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, &error);
    std::free(error);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> value;
    // A missing property is answered with format 0, and one of another type with its format but no
    // value, so both format and length are tested before reading.
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

} // namespace

// Takes up to three property reads, each a round trip. Nothing means that no running manager was
// found or the property could not be read; 0 means that the manager reports no active window.
std::optional<std::uint32_t> activeWindow() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return std::nullopt;
    // Looked up once, after the connection check, so that a call made without a connection does
    // not fix them at none. Atoms keep their number while the server runs.
    static const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (active == XCB_ATOM_NONE || check == XCB_ATOM_NONE) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Only a window manager that runs keeps the property true: one that
    // ended leaves it behind, naming its last window. A running one names
    // its check window on the root, and the check window names itself.
    const std::optional<std::uint32_t> manager = cardinal(connection, root, check, XCB_ATOM_WINDOW);
    // If the root names 0x400001, that window must name 0x400001 as well. After the manager ended
    // the window is gone, the second read gives nothing, and nothing is not equal to the id.
    if (!manager || *manager == 0 || cardinal(connection, *manager, check, XCB_ATOM_WINDOW) != manager) {
        return std::nullopt;
    }
    return cardinal(connection, root, active, XCB_ATOM_WINDOW);
}

// False also for a window that has gone, whose error is taken and freed here.
bool isDock(std::uint32_t window) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window == 0) return false;
    static const xcb_atom_t type = atom(connection, "_NET_WM_WINDOW_TYPE");
    static const xcb_atom_t dock = atom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    // The type is a list in order of preference. Up to 16 entries are read, and a dock type at any
    // place among them counts.
    const auto cookie = xcb_get_property(connection, 0, window, type, XCB_ATOM_ATOM, 0, 16);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, &error);
    std::free(error);
    if (reply == nullptr) return false;
    bool found = false;
    if (reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) found = atoms[i] == dock;
    }
    std::free(reply);
    return found;
}

// Returns the atom that tells a change of the active window from other property changes on the
// root. 0 tells the caller that there is nothing to watch.
std::uint32_t watchActiveWindow() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_window_attributes_reply_t* current =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
    // Merged with the present mask for the same reason as in watchSystemTray().
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (current != nullptr) {
        mask |= current->your_event_mask;
        std::free(current);
    }
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return atom(connection, "_NET_ACTIVE_WINDOW");
}

} // namespace Platform::X11Window

namespace Platform::X11Window {

namespace {

// WM_HINTS as ICCCM lays it out: nine 32-bit fields, the first the flags.
constexpr std::uint32_t wmHintsFields = 9;
// The UrgencyHint bit, 256. Flags of 3 become 259 when it is set and 3 again when it is cleared.
constexpr std::uint32_t urgencyFlag = 1U << 8;

// Empty if the request failed, all zero if the window has no WM_HINTS. Zero flags mean that no
// other field is in use, so such hints can be changed and written back.
std::optional<std::array<std::uint32_t, wmHintsFields>> readHints(xcb_connection_t* connection, xcb_window_t id) {
    const auto cookie = xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, wmHintsFields);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::array<std::uint32_t, wmHintsFields> hints{};
    if (reply->format == 32) {
        // A shorter property leaves the remaining fields zero: 32 bytes fill eight fields and the
        // ninth stays 0.
        const int length = std::min<int>(xcb_get_property_value_length(reply) / 4, static_cast<int>(wmHintsFields));
        std::memcpy(hints.data(), xcb_get_property_value(reply), static_cast<std::size_t>(length) * 4);
    }
    std::free(reply);
    return hints;
}

} // namespace

// Reads the hints, changes one bit and writes all fields back, so that the others set for the
// window survive. A window without a native handle is left alone, as winId() would create one.
void setUrgency(QWindow& window, bool urgent) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window.handle() == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    auto hints = readHints(connection, id);
    if (!hints) return;
    const std::uint32_t flags = urgent ? ((*hints)[0] | urgencyFlag) : ((*hints)[0] & ~urgencyFlag);
    // Without a change nothing is written, and the window manager is not told of a property
    // change.
    if (flags == (*hints)[0]) return;
    (*hints)[0] = flags;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, wmHintsFields,
                        hints->data());
    xcb_flush(connection);
}

// Nothing means that the hints could not be read; a window without hints gives false.
std::optional<bool> urgency(QWindow& window) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window.handle() == nullptr) return std::nullopt;
    const auto hints = readHints(connection, static_cast<xcb_window_t>(window.winId()));
    if (!hints) return std::nullopt;
    return ((*hints)[0] & urgencyFlag) != 0;
}

} // namespace Platform::X11Window

namespace Platform::X11Window {

// 0 without a connection, which stampTime() takes as nothing to do.
std::uint32_t timeStampAtom(const char* name) {
    xcb_connection_t* connection = x11Connection();
    return connection == nullptr ? 0 : atom(connection, name);
}

void stampTime(QWindow& window, std::uint32_t atom) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || atom == 0 || window.handle() == nullptr) return;
    // Appending no elements leaves the value as it is, yet the server reports a property change
    // carrying its current time. propertyChange() reads that time from the event, which arrives
    // where property changes are selected on the window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()), atom,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
}

// Copies the fields out, since the message is valid only during the filter call. Removal of a
// property is reported like a new value.
std::optional<PropertyChange> propertyChange(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return std::nullopt;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    return PropertyChange{change->window, change->atom, change->time};
}

// One uncovering may come as several Expose events, and each of them gives the window.
std::optional<std::uint32_t> exposure(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_EXPOSE) return std::nullopt;
    return static_cast<const xcb_expose_event_t*>(message)->window;
}

// Pointer motion is not counted, so moving the mouse over a window does not renew the time.
std::optional<std::uint32_t> userTime(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        // (The four share their layout.)
        return static_cast<const xcb_button_press_event_t*>(message)->time;
    default:
        return std::nullopt;
    }
}

// Gives the keycode, not a symbol, and the server's time. Auto-repeat presses are reported like
// first ones.
std::optional<KeyPress> keyPress(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return std::nullopt;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    return KeyPress{press->detail, press->time};
}

// Asks the window manager to activate the window, on behalf of the input that happened at `time`.
// True means that the request was sent, not that it was granted. Without a running manager that
// names an active window it gives false, and the caller can fall back on the toolkit.
bool requestActivation(QWindow& window, std::uint32_t time) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window.handle() == nullptr || !activeWindow()) return false;
    static const xcb_atom_t active = atom(connection, "_NET_ACTIVE_WINDOW");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Zeroed, so that the unused data words go out as 0. The structure has the 32 bytes that
    // xcb_send_event reads.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = active;
    event.data.data32[0] = 1; // an application's request
    // A window manager may compare this with the user's latest input and refuse a request that is
    // older.
    event.data.data32[1] = time;
    // Asked anew, so the manager may have ended since the check above; the field is then 0.
    event.data.data32[2] = activeWindow().value_or(0);
    // Sent to the root with the masks that window managers select there, so the message reaches
    // the manager and not the window it names.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    return true;
}

} // namespace Platform::X11Window
