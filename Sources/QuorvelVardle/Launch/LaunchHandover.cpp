#include "QuorvelVardle/Launch/LaunchHandover.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "Platform/LocalSocket.h"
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
constexpr auto requestWait = std::chrono::milliseconds(1000);
// The most connections the instance waits on at once; past it the one that
// has waited longest is dropped, so a newcomer is always read.
constexpr std::size_t maxWaitingConnections = 64;

// The options of a launch that runs on its own, beside a running instance:
// the snapshots and what they show, the diagnostics report, a scripted quit,
// another suite folder and the headless reports.
constexpr std::array<std::string_view, 12> ownRunOptions{
    "--snapshot",          "--snapshot-popover", "--snapshot-suite-popover", "--snapshot-delay",
    "--quit-after-snapshot", "--confirm-stop-port", "--appearance",           "--diagnostics",
    "--quit-after",        "--suite-folder",     "--ports-json",             "--containers-json",
};

int millisecondsUntil(Clock::time_point deadline, long long most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = Platform::LocalSocket::send(fd, bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

std::optional<LaunchHandover::Request> LaunchHandover::requestFor(const std::vector<std::string>& arguments) {
    const auto words = arguments.begin() + (arguments.empty() ? 0 : 1);
    for (auto word = words; word != arguments.end(); ++word) {
        if (std::ranges::find(ownRunOptions, std::string_view(*word)) != ownRunOptions.end()) return std::nullopt;
    }
    // A window launch; words it does not know are ignored. The first "--open"
    // counts, with the word after it whatever it holds.
    const auto open = std::find(words, arguments.end(), "--open");
    if (open == arguments.end()) return Request{};
    if (std::next(open) == arguments.end()) return Request{std::string()};
    const std::string& text = *std::next(open);
    // A text no message can carry names no window: asked for as "--open"
    // without a usable value.
    if (text.size() > maxOpenLength || text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Request{std::string()};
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
    if (!Platform::LocalSocket::fits(path)) return outcome;
    const Platform::UniqueFd fd = Platform::LocalSocket::make(true);
    if (!fd.valid()) return outcome;
    // A full backlog (EAGAIN) counts as not listening yet: the caller tries again.
    if (Platform::LocalSocket::connect(fd.get(), path) != 0) return outcome;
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
        const int ready = ::poll(&wait, 1, millisecondsUntil(deadline, 100));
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
    if (!Platform::LocalSocket::fits(path)) return nullptr;
    Platform::UniqueFd listener = Platform::LocalSocket::make(true);
    if (!listener.valid()) return nullptr;
    ::unlink(path.c_str());
    if (Platform::LocalSocket::bindAndListen(listener.get(), path, 16) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    // The folder is private already; the socket is the user's alone as well.
    ::chmod(path.c_str(), 0600);
    auto wake = Platform::WakePipe::make();
    if (!wake) {
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<LaunchHandover>(
        new LaunchHandover(path, std::move(listener), std::move(wake->readEnd), std::move(wake->writeEnd)));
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

// One loop waits on the listener and on every connection at once, each
// connection with a deadline of its own: a connection that sends nothing
// holds up no other, and is dropped when its time is up.
void LaunchHandover::serve() {
    Platform::setCurrentThreadName("qv-handover");
    struct Waiting {
        Platform::UniqueFd fd;
        Clock::time_point deadline;
        std::string received;
    };
    std::vector<Waiting> waiting;
    std::vector<pollfd> waits;
    while (true) {
        waits.assign({{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}});
        auto soonest = Clock::time_point::max();
        for (const Waiting& connection : waiting) {
            waits.push_back({connection.fd.get(), POLLIN, 0});
            soonest = std::min(soonest, connection.deadline);
        }
        const int timeout = waiting.empty() ? -1 : millisecondsUntil(soonest, requestWait.count());
        const int ready = ::poll(waits.data(), waits.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0) return;
        if (waits[0].revents != 0 && (waits[0].revents & POLLIN) == 0) return; // the listener failed

        // The waiting connections first (their slots follow the two above).
        const auto now = Clock::now();
        std::vector<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& connection = waiting[i];
            if (waits[i + 2].revents != 0) {
                const auto finished = readSome(connection.fd.get(), connection.received);
                if (finished) {
                    answer(connection.fd.get(), connection.received);
                    continue;
                }
            }
            if (now >= connection.deadline) continue;
            still.push_back(std::move(connection));
        }
        waiting = std::move(still);

        if ((waits[0].revents & POLLIN) == 0) continue;
        while (true) {
            Platform::UniqueFd connection = Platform::LocalSocket::accept(listener_.get());
            if (!connection.valid()) break; // EAGAIN: all taken
            const auto peer = Platform::PeerCredentials::of(connection.get());
            if (!peer || peer->uid != Platform::PeerCredentials::currentUser()) continue;
            if (waiting.size() >= maxWaitingConnections) waiting.erase(waiting.begin());
            waiting.push_back({std::move(connection), Clock::now() + requestWait, {}});
        }
    }
}

bool LaunchHandover::readSome(int connection, std::string& received) {
    while (received.find('\n') == std::string::npos && received.size() <= maxMessageLength) {
        char buffer[512];
        // Never blocks: every connection is accepted non-blocking.
        const auto count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return false; // more to come
        if (count <= 0) return true;                  // the launch has closed or failed
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

void LaunchHandover::answer(int connection, const std::string& received) {
    const auto request = decode(received);
    if (!request) return;
    if (!sendAll(connection, answerLine)) return;
    deliver(*request);
}

} // namespace QuorvelVardle
