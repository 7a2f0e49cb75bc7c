#include "QuorvelVardle/Launch/LaunchHandover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/PeerCredentials.h"
#include "Platform/Thread.h"

namespace QuorvelVardle {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view reopenLine = "reopen";
constexpr std::string_view openPrefix = "open ";
constexpr std::string_view answerLine = "ok\n";
// How long the instance waits for a connected launch to send its line; the
// launch sends it right after connecting.
constexpr int requestWaitMilliseconds = 1000;

std::optional<sockaddr_un> addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

std::optional<LaunchHandover::Request> LaunchHandover::requestFor(const std::vector<std::string>& arguments) {
    const std::vector<std::string> options(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (options.empty()) return Request{};
    if (options.front() != "--open" || options.size() > 2) return std::nullopt;
    if (options.size() == 1) return Request{std::string()};
    const std::string& text = options.at(1);
    if (text.size() > maxOpenLength || text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return Request{text};
}

std::string LaunchHandover::encode(const Request& request) {
    if (!request.open) return std::string(reopenLine) + '\n';
    return std::string(openPrefix) + *request.open + '\n';
}

std::optional<LaunchHandover::Request> LaunchHandover::decode(std::string_view received) {
    if (received.size() > maxMessageLength || received.empty() || received.back() != '\n') return std::nullopt;
    const std::string_view line = received.substr(0, received.size() - 1);
    if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return std::nullopt;
    if (line == reopenLine) return Request{};
    if (!line.starts_with(openPrefix)) return std::nullopt;
    const std::string_view text = line.substr(openPrefix.size());
    if (text.size() > maxOpenLength) return std::nullopt;
    return Request{std::string(text)};
}

LaunchHandover::Outcome LaunchHandover::handOver(const Request& request, const std::string& path,
                                                 Clock::time_point deadline, const std::function<bool()>& stop) {
    Outcome outcome;
    const auto address = addressOf(path);
    if (!address) return outcome;
    const Platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return outcome;
    // A full backlog (EAGAIN) counts as not listening yet: the caller tries again.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return outcome;
    const auto peer = Platform::PeerCredentials::of(fd.get());
    if (peer) {
        outcome.peerPid = peer->pid;
        outcome.peerUid = peer->uid;
    }
    if (!peer || peer->uid != Platform::PeerCredentials::currentUser()) {
        outcome.kind = Outcome::Kind::foreignPeer;
        return outcome;
    }
    // A message this short always fits the socket's buffer.
    if (!sendAll(fd.get(), encode(request))) return outcome;
    std::string received;
    while (true) {
        if (stop && stop()) break;
        if (Clock::now() >= deadline) break;
        pollfd wait{fd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) return outcome;
        if (ready <= 0) continue;
        char buffer[64];
        const auto count = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return outcome; // closed unanswered
        received.append(buffer, static_cast<std::size_t>(count));
        if (received.find('\n') != std::string::npos || received.size() > answerLine.size()) {
            if (received == answerLine) outcome.kind = Outcome::Kind::answered;
            return outcome;
        }
    }
    outcome.kind = Outcome::Kind::noAnswer;
    return outcome;
}

std::unique_ptr<LaunchHandover> LaunchHandover::listen(const std::string& path) {
    const auto address = addressOf(path);
    if (!address) return nullptr;
    Platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return nullptr;
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return nullptr;
    ::chmod(path.c_str(), 0600);
    if (::listen(listener.get(), 16) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<LaunchHandover>(
        new LaunchHandover(path, std::move(listener), Platform::UniqueFd(wake[0]), Platform::UniqueFd(wake[1])));
}

LaunchHandover::LaunchHandover(std::string path, Platform::UniqueFd listener, Platform::UniqueFd wakeRead,
                               Platform::UniqueFd wakeWrite)
    : path_(std::move(path)), listener_(std::move(listener)), wakeRead_(std::move(wakeRead)),
      wakeWrite_(std::move(wakeWrite)) {
    thread_ = std::thread([this] { serve(); });
}

LaunchHandover::~LaunchHandover() {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wakeWrite_.get(), &byte, 1);
    if (thread_.joinable()) thread_.join();
    // Still this instance's socket: the instance lock is held until after this.
    ::unlink(path_.c_str());
}

void LaunchHandover::setReceiver(std::function<void(const Request&)> receiver) {
    std::vector<Request> waiting;
    {
        const std::lock_guard lock(mutex_);
        receiver_ = std::move(receiver);
        if (!receiver_) return;
        waiting.swap(waiting_);
        for (const Request& request : waiting) receiver_(request);
    }
}

void LaunchHandover::deliver(const Request& request) {
    const std::lock_guard lock(mutex_);
    if (receiver_) {
        receiver_(request);
    } else {
        waiting_.push_back(request);
    }
}

void LaunchHandover::serve() {
    Platform::setCurrentThreadName("qv-handover");
    while (true) {
        pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if ((waits[0].revents & POLLIN) == 0) {
            if (waits[0].revents != 0) return; // the listener failed
            continue;
        }
        while (true) {
            const Platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) break; // EAGAIN: all taken
            answer(connection.get());
        }
    }
}

void LaunchHandover::answer(int connection) {
    const auto peer = Platform::PeerCredentials::of(connection);
    if (!peer || peer->uid != Platform::PeerCredentials::currentUser()) return;
    std::string received;
    const auto deadline = Clock::now() + std::chrono::milliseconds(requestWaitMilliseconds);
    while (received.find('\n') == std::string::npos && received.size() <= maxMessageLength) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return;
        pollfd wait{connection, POLLIN, 0};
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[512];
        const auto count = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    const auto request = decode(received);
    if (!request) return;
    if (!sendAll(connection, answerLine)) return;
    deliver(*request);
}

} // namespace QuorvelVardle
