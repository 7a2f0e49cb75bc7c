/*
 * Checks how the scanner joins sockets, process details, job labels and reported listeners into
 * sorted rows, with a fake environment in place of the system. A test fills env, calls scan and
 * compares the rows. Sockets of readable processes make rows first, and reported listeners fill in
 * for pids that got none. The fixture scans as user 501 with home "/Users/me", which decides
 * ownership, roles and project paths. GoogleTest builds a new fixture for each TEST_F, so env
 * starts empty every time.
 */
#include <gtest/gtest.h>

#include "PortsFakes.h"
#include "VardleCore/Ports/PortScanner.h"

using namespace VardleCore;
using Kind = QuorvelProcess::ListeningSocket::AddressClass;
using PortsTesting::FakePortEnvironment;
using PortsTesting::FakeProcess;

namespace {

class PortScannerTest : public ::testing::Test {
protected:
    FakePortEnvironment env;

    // Builds a new scanner on each call, so a test can change env and scan again. The lookups are
    // fixed functions that do not touch the disk: for the project search only
    // "/Users/me/shop/.git" exists, so folders in or below shop resolve to "~/shop". 501 is also
    // the default uid of FakeProcess, which makes a process the user's own unless a test sets
    // another.
    std::vector<PortRow> scan(const PortScanner::CPUTable& cpu = {}) {
        const PortScanner scanner(env, ListenerClassifier(501, "/Users/me", [](const std::string&) { return false; },
                                                          [](const std::string&) { return std::optional<bool>(true); }),
                                  ProjectResolver("/Users/me", false,
                                                  [](const std::string& path) { return path == "/Users/me/shop/.git"; }),
                                  501);
        return scanner.scan(cpu);
    }

    // Reduces the rows to port and pid in their given order, for tests that check only which rows
    // there are and how they are sorted.
    static std::vector<std::pair<std::uint16_t, std::int32_t>> keys(const std::vector<PortRow>& rows) {
        std::vector<std::pair<std::uint16_t, std::int32_t>> result;
        for (const auto& row : rows) result.emplace_back(row.port, row.pid);
        return result;
    }
};

} // namespace

TEST_F(PortScannerTest, OwnRowCarriesEverythingThatWasRead) {
    env.add(100, {.ppid = 1, .startTime = 777, .name = "node", .path = "/usr/local/bin/node",
                  .arguments = std::vector<std::string>{"node", "server.js"}, .directory = "/Users/me/shop/src",
                  .footprint = 4096});
    env.listen(100, 3000, "127.0.0.1", Kind::loopback);
    // The processor table is keyed by pid and start time, so 777 has to equal the start time given
    // above.
    const auto rows = scan({{QuorvelProcess::ProcessIdentity(100, 777), 12.5}});
    ASSERT_EQ(rows.size(), 1U);
    // The whole row is compared, so a field not named here, such as container, must have its
    // default. The project comes from climbing from shop/src to shop, where the ".git" is.
    const PortRow expected{.port = 3000,
                           .addresses = {"127.0.0.1"},
                           .addressClass = AddressClass::thisMacOnly,
                           .pid = 100,
                           .startTime = 777,
                           .processName = "node",
                           .executablePath = "/usr/local/bin/node",
                           .commandLine = std::vector<std::string>{"node", "server.js"},
                           .project = ProjectInfo{"~/shop", true},
                           .footprint = 4096,
                           .cpuPercent = 12.5,
                           .role = ListenerRole::plainProcess(),
                           .isOwnedByUser = true};
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[0].id(), "100@777:3000");
}

TEST_F(PortScannerTest, AddressesOfOneProcessAndPortMakeOneRow) {
    struct Case {
        std::vector<std::pair<std::string, Kind>> sockets;
        std::vector<std::string> addresses;
        AddressClass addressClass;
    };
    const std::vector<Case> cases = {
        {{{"::", Kind::any}, {"0.0.0.0", Kind::any}}, {"0.0.0.0", "::"}, AddressClass::allNetworks},
        {{{"127.0.0.1", Kind::loopback}, {"192.168.1.5", Kind::specific}}, {"127.0.0.1", "192.168.1.5"},
         AddressClass::oneNetwork},
        {{{"127.0.0.1", Kind::loopback}, {"127.0.0.1", Kind::loopback}}, {"127.0.0.1"}, AddressClass::thisMacOnly},
        {{{"::1", Kind::loopback}, {"10.0.0.1", Kind::specific}, {"::", Kind::any}}, {"10.0.0.1", "::", "::1"},
         AddressClass::allNetworks},
    };
    for (const auto& c : cases) {
        // env lasts through the loop, so sockets left from the case before would be merged into
        // this row. The process needs no clearing, as add overwrites it.
        env.sockets.clear();
        env.add(200, {.name = "postgres"});
        for (const auto& [address, kind] : c.sockets) env.listen(200, 5432, address, kind);
        const auto rows = scan();
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].addresses, c.addresses);
        EXPECT_EQ(rows[0].addressClass, c.addressClass);
    }
}

