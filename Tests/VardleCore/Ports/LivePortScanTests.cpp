// The scan over the live system, with listeners this test starts.

#include <algorithm>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PortsFakes.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortScanner.h"
#include "Support/LiveRequirement.h"

using namespace VardleCore;
using TestSupport::ChildProcess;

namespace {

// Scans the real system as the current user. The same uid goes to the classifier and the scanner,
// so that the children a test starts count as its own. home is the folder that project paths are
// shortened against, and exists is the file lookup of the project search. The empty table given to
// scan means that no row gets a processor figure.
std::vector<PortRow> liveScan(const std::string& home,
                              ProjectResolver::ExistsTest exists = ProjectResolver::defaultExists()) {
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const LiveProcessEnvironment environment(std::make_shared<SystemCommandRunner>(10));
    const PortScanner scanner(environment, ListenerClassifier(uid, home),
                              ProjectResolver(home, true, std::move(exists)), uid);
    return scanner.scan({});
}

// The file system as seen from a folder of the test's own: what lies below
// root is looked up, nothing above it is there. The project search climbs
// towards "/", and the folders above a temporary folder are the machine's
// (a sandbox may well leave a ".git" in /tmp).
ProjectResolver::ExistsTest onlyBelow(const std::string& root) {
    // root and the default lookup are captured by value, so the function outlives the argument.
    // With root "/tmp/a", "/tmp/a/.git" is looked up, while "/tmp/.git" and "/tmp/ab/.git" are
    // answered with false. The slash added to the prefix is what keeps "/tmp/ab" out.
    return [root, exists = ProjectResolver::defaultExists()](const std::string& path) -> std::optional<bool> {
        if (!path.starts_with(root + "/")) return false;
        return exists(path);
    };
}

// Matches on pid and port together, because a live scan also returns the listeners of other
// programs on the machine. The row is returned as a copy, so it stays valid when rows is a
// temporary, as in rowOf(liveScan(...), ...).
std::optional<PortRow> rowOf(const std::vector<PortRow>& rows, pid_t pid, std::uint16_t port) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const PortRow& row) { return row.pid == pid && row.port == port; });
    if (found == rows.end()) return std::nullopt;
    return *found;
}

// Reads the child's output up to its "port " line and drops the five characters of that prefix, so
// "port 49152" gives 49152. If the output ends without such a line the result is 0, which no bound
// listener has, so callers can assert on it. Text after the prefix that is no number makes stoul
// throw.
std::uint16_t portFrom(ChildProcess& child) {
    while (auto line = child.readLine()) {
        if (line->starts_with("port ")) return static_cast<std::uint16_t>(std::stoul(line->substr(5)));
    }
    return 0;
}

} // namespace

TEST(LivePortScan, ListenerInAGitProjectUnderHome) {
    TestSupport::TempDir home;
    // The ".git" folder lies in code/shop while the child runs in code/shop/src, so the project is
    // found only if the search climbs from the working folder to its parent.
    home.makeDirectory("code/shop/.git");
    const auto folder = home.makeDirectory("code/shop/src");
    // The second list reaches the child after a "--", as the expected command line below shows.
    // home is declared earlier and so destroyed later, which keeps the working folder in place for
    // as long as the child object lives.
    ChildProcess child(ChildProcess::helper({"--chdir", folder, "--listen", "127.0.0.1"}, {"serve", "--fast"}));
    const auto port = portFrom(child);
    ASSERT_NE(port, 0);

    const auto rows = liveScan(home.path());
    const auto row = rowOf(rows, child.pid(), port);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(row->addressClass, AddressClass::thisMacOnly);
    EXPECT_EQ(label(row->addressClass), "This Mac only");
    EXPECT_EQ(row->role, ListenerRole::plainProcess());
    EXPECT_TRUE(row->isOwnedByUser);
    // The project is the folder that holds ".git", not the working folder src, and the part of the
    // path that equals home is written as "~".
    EXPECT_EQ(row->project, (ProjectInfo{"~/code/shop", true}));
    ASSERT_TRUE(row->footprint.has_value());
    EXPECT_GT(*row->footprint, 0U);
    EXPECT_EQ(row->commandLine, (std::vector<std::string>{ChildProcess::helperPath(), "--chdir", folder, "--listen",
                                                          "127.0.0.1", "--", "serve", "--fast"}));
    EXPECT_EQ(row->executablePath, ChildProcess::helperPath());
    EXPECT_TRUE(row->startTime.has_value());
    // liveScan passes no processor figures, so there is nothing to match this process with.
    EXPECT_EQ(row->cpuPercent, std::nullopt);
    EXPECT_EQ(row->container, std::nullopt);

    // Rows come out by port, then pid.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const PortRow& a, const PortRow& b) {
        return a.port != b.port ? a.port < b.port : a.pid < b.pid;
    }));
}

