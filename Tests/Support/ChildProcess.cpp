/*
 * Starts a test's child with fork and exec, talks to it over pipes and collects its wait status.
 * The constructor returns only after the exec has succeeded; a failure in the child travels back
 * over a close-on-exec pipe and is thrown. From then on pid_ and reaped_ decide what may be done:
 * wait() does the reaping, and signal(), terminate() and the destructor leave a reaped child's pid
 * alone. The static functions build ChildOptions for python3 and the helper program, and
 * listening() turns such options into a child whose port is known.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GuardSignalSender.h"

#ifndef QV_TEST_CHILD
#define QV_TEST_CHILD ""
#endif

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

// Setting -1 makes a second call harmless; otherwise it could close an unrelated file that had
// since been given the same number.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Nothing is quoted, so with throughShell the shell splits and interprets the text again: {"echo",
// "a b"} reaches it as echo with two arguments.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// Binding port 0 lets the kernel choose a free one. The port is printed only after listen(), so
// whoever reads it can connect at once, and flushed because output to a pipe is otherwise held
// back. The final read blocks until standard input ends, which ends the listener.
const char* pythonListenerScript = R"PY(
import socket, sys
host = sys.argv[1]
family = socket.AF_INET6 if ':' in host else socket.AF_INET
listener = socket.socket(family, socket.SOCK_STREAM)
listener.bind((host, 0))
listener.listen(16)
print("port", listener.getsockname()[1], flush=True)
sys.stdin.read()
)PY";

} // namespace

ChildProcess::ChildProcess(ChildOptions options) {
    if (options.argv.empty()) throw std::runtime_error("ChildProcess: empty argv");

    // Everything that allocates memory is prepared before the fork, because the child may not
    // allocate between fork and exec.
    std::vector<std::string> args;
    if (options.asUser) {
        // setpriv replaces itself with the program that follows, so the pid stays the same. The
        // start check below then covers setpriv's own exec, not the one setpriv does; the same
        // holds for /bin/sh.
        args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(options.asUser->first),
                "--regid=" + std::to_string(options.asUser->second), "--clear-groups"};
    }
    if (options.throughShell) {
        args.insert(args.end(), {"/bin/sh", "-c", joined(options.argv)});
    } else {
        args.insert(args.end(), options.argv.begin(), options.argv.end());
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change or go away before the
    // exec.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStrings;
    std::vector<char*> environment;
    if (options.environment) {
        environmentStrings = *options.environment;
        for (auto& entry : environmentStrings) environment.push_back(entry.data());
        environment.push_back(nullptr);
    }
    // An absent environment passes on the parent's own; a present but empty list gives the child
    // no variables at all.
    char** envp = options.environment ? environment.data() : environ;
    std::string workingDirectory = options.workingDirectory.value_or("");

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    // O_CLOEXEC makes the originals disappear at exec, while the copies made by dup2 stay open.
    // Without it the child would hold the write end of its own input pipe and never see end of
    // file there.
    if ((options.stdinPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (options.stdoutPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) || ::pipe2(errorPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("ChildProcess: pipe failed");
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool stderrToNull = options.stderrToNull;
    const int stderrFile = options.stderrPath
                               ? ::open(options.stderrPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                               : -1;
    if (options.stderrPath && stderrFile < 0) throw std::runtime_error("ChildProcess: cannot open " + *options.stderrPath);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("ChildProcess: fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died before, the
        // child already has another parent and must leave by itself.
        if (::getppid() != parent) ::_exit(126);
        ::dup2(options.stdinPipe ? inPipe[0] : devNull, 0);
        // Without a pipe the child keeps the parent's standard output.
        if (options.stdoutPipe) ::dup2(outPipe[1], 1);
        if (stderrToNull) ::dup2(devNull, 2);
        // Comes after the null device, so a file wins when both are asked for.
        if (stderrFile >= 0) ::dup2(stderrFile, 2);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
            const int error = errno;
            (void)!::write(errorPipe[1], &error, sizeof error);
            ::_exit(127);
        }
        ::execvpe(argv[0], argv.data(), envp);
        // Reached only when the exec failed. errno is saved first because the write may change it.
        const int error = errno;
        (void)!::write(errorPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    pid_ = pid;
    // Registered before the start check, so that every path through wait() has an entry to forget.
    GuardSignalSender::registerStarted(pid);
    if (devNull >= 0) ::close(devNull);
    if (stderrFile >= 0) ::close(stderrFile);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    // The parent's copy of the write end has to go, or the read below would never reach end of
    // file after a successful exec.
    closeFd(errorPipe[1]);
    stdinFd_ = inPipe[1];
    stdoutFd_ = outPipe[0];

    int error = 0;
    ssize_t n = 0;
    do {
        // Blocks until the child has either exec'd, which closes the pipe and gives 0, or sent the
        // errno of a failed chdir or exec.
        n = ::read(errorPipe[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    closeFd(errorPipe[0]);
    if (n > 0) {
        // The destructor does not run for an object whose constructor throws, so the child is
        // reaped and the pipes are closed here.
        wait(std::chrono::seconds(5));
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        throw std::runtime_error("ChildProcess: cannot start " + args[0] + ": " + std::strerror(error));
    }
}

// The source is left with no pid, no descriptors and reaped_ true, so its destructor touches
// neither the child nor the pipes.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)), reaped_(std::exchange(other.reaped_, true)),
      pending_(std::move(other.pending_)) {}

ChildProcess::~ChildProcess() {
    closeFd(stdinFd_);
    if (pid_ > 0 && !reaped_) {
        // Give a helper that ends on end of input a moment, then ask politely.
        if (!wait(std::chrono::milliseconds(200))) terminate();
    }
    // Closed last, so that a child writing while it shuts down does not meet a broken pipe.
    closeFd(stdoutFd_);
}

// Bytes after the newline stay in pending_ for the next call: "port 5\nready\n" gives "port 5" now
// and "ready" next. A buffered line is returned even with a zero timeout, and an unfinished last
// line is never returned.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (stdoutFd_ < 0) return std::nullopt;
        // Recomputed in each round, so output arriving in small pieces cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// A pipe may take only part of the bytes, hence the loop; false can therefore follow a partial
// write.
bool ChildProcess::writeInput(const std::string& bytes) {
    if (stdinFd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() { closeFd(stdinFd_); }

// Polls every 5 ms, checking at least once even with a zero timeout. The value is the raw waitpid
// status, to be read with WIFEXITED and its relatives: exit code 3 arrives as 768.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // Once reaped, the number may be given to another process, so the sender must drop it.
            GuardSignalSender::forget(pid_);
            return status;
        }
        if (done < 0 && errno != EINTR) {
            reaped_ = true; // not our child any more (reaped elsewhere)
            GuardSignalSender::forget(pid_);
            return std::nullopt;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// WNOWAIT leaves the zombie in place, so a later wait() still gets the status. With WNOHANG,
// waitid also returns 0 when nothing has exited; si_pid then stays 0, which is why it is compared.
bool ChildProcess::waitUntilExited(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::signal(int signal) {
    if (pid_ <= 0 || reaped_) return false;
    return GuardSignalSender::send(pid_, signal);
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) return;
    signal(SIGTERM);
    if (wait(grace)) return;
    // If wait() found that the child was reaped elsewhere, reaped_ is now set and this sends
    // nothing.
    signal(SIGKILL);
    wait(std::chrono::seconds(30));
}

ChildOptions ChildProcess::python(const std::string& script, std::vector<std::string> args) {
    ChildOptions options;
    options.argv = {"/usr/bin/python3", "-c", script};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdinPipe = true;
    options.stdoutPipe = true;
    return options;
}

std::string ChildProcess::helperPath() { return QV_TEST_CHILD; }

std::string ChildProcess::copyOfHelper(const std::string& path) {
    std::error_code error;
    std::filesystem::copy_file(helperPath(), path, std::filesystem::copy_options::overwrite_existing, error);
    if (error || ::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot copy the helper program to " + path);
    return path;
}

// The "--" is added only when free arguments follow: {"--ready"} and {"x"} give the path, --ready,
// -- and x.
ChildOptions ChildProcess::helper(std::vector<std::string> options, std::vector<std::string> freeArguments) {
    ChildOptions result;
    result.argv.push_back(helperPath());
    result.argv.insert(result.argv.end(), options.begin(), options.end());
    if (!freeArguments.empty()) {
        result.argv.push_back("--");
        result.argv.insert(result.argv.end(), freeArguments.begin(), freeArguments.end());
    }
    result.stdinPipe = true;
    result.stdoutPipe = true;
    return result;
}

ChildProcess::Listener ChildProcess::listen(const std::string& host, bool python) {
    ChildOptions options = python ? ChildProcess::python(pythonListenerScript, {host})
                                  : helper({"--listen", host});
    return listening(std::move(options), host);
}

ChildProcess::Listener ChildProcess::listenAsAnotherUser(const std::string& host) {
    ChildOptions options = ChildProcess::python(pythonListenerScript, {host});
    options.asUser = anotherUser;
    options.workingDirectory = "/";
    return listening(std::move(options), host);
}

// Lines before the port are skipped; "port 40123" gives 40123. Each line has readLine's default
// timeout of its own, and end of file stops the loop too.
ChildProcess::Listener ChildProcess::listening(ChildOptions options, const std::string& host) {
    Listener listener{ChildProcess(std::move(options)), 0};
    while (auto line = listener.child.readLine()) {
        if (line->starts_with("port ")) {
            listener.port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
            break;
        }
    }
    // Throwing destroys the listener, which also ends its child.
    if (listener.port == 0) throw std::runtime_error("ChildProcess: the listener on " + host + " did not report a port");
    return listener;
}

} // namespace TestSupport
