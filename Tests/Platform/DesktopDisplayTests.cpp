// Whether a display can be reached, asked before the toolkit is: real sockets
// in a private folder stand for a compositor; an X11 display number nobody
// serves stands for a dead X server.

#include "Platform/DesktopDisplay.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "Support/TempDir.h"
#include "Support/ScopedVariable.h"

using Platform::DesktopDisplay;

namespace {

// An AF_UNIX socket bound at path: only bound (as one whose server has gone
// leaves it), listening without ever answering (a compositor that hangs), or
// answering each connection's first request with a byte (one that runs).
class UnixSocket {
public:
    enum class Kind { bound, silent, answering };

    UnixSocket(const std::string& path, Kind kind) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              (kind == Kind::bound || ::listen(fd_, 4) == 0);
        if (ok_ && kind == Kind::answering) {
            answering_ = std::thread([fd = fd_] {
                while (true) {
                    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (connection < 0) return; // shut down
                    char request[64];
                    if (::recv(connection, request, sizeof request, 0) > 0) {
                        [[maybe_unused]] const auto written = ::send(connection, "!", 1, MSG_NOSIGNAL);
                    }
                    ::close(connection);
                }
            });
        }
    }
    ~UnixSocket() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (answering_.joinable()) answering_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread answering_;
};

using Variable = TestSupport::ScopedVariable;

// An X11 display number no server listens on.
std::string deadX11Display() {
    for (int number = 4093; number > 4000; --number) {
        struct stat info {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) != 0) return ":" + std::to_string(number);
    }
    return ":4093";
}

} // namespace

TEST(DesktopDisplay, AWaylandSocketCountsOnlyWhileItsCompositorListens) {
    TestSupport::TempDir runtime;
    UnixSocket live(runtime.file("wayland-live"), UnixSocket::Kind::answering);
    UnixSocket gone(runtime.file("wayland-gone"), UnixSocket::Kind::bound);
    UnixSocket silent(runtime.file("wayland-silent"), UnixSocket::Kind::silent);
    ASSERT_TRUE(live.ok());
    ASSERT_TRUE(gone.ok());
    ASSERT_TRUE(silent.ok());
    runtime.write("wayland-file", "not a socket");
    struct Case {
        std::string name;
        std::string runtimeFolder;
        bool reachable;
    };
    const std::vector<Case> cases{
        {"wayland-live", runtime.path(), true},
        {runtime.file("wayland-live"), "", true},  // absolute: the runtime folder does not matter
        {runtime.file("wayland-live"), "/nonexistent", true},
        {"wayland-live", "", false},               // relative without a runtime folder
        {"wayland-gone", runtime.path(), false},   // its server has gone
        {"wayland-silent", runtime.path(), false}, // takes the connection, never answers
        {"wayland-file", runtime.path(), false},
        {"wayland-missing", runtime.path(), false},
        {"", runtime.path(), false},
        {std::string(200, 'w'), runtime.path(), false}, // longer than a socket address holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopDisplay::waylandReachable(c.name, c.runtimeFolder, std::chrono::milliseconds(500)),
                  c.reachable)
            << "'" << c.name << "' in '" << c.runtimeFolder << "'";
    }
}

TEST(DesktopDisplay, AnX11DisplayCountsOnlyWhenItsServerAnswers) {
    EXPECT_FALSE(DesktopDisplay::x11Reachable(""));
    EXPECT_FALSE(DesktopDisplay::x11Reachable(deadX11Display()));
    EXPECT_FALSE(DesktopDisplay::x11Reachable("no display name"));
}

TEST(DesktopDisplay, AChosenPlatformWinsThenX11ThenWayland) {
    TestSupport::TempDir runtime;
    UnixSocket compositor(runtime.file("wayland-9"), UnixSocket::Kind::answering);
    ASSERT_TRUE(compositor.ok());
    using Kind = DesktopDisplay::Kind;
    struct Case {
        std::optional<std::string> platform, display, wayland;
        std::optional<Kind> expected;
    };
    const std::string dead = deadX11Display();
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", "", "", std::nullopt},
        {std::nullopt, dead, std::nullopt, std::nullopt},
        {std::nullopt, dead, "wayland-gone", std::nullopt},
        {std::nullopt, dead, "wayland-9", Kind::wayland},
        {std::nullopt, std::nullopt, runtime.file("wayland-9"), Kind::wayland},
        {"offscreen", std::nullopt, std::nullopt, Kind::chosen},
        // A forced platform counts only where it can start.
        {"xcb", dead, "wayland-9", std::nullopt},
        {"xcb", std::nullopt, std::nullopt, std::nullopt},
        {"wayland", dead, "wayland-9", Kind::chosen},
        {"wayland", dead, "wayland-gone", std::nullopt},
        {"wayland;xcb", dead, "wayland-gone", std::nullopt},
        {"xcb;wayland", dead, "wayland-9", Kind::chosen},
        {"no-such-platform:option=1", std::nullopt, std::nullopt, Kind::chosen},
    };
    Variable folder("XDG_RUNTIME_DIR", runtime.path());
    for (const Case& c : cases) {
        Variable platform("QT_QPA_PLATFORM", c.platform);
        Variable display("DISPLAY", c.display);
        Variable wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(DesktopDisplay::reachable(), c.expected)
            << c.platform.value_or("-") << " " << c.display.value_or("-") << " " << c.wayland.value_or("-");
    }
}
