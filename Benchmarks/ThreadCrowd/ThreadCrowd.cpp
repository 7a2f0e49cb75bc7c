// A stand-in for the processes of a developer's machine that make a look
// into threads' descriptor tables costly (browsers, language runtimes: many
// threads sharing many descriptors), for the benchmarks of listener scans:
//   qv-thread-crowd [PROCESSES]
// starts PROCESSES (default 40) processes, the k-th of them with
// 50 + 150k/(PROCESSES-1) threads sharing 100 + 900k/(PROCESSES-1) open
// descriptors; one process of 151 threads sharing 1,000 descriptors but for
// one thread that keeps a listener on 127.0.0.1 in a table of its own
// (unshare(CLONE_FILES)); and a listener on 127.0.0.1 that no process holds,
// sent over a local connection and never received (in flight). It prints
//   thread-listener PID PORT
//   in-flight PORT
//   ready
// and, when its standard input ends, ends them all (each process ends as the
// pipe it waits on closes: no signal is sent) and exits 0.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SendDescriptor.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "qv-thread-crowd: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int life[2] = {-1, -1};  // its read end ends every process as it closes
int listenerPort = 0;

// A TCP listener on 127.0.0.1 in the calling thread's table; its port in listenerPort.
int listenOnLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listener");
    }
    listenerPort = ntohs(address.sin_port);
    return fd;
}

void waitForTheEnd() {
    char byte = 0;
    while (::read(life[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

void* waiting(void*) {
    for (;;) ::pause();
}

int told[2] = {-1, -1};  // the thread of its own table tells it listens

void* ownTableListening(void*) {
    if (::unshare(CLONE_FILES) != 0) fail("unshare");
    listenOnLoopback();
    if (::write(told[1], "x", 1) != 1) fail("write");
    for (;;) ::pause();
}

void startThreads(int count, void* (*body)(void*)) {
    pthread_attr_t small;
    ::pthread_attr_init(&small);
    ::pthread_attr_setstacksize(&small, 64 * 1024);
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &small, body, nullptr) != 0) fail("thread");
    }
}

// One process of the crowd: threads sharing descriptors, until the end.
[[noreturn]] void crowdMember(int threads, int descriptors, bool ownTableListener, int ready) {
    for (int i = 0; i < descriptors; ++i) {
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) fail("open");
    }
    if (ownTableListener) {
        if (::pipe2(told, O_CLOEXEC) != 0) fail("pipe");
        startThreads(1, ownTableListening);
        char byte = 0;
        if (::read(told[0], &byte, 1) != 1) fail("read");
    }
    startThreads(threads - (ownTableListener ? 2 : 1), waiting);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d\n", ownTableListener ? listenerPort : 0);
    if (::write(ready, line, static_cast<std::size_t>(n)) != n) fail("write");
    ::close(ready);
    waitForTheEnd();
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 40;
    if (processes < 2) {
        std::fprintf(stderr, "usage: qv-thread-crowd [PROCESSES >= 2]\n");
        return 2;
    }
    if (::pipe2(life, O_CLOEXEC) != 0) fail("pipe");
    std::vector<pid_t> started;
    pid_t threadListener = 0;
    int threadListenerPort = 0;
    for (int k = 0; k <= processes; ++k) {
        const bool listener = k == processes;
        const int threads = listener ? 151 : 50 + 150 * k / (processes - 1);
        const int descriptors = listener ? 1000 : 100 + 900 * k / (processes - 1);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
        const pid_t pid = ::fork();
        if (pid < 0) fail("fork");
        if (pid == 0) {
            ::close(life[1]);
            ::close(ready[0]);
            crowdMember(threads, descriptors, listener, ready[1]);
        }
        ::close(ready[1]);
        char line[64] = {};
        if (::read(ready[0], line, sizeof line - 1) <= 0) fail("child");
        ::close(ready[0]);
        started.push_back(pid);
        if (listener) {
            threadListener = pid;
            threadListenerPort = std::atoi(line);
        }
    }
    // A listener held by no process: sent, never received, its sender's
    // copy closed.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    const int inFlight = listenOnLoopback();
    if (!sendDescriptor(pair[0], inFlight)) fail("send");
    ::close(inFlight);
    std::printf("thread-listener %d %d\nin-flight %d\nready\n", threadListener, threadListenerPort, listenerPort);
    std::fflush(stdout);
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(life[1]);
    for (const pid_t pid : started) ::waitpid(pid, nullptr, 0);
    return 0;
}
