#pragma once
// Hands a later launch that only asks for a window over to the running
// instance. The instance listens on a local socket in the user's private
// runtime folder and answers on a thread of its own: it takes the request,
// acknowledges it at once and queues it for the application, so an instance
// whose main thread is busy still answers at once. That thread waits on every
// connection at once, so one that sends nothing delays no other. Either side
// talks only to a peer of the same user, as the kernel tells it.
//
// One request per connection: one line, "reopen" for a plain launch or
// "open TEXT" for "--open TEXT"; the answer is "ok". Anything else ends the
// connection unanswered.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/UniqueFd.h"

namespace QuorvelVardle {

class LaunchHandover {
public:
    // What a later launch asks the running instance for: its main window
    // (a plain launch), or what "--open" named (a tab, "settings", or any
    // other text, empty included, which the running instance reads as it
    // sees fit).
    struct Request {
        std::optional<std::string> open;
        bool operator==(const Request&) const = default;
    };

    // The longest "--open" text a launch hands over.
    static constexpr std::size_t maxOpenLength = 256;
    // The longest message the instance reads, line break included.
    static constexpr std::size_t maxMessageLength = 1024;
    // The socket's name in the runtime folder.
    static constexpr const char* socketName = "quorvel-vardle.handover";

    // The request of a window launch (the arguments, the program's own path
    // first, hold no snapshot, diagnostics, suite-folder, quit or headless
    // option): the main window, or what the first "--open" names; words the
    // program does not know are ignored, and an "--open" text that is too
    // long or holds a line break or a NUL asks for "--open" without a value.
    // Nothing when the launch runs on its own.
    static std::optional<Request> requestFor(const std::vector<std::string>& arguments);

    // The message that carries a request, line break included.
    static std::string encode(const Request& request);
    // The request of everything a launch sent: exactly one line that is a
    // request, ended by its line break, with nothing after it. Nothing for
    // anything else (another text, a second line, a line break missing, a
    // carriage return or NUL, an "--open" text longer than maxOpenLength).
    static std::optional<Request> decode(std::string_view received);

    // What became of a hand-over.
    struct Outcome {
        enum class Kind {
            answered,     // the instance acknowledged the request
            notListening, // nothing listens (yet, or any more), or the
                          // instance closed the connection unanswered
            noAnswer,     // connected, but no answer before the deadline
            foreignPeer,  // the socket belongs to another user: nothing sent
        };
        Kind kind = Kind::notListening;
        std::optional<std::int32_t> peerPid; // as the kernel tells it, once connected
        std::optional<std::uint32_t> peerUid;
    };

    // Sends the request to the instance listening at path and waits for its
    // answer until the deadline (steady clock). `stop`, asked every 100 ms
    // while waiting, ends the wait early (reported as noAnswer).
    static Outcome handOver(const Request& request, const std::string& path,
                            std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& stop = nullptr);

    // Listens at path (replacing any socket file there: the caller holds the
    // instance lock, so no live instance can own it) and answers on a thread
    // of its own. Nothing when the socket cannot be made.
    static std::unique_ptr<LaunchHandover> listen(const std::string& path);

    // Stops answering and removes the socket file.
    ~LaunchHandover();
    LaunchHandover(const LaunchHandover&) = delete;
    LaunchHandover& operator=(const LaunchHandover&) = delete;

    // Where the requests go, called on the answering thread, in order. Those
    // that came before a receiver was set are handed to it at once, here.
    void setReceiver(std::function<void(const Request&)> receiver);

    const std::string& path() const { return path_; }

private:
    LaunchHandover(std::string path, Platform::UniqueFd listener, Platform::UniqueFd wakeRead,
                   Platform::UniqueFd wakeWrite);
    void serve();
    // Reads what the connection has sent so far into received: true once it
    // is complete (a line break, too long, closed or failed), false while
    // more may come.
    static bool readSome(int connection, std::string& received);
    // Answers and delivers a complete message that is a request.
    void answer(int connection, const std::string& received);
    void deliver(const Request& request);

    std::string path_;
    Platform::UniqueFd listener_;
    Platform::UniqueFd wakeRead_;
    Platform::UniqueFd wakeWrite_;
    std::mutex mutex_;
    std::function<void(const Request&)> receiver_;
    std::vector<Request> waiting_;
    std::thread thread_;
};

} // namespace QuorvelVardle