TEST_F(PortScannerTest, RowsAreOrderedByPortThenPid) {
    env.add(1200, {.name = "b"});
    env.add(900, {.name = "a"});
    env.add(50, {.name = "sshd"});
    env.add(60, {.ppid = 900, .name = "worker"});
    env.listen(1200, 80, "0.0.0.0", Kind::any);
    env.listen(900, 80, "0.0.0.0", Kind::any);
    env.listen(60, 8080, "0.0.0.0", Kind::any);
    env.listen(900, 8080, "0.0.0.0", Kind::any); // shared with its forked worker
    env.listen(50, 22, "0.0.0.0", Kind::any);
    // Pids sort as numbers: 900 comes before 1200, which as text would be the other way round. On
    // port 8080 the parent and its worker stay two rows, because a row stands for one pid on one
    // port.
    EXPECT_EQ(keys(scan()), (std::vector<std::pair<std::uint16_t, std::int32_t>>{
                                {22, 50}, {80, 900}, {80, 1200}, {8080, 60}, {8080, 900}}));
}

TEST_F(PortScannerTest, NetstatAddsListenersOfUnseenPids) {
    env.add(300, {.name = "mine"});
    env.listen(300, 4000, "127.0.0.1", Kind::loopback);
    // Pids 88 to 91 have no entry in the process table, so these lines are all the scanner learns
    // about them.
    env.reported = {
        {88, "httpd", "*", 80},
        {88, "httpd", "::", 80},
        {89, "redis", "127.0.0.1", 6379},
        {90, "cups", "::1", 631},
        {91, "dns", "192.168.1.2", 53},
        {300, "mine", "*", 4001}, // the pid has a socket row: dropped, even on another port
    };
    const auto rows = scan();
    EXPECT_EQ(keys(rows), (std::vector<std::pair<std::uint16_t, std::int32_t>>{
                              {53, 91}, {80, 88}, {631, 90}, {4000, 300}, {6379, 89}}));
    // The two lines of pid 88 merge into one row. It holds just the port, addresses, pid and name
    // from the report. Start time, path, command line and project stay empty, and the role is
    // otherUser.
    const PortRow expected{.port = 80,
                           .addresses = {"*", "::"},
                           .addressClass = AddressClass::allNetworks,
                           .pid = 88,
                           .processName = "httpd",
                           .role = ListenerRole::otherUser(),
                           .isOwnedByUser = false};
    EXPECT_EQ(rows[1], expected);
    // The rows are sorted by port, so index 0 is port 53, index 2 is 631 and index 4 is 6379.
    EXPECT_EQ(rows[0].addressClass, AddressClass::oneNetwork);
    EXPECT_EQ(rows[2].addressClass, AddressClass::thisMacOnly);
    EXPECT_EQ(rows[4].addressClass, AddressClass::thisMacOnly);
}

TEST_F(PortScannerTest, ListenersWithoutAProcessAreOneRowPerAccount) {
    // Sockets of the kernel's table that no readable process holds come as
    // listeners of pid 0 named after the account that opened them.
    env.reported = {
        {0, "root", "127.0.0.1", 23040},
        {0, "nobody", "192.0.2.2", 23040},
        {0, "root", "::1", 23040},
        {0, "nobody", "::ffff:127.0.0.1", 23041},
    };
    const auto row = [](std::uint16_t port, std::string name, std::vector<std::string> addresses,
                        AddressClass addressClass) {
        return PortRow{.port = port,
                       .addresses = std::move(addresses),
                       .addressClass = addressClass,
                       .pid = 0,
                       .processName = std::move(name),
                       .role = ListenerRole::otherUser(),
                       .isOwnedByUser = false};
    };
    // For pid 0 the name takes part in the grouping, so port 23040 gives two rows, with "nobody"
    // ahead of "root" although root was reported first. The two loopback addresses of root merge,
    // while the same account on another port gets a row of its own.
    EXPECT_EQ(scan(), (std::vector<PortRow>{
                          row(23040, "nobody", {"192.0.2.2"}, AddressClass::oneNetwork),
                          row(23040, "root", {"127.0.0.1", "::1"}, AddressClass::thisMacOnly),
                          row(23041, "nobody", {"::ffff:127.0.0.1"}, AddressClass::thisMacOnly),
                      }));
}

