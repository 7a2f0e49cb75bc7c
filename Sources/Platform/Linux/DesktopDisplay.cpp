#include "Platform/DesktopDisplay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/LocalSocket.h"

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
    // libxcb writes a refusing server's reason ("Authorization required,
    // ...") straight to standard error: the probe's standard error is the
    // null device meanwhile, so the user reads only the program's own line.
    const int savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedError >= 0 && nullDevice >= 0) ::dup2(nullDevice, STDERR_FILENO);
    // A connection object comes back even on failure; it says so itself.
    void* connection = xcb->connect(display.c_str(), nullptr);
    const bool reachable = connection != nullptr && xcb->hasError(connection) == 0;
    if (connection != nullptr) xcb->disconnect(connection);
    if (savedError >= 0 && nullDevice >= 0) ::dup2(savedError, STDERR_FILENO);
    if (nullDevice >= 0) ::close(nullDevice);
    if (savedError >= 0) ::close(savedError);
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
    const UniqueFd fd = LocalSocket::make(false);
    return fd.valid() && LocalSocket::connect(fd.get(), path) == 0;
}

bool DesktopDisplay::platformUsable(const std::string& platforms) {
    // "name[:options]" entries, separated by ";", tried in order.
    std::size_t start = 0;
    while (start <= platforms.size()) {
        const std::size_t end = std::min(platforms.find(';', start), platforms.size());
        const std::string entry = platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (x11Reachable(environment("DISPLAY"))) return true;
        } else if (name.starts_with("wayland")) {
            if (waylandReachable(environment("WAYLAND_DISPLAY").empty() ? "wayland-0" : environment("WAYLAND_DISPLAY"),
                                 environment("XDG_RUNTIME_DIR"))) {
                return true;
            }
        } else if (!name.empty()) {
            return true; // off screen, or a device the toolkit itself opens
        }
        start = end + 1;
    }
    return false;
}

std::optional<DesktopDisplay::Kind> DesktopDisplay::reachable() {
    if (const std::string chosen = environment("QT_QPA_PLATFORM"); !chosen.empty()) {
        if (platformUsable(chosen)) return Kind::chosen;
        return std::nullopt;
    }
    if (x11Reachable(environment("DISPLAY"))) return Kind::x11;
    if (waylandReachable(environment("WAYLAND_DISPLAY"), environment("XDG_RUNTIME_DIR"))) return Kind::wayland;
    return std::nullopt;
}

} // namespace Platform