TEST(LivePortScan, ProjectOutsideHomeKeepsTheFullPath) {
    TestSupport::TempDir home;
    TestSupport::TempDir elsewhere;
    const auto folder = elsewhere.makeDirectory("notes");
    ChildProcess child(ChildProcess::helper({"--chdir", folder, "--listen", "::1"}));
    const auto port = portFrom(child);
    // No ".git" lies below elsewhere, and onlyBelow answers false for the folders above it. The
    // search therefore ends without a match on any machine, and the working folder itself becomes
    // the project.
    const auto row = rowOf(liveScan(home.path(), onlyBelow(elsewhere.path())), child.pid(), port);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->addresses, std::vector<std::string>{"::1"});
    EXPECT_EQ(row->addressClass, AddressClass::thisMacOnly);
    // The folder is not under home, so its path is not shortened. The false says that no ".git"
    // was found.
    EXPECT_EQ(row->project, (ProjectInfo{folder, false}));
}

TEST(LivePortScan, AProgramWithALongNameHasItsWholeNameInItsRow) {
    // The kernel keeps "long-named-prog" of this name.
    TestSupport::TempDir home;
    TestSupport::TempDir programs;
    const std::string name = "long-named-program-binary-with-a-40-byte";
    auto options = ChildProcess::helper({"--listen", "127.0.0.1"});
    // The helper is copied to a file with the long name and started from there. The name has 40
    // characters and the Linux kernel keeps 15 of them, so a row with the whole name cannot have
    // relied on the kernel's short one.
    options.argv.front() = ChildProcess::copyOfHelper(programs.file(name));
    ChildProcess child(options);
    const auto port = portFrom(child);
    ASSERT_NE(port, 0);
    const auto row = rowOf(liveScan(home.path()), child.pid(), port);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->processName, name);
    EXPECT_EQ(row->executablePath, programs.file(name));
}

TEST(LivePortScan, OneProcessOnBothWildcardsOfOnePortIsOneRow) {
    // Binding to port 0 lets the kernel pick a free port, which the IPv6 socket then takes as
    // well. IPV6_V6ONLY has to be set before that bind, because an IPv6 wildcard socket that also
    // covers IPv4 would clash with the first one. The port is printed after both sockets listen,
    // so a scan that follows the line finds both.
    const std::string script = R"(
import socket, sys
four = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
four.bind(("0.0.0.0", 0))
four.listen(4)
port = four.getsockname()[1]
six = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
six.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
six.bind(("::", port))
six.listen(4)
print("port", port, flush=True)
sys.stdin.read()
)";
    auto options = ChildProcess::python(script);
    // The script waits in sys.stdin.read(). Without an open pipe it could read the end of its
    // input at once and exit, taking both listeners with it. The output pipe carries the line that
    // portFrom waits for.
    options.stdinPipe = true;
    options.stdoutPipe = true;
    ChildProcess child(options);
    const auto port = portFrom(child);
    ASSERT_NE(port, 0);
    TestSupport::TempDir home;
    const auto rows = liveScan(home.path());
    // rowOf returns the first match and would hide a second row, so the rows are counted on their
    // own.
    const auto count = std::count_if(rows.begin(), rows.end(), [&](const PortRow& row) {
        return row.pid == child.pid() && row.port == port;
    });
    EXPECT_EQ(count, 1);
    const auto row = rowOf(rows, child.pid(), port);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->addresses, (std::vector<std::string>{"0.0.0.0", "::"}));
    EXPECT_EQ(row->addressClass, AddressClass::allNetworks);
}

TEST(LivePortScan, AListenerSharedWithAForkedWorkerGivesTwoRowsByPid) {
    ChildProcess parent(ChildProcess::helper({"--listen", "127.0.0.1", "--fork-and-wait"}));
    std::uint16_t port = 0;
    pid_t worker = 0;
    // The "port " and "child " lines are accepted in either order, and reading stops once both are
    // known. portFrom would not do here, as it throws away a "child " line that comes before the
    // port.
    while (auto line = parent.readLine()) {
        if (line->starts_with("port ")) port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
        if (line->starts_with("child ")) worker = static_cast<pid_t>(std::stol(line->substr(6)));
        if (port != 0 && worker != 0) break;
    }
    ASSERT_NE(port, 0);
    ASSERT_NE(worker, 0);
    TestSupport::TempDir home;
    std::vector<pid_t> pids;
    for (const auto& row : liveScan(home.path())) {
        // Another test's listener may share the port number on another address.
        const bool loopback = std::find(row.addresses.begin(), row.addresses.end(), "127.0.0.1") != row.addresses.end();
        if (row.port == port && loopback) pids.push_back(row.pid);
    }
    // Rows of one port are ordered by pid. A forked worker usually has the higher pid, but pids
    // wrap around, so the expected order is worked out with min and max.
    EXPECT_EQ(pids, (std::vector<pid_t>{std::min(parent.pid(), worker), std::max(parent.pid(), worker)}));
}

