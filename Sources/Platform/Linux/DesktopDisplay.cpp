#include "Platform/DesktopDisplay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>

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

// Whether `probe` says yes within `bound`, asked in a child process of its
// own: a display that takes the connection and never answers (a frozen
// server, a stale forwarded display) leaves the child waiting, never this
// program. The child is ended when the bound has passed, and by the system
// when this process ends first. Its standard error is the null device:
// libxcb writes a refusing server's reason ("Authorization required, ...")
// there, and the user reads only the program's own line.
bool answersWithin(std::chrono::milliseconds bound, const std::function<bool()>& probe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nullDevice >= 0) ::dup2(nullDevice, STDERR_FILENO);
        const char answer = probe() ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(writeEnd.get(), &answer, 1);
        ::_exit(0);
    }
    writeEnd.reset();

    char answer = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 1) {
            ssize_t count = 0;
            do count = ::read(readEnd.get(), &answer, 1);
            while (count < 0 && errno == EINTR);
        } else {
            ::kill(child, SIGKILL); // not reaped yet: still this process's own child
        }
        break;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return answer == 'y';
}

} // namespace

bool DesktopDisplay::x11Reachable(const std::string& display, std::chrono::milliseconds bound) {
    if (display.empty()) return false;
    const Xcb* xcb = Xcb::load();
    if (xcb == nullptr) return false;
    return answersWithin(bound, [&] {
        // A connection object comes back even on failure; it says so itself.
        void* connection = xcb->connect(display.c_str(), nullptr);
        return connection != nullptr && xcb->hasError(connection) == 0;
    });
}

bool DesktopDisplay::waylandReachable(const std::string& name, const std::string& runtimeFolder,
                                      std::chrono::milliseconds bound) {
    if (name.empty()) return false;
    std::string path;
    if (name.front() == '/') {
        path = name;
    } else {
        if (runtimeFolder.empty()) return false;
        path = runtimeFolder + "/" + name;
    }
    if (!LocalSocket::fits(path)) return false;
    return answersWithin(bound, [&] {
        const UniqueFd fd = LocalSocket::make(false);
        if (!fd.valid() || LocalSocket::connect(fd.get(), path) != 0) return false;
        // The display's sync request (object 1, opcode 0, 12 bytes, the new
        // callback's id 2): a compositor that runs answers with the
        // callback's event.
        const std::uint32_t sync[3] = {1, 12U << 16U, 2};
        if (LocalSocket::send(fd.get(), sync, sizeof sync) != static_cast<ssize_t>(sizeof sync)) return false;
        char byte = 0;
        return ::read(fd.get(), &byte, 1) == 1;
    });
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
