/*
 * Checks how listening TCP sockets are described and found, first on hand-built data and then
 * against real processes on Linux. The describe tests feed raw address bytes, a version flag and a
 * family straight in, so they need no live sockets. The live tests start a helper child, wait for
 * its "ready" line, and compare the ports it printed with what a read of that one pid, or a scan
 * of the whole system, returns. One test makes the test process itself the subject, raising its
 * own descriptor limit and putting it back at the end.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "Support/ChildProcess.h"

using namespace QuorvelProcess;
using AddressClass = ListeningSocket::AddressClass;
using TestSupport::ChildProcess;

namespace {

// Sets just the address bytes and the version flag; the socket family is passed to describe
// separately, so a case can pair an IPv4 flag with AF_INET6.
Platform::InSockInfo info(std::array<std::uint8_t, 16> address, std::uint8_t flag) {
    Platform::InSockInfo result;
    result.localAddress = address;
    result.versionFlag = flag;
    return result;
}

// An IPv4 address sits in the last four of the sixteen bytes with twelve zeros before it. v4(0, 0,
// 0, 0) therefore has the same bytes as v6("::"), and the flag has to tell them apart.
std::array<std::uint8_t, 16> v4(int a, int b, int c, int d) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[12] = static_cast<std::uint8_t>(a);
    bytes[13] = static_cast<std::uint8_t>(b);
    bytes[14] = static_cast<std::uint8_t>(c);
    bytes[15] = static_cast<std::uint8_t>(d);
    return bytes;
}

std::array<std::uint8_t, 16> v6(const char* text) {
    std::array<std::uint8_t, 16> bytes{};
    // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value. A mistyped address fails the test but the case still runs.
    EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

// Lines the child printed ("port N", "child PID", ...) up to "ready".
std::vector<std::string> linesUntilReady(ChildProcess& child) {
    std::vector<std::string> lines;
    // The "ready" line itself is not returned. If the output ends first, the failure is recorded
    // and the lines so far go back, so callers check the count or content before they use them.
    while (auto line = child.readLine()) {
        if (*line == "ready") return lines;
        lines.push_back(*line);
    }
    ADD_FAILURE() << "the child did not report ready";
    return lines;
}

// Takes the number after the first space: "port 5432" has its space at index 4, so parsing starts
// at index 5 and gives 5432.
std::uint16_t portOfLine(const std::string& line) { return static_cast<std::uint16_t>(std::stoul(line.substr(line.find(' ') + 1))); }

} // namespace

TEST(ListeningSocketAddressClass, RawValues) {
    EXPECT_EQ(rawValue(AddressClass::any), "any");
    EXPECT_EQ(rawValue(AddressClass::loopback), "loopback");
    EXPECT_EQ(rawValue(AddressClass::specific), "specific");
    for (auto value : {AddressClass::any, AddressClass::loopback, AddressClass::specific}) {
        EXPECT_EQ(addressClassFromRawValue(rawValue(value)), value);
    }
    // Matching is exact, so a capital letter is enough to make the text unknown.
    EXPECT_FALSE(addressClassFromRawValue("Any"));
    EXPECT_FALSE(addressClassFromRawValue(""));
}

TEST(ListeningSocketsDescribe, AddressTextsAndClasses) {
    struct Case {
        Platform::InSockInfo info;
        std::int32_t family;
        std::string text;
        AddressClass addressClass;
    };
    const Case cases[] = {
        {info(v4(127, 0, 0, 1), 1), AF_INET, "127.0.0.1", AddressClass::loopback},
        {info(v4(127, 1, 2, 3), 1), AF_INET, "127.1.2.3", AddressClass::loopback},
        {info(v4(0, 0, 0, 0), 1), AF_INET, "0.0.0.0", AddressClass::any},
        {info(v4(192, 168, 1, 10), 1), AF_INET, "192.168.1.10", AddressClass::specific},
        {info(v4(255, 100, 99, 0), 1), AF_INET, "255.100.99.0", AddressClass::specific},
        // An IPv6 socket with the IPv4 flag alone is IPv4.
        {info(v4(10, 1, 2, 3), 1), AF_INET6, "10.1.2.3", AddressClass::specific},
        // A dual-stack socket on :: (both flags) is IPv6.
        {info(v6("::"), 3), AF_INET6, "::", AddressClass::any},
        {info(v6("::"), 2), AF_INET6, "::", AddressClass::any},
        {info(v6("::1"), 2), AF_INET6, "::1", AddressClass::loopback},
        {info(v6("::ffff:127.0.0.1"), 2), AF_INET6, "::ffff:127.0.0.1", AddressClass::loopback},
        {info(v6("::ffff:0.0.0.0"), 2), AF_INET6, "::ffff:0.0.0.0", AddressClass::any},
        {info(v6("::ffff:10.0.0.5"), 2), AF_INET6, "::ffff:10.0.0.5", AddressClass::specific},
        {info(v6("::2"), 2), AF_INET6, "::2", AddressClass::specific},
        {info(v6("fe80::1"), 2), AF_INET6, "fe80::1", AddressClass::specific},
    };
    for (const Case& c : cases) {
        auto [text, addressClass] = ListeningSockets::describe(c.info, c.family);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(addressClass, c.addressClass) << c.text;
        // The same rules hold for the address written as text.
        EXPECT_EQ(ListeningSockets::addressClass(c.text), c.addressClass) << c.text;
    }
}

TEST(ListeningSocketsDescribe, ClassesOfAddressTexts) {
    // A zone after "%" is ignored, hex case and the long form make no difference, and a mapped
    // IPv4 address takes the class of the IPv4 part. Text that is not a numeric address gives no
    // class at all, including a host name, a zone without an address, and a string longer than any
    // address can be.
    const std::pair<std::string, std::optional<AddressClass>> cases[] = {
        {"fe80::1%lo0", AddressClass::specific},
        {"::ffff:127.0.0.1%2", AddressClass::loopback},
        {"::FFFF:127.9.9.9", AddressClass::loopback},
        {"0:0:0:0:0:0:0:1", AddressClass::loopback},
        {"*", std::nullopt},
        {"", std::nullopt},
        {"%lo0", std::nullopt},
        {"127.0.0.1.5432", std::nullopt},
        {"localhost", std::nullopt},
        {std::string(200, '1'), std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ListeningSockets::addressClass(text), expected) << text;
}

TEST(ListeningSocketsLive, EveryBoundAddressIsFoundWithItsPortTextAndClass) {
    ChildProcess child(ChildProcess::helper(
        {"--listen", "127.0.0.1", "--listen", "0.0.0.0", "--listen", "::", "--listen", "::1", "--listen",
         "::ffff:127.0.0.1"}));
    const auto lines = linesUntilReady(child);
    // Fatal, because the loop below indexes lines by position.
    ASSERT_EQ(lines.size(), 5u);

    struct Expected {
        std::string address;
        AddressClass addressClass;
        std::int32_t family;
    };
    const Expected expected[] = {
        {"127.0.0.1", AddressClass::loopback, AF_INET},
        {"0.0.0.0", AddressClass::any, AF_INET},
        {"::", AddressClass::any, AF_INET6},
        {"::1", AddressClass::loopback, AF_INET6},
        {"::ffff:127.0.0.1", AddressClass::loopback, AF_INET6},
    };
    const auto sockets = ListeningSockets::read(child.pid());
    ASSERT_EQ(sockets.size(), 5u);
    // Line, socket and expectation are paired by position. This holds as long as the helper opens
    // its listeners in argument order, so that descriptor order is the same order.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].address);
        const ListeningSocket& socket = sockets[i];
        EXPECT_EQ(socket.pid, child.pid());
        EXPECT_EQ(socket.port, portOfLine(lines[i]));
        EXPECT_EQ(socket.address, expected[i].address);
        EXPECT_EQ(socket.addressClass, expected[i].addressClass);
        EXPECT_EQ(socket.family, expected[i].family);
        EXPECT_GT(socket.socketID, 0u);
        // Descriptors 0 to 2 are normally the standard streams, so a listener opened later lies
        // above them.
        EXPECT_GE(socket.fd, 3);
    }

    // The whole table holds the same records for this child.
    std::vector<ListeningSocket> fromAll;
    for (const auto& socket : ListeningSocketScanner::scanOnce().held) {
        if (socket.pid == child.pid()) fromAll.push_back(socket);
    }
    // Vector equality also compares order, so the full scan must list one process's sockets in the
    // same sequence as the read of that pid.
    EXPECT_EQ(fromAll, sockets);
}

// A process holding thousands of descriptors has its links read by several
// threads: every listener is still found once, on its own descriptor, in
// descriptor order, among descriptors of other kinds.
TEST(ListeningSocketsLive, AProcessWithThousandsOfDescriptorsHasEachListenerOnce) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    constexpr int listeners = 2500;
    // 2 * 2500 + 64 is 5064, which covers the 2500 listeners and 1250 plain files opened below
    // with room for what is already open. A hard limit of 4096 skips the test.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * listeners + 64) {
        GTEST_SKIP() << "needs " << 2 * listeners + 64 << " descriptors";
    }
    // The soft limit can go up to the hard one without privileges. A hard limit of 524288 gives
    // 65536 here, and an unlimited one gives 5064.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 2 * listeners + 64 : std::min<rlim_t>(limit.rlim_max, 65536);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    std::map<int, std::uint16_t> portByFd; // this process's own listeners
    std::vector<int> others;
    for (int i = 0; i < listeners; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at zero, so the kernel picks a free one and getsockname reads it back
        // into the same structure.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        portByFd[fd] = ntohs(address.sin_port);
        if (i % 2 == 0) others.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC)); // a file between sockets
    }

    const auto sockets = ListeningSockets::read(static_cast<std::int32_t>(::getpid()));
    std::map<int, std::uint16_t> found;
    int previous = -1;
    for (const ListeningSocket& socket : sockets) {
        // Strictly greater, so a repeated descriptor fails here as well as one out of order.
        EXPECT_GT(socket.fd, previous) << "descriptor order";
        previous = socket.fd;
        EXPECT_EQ(socket.address, "127.0.0.1");
        // emplace keeps the first entry for a descriptor, so a duplicate would leave this map
        // smaller than the list, which the size check after the loop catches.
        found.emplace(socket.fd, socket.port);
    }
    EXPECT_EQ(sockets.size(), found.size()) << "each descriptor once";
    EXPECT_EQ(found, portByFd);

    for (const auto& [fd, port] : portByFd) ::close(fd);
    for (const int fd : others) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// A walk on several threads finds what a walk on one finds, in the same order.
TEST(ListeningSocketsLive, AWalkOnSeveralThreadsFindsWhatOneFinds) {
    ChildProcess child(ChildProcess::helper({"--listen", "127.0.0.1", "--listen", "::1"}));
    ASSERT_EQ(linesUntilReady(child).size(), 2u);
    // Takes the list by value, so filtering works on its own copy. Other processes may open or
    // close listeners between the two scans, so just the child's entries are compared.
    const auto ofChild = [&child](std::vector<ListeningSocket> sockets) {
        std::erase_if(sockets, [&child](const ListeningSocket& socket) { return socket.pid != child.pid(); });
        return sockets;
    };
    const auto one = ofChild(ListeningSocketScanner::scanOnce(1).held);
    // Without this, two scans that both missed the child would compare equal.
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(ofChild(ListeningSocketScanner::scanOnce(4).held), one);
}

TEST(ListeningSocketsLive, SharedSocketIsListedOncePerProcess) {
    ChildProcess parent(ChildProcess::helper({"--listen", "127.0.0.1", "--fork-and-wait"}));
    const auto lines = linesUntilReady(parent);
    std::optional<std::int32_t> forked;
    std::optional<std::uint16_t> port;
    for (const auto& line : lines) {
        // The prefix "child " is six characters long, so "child 4321" yields 4321.
        if (line.starts_with("child ")) forked = std::stoi(line.substr(6));
        if (line.starts_with("port ")) port = portOfLine(line);
    }
    ASSERT_TRUE(forked && port);

    // A forked process need not have the higher pid, since pids wrap around; both lists are sorted
    // so that they line up.
    std::vector<std::int32_t> pids{parent.pid(), *forked};
    std::sort(pids.begin(), pids.end());
    std::vector<ListeningSocket> found;
    for (const auto& socket : ListeningSocketScanner::scanOnce().held) {
        if (socket.port == *port && std::find(pids.begin(), pids.end(), socket.pid) != pids.end()) {
            found.push_back(socket);
        }
    }
    ASSERT_EQ(found.size(), 2u);
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(found[0].pid, pids[0]);
    EXPECT_EQ(found[1].pid, pids[1]);
    // After a fork both processes hold the same kernel socket under the same descriptor number, so
    // just the pid differs between the two records.
    EXPECT_EQ(found[0].socketID, found[1].socketID);
    EXPECT_EQ(found[0].fd, found[1].fd);
}

TEST(ListeningSocketsLive, EstablishedAndUdpSocketsAreNeverListed) {
    // An accepted TCP connection has the same local port as its listener, so the port alone can't
    // tell them apart; the exact count of two shows that the connections and UDP sockets were left
    // out.
    ChildProcess child(ChildProcess::helper({"--listen", "127.0.0.1", "--connect-to-self", "--udp", "127.0.0.1", "--listen",
                                             "::1", "--connect-to-self", "--udp", "::1"}));
    const auto lines = linesUntilReady(child);
    std::vector<std::uint16_t> listeners;
    for (const auto& line : lines) {
        if (line.starts_with("port ")) listeners.push_back(portOfLine(line));
    }
    const auto sockets = ListeningSockets::read(child.pid());
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(sockets[0].port, listeners[0]);
    EXPECT_EQ(sockets[1].port, listeners[1]);
}

TEST(ListeningSocketsLive, PythonListener) {
    auto listener = ChildProcess::listen("::1", /*python=*/true);
    const auto sockets = ListeningSockets::read(listener.child.pid());
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].port, listener.port);
    EXPECT_EQ(sockets[0].address, "::1");
}

TEST(ListeningSocketsLive, GoneProcessHasNoSockets) {
    auto listener = ChildProcess::listen("127.0.0.1");
    const pid_t pid = listener.child.pid();
    listener.child.closeInput();
    // The read must come after the child has ended, otherwise its listener could still be found. A
    // pid that is gone, like the impossible pid -1, gives an empty list.
    ASSERT_TRUE(listener.child.wait());
    EXPECT_TRUE(ListeningSockets::read(pid).empty());
    EXPECT_TRUE(ListeningSockets::read(-1).empty());
}