TEST_F(PortScannerTest, NetstatAddressesFollowTheSocketAddressRules) {
    const std::pair<std::string, AddressClass> cases[] = {
        {"*", AddressClass::allNetworks},
        {"0.0.0.0", AddressClass::allNetworks},
        {"::", AddressClass::allNetworks},
        {"::ffff:0.0.0.0", AddressClass::allNetworks},
        {"127.0.0.1", AddressClass::thisMacOnly},
        {"127.1.2.3", AddressClass::thisMacOnly},
        {"::1", AddressClass::thisMacOnly},
        {"::ffff:127.0.0.1", AddressClass::thisMacOnly},
        {"::ffff:10.0.0.5", AddressClass::oneNetwork},
        {"192.168.1.2", AddressClass::oneNetwork},
        {"fe80::1%lo0", AddressClass::oneNetwork},
        {"no-address", AddressClass::oneNetwork},
    };
    for (const auto& [address, expected] : cases) {
        // The assignment replaces the listener of the case before, so each scan sees exactly one.
        env.reported = {{88, "httpd", address, 80}};
        const auto rows = scan();
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].addressClass, expected) << address;
    }
}

TEST_F(PortScannerTest, UnreadableAndZombieProcessesFallBackToNetstat) {
    // Status 5 keeps pid 400 from getting a row for its socket, and with nothing reported for it,
    // it does not appear at all. Pid 401 has a socket but no process entry. That socket is dropped
    // too, but it must not hold back the reported listener of the same pid, which gives the only
    // row.
    env.add(400, {.name = "zombie", .status = 5});
    env.listen(400, 7000, "0.0.0.0", Kind::any);
    env.listen(401, 7001, "0.0.0.0", Kind::any); // no process information
    env.reported = {{401, "gone", "*", 7001}};
    const auto rows = scan();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].pid, 401);
    EXPECT_EQ(rows[0].role, ListenerRole::otherUser());
    // No process information was read for pid 401, so there is no start time to show.
    EXPECT_EQ(rows[0].startTime, std::nullopt);
}

TEST_F(PortScannerTest, AnotherUsersProcessKeepsWhatWasReadButNoProject) {
    // uid 0 differs from the 501 of the scan, which makes this another user's process although all
    // of its details can be read.
    env.add(500, {.uid = 0, .startTime = 5, .name = "nginx", .path = "/usr/sbin/nginx",
                  .arguments = std::vector<std::string>{"nginx"}, .directory = "/Users/me/shop", .footprint = 10});
    env.listen(500, 443, "0.0.0.0", Kind::any);
    const auto rows = scan({{QuorvelProcess::ProcessIdentity(500, 5), 3.0}});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].role, ListenerRole::otherUser());
    EXPECT_FALSE(rows[0].isOwnedByUser);
    EXPECT_EQ(rows[0].project, std::nullopt);
    EXPECT_EQ(rows[0].executablePath, "/usr/sbin/nginx");
    EXPECT_EQ(rows[0].commandLine, std::vector<std::string>{"nginx"});
    EXPECT_EQ(rows[0].footprint, 10U);
    EXPECT_EQ(rows[0].cpuPercent, 3.0);
    // The process does have a folder inside a project, so an empty project alone could hide a read
    // whose result was thrown away. The log shows that the folder was not asked for.
    EXPECT_TRUE(env.directoryReads().empty());
}

