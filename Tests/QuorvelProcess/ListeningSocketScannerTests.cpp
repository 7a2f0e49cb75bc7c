// Scans that keep each process's sockets between passes: over a process table
// of the test's own, every pass must list what a walk over every process
// lists, while reading only what it has to; over real processes, the changes
// a kept process makes are seen on the next pass.

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

using namespace QuorvelProcess;
using TestSupport::ChildProcess;

namespace {

// A process table held in memory; counts the descriptor listings read.
class TableSource final : public ListeningSocketScanner::Source {
public:
    struct Process {
        std::uint64_t stamp = 1;
        std::map<std::int32_t, std::uint64_t> sockets; // fd -> socket
    };
    std::map<std::int32_t, Process> processes;
    std::vector<std::uint64_t> listening; // the table, by socket
    mutable std::size_t listings = 0;

    std::vector<Platform::ListeningSocketRecord> table() const override {
        std::vector<Platform::ListeningSocketRecord> records;
        for (const std::uint64_t socket : listening) {
            Platform::ListeningSocketRecord record;
            record.socketID = socket;
            record.family = AF_INET;
            record.local.versionFlag = Platform::internetVersionFlagIPv4;
            record.local.localPort = htons(static_cast<std::uint16_t>(socket));
            record.local.localAddress[12] = 127;
            record.local.localAddress[15] = 1;
            records.push_back(record);
        }
        return records;
    }
    std::vector<std::int32_t> pids() const override {
        std::vector<std::int32_t> pids;
        for (const auto& [pid, process] : processes) pids.push_back(pid);
        return pids;
    }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override {
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        return found->second.stamp;
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        ++listings;
        std::vector<Platform::DescriptorRecord> records{{0, Platform::descriptorKindVnode, 0}};
        for (const auto& [fd, socket] : found->second.sockets) {
            records.push_back({fd, Platform::descriptorKindSocket, socket});
        }
        return records;
    }
    std::optional<std::uint64_t> descriptorSocket(std::int32_t pid, std::int32_t fd) const override {
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        const auto socket = found->second.sockets.find(fd);
        if (socket == found->second.sockets.end()) return std::nullopt;
        return socket->second;
    }
};

// (pid, fd, socket) of every held listener, and the unheld sockets.
using Seen = std::pair<std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>>, std::vector<std::uint64_t>>;
Seen seen(const ListeningSockets::Scan& scan) {
    Seen result;
    for (const auto& socket : scan.held) result.first.emplace_back(socket.pid, socket.fd, socket.socketID);
    for (const auto& socket : scan.unheld) result.second.push_back(socket.socketID);
    return result;
}

// Servers 100 (listener 501 on fd 3) and 200 with its worker 201 (listener 502
// shared on fd 4), and 300 and 301 holding no listener (301 has a socket 900
// that does not listen); socket 503 is another user's, held by no process here.
TableSource machine() {
    TableSource source;
    source.processes[100] = {1, {{3, 501}, {5, 800}}};
    source.processes[200] = {1, {{4, 502}}};
    source.processes[201] = {1, {{4, 502}}};
    source.processes[300] = {1, {}};
    source.processes[301] = {1, {{7, 900}}};
    source.listening = {501, 502, 503};
    return source;
}

} // namespace

