#include "VardleCore/Ports/CommandRunner.h"

#include "Platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/Text.h"

extern char** environ;

namespace VardleCore {
namespace {

using Clock = std::chrono::steady_clock;

class SpawnSetup {
public:
    SpawnSetup() {
        okActions_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        okAttributes_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (okActions_) ::posix_spawn_file_actions_destroy(&actions_);
        if (okAttributes_) ::posix_spawnattr_destroy(&attributes_);
    }
    bool ok() const { return okActions_ && okAttributes_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool okActions_ = false;
    bool okAttributes_ = false;
};

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

// Reaps a child that outlived the wait, on a thread of its own.
void reapLater(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread could be made: the child stays unreaped rather than
        // blocking the caller.
    }
}

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, value)));
}

} // namespace

SystemCommandRunner::SystemCommandRunner(double timeoutSeconds, double graceSeconds)
    : timeoutSeconds_(timeoutSeconds), graceSeconds_(graceSeconds) {}

std::optional<std::string> SystemCommandRunner::run(const std::string& executable,
                                                    const std::vector<std::string>& arguments) const {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Platform::UniqueFd readEnd(ends[0]);
    Platform::UniqueFd writeEnd(ends[1]);

    SpawnSetup setup;
    if (!setup.ok()) return std::nullopt;
    // The child's standard output is the pipe (dup2 clears close-on-exec on
    // the copy only); its standard error is the null device.
    if (::posix_spawn_file_actions_adddup2(setup.actions(), writeEnd.get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        return std::nullopt;
    }
    // The child starts with no blocked signals and default dispositions, so
    // the terminate request reaches it whatever this process does with signals.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawnattr_setsigmask(setup.attributes(), &none) != 0 ||
        ::posix_spawnattr_setsigdefault(setup.attributes(), &all) != 0 ||
        ::posix_spawnattr_setflags(setup.attributes(),
                                   static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
        return std::nullopt;
    }

    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments.size() + 1);
    argvStorage.push_back(executable);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStorage.size() + 1);
    for (auto& argument : argvStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = -1;
    // posix_spawn, never posix_spawnp: the path is used as given, never searched.
    if (::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argv.data(), environ) != 0) {
        return std::nullopt;
    }
    writeEnd.reset();

    const auto timeoutAt = start + seconds(timeoutSeconds_);
    const auto giveUpAt = timeoutAt + seconds(graceSeconds_);
    bool terminated = false;
    bool exited = false;
    int status = 0;

    // Looks at the child without waiting; sends the one terminate request
    // when the time-out has passed and the child still runs.
    auto checkChild = [&] {
        if (exited) return;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            exited = true;
        } else if (r < 0) {
            // Reaped elsewhere: the outcome is unknown.
            exited = true;
            status = -1;
        } else if (!terminated && Clock::now() >= timeoutAt) {
            terminated = true;
            ::kill(pid, SIGTERM);
        }
    };

    std::string output;
    bool endOfFile = false;
    char buffer[16384];
    while (!endOfFile) {
        const auto now = Clock::now();
        if (now >= giveUpAt) break;
        if (!terminated && now >= timeoutAt) checkChild();
        pollfd entry{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(now >= timeoutAt ? giveUpAt : timeoutAt));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            endOfFile = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    readEnd.reset();

    // Wait for the exit, with short sleeps, up to the same bound.
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        checkChild();
        if (exited || Clock::now() >= giveUpAt) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, giveUpAt - Clock::now()));
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
    if (!exited) {
        reapLater(pid);
        return std::nullopt;
    }
    if (!endOfFile || terminated || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return Common::decodeUTF8(output);
}

} // namespace VardleCore
