#pragma once
// Whether something is at a path, asked so that a file system that does not
// answer (a network or user-space mount whose server went away) cannot hold
// the caller.
//
// A path on a local file system is tested directly, as cheaply as ever. A
// path on a mount that may not answer is asked in a process of its own (a
// thread waiting there could never be ended, and would keep this process
// from ending); the caller waits at most the bound for it. A mount whose
// question went unanswered is not asked again until that question has been
// answered: until then every path on it is "not answering" at once, and at
// most one question waits per mount. Answers from such mounts are kept for a
// while, and used while their mount has answered a question lately, so a
// pass over many folders on one mount asks it about once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

enum class PathPresence { present, absent, notAnswering };

class PathProbe {
public:
    using Time = std::chrono::steady_clock::time_point;

    // How long a caller waits for a mount that may not answer.
    static constexpr std::chrono::milliseconds answerWait{500};
    // How long an answer from such a mount is used...
    static constexpr std::chrono::seconds answerLifetime{30};
    // ...while a question to its mount was answered within this.
    static constexpr std::chrono::milliseconds mountFreshness{1500};

    // One question asked on its own, for example in a child process.
    class Question {
    public:
        virtual ~Question() = default;
        // The answer (something is there or not) once it came; nothing while
        // the question waits. A question that ended without an answer gives
        // false.
        virtual std::optional<bool> answer() = 0;
        // As answer(), waiting at most bound for it.
        virtual std::optional<bool> waitFor(std::chrono::milliseconds bound) = 0;
    };

    struct Parts {
        // The mount that holds a path when it may not answer (its key);
        // nothing for a path on a local file system.
        std::function<std::optional<std::string>(const std::string& path)> slowMountOf;
        // Asks about one path on such a mount; nothing when it cannot be asked.
        std::function<std::unique_ptr<Question>(const std::string& path)> ask;
        // The direct test for local paths.
        std::function<bool(const std::string& path)> localExists;
        std::function<Time()> now = [] { return std::chrono::steady_clock::now(); };
        std::chrono::milliseconds wait = answerWait;
    };

    explicit PathProbe(Parts parts);
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    // Callable from any thread. Waits at most the bound (a caller that finds
    // another waiting on the same mount waits with it, bounded the same).
    PathPresence presence(const std::string& path);

    // Whether a path lies on a mount that may not answer (nothing is asked).
    bool mayNotAnswer(const std::string& path) const { return parts_.slowMountOf(path).has_value(); }

    // The process's own probe over the live mount table, never destroyed (a
    // question may outlive every caller).
    static PathProbe& live();

private:
    struct Known {
        bool present = false;
        Time at{};
    };
    struct Mount {
        std::string pendingPath;
        std::shared_ptr<Question> pending; // the question that has not been answered
        bool waiting = false;              // a caller waits for it now
        std::optional<Time> lastAnswer;
    };

    void record(Mount& mount, const std::string& path, bool present, Time now);

    Parts parts_;
    std::mutex mutex_;
    std::condition_variable settled_;
    std::map<std::string, Mount> mounts_;
    std::map<std::string, Known> known_;
};

} // namespace Platform