TEST_F(PortScannerTest, OnlyPlainProcessesAndServicesGetAProject) {
    // Nothing but the name, folder and defaults is set here, so the Colima role below has to come
    // from the name.
    env.add(600, {.name = "limactl", .directory = "/Users/me/shop"});
    env.add(601, {.name = "httpd", .path = "/usr/sbin/httpd", .directory = "/Users/me/shop"});
    env.add(602, {.name = "Foo", .path = "/Applications/Foo.app/Contents/MacOS/Foo", .directory = "/Users/me/shop"});
    env.add(603, {.name = "agent", .path = "/opt/agent", .directory = "/Users/me/shop/x"});
    env.add(604, {.name = "node"}); // working folder unreadable
    // Both 602 and 603 have a job label, but only 603 becomes a background service. 602 lies in an
    // app bundle and counts as part of that app.
    env.jobs.labelByPID = {{602, "application.com.example.Foo.1"}, {603, "com.example.agent"}};
    // Each process listens on the port that equals its pid, so the rows sorted by port are 600 to
    // 604 in turn and rows[3] is pid 603.
    for (std::int32_t pid = 600; pid <= 604; ++pid) {
        env.listen(pid, static_cast<std::uint16_t>(pid), "127.0.0.1", Kind::loopback);
    }
    const auto rows = scan();
    ASSERT_EQ(rows.size(), 5U);
    EXPECT_EQ(rows[0].role, ListenerRole::containerForwarder("Colima"));
    EXPECT_EQ(rows[1].role, ListenerRole::appleSystem());
    EXPECT_EQ(rows[2].role, ListenerRole::partOfApp("Foo"));
    // The 501 in the command is the user id that the fixture gives to the classifier.
    EXPECT_EQ(rows[3].role,
              ListenerRole::backgroundService("com.example.agent", "launchctl bootout gui/501/com.example.agent", true));
    EXPECT_EQ(rows[4].role, ListenerRole::plainProcess());
    // The first three have a folder in shop and still get no project because of their roles. 604
    // has a role that allows one, but no folder that can be read.
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(rows[static_cast<std::size_t>(i)].project, std::nullopt) << i;
    EXPECT_EQ(rows[3].project, (ProjectInfo{"~/shop", true}));
    // Folders are read for the two roles that can have a project and for no others. 604 is asked
    // as well, although it has no answer.
    EXPECT_EQ(env.directoryReads(), (std::vector<std::int32_t>{603, 604}));
}

TEST_F(PortScannerTest, ProcessorUseMatchesTheWholeIdentity) {
    env.add(700, {.startTime = 42, .name = "node"});
    env.listen(700, 3000, "127.0.0.1", Kind::loopback);
    EXPECT_EQ(scan()[0].cpuPercent, std::nullopt);
    // A pid can pass to a new process. The figure measured for pid 700 started at 41 must not be
    // shown for the process that started at 42.
    EXPECT_EQ(scan({{QuorvelProcess::ProcessIdentity(700, 41), 9.0}})[0].cpuPercent, std::nullopt);
    EXPECT_EQ(scan({{QuorvelProcess::ProcessIdentity(700, 42), 9.0}})[0].cpuPercent, 9.0);
}

TEST(PortScanner, RowsOnPortKeepOrderAndMatchExactly) {
    // 30000 and 300 share leading digits with 3000, so a comparison of the text by prefix would
    // wrongly find them.
    const std::vector<PortRow> rows = {
        {.port = 3000, .pid = 1}, {.port = 30000, .pid = 2}, {.port = 3000, .pid = 3}, {.port = 300, .pid = 4}};
    const auto found = PortScanner::rows(3000, rows);
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[0].pid, 1);
    EXPECT_EQ(found[1].pid, 3);
    EXPECT_TRUE(PortScanner::rows(80, rows).empty());
}

// A process is classified once for its many listeners, except on the ports a
// rule of the classifier looks at: the system's screen-sharing program gets its
// fix on 7000 and 5000 only.
TEST_F(PortScannerTest, ARuleOnAPortStillAppliesToThatPortAlone) {
    env.add(610, {.name = "ControlCenter", .path = "/System/Library/CoreServices/ControlCenter"});
    // One process gets four listeners, two of them on ports with a rule. Reusing the role found on
    // 4000 for port 5000 would lose the hint, and reusing the one from 5000 would put it on 49152.
    for (std::uint16_t port : {4000, 5000, 7000, 49152}) env.listen(610, port, "0.0.0.0", Kind::any);
    const auto rows = scan();
    ASSERT_EQ(rows.size(), 4U);
    for (const auto& row : rows) {
        const bool ruled = row.port == 5000 || row.port == 7000;
        // is compares the kind alone, so this holds with and without the hint. The next check
        // compares the hint too.
        ASSERT_TRUE(row.role.is(ListenerRole::Kind::appleSystem)) << row.port;
        EXPECT_EQ(row.role, ruled ? ListenerRole::appleSystem(std::string(
                                        "System Settings → General → AirDrop & Handoff → AirPlay Receiver"))
                                  : ListenerRole::appleSystem())
            << row.port;
    }
}
