#include "Platform/ChildRun.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/UniqueFd.h"

extern char** environ;

namespace Platform {
namespace {

using Clock = std::chrono::steady_clock;

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

std::chrono::nanoseconds durationOf(double seconds) {
    // Negative or NaN: no time at all; absurdly large: a year is plenty.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    const double capped = std::min(seconds, 365.0 * 24 * 3600);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(capped));
}

int pollTimeoutMs(Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Reaps the child when it ends, without the caller waiting for it.
void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until this process ends.
    }
}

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

} // namespace

ChildRunResult runChild(const ChildRunRequest& request) {
    ChildRunResult result;
    if (request.executable.empty()) {
        result.spawnError = ENOENT;
        return result;
    }

    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(request.executable.c_str())); // the exec interface is not const-correct
    for (const auto& word : request.arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (request.environment) {
        envp.reserve(request.environment->size() + 1);
        for (const auto& entry : *request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    UniqueFd outRead, outWrite, errRead, errWrite;
    if (!makePipe(outRead, outWrite) || (request.captureError && !makePipe(errRead, errWrite))) {
        result.spawnError = errno;
        return result;
    }

    SpawnSetup setup;
    if (!setup.ok()) {
        result.spawnError = ENOMEM;
        return result;
    }
    // dup2 clears close-on-exec on the child's copy only.
    int failed = ::posix_spawn_file_actions_adddup2(setup.actions(), outWrite.get(), STDOUT_FILENO);
    if (failed == 0) {
        failed = request.captureError
                     ? ::posix_spawn_file_actions_adddup2(setup.actions(), errWrite.get(), STDERR_FILENO)
                     : ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with every signal at its default action and none
    // blocked, so the terminate request reaches it whatever this process does.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (failed == 0) failed = ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
    if (failed == 0) failed = ::posix_spawnattr_setsigmask(setup.attributes(), &none);
    if (failed == 0) {
        failed = ::posix_spawnattr_setflags(setup.attributes(),
                                            static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
    pid_t pid = -1;
    // posix_spawn, never posix_spawnp: the path is used as given, never searched.
    if (failed == 0) {
        failed = ::posix_spawn(&pid, request.executable.c_str(), setup.actions(), setup.attributes(), argv.data(),
                               request.environment ? envp.data() : environ);
    }
    if (failed != 0) {
        result.spawnError = failed;
        return result;
    }

    // Only the child holds the write ends now.
    outWrite.reset();
    errWrite.reset();

    const auto checkEnded = [&] {
        if (result.exited) return true;
        for (;;) {
            const pid_t r = ::waitpid(pid, &result.rawStatus, WNOHANG);
            if (r == pid) {
                result.exited = true;
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else if (r < 0) { // reaped elsewhere: ended, status unknown
                result.exited = true;
                result.rawStatus = -1;
            }
            return result.exited;
        }
    };

    Clock::time_point phaseEnd = Clock::now() + durationOf(request.timeoutSeconds);
    bool inGrace = false;
    bool readFailed = false;
    auto idleTick = std::chrono::milliseconds(1);
    std::array<char, 65536> buffer{};

    for (;;) {
        const bool pipesOpen = outRead.valid() || errRead.valid();
        if (!pipesOpen && checkEnded()) break;

        if (Clock::now() >= phaseEnd) {
            if (!inGrace) {
                // The time-out: one terminate request, only to a child that has
                // not ended (and so cannot have been reaped yet).
                if (!checkEnded()) {
                    ::kill(pid, SIGTERM);
                    result.terminated = true;
                }
                inGrace = true;
                phaseEnd = Clock::now() + durationOf(request.graceSeconds);
                continue;
            }
            break;
        }

        if (!pipesOpen) {
            // Output closed, program still running: look again shortly.
            std::this_thread::sleep_for(std::min<Clock::duration>(idleTick, phaseEnd - Clock::now()));
            idleTick = std::min(idleTick * 2, std::chrono::milliseconds(50));
            continue;
        }

        // Drain both pipes together, so a program that fills one cannot stall.
        std::array<pollfd, 2> fds{pollfd{outRead.get(), POLLIN, 0}, pollfd{errRead.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(phaseEnd));
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the pipes: keep what was read and wait for the end.
            readFailed = true;
            outRead.reset();
            errRead.reset();
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            UniqueFd& pipe = i == 0 ? outRead : errRead;
            std::string& sink = i == 0 ? result.output : result.error;
            const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
            if (n > 0) {
                const std::size_t room = request.streamLimitBytes - std::min(sink.size(), request.streamLimitBytes);
                const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
                sink.append(buffer.data(), kept);
                if (kept < static_cast<std::size_t>(n)) result.outputCut = true;
            } else if (n == 0) {
                pipe.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                readFailed = true;
                pipe.reset();
            }
        }
    }

    result.outputClosed = !readFailed && !outRead.valid() && !errRead.valid();
    if (!checkEnded()) reapInBackground(pid);
    return result;
}

} // namespace Platform