TEST(LivePortScan, AnotherUsersListenerIsTheirs) {
    // Root is not barred from reading another user's process. The role checked below must
    // therefore follow from the differing uid and not from a read that failed.
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("starting a process as another user needs root");
    TestSupport::TempDir home;
    auto listener = ChildProcess::listenAsAnotherUser("127.0.0.1");
    const auto port = listener.port;
    const auto row = rowOf(liveScan(home.path()), listener.child.pid(), port);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->role, ListenerRole::otherUser());
    EXPECT_FALSE(row->isOwnedByUser);
    EXPECT_EQ(row->project, std::nullopt);
    EXPECT_EQ(row->addressClass, AddressClass::thisMacOnly);
}

TEST(LivePortScan, TheLiveEnvironmentRunsNoServiceProgramsOnLinux) {
    // Counts the commands instead of running them. run is const in the interface, so the counter
    // has to be mutable.
    struct CountingRunner final : CommandRunner {
        mutable int calls = 0;
        std::optional<std::string> run(const std::string&, const std::vector<std::string>&) const override {
            ++calls;
            return "";
        }
    };
    // The test keeps its own shared pointer to the runner, so that it can read the count after the
    // environment has used it.
    auto runner = std::make_shared<CountingRunner>();
    const LiveProcessEnvironment environment(runner);
    // The reported listeners come from the kernel's table: no process.
    for (const auto& listener : environment.listeners().reported) EXPECT_EQ(listener.pid, 0) << listener.port;
    EXPECT_TRUE(environment.launchdJobs().labelByPID.empty());
    EXPECT_EQ(runner->calls, 0);
    // Linux pids stay below 4194304 even at the highest setting, so no process can have this one.
    // Both reads must give no value.
    EXPECT_EQ(environment.footprint(999'999'999), std::nullopt);
    EXPECT_EQ(environment.process(999'999'999), std::nullopt);

    // Where the system has them, both commands go through the runner.
    auto scripted = std::make_shared<PortsTesting::FakeCommandRunner>();
    // The flag turns the commands on. Nothing is scripted yet, so the fake gives no output, and
    // both results must come out empty.
    const LiveProcessEnvironment withCommands(scripted, true);
    EXPECT_TRUE(withCommands.listeners().reported.empty());
    EXPECT_TRUE(withCommands.launchdJobs().labelByPID.empty());
    scripted->answer("/usr/sbin/netstat", {"-anv", "-p", "tcp"},
                     "tcp4 0 0 127.0.0.1.5432 *.* LISTEN 1 1 0 0 postgres:812 00000 1\n");
    scripted->answer("/bin/launchctl", {"list"}, "PID\tStatus\tLabel\n412\t0\tweb.job\n");
    EXPECT_EQ(withCommands.listeners().reported,
              (std::vector<ReportedListener>{{812, "postgres", "127.0.0.1", 5432}}));
    // The held sockets alone run no command.
    withCommands.listeningSockets();
    EXPECT_EQ(withCommands.launchdJobs().label(412), "web.job");
    // listeners and launchdJobs each ran one command before the answers were scripted and one
    // after, which makes four. listeningSockets added none.
    EXPECT_EQ(scripted->calls().size(), 4U);
}

TEST(LivePortScan, UnheldSocketsAreNamedAfterTheirOwner) {
    using QuorvelProcess::UnheldListeningSocket;
    const auto any = QuorvelProcess::ListeningSocket::AddressClass::any;
    const auto loopback = QuorvelProcess::ListeningSocket::AddressClass::loopback;
    // The last value is the uid of the owner: 0 is turned into "root", and an id without an
    // account becomes its own digits. 4000000000 is above the signed 32-bit maximum, so it has to
    // be handled as unsigned or it would show as -294967296. No holder is known, hence pid 0 in
    // the results.
    const std::vector<UnheldListeningSocket> unheld{
        {11, 5432, AF_INET, any, "0.0.0.0", 0},
        {12, 5432, AF_INET6, any, "::", 0},
        {13, 8080, AF_INET, loopback, "127.0.0.1", 4'000'000'000u}, // an id without an account
    };
    EXPECT_EQ(LiveProcessEnvironment::reported(unheld),
              (std::vector<VardleCore::ReportedListener>{{0, "root", "0.0.0.0", 5432},
                                                         {0, "root", "::", 5432},
                                                         {0, "4000000000", "127.0.0.1", 8080}}));
}
