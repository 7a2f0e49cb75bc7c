// A small program whose listener is held by a thread other than its main one,
// for live tests of who holds a listener:
//   qv-thread-listener main-ends   the main thread ends (pthread_exit) once a
//                                  second thread, sharing its descriptors,
//                                  holds a TCP listener on 127.0.0.1
//   qv-thread-listener own-table   a second thread stops sharing the
//                                  process's descriptors (unshare(CLONE_FILES))
//                                  and opens the listener in its own table
//   qv-thread-listener main-ends-later
//                                  as main-ends, but the main thread ends only
//                                  at the first line of standard input; then
//                                  "main ended" is printed
//   qv-thread-listener own-tables  four threads each stop sharing the
//                                  process's descriptors and open a listener
//                                  in their own tables: three tables of one
//                                  size, and one whose thread first closes a
//                                  descriptor, of the process's table's size
//   qv-thread-listener own-table-alike
//                                  a second thread stops sharing the
//                                  process's descriptors, closes a descriptor
//                                  there and opens the listener in the number
//                                  it freed: its table shows the process's
//                                  count and numbers
//   qv-thread-listener churn       the main thread opens the listener, starts
//                                  a thread and ends; each thread starts the
//                                  next after 10 ms and ends
// It prints "port N" (one line per listener), then "ready" once the main
// thread has ended (or the listeners are open), and exits 0 when its standard
// input ends. A further argument N starts N more threads that only wait,
// sharing the process's descriptors.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <atomic>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool ownTable = false;
bool endsLater = false;
int toldMain[2] = {-1, -1}; // the listening thread tells the main thread it listens

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "qv-thread-listener: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void* waiting(void*) {
    for (;;) ::pause();
}

void waitForTheEndOfInput() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

// A TCP listener on 127.0.0.1 in the calling thread's table; prints its port
// and gives its descriptor.
int listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listener");
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return fd;
}

// own-tables: a thread in a table of its own, first closing spare there
// (when not -1): its table then is as large as the process's.
int spare = -1;
void* ownTableListening(void* closes) {
    if (::unshare(CLONE_FILES) != 0) fail("unshare");
    if (closes != nullptr) ::close(spare);
    listen();
    if (::write(toldMain[1], "x", 1) != 1) fail("write");
    waitForTheEndOfInput();
    std::exit(0);
}

// own-table-alike: the listener takes the number of the descriptor the
// thread closed in its copy of the table.
void* alikeTableListening(void*) {
    if (::unshare(CLONE_FILES) != 0) fail("unshare");
    ::close(spare);
    if (listen() != spare) {
        errno = EBADF;
        fail("the listener did not take the number it freed");
    }
    if (::write(toldMain[1], "x", 1) != 1) fail("write");
    waitForTheEndOfInput();
    std::exit(0);
}

// churn: waits 10 ms for the end of standard input (then ends the
// process), starts the next thread and ends; the first to see the main
// thread ended prints "ready".
std::atomic<bool> toldReady{false};
bool mainEnded() {
    const std::string status = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
    FILE* file = std::fopen(status.c_str(), "re");
    char state = 0;
    const bool read = file != nullptr && std::fscanf(file, "%*d (%*[^)]) %c", &state) == 1;
    if (file != nullptr) std::fclose(file);
    return !read || state == 'Z' || state == 'X';
}
void* churning(void*) {
    if (!toldReady && mainEnded() && !toldReady.exchange(true)) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    pollfd input{0, POLLIN, 0};
    if (::poll(&input, 1, 10) > 0) {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) std::exit(0);
    }
    pthread_t next;
    pthread_attr_t detached;
    ::pthread_attr_init(&detached);
    ::pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    if (::pthread_create(&next, &detached, churning, nullptr) != 0) fail("thread");
    return nullptr;
}

void* listening(void*) {
    if (ownTable && ::unshare(CLONE_FILES) != 0) fail("unshare");
    listen();
    if (::write(toldMain[1], "x", 1) != 1) fail("write");
    if (ownTable) {
        std::printf("ready\n");
        std::fflush(stdout);
    } else {
        // Once the main thread has ended: its status says so.
        const auto waitForTheMainThread = [] {
            const std::string status = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
            // (Told to end later, it ends when told, however late.)
            for (int tries = 0; endsLater || tries < 1000; ++tries) {
                FILE* file = std::fopen(status.c_str(), "re");
                char state = 0;
                const bool read = file != nullptr && std::fscanf(file, "%*d (%*[^)]) %c", &state) == 1;
                if (file != nullptr) std::fclose(file);
                if (!read || state == 'Z' || state == 'X') break;
                ::usleep(10'000);
            }
        };
        if (!endsLater) waitForTheMainThread();
        std::printf("ready\n");
        std::fflush(stdout);
        if (endsLater) {
            waitForTheMainThread();
            std::printf("main ended\n");
            std::fflush(stdout);
        }
    }
    waitForTheEndOfInput();
    std::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "main-ends" && mode != "own-table" && mode != "main-ends-later" && mode != "own-tables" &&
        mode != "own-table-alike" && mode != "churn") {
        std::fprintf(stderr, "usage: qv-thread-listener "
                             "main-ends|own-table|main-ends-later|own-tables|own-table-alike|churn [N]\n");
        return 2;
    }
    ownTable = mode == "own-table";
    endsLater = mode == "main-ends-later";
    if (::pipe2(toldMain, O_CLOEXEC) != 0) fail("pipe");
    const int waiters = argc > 2 ? std::atoi(argv[2]) : 0;
    for (int i = 0; i < waiters; ++i) {
        pthread_t waiter;
        if (::pthread_create(&waiter, nullptr, waiting, nullptr) != 0) fail("thread");
    }
    if (mode == "churn") {
        listen();
        pthread_t first;
        if (::pthread_create(&first, nullptr, churning, nullptr) != 0) fail("thread");
        ::pthread_detach(first);
        ::pthread_exit(nullptr);
    }
    if (mode == "own-tables" || mode == "own-table-alike") {
        spare = ::dup(0);
        if (spare < 0) fail("dup");
        const bool alike = mode == "own-table-alike";
        void* (*const body)(void*) = alike ? alikeTableListening : ownTableListening;
        // One after another: each table copies the process's as it was.
        for (int i = 0; i < (alike ? 1 : 4); ++i) {
            pthread_t thread;
            if (::pthread_create(&thread, nullptr, body, !alike && i == 3 ? &spare : nullptr) != 0) fail("thread");
            char told = 0;
            if (::read(toldMain[0], &told, 1) != 1) fail("read");
        }
        std::printf("ready\n");
        std::fflush(stdout);
        waitForTheEndOfInput();
        return 0;
    }
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, listening, nullptr) != 0) fail("thread");
    char byte = 0;
    if (::read(toldMain[0], &byte, 1) != 1) fail("read");
    if (endsLater) {
        // Up to the end of the first line, byte by byte: the rest is the listening thread's.
        while (::read(0, &byte, 1) == 1 && byte != '\n') {
        }
    }
    if (!ownTable) ::pthread_exit(nullptr);
    ::pthread_join(thread, nullptr);
    return 0;
}
