#include "VardleCore/Containers/ActionRunner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Common/CaseText.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

using Clock = std::chrono::steady_clock;

// One end of a pipe that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = Descriptor(fds[0]);
    writeEnd = Descriptor(fds[1]);
    return true;
}

std::chrono::nanoseconds secondsToDuration(double seconds) {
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

std::int32_t statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return WTERMSIG(raw);
    return raw;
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

} // namespace

std::string LaunchError::description() const {
    const char* text = ::strerrordesc_np(code);
    return Common::caseText("launchFailed", executable,
                            Common::CaseValue::verbatim(fmt::format("{}: {}", code, text != nullptr ? text : "unknown error")));
}

SystemActionRunner::SystemActionRunner(double timeoutSeconds, double graceSeconds)
    : timeoutSeconds_(timeoutSeconds), graceSeconds_(graceSeconds) {}

std::expected<ProcessResult, LaunchError> SystemActionRunner::run(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) const {
    // Argument words and the environment, exactly as given; no shell.
    std::vector<std::string> environmentEntries;
    environmentEntries.reserve(environment.size());
    for (const auto& [name, value] : environment) environmentEntries.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str())); // NOLINT: the exec interface is not const-correct
    for (const auto& word : arguments) argv.push_back(const_cast<char*>(word.c_str())); // NOLINT
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environmentEntries.size() + 1);
    for (auto& entry : environmentEntries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Descriptor outRead, outWrite, errRead, errWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
        return std::unexpected(LaunchError{executable, errno});
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    // The child starts with every signal at its default action and none
    // blocked, whatever this process does with them.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawnError = executable.empty()
                               ? ENOENT
                               : ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) return std::unexpected(LaunchError{executable, spawnError});

    // Only the child holds the write ends now.
    outWrite.reset();
    errWrite.reset();

    std::string output, error;
    bool ended = false;
    int rawStatus = 0;
    const auto checkEnded = [&] {
        if (ended) return true;
        for (;;) {
            const pid_t r = ::waitpid(pid, &rawStatus, WNOHANG);
            if (r == pid) {
                ended = true;
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) { // nobody to wait for (reaped elsewhere): treat as ended, status unknown
                ended = true;
                rawStatus = -1;
            }
            break;
        }
        return ended;
    };

    const auto start = Clock::now();
    Clock::time_point phaseEnd = start + secondsToDuration(timeoutSeconds_);
    bool inGrace = false;
    auto idleTick = std::chrono::milliseconds(1);
    std::array<char, 65536> buffer{};

    for (;;) {
        const bool pipesOpen = outRead.isOpen() || errRead.isOpen();
        if (!pipesOpen && checkEnded()) break;

        if (Clock::now() >= phaseEnd) {
            if (!inGrace) {
                // The deadline: one termination request, only to a child that
                // has not ended (and so cannot have been reaped yet).
                if (!checkEnded()) ::kill(pid, SIGTERM);
                inGrace = true;
                phaseEnd = Clock::now() + secondsToDuration(graceSeconds_);
                continue;
            }
            break;
        }

        if (!pipesOpen) {
            // Output closed, program still running: look again shortly.
            const auto wait = std::min<Clock::duration>(idleTick, phaseEnd - Clock::now());
            std::this_thread::sleep_for(wait);
            idleTick = std::min(idleTick * 2, std::chrono::milliseconds(50));
            continue;
        }

        // Drain both pipes together, so a program that fills one cannot stall.
        std::array<pollfd, 2> fds{pollfd{outRead.get(), POLLIN, 0}, pollfd{errRead.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(phaseEnd));
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the pipes: keep what was read and wait for the end.
            outRead.reset();
            errRead.reset();
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Descriptor& pipe = i == 0 ? outRead : errRead;
            std::string& sink = i == 0 ? output : error;
            const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
            if (n > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipe.reset();
            }
        }
    }

    outRead.reset();
    errRead.reset();
    std::int32_t status = 0;
    if (checkEnded()) {
        status = rawStatus == -1 ? -1 : statusOf(rawStatus);
    } else {
        // Still running after the grace: the time-out is reported as an end by
        // SIGTERM, and the child is reaped whenever it ends.
        status = SIGTERM;
        reapInBackground(pid);
    }
    return ProcessResult{status, Common::decodeUTF8(output), Common::decodeUTF8(error)};
}

} // namespace VardleCore
