#pragma once
// Test peers for the engine client: a scripted engine on a real Unix-domain
// socket in a private temporary folder, and an in-memory scripted transport.

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "VardleCore/Containers/EngineTransport.h"

namespace EngineTesting {

// A private folder under /tmp with a short path (socket paths must stay short),
// removed with everything in it at the end.
class ShortTempDir {
public:
    ShortTempDir() {
        char pattern[] = "/tmp/qvt-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made != nullptr) path_ = made;
    }
    ~ShortTempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ShortTempDir(const ShortTempDir&) = delete;
    ShortTempDir& operator=(const ShortTempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// One complete answer with a Content-Length (or chunked in pieces of chunkSize).
inline std::string httpAnswer(int status, std::string_view body, std::size_t chunkSize = 0) {
    if (chunkSize == 0) {
        return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", status,
                           body.size(), body);
    }
    std::string answer = fmt::format("HTTP/1.1 {} X\r\nTransfer-Encoding: chunked\r\n\r\n", status);
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string_view piece = body.substr(at, chunkSize);
        answer += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    }
    answer += "0\r\n\r\n";
    return answer;
}

// A scripted engine listening on <temp>/engine.sock. Each connection runs the
// handler on its own thread, after the request head has been read (when
// readRequest is true); the connection is closed when the handler returns.
class FakeEngineServer {
public:
    struct Connection {
        int fd;
        std::string request;
        const std::atomic<bool>* stopping;
        // Sleeps for the span unless the server is being stopped; false when stopping.
        bool pause(std::chrono::milliseconds span) const {
            const auto until = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < until) {
                if (stopping->load()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return !stopping->load();
        }
    };
    using Handler = std::function<void(const Connection&)>;

    explicit FakeEngineServer(Handler handler, bool readRequest = true)
        : handler_(std::move(handler)), readRequest_(readRequest) {
        socketPath_ = dir_.path() + "/engine.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~FakeEngineServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
        if (listener_ >= 0) ::close(listener_);
    }

    FakeEngineServer(const FakeEngineServer&) = delete;
    FakeEngineServer& operator=(const FakeEngineServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::string& socketPath() const { return socketPath_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string request;
        if (readRequest_) {
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, 20) <= 0) continue;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        handler_(Connection{fd, request, &stopping_});
        ::close(fd);
    }

    ShortTempDir dir_;
    std::string socketPath_;
    Handler handler_;
    bool readRequest_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<std::string> requests_;
};

// An in-memory engine: answers by request path, records every path asked for.
class ScriptedTransport final : public VardleCore::EngineTransport {
public:
    using Answer = std::expected<std::string, VardleCore::TransportError>;

    void answer(const std::string& path, Answer raw) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(raw);
    }

    // A "/version" answer with API version 1.43 and one JSON body for path.
    void engine(const std::string& apiVersion = "1.43") {
        answer("/version", httpAnswer(200, fmt::format(R"({{"Version":"24.0.7","ApiVersion":"{}"}})", apiVersion)));
    }

    std::expected<std::string, VardleCore::TransportError> get(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        const auto found = answers_.find(path);
        if (found == answers_.end()) return httpAnswer(404, R"({"message":"page not found"})");
        return found->second;
    }

    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    void clearPaths() {
        std::lock_guard lock(mutex_);
        paths_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    mutable std::vector<std::string> paths_;
};

} // namespace EngineTesting