TEST(ListeningSocketScanner, EachPassListsWhatAWalkOverEveryProcessListsAndReadsOnlyWhatChanged) {
    struct Case {
        std::string name;
        std::function<void(TableSource&)> change;
        std::size_t read;     // listings read by the second pass
        bool walkedAll;
    };
    const Case cases[] = {
        {"nothing changes", [](TableSource&) {}, 0, false},
        {"a new process with a new listener", [](TableSource& s) {
             s.processes[400] = {1, {{3, 504}}};
             s.listening.push_back(504);
         }, 1, false},
        {"a new worker sharing a listener", [](TableSource& s) { s.processes[202] = {1, {{4, 502}}}; }, 1, false},
        {"a pid given to a later process that holds a listener",
         [](TableSource& s) { s.processes[300] = {2, {{4, 502}}}; }, 1, false},
        {"a process gone", [](TableSource& s) {
             s.processes.erase(100);
             std::erase(s.listening, 501);
         }, 0, false},
        {"a server opens a further listener", [](TableSource& s) {
             s.processes[100].sockets[6] = 505;
             s.listening.push_back(505);
         }, 3, false}, // the three holding listeners
        {"a socket of a known process starts listening", [](TableSource& s) { s.listening.push_back(900); }, 0, false},
        {"a known process without listeners opens one", [](TableSource& s) {
             s.processes[300].sockets[3] = 506;
             s.listening.push_back(506);
         }, 5, true}, // the three holding listeners, then the rest
        {"a server closes the listener its worker keeps", [](TableSource& s) { s.processes[200].sockets.clear(); },
         1, false},
        {"a worker reuses the shared listener's descriptor", [](TableSource& s) { s.processes[201].sockets[4] = 801; },
         1, false},
        {"another user's listener appears", [](TableSource& s) { s.listening.push_back(507); }, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<TableSource>(machine());
        ListeningSocketScanner scanner(1, source);
        const Seen first = seen(scanner.scan());
        EXPECT_EQ(scanner.lastPass(), (ListeningSocketScanner::Pass{5, 5, true}));
        EXPECT_EQ(first.second, std::vector<std::uint64_t>{503});

        c.change(*source);
        const Seen second = seen(scanner.scan());
        EXPECT_EQ(second, seen(ListeningSocketScanner(1, source).scan()));
        EXPECT_EQ(scanner.lastPass().read, c.read);
        EXPECT_EQ(scanner.lastPass().walkedAll, c.walkedAll);

        // Whatever the change, the pass after it reads nothing.
        EXPECT_EQ(seen(scanner.scan()), second);
        EXPECT_EQ(scanner.lastPass().read, 0u);
    }
}

TEST(ListeningSocketScanner, EveryTenthPassReadsEveryProcessAndAnEmptyTableNone) {
    auto source = std::make_shared<TableSource>(machine());
    ListeningSocketScanner scanner(1, source);
    std::vector<std::size_t> reads;
    for (std::size_t pass = 0; pass < 2 * ListeningSocketScanner::fullWalkEvery; ++pass) {
        scanner.scan();
        reads.push_back(scanner.lastPass().read);
    }
    std::vector<std::size_t> expected(reads.size(), 0);
    expected[0] = expected[ListeningSocketScanner::fullWalkEvery] = 5;
    EXPECT_EQ(reads, expected);

    // A process that took over a listener others held, unseen by the passes
    // between, is found by the next walk over every process at the latest.
    source->processes[300].sockets[9] = 501;
    bool found = false;
    for (std::size_t pass = 0; pass < ListeningSocketScanner::fullWalkEvery && !found; ++pass) {
        for (const auto& socket : scanner.scan().held) found = found || socket.pid == 300;
    }
    EXPECT_TRUE(found);

    source->listening.clear();
    const std::size_t before = source->listings;
    const auto none = scanner.scan();
    EXPECT_TRUE(none.held.empty() && none.unheld.empty());
    EXPECT_EQ(source->listings, before);
}

// ---- Real processes --------------------------------------------------------

namespace {

std::vector<std::string> linesUntil(ChildProcess& child, const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = child.readLine()) {
        lines.push_back(*line);
        if (*line == last) return lines;
    }
    ADD_FAILURE() << "the child did not print " << last;
    return lines;
}

std::optional<std::int32_t> forkedPid(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.starts_with("child ")) return std::stoi(line.substr(6));
    }
    return std::nullopt;
}

std::vector<std::int32_t> holders(const ListeningSockets::Scan& scan, std::initializer_list<std::int32_t> of) {
    std::vector<std::int32_t> pids;
    for (const auto& socket : scan.held) {
        if (std::find(of.begin(), of.end(), socket.pid) != of.end()) pids.push_back(socket.pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace

TEST(ListeningSocketScannerLive, AListenerOpenedByAKnownProcessIsFoundOnTheNextPass) {
    ChildProcess child(ChildProcess::helper({"--say", "started", "--wait-line", "--listen", "127.0.0.1"}));
    linesUntil(child, "started");
    ListeningSocketScanner scanner;
    EXPECT_TRUE(holders(scanner.scan(), {child.pid()}).empty());

    ASSERT_TRUE(child.writeInput("\n"));
    linesUntil(child, "ready");
    EXPECT_EQ(holders(scanner.scan(), {child.pid()}), std::vector<std::int32_t>{child.pid()});
}

TEST(ListeningSocketScannerLive, AServerThatLeavesItsListenerToItsWorkerIsNoLongerListed) {
    const TestSupport::TempDir folder;
    const std::string go = folder.path() + "/go";
    ChildProcess server(ChildProcess::helper(
        {"--listen", "127.0.0.1", "--fork-and-wait", "--say", "forked", "--wait-for", go, "--parent-closes-listeners"}));
    const auto worker = forkedPid(linesUntil(server, "forked"));
    ASSERT_TRUE(worker);
    ListeningSocketScanner scanner;
    std::vector<std::int32_t> both{server.pid(), *worker};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(holders(scanner.scan(), {server.pid(), *worker}), both);

    std::ofstream(go).close();
    linesUntil(server, "closed");
    EXPECT_EQ(holders(scanner.scan(), {server.pid(), *worker}), std::vector<std::int32_t>{*worker});
}
