#include "Platform/DesktopDisplay.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// libxcb is loaded only here, so that the headless modes, which never ask,
// do not pay for loading it; the toolkit's X11 platform needs it anyway.
struct Xcb {
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    Connect connect = nullptr;
    HasError hasError = nullptr;
    Disconnect disconnect = nullptr;

    static const Xcb* load() {
        static const Xcb loaded = [] {
            Xcb xcb;
            void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) return xcb;
            xcb.connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
            xcb.hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
            xcb.disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
            return xcb;
        }();
        return loaded.connect && loaded.hasError && loaded.disconnect ? &loaded : nullptr;
    }
};

} // namespace

bool DesktopDisplay::x11Reachable(const std::string& display) {
    if (display.empty()) return false;
    const Xcb* xcb = Xcb::load();
    if (xcb == nullptr) return false;
    // A connection object comes back even on failure; it says so itself.
    void* connection = xcb->connect(display.c_str(), nullptr);
    if (connection == nullptr) return false;
    const bool reachable = xcb->hasError(connection) == 0;
    xcb->disconnect(connection);
    return reachable;
}

bool DesktopDisplay::waylandReachable(const std::string& name, const std::string& runtimeFolder) {
    if (name.empty()) return false;
    std::string path;
    if (name.front() == '/') {
        path = name;
    } else {
        if (runtimeFolder.empty()) return false;
        path = runtimeFolder + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

std::optional<DesktopDisplay::Kind> DesktopDisplay::reachable() {
    if (!environment("QT_QPA_PLATFORM").empty()) return Kind::chosen;
    if (x11Reachable(environment("DISPLAY"))) return Kind::x11;
    if (waylandReachable(environment("WAYLAND_DISPLAY"), environment("XDG_RUNTIME_DIR"))) return Kind::wayland;
    return std::nullopt;
}

} // namespace Platform
