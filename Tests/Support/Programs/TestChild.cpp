// A small program that live tests start as a child: it performs the steps its
// options ask for (listeners, open and mapped files, busy threads, disk
// writes, a fork), prints "ready", then waits until its standard input ends.
// See Tests/Support/ChildProcess.h for the options.

#include <atomic>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SendDescriptor.h"

namespace {

// Ends the process with status 2 and the text of errno on standard error. A caller that finds a
// problem without a failed system call can set errno first, as localAddress does with
// ENAMETOOLONG. std::exit does not unwind main, so busy threads need no join on this path.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "qv-test-child: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// The storage has room for either family; length is the size of the concrete sockaddr inside it,
// which bind and connect are given in place of the size of the storage.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

Address parseAddress(const std::string& host) {
    Address address;
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) fail("bad address " + host);
        address.length = sizeof(sockaddr_in6);
        address.family = AF_INET6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) fail("bad address " + host);
        address.length = sizeof(sockaddr_in);
        address.family = AF_INET;
    }
    return address;
}

// Asks the kernel for the port really bound, because the address passed to bind carried port 0.
// The answer is in host byte order, ready to print or to pass to htons.
int portOf(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail("getsockname");
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

sockaddr_un localAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= so that a zero byte remains after the longest accepted path: with the
    // 108 bytes of sun_path on Linux, 107 characters fit.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("local socket path " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // "@NAME": NAME in the abstract namespace, open to every user of this
    // network namespace whatever the folders' permissions.
    if (path.starts_with('@')) address.sun_path[0] = '\0';
    // Callers pass sizeof address as the length to both bind and connect. For an abstract name the
    // trailing zero bytes are then part of the name, so both ends must keep using the same length
    // to meet.
    return address;
}

// Standard output to a pipe is block buffered, so without the flush a reader waiting for this line
// would not see it while the program sits in a later step.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Relaxed order is enough, since the flag publishes no other data and main joins the threads after
// clearing it.
std::atomic<bool> spinning{true};

// The volatile counter forces a real load and store on each round, which keeps the thread using
// processor time until main clears the flag.
void spin() {
    volatile unsigned long counter = 0;
    while (spinning.load(std::memory_order_relaxed)) counter = counter + 1;
}

} // namespace

