#pragma once
// Child processes for tests: started from an argv (no shell unless asked),
// optionally in a working folder, with a replaced environment, as another user
// (through setpriv) and with pipes for its standard input and output. The pid
// is registered with the guard signal sender; at destruction a child that
// still runs gets SIGTERM (then SIGKILL after a grace period) only through that
// sender, and is reaped.
//
// Every child started here also ends on its own when its standard input
// reaches end of file if it was started with stdinPipe and is one of the
// helper programs below: so no child outlives a crashed test.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

// An unprivileged user who is not the test run's (nobody): its processes are
// not ours to read or stop. Starting one needs root.
inline constexpr std::pair<uid_t, gid_t> anotherUser{65534, 65534};

struct ChildOptions {
    std::vector<std::string> argv;                       // argv[0] is the program (searched in PATH when it has no "/")
    bool throughShell = false;                          // run argv joined by blanks with /bin/sh -c
    std::optional<std::string> workingDirectory;
    std::optional<std::vector<std::string>> environment; // replaces the whole environment ("KEY=value")
    std::optional<std::pair<uid_t, gid_t>> asUser;       // setpriv --reuid --regid --clear-groups
    bool stdinPipe = false;                              // keep a pipe to its standard input
    bool stdoutPipe = false;                             // read its standard output through a pipe
    bool stderrToNull = false;
    std::optional<std::string> stderrPath;               // its standard error into this file (made or emptied)
};

class ChildProcess {
public:
    // Starts the child; aborts the test (a fatal gtest failure is not possible
    // from a constructor, so it throws std::runtime_error) when it cannot start.
    explicit ChildProcess(ChildOptions options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return pid_; }

    // One line of its standard output without the newline; absent on end of
    // file or after the time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Writes to its standard input.
    bool writeInput(const std::string& bytes);
    // Closes its standard input (the helper programs then exit).
    void closeInput();

    // Reaps it, waiting up to timeout; its wait status, or absent when it is
    // still running at the deadline. After a successful wait the pid is no
    // longer signalled or registered.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool isReaped() const { return reaped_; }
    // Waits until the child has exited (it may stay a zombie: not reaped).
    bool waitUntilExited(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Through the guard signal sender.
    bool signal(int signal);
    // SIGTERM, then SIGKILL when it has not ended within grace; reaps it.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // ---- Ready-made children ----

    // /usr/bin/python3 (never the PATH shim) running a script given as text.
    static ChildOptions python(const std::string& script, std::vector<std::string> args = {});

    // The compiled helper program (see Tests/Support/Programs/TestChild.cpp),
    // with its options, e.g. {"--listen", "127.0.0.1", "--ready"}. Options:
    //   --listen HOST        TCP listener on HOST (IPv4 or IPv6 text) on an
    //                        ephemeral port; prints "port N"
    //   --connect-to-self    also opens an established connection to the last listener
    //   --udp HOST           a UDP socket bound on HOST; prints "udp N"
    //   --open PATH          keeps PATH open for reading
    //   --close-opened       closes the file the last --open opened
    //   --map PATH           maps PATH (read-only, shared)
    //   --chdir PATH         changes the working folder
    //   --nice N             sets its nice value (as root, -20 keeps busy threads
    //                        running on a loaded machine); threads started later inherit it
    //   --busy N             N threads spinning on the processor
    //   --write PATH BYTES   writes BYTES bytes to PATH and fsyncs it; prints "wrote"
    //   --fork-and-wait      forks once after the other steps: the child keeps
    //                        everything (shared descriptors) and prints "child PID"
    //   --wait-line          waits for one line on its standard input (writeInput("\n"))
    //   --wait-for PATH      waits until PATH exists (at most 60 s); after a fork,
    //                        where both processes share the standard input
    //   --say TEXT           prints TEXT (not in the forked child)
    //   --parent-closes-listeners
    //                        closes every listener (not in the forked child, which
    //                        keeps its copies); prints "closed"
    //   --local-listen PATH  a local (Unix) stream socket listening at PATH
    //                        ("@NAME": NAME in the abstract namespace)
    //   --accept-local       accepts one connection on it; prints "accepted"
    //   --connect-local PATH connects to the local socket at PATH
    //   --send-listener      passes the last listener over the local connection
    //                        (SCM_RIGHTS), keeping its own copy; prints "sent"
    //   --receive-descriptor waits for a descriptor passed over the local
    //                        connection and keeps it; prints "received"
    //   --close-local        closes its local connection (accepted or connected)
    //   --churn-listeners ADDRESS N K MS
    //                        N listeners on ADDRESS; every MS ms K of them are
    //                        closed and K others opened at once on the same
    //                        descriptor numbers; prints "churning" once the N
    //                        listen, and "stopped" after a line on its input
    //   --exit N             exits at once with status N (after the other steps)
    //   --                   the rest of argv is ignored (free arguments)
    // It prints "ready" after the steps, then waits until its standard input
    // ends (or a signal) and exits 0.
    static ChildOptions helper(std::vector<std::string> options, std::vector<std::string> freeArguments = {});
    static std::string helperPath();
    // A copy of the helper program at path (mode 0755), for a child that must
    // run under another file name; throws std::runtime_error when it cannot
    // be written. Returns path.
    static std::string copyOfHelper(const std::string& path);

    // A TCP listener on host (for example "127.0.0.1", "::1") in a child
    // (python3 when python is true, else the compiled helper). Reads back the
    // port; the child ends when this object goes away.
    struct Listener;
    static Listener listen(const std::string& host, bool python = false);
    // The python3 listener run as anotherUser, working in "/" (a folder that
    // user may enter; the test's own folders and the compiled helper it may
    // not reach). setpriv execs the listener in place: the child's pid is the
    // listener's.
    static Listener listenAsAnotherUser(const std::string& host);

private:
    // Starts the listener and reads back its port.
    static Listener listening(ChildOptions options, const std::string& host);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    bool reaped_ = false;
    std::string pending_;
};

struct ChildProcess::Listener {
    ChildProcess child;
    std::uint16_t port = 0;
};

} // namespace TestSupport
