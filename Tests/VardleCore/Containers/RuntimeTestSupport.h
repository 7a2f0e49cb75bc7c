/*
 * Gives tests a throwaway file tree and local socket peers in three states: refusing, silent and
 * answering. The socket helpers share one bind step and differ in what follows it: closing the
 * descriptor, listening without accepting, or listening with a thread that serves one connection
 * at a time. The answering peer passes the request target to a callback and sends the returned
 * string as raw bytes, so the callback builds the whole HTTP answer, headers included. Separately,
 * a lookup reads state files under QV_BINARY_DIR to find an engine socket or a reason to skip.
 */
#pragma once
// Small helpers for the runtime tests: temporary folders with short paths
// (socket paths must stay under 108 bytes), files, and Unix sockets that
// answer like an engine, refuse, or stay silent.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace RuntimeTests {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // folder's real name is known only after the call.
        std::string pattern = "/tmp/qvrt-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        // The error_code overload reports file system errors here instead of throwing; an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

inline void makeFolders(const std::string& path) { std::filesystem::create_directories(path); }

inline void writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the pointer and the remaining count move on
        // together.
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The target is stored as given and need not exist, so dangling links can be made too.
inline void symlinkTo(const std::string& target, const std::string& link) {
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(target, link);
}

// Returns a descriptor that is bound but not yet listening; the caller owns it. Closing it leaves
// the socket file on disk.
inline int boundSocket(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // With the 108-byte sun_path of Linux, the longest path accepted is 107 bytes, because the
    // copy below also takes the terminating zero.
    if (fd < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("bind failed: " + path);
    }
    return fd;
}

// A socket file whose listener is gone: connecting is refused at once.
inline void makeStaleSocket(const std::string& path) { ::close(boundSocket(path)); }

// A socket that accepts connections (in its backlog) but never answers.
class SilentSocket {
public:
    // No accept is called: the kernel completes the connection from the backlog, so a client
    // connects and then waits for bytes that do not come.
    explicit SilentSocket(const std::string& path) : fd_(boundSocket(path)) { ::listen(fd_, 16); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    ~SilentSocket() { ::close(fd_); }

private:
    int fd_;
};

// A socket that answers every request like an engine: it reads the request
// head, writes answer(path) and closes. Counts the requests it served.
class AnsweringSocket {
public:
    using Answer = std::function<std::string(const std::string& requestPath)>;

    // The length is counted from the body in bytes: http(200, "OK") gives "HTTP/1.1 200 X",
    // "Content-Length: 2", a blank line and "OK".
    static std::string http(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    explicit AnsweringSocket(const std::string& path, Answer answer = [](const std::string&) { return http(200, "OK"); })
        : fd_(boundSocket(path)), answer_(std::move(answer)) {
        ::listen(fd_, 16);
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Started last, because serve() uses the listening socket and the stop pipe at once. The
        // thread keeps this pointer, so the object must stay where it is.
        thread_ = std::thread([this] { serve(); });
    }
    AnsweringSocket(const AnsweringSocket&) = delete;
    AnsweringSocket& operator=(const AnsweringSocket&) = delete;
    // The byte in the pipe wakes poll(). The join must come before the closes, or the thread could
    // still use descriptors that are gone or reused. It also waits for a connection in progress to
    // finish.
    ~AnsweringSocket() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // The count rises before the answer is sent, so a client that has received its answer is
    // already included.
    int requests() const { return requests_.load(); }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before accepting, so a stop request wins over connections still waiting in
            // the backlog.
            if (fds[1].revents != 0) return;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the head. If the client closes earlier, the
            // loop stops and the request is still counted and answered.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ++requests_;
            std::string target;
            // For "GET /_ping HTTP/1.1" the search from 4 finds the space at 10, so six
            // characters, "/_ping", are taken. Another method leaves the target empty.
            if (request.starts_with("GET ")) {
                const auto end = request.find(' ', 4);
                target = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
            }
            const std::string reply = answer_(target);
            std::size_t sent = 0;
            while (sent < reply.size()) {
                // MSG_NOSIGNAL turns a client that has already hung up into a failed send;
                // otherwise SIGPIPE could end the whole test process.
                const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
    }

    int fd_;
    Answer answer_;
    int stop_[2] = {-1, -1};
    // Atomic because the serving thread increments it while the test thread reads it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The private engine the test run started (scripts/docker-engine, state in the
// build folder's test-engines/): its socket path, or why there is none.
struct TestEngine {
    std::string socket;     // empty when there is no engine
    std::string skipReason; // why, when there is none

    // The socket file takes precedence: the skip file is read only when no socket is found, so
    // skipReason stays empty whenever socket is set.
    static TestEngine docker() {
        const std::string state = std::string(QV_BINARY_DIR) + "/test-engines/";
        TestEngine engine;
        engine.socket = firstLine(state + "docker.socket");
        if (engine.socket.empty()) {
            engine.skipReason = firstLine(state + "docker.skip");
            if (engine.skipReason.empty()) {
                engine.skipReason = "no test engine: run through ctest, which starts scripts/docker-engine";
            }
        }
        return engine;
    }

private:
    // A file that cannot be opened and an empty first line both give an empty string, which
    // docker() treats alike.
    static std::string firstLine(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        const auto end = text.find('\n');
        return end == std::string::npos ? text : text.substr(0, end);
    }
};

} // namespace RuntimeTests