// Options are carried out from left to right as they are read, and the variables below carry
// results from one to the next. One that uses something must therefore follow the one that makes
// it: --connect-to-self after --listen, --accept-local after --local-listen, --send-listener after
// both a listener and a local connection.
int main(int argc, char** argv) {
    std::vector<int> keep;              // descriptors held for the whole run
    std::vector<int> listeners;         // of them, the listeners
    std::vector<std::thread> threads;
    // Kept as parsed, still with port 0; the real port has to be read from lastListenerFd.
    Address lastListener;
    int lastListenerFd = -1;
    // Positive only in a process that has forked, and it holds the latest child; the child resets
    // its copy to -1 so that it does not wait for itself at the end.
    pid_t forked = -1;
    bool isForkedChild = false;
    int localListener = -1;
    int localConnection = -1;
    int lastOpened = -1;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Moves i past the value, so the loop does not take it for an option. Each call consumes
        // one argument, which makes the order of the calls in a branch the order on the command
        // line.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + option);
            return argv[++i];
        };
        // Arguments after "--" are not interpreted, but they still show in the command line of the
        // process.
        if (option == "--") break;
        if (option == "--listen") {
            lastListener = parseAddress(next());
            const int fd = ::socket(lastListener.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) fail("socket");
            if (::bind(fd, reinterpret_cast<sockaddr*>(&lastListener.storage), lastListener.length) != 0) fail("bind");
            if (::listen(fd, 16) != 0) fail("listen");
            lastListenerFd = fd;
            keep.push_back(fd);
            listeners.push_back(fd);
            say("port " + std::to_string(portOf(fd)));
        } else if (option == "--connect-to-self") {
            if (lastListenerFd < 0) fail("no listener to connect to");
            Address target = lastListener;
            const int port = portOf(lastListenerFd);
            if (target.family == AF_INET6) {
                reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(static_cast<uint16_t>(port));
            } else {
                reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(static_cast<uint16_t>(port));
            }
            const int client = ::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The kernel completes the connection through the listener's backlog, so this blocking
            // connect returns before accept4 is called and one thread can play both ends.
            if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&target.storage), target.length) != 0) {
                fail("connect");
            }
            const int accepted = ::accept4(lastListenerFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) fail("accept");
            keep.push_back(client);
            keep.push_back(accepted);
            say("connected " + std::to_string(portOf(client)));
        } else if (option == "--udp") {
            Address address = parseAddress(next());
            const int fd = ::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0) fail("udp");
            keep.push_back(fd);
            say("udp " + std::to_string(portOf(fd)));
        } else if (option == "--open") {
            const std::string path = next();
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) fail("open " + path);
            keep.push_back(fd);
            lastOpened = fd;
            say("open " + std::to_string(fd));
        } else if (option == "--close-opened") {
            if (lastOpened < 0) fail("no file opened to close");
            ::close(lastOpened);
            std::erase(keep, lastOpened);
            // Resetting it makes a second --close-opened fail instead of closing a number that a
            // later step may have taken again.
            lastOpened = -1;
        } else if (option == "--map") {
            const std::string path = next();
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) fail("open " + path);
            struct stat status {};
            ::fstat(fd, &status);
            // mmap rejects a length of 0, so an empty file is mapped with length 1.
            const std::size_t length = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 1;
            // The mapping outlives the descriptor closed below, so the file stays mapped without
            // appearing among the open descriptors. It is left in place until the process ends.
            void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) fail("mmap " + path);
            ::close(fd);
            say("mapped");
        } else if (option == "--chdir") {
            const std::string path = next();
            if (::chdir(path.c_str()) != 0) fail("chdir " + path);
        } else if (option == "--nice") {
            // Threads started later inherit it; refused without privileges, which is fine.
            (void)::setpriority(PRIO_PROCESS, 0, std::atoi(next().c_str()));
        } else if (option == "--busy") {
            const int count = std::atoi(next().c_str());
            for (int t = 0; t < count; ++t) threads.emplace_back(spin);
        } else if (option == "--write") {
            const std::string path = next();
            const long long bytes = std::atoll(next().c_str());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) fail("open " + path);
            std::vector<char> block(1 << 16, 'q');
            for (long long done = 0; done < bytes;) {
                // Writes at most one 64 KiB block and continues from what was really written:
                // 100000 bytes go as 65536 and then 34464 when no write is cut short. A size of 0
                // skips the loop and leaves an empty file.
                const auto n = ::write(fd, block.data(),
                                       static_cast<std::size_t>(std::min<long long>(bytes - done, static_cast<long long>(block.size()))));
                if (n <= 0) fail("write " + path);
                done += n;
            }
            // "wrote" is reported after the data has been flushed to the device, not while it is
            // still waiting in the page cache.
            if (::fsync(fd) != 0) fail("fsync " + path);
            ::close(fd);
            say("wrote");
        } else if (option == "--fork-and-wait") {
            // A fork copies text still held in the stdio buffer, and both processes would then
            // print it.
            std::fflush(stdout);
            // This pipe orders the output: the parent blocks on reading one byte, which the child
            // writes after its "child PID" line. Both processes then carry on with the remaining
            // options.
            int told[2];
            if (::pipe2(told, O_CLOEXEC) != 0) fail("pipe");
            forked = ::fork();
            if (forked < 0) fail("fork");
            if (forked == 0) {
                // The child announces itself before the parent goes on, and
                // leaves "ready" to the parent.
                say("child " + std::to_string(::getpid()));
                (void)!::write(told[1], "x", 1);
                forked = -1;
                isForkedChild = true;
            } else {
                char byte = 0;
                (void)!::read(told[0], &byte, 1);
            }
            ::close(told[0]);
            ::close(told[1]);
        } else if (option == "--local-listen") {
            const sockaddr_un address = localAddress(next());
            localListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (localListener < 0 || ::bind(localListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(localListener, 4) != 0) {
                fail("local listener");
            }
            keep.push_back(localListener);
        } else if (option == "--accept-local") {
            if (localListener < 0) fail("no local listener to accept on");
            localConnection = ::accept4(localListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (localConnection < 0) fail("accept");
            keep.push_back(localConnection);
            say("accepted");
        } else if (option == "--connect-local") {
            const sockaddr_un address = localAddress(next());
            localConnection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (localConnection < 0 ||
                ::connect(localConnection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                fail("connect to the local listener");
            }
            keep.push_back(localConnection);
        } else if (option == "--receive-descriptor") {
            if (localConnection < 0) fail("no local connection to receive on");
            char byte = 0;
            iovec part{&byte, 1};
            // The buffer is accessed as a cmsghdr, hence the alignment; CMSG_SPACE gives room for
            // the header, one descriptor and padding.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // Waits for the single data byte that sendDescriptor sends along with the descriptor.
            // The flag sets close-on-exec on the received copy as it is installed.
            if (::recvmsg(localConnection, &message, MSG_CMSG_CLOEXEC) != 1) fail("recvmsg");
            const cmsghdr* header = CMSG_FIRSTHDR(&message);
            if (header == nullptr || header->cmsg_type != SCM_RIGHTS) fail("no descriptor received");
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            keep.push_back(fd);
            say("received");
        } else if (option == "--close-local") {
            if (localConnection < 0) fail("no local connection to close");
            ::close(localConnection);
            std::erase(keep, localConnection);
            localConnection = -1;
        } else if (option == "--send-listener") {
            if (lastListenerFd < 0 || localConnection < 0) fail("no listener or no local connection");
            // The receiver gets its own descriptor for the same socket; this process keeps its
            // listener open.
            if (!sendDescriptor(localConnection, lastListenerFd)) fail("sendmsg");
            say("sent");
        } else if (option == "--wait-line") {
            // Reads one byte at a time so that nothing beyond the newline is taken and a following
            // --wait-line still finds its own line. End of input ends the wait too.
            char c = 0;
            while (::read(0, &c, 1) == 1 && c != '\n') {
            }
        } else if (option == "--wait-for") {
            // Polls: after a fork both processes would otherwise share one
            // standard input, and either could take the other's line.
            const std::string path = next();
            struct stat seen {};
            // Gives up after 6000 pauses of 10 ms, so after at least 60 seconds.
            for (int tries = 0; ::stat(path.c_str(), &seen) != 0; ++tries) {
                if (tries == 6000) fail("no " + path);
                ::usleep(10'000);
            }
        } else if (option == "--say") {
            // The value is taken in the forked child as well, or the child would read the text as
            // its next option.
            const std::string text = next();
            if (!isForkedChild) say(text);
        } else if (option == "--parent-closes-listeners") {
            // The forked child skips this and keeps its inherited copies, so listeners opened
            // before the fork go on listening through the child alone.
            if (!isForkedChild) {
                for (const int fd : listeners) {
                    ::close(fd);
                    std::erase(keep, fd);
                }
                listeners.clear();
                say("closed");
            }
        } else if (option == "--churn-listeners") {
            // ADDRESS N K MS: N listeners on ADDRESS, of which K are closed and
            // K others opened at once every MS milliseconds (the same
            // descriptor numbers taken again, so the count of descriptors
            // stays), until a line or the end of the standard input.
            const Address address = parseAddress(next());
            const int count = std::atoi(next().c_str());
            const int replaced = std::atoi(next().c_str());
            const int period = std::atoi(next().c_str());
            std::deque<int> churned;
            // The address has port 0, so each new listener gets a port of the kernel's choosing.
            // These descriptors live in churned and not in keep, because this branch closes them
            // itself.
            const auto openOne = [&] {
                const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
                    ::listen(fd, 4) != 0) {
                    fail("churned listener");
                }
                churned.push_back(fd);
            };
            for (int n = 0; n < count; ++n) openOne();
            say("churning");
            pollfd input{0, POLLIN, 0};
            // A result of 0 is a timeout and means one more round; readable input or its end stops
            // the churning. poll leaves the input unread for the loop below.
            while (::poll(&input, 1, period) == 0) {
                // Closes the oldest first, and before anything is opened, so the freed numbers are
                // available again. With N = 10 and K = 3 the count goes 10, 7, 10. K should not
                // exceed N: with N = 3 and K = 5 the first round closes 3 and opens 5.
                for (int n = 0; n < replaced && !churned.empty(); ++n) {
                    ::close(churned.front());
                    churned.pop_front();
                }
                for (int n = 0; n < replaced; ++n) openOne();
            }
            // Takes the rest of the line that ended the churning, so that a later --wait-line does
            // not return on it.
            char c = 0;
            while (::read(0, &c, 1) == 1 && c != '\n') {
            }
            for (const int fd : churned) ::close(fd);
            say("stopped");
        } else if (option == "--exit") {
            std::fflush(stdout);
            // _Exit runs no destructors or exit handlers and flushes nothing, hence the flush
            // above. Busy threads end with the process, and a forked child is not waited for.
            std::_Exit(std::atoi(next().c_str()));
        } else {
            errno = EINVAL;
            fail("unknown option " + option);
        }
    }
    // Comes after all the options, so whoever reads it can rely on the requested state being in
    // place. The forked child stays silent, which leaves one "ready" per run.
    if (!isForkedChild) say("ready");

    char buffer[256];
    while (true) {
        // Input is discarded; what matters is its end, which also comes when the process holding
        // the other end of a pipe dies. An interrupted read is tried again.
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    // Must come before the joins, which would otherwise wait forever on threads still in spin. The
    // joins in turn must come before return, as destroying a joinable std::thread terminates the
    // program.
    spinning = false;
    for (auto& thread : threads) thread.join();
    // Reaps the forked child, which shares this standard input and so leaves its own read loop at
    // the same end of input.
    if (forked > 0) ::waitpid(forked, nullptr, 0);
    return 0;
}
