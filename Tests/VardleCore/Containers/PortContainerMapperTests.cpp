/*
 * Checks how PortContainerMapper::attach pairs port rows with containers, first on hand-built
 * values and at the end against a real engine. The small builders fill in fixed defaults, so a
 * test spells out just the fields that decide a match. The /proc helpers serve the real case: they
 * find the docker-proxy behind port 18080, the classifier names its runtime from that process,
 * EngineClient lists the containers, and the mapper's result is compared with what the docker CLI
 * reports. That last test relies on dockerd.pid lying beside the engine's socket.
 */
#include "VardleCore/Containers/PortContainerMapper.h"

#include <dirent.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestEngines.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "Support/FileContents.h"

namespace {

using namespace VardleCore;

// The pid and process name are placeholders; the real-engine test overwrites both with those of
// the live process. What a test varies is the port, the role and the container already held.
PortRow row(std::uint16_t port, ListenerRole role, std::optional<ContainerRef> container = std::nullopt) {
    PortRow r;
    r.port = port;
    r.addresses = {"0.0.0.0"};
    r.addressClass = AddressClass::allNetworks;
    r.pid = 812;
    r.processName = "docker-proxy";
    r.role = std::move(role);
    r.container = std::move(container);
    return r;
}

// The name gets a leading slash, as the engine's API writes it, while a ContainerRef is expected
// without it: "web" goes in as "/web" with image "img-web" and comes out as "web".
ContainerInfo container(std::string id, std::string name, std::string state, std::vector<PublishedPort> ports) {
    return ContainerInfo{std::move(id), {"/" + name}, "img-" + name, std::move(state), "", std::move(ports)};
}

// The public port comes first here, the reverse of PublishedPort's own order: tcp(8080, 3000) is
// host port 8080 leading to port 3000 in the container.
PublishedPort tcp(std::uint16_t publicPort, std::uint16_t privatePort = 80) {
    return PublishedPort{"0.0.0.0", privatePort, publicPort, "tcp"};
}

// The runtime name given here comes back as the last field of an attached ContainerRef, because it
// is taken from the row's role and not from the container.
const ListenerRole forwarder = ListenerRole::containerForwarder("Docker Desktop");

TEST(PortContainerMapper, FirstRunningContainerPublishingTheTcpPortIsAttached) {
    // The first four entries each miss on one point: udp, not running, no public port, and "TCP"
    // in upper case. w1 matches through its second port, and w2 would match too but stands later
    // in the list.
    const std::vector<ContainerInfo> containers = {
        container("u1", "udp", "running", {PublishedPort{"0.0.0.0", 8080, 8080, "udp"}}),
        container("x1", "exited", "exited", {tcp(8080)}),
        container("e1", "exposed", "running", {PublishedPort{std::nullopt, 8080, std::nullopt, "tcp"}}),
        container("TCP1", "upper", "running", {PublishedPort{"0.0.0.0", 80, 8080, "TCP"}}),
        container("w1", "web", "running", {tcp(9000), tcp(8080, 3000)}),
        container("w2", "web2", "running", {tcp(8080)}),
    };
    const std::vector<PortRow> rows = {row(8080, forwarder)};
    const auto marked = PortContainerMapper::attach(rows, containers);
    ASSERT_EQ(marked.size(), 1u);
    ASSERT_TRUE(marked[0].container.has_value());
    EXPECT_EQ(*marked[0].container, (ContainerRef{"w1", "web", "img-web", "Docker Desktop"}));
    // Nothing else of the row changes.
    PortRow expected = rows[0];
    // The expected row differs from the input in its container alone, so comparing whole rows also
    // catches a change to another compared field.
    expected.container = marked[0].container;
    EXPECT_EQ(marked[0], expected);
}

TEST(PortContainerMapper, RowsThatDoNotMatchComeBackUnchanged) {
    const ContainerRef earlier{"old", "old", "img", "Colima"};
    const std::vector<ContainerInfo> containers = {container("w1", "web", "running", {tcp(8080)})};
    // The first row shares port 8080 with the running container, so its role alone keeps the
    // container off; the second is a forwarder whose port nobody publishes.
    const std::vector<PortRow> rows = {
        row(8080, ListenerRole::plainProcess()),             // not a forwarder
        row(8081, forwarder, earlier),                       // a forwarder without a match keeps its container
        row(5432, ListenerRole::partOfApp("Postgres")),
    };
    EXPECT_EQ(PortContainerMapper::attach(rows, containers), rows);
    // The vector type is written out because attach also takes a list of RuntimeContainers, and a
    // bare {} would fit both overloads.
    EXPECT_EQ(PortContainerMapper::attach(rows, std::vector<ContainerInfo>{}), rows);

    // A match replaces what the row held.
    const auto marked = PortContainerMapper::attach({row(8080, forwarder, earlier)}, containers);
    // The row came in holding "old", so finding w1 shows that a fresh match wins over an earlier
    // container.
    EXPECT_EQ(marked[0].container->id, "w1");
}

// While some runtime could not be read, only a forwarder row left without any
// container is marked as not known; a match or another kind of row is as ever.
TEST(PortContainerMapper, AForwarderWithoutAContainerIsUnknownWhileARuntimeWasNotRead) {
    const ContainerRef earlier{"old", "old", "img", "Colima"};
    const std::vector<ContainerInfo> containers = {container("w1", "web", "running", {tcp(8080)})};
    // The false says that the container list is incomplete. Port 8080 still matches w1, 8081 finds
    // nothing and becomes unread, 8082 keeps its earlier container, and 8083 is no forwarder.
    const auto marked = PortContainerMapper::attach(
        {row(8080, forwarder), row(8081, forwarder), row(8082, forwarder, earlier), row(8083, ListenerRole::plainProcess())},
        containers, false);
    std::vector<bool> unknown;
    for (const auto& one : marked) unknown.push_back(one.containerLookup == ContainerLookup::unread);
    EXPECT_EQ(unknown, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(marked[0].container->id, "w1");
    EXPECT_EQ(marked[2].container, earlier);
}

// Runtimes given one by one: a forwarder looks only at the runtimes of its
// own name (and at those whose name is not known), and what it says without
// a container follows what those runtimes did.
TEST(PortContainerMapper, AForwarderIsToldOnlyByTheRuntimesOfItsOwnName) {
    // Both rows have the same port, so nothing but the runtime name in the role can tell them
    // apart.
    const std::vector<PortRow> rows = {row(8080, ListenerRole::containerForwarder("Docker")),
                                       row(8080, ListenerRole::containerForwarder("Podman"))};
    const std::vector<ContainerInfo> web = {container("w1", "web", "running", {tcp(8080)})};
    using Lookup = ContainerLookup;
    struct Case {
        const char* what;
        std::vector<RuntimeContainers> runtimes;
        // Id expected on the Docker row. The Podman row needs no such field, since it is expected
        // to stay without a container in every case.
        std::optional<std::string> dockerContainer;
        Lookup docker, podman;
    };
    // A runtime without a name counts for both forwarders, so its failed read makes both unread.
    // In the case of the kept container Docker's read failed as well, yet the match found in its
    // list still makes the lookup answered.
    const Case cases[] = {
        {"no runtime runs", {}, std::nullopt, Lookup::notAsked, Lookup::notAsked},
        {"an engine of no known name could not be read",
         {{std::nullopt, {}, false}},
         std::nullopt,
         Lookup::unread,
         Lookup::unread},
        {"Docker answered without it", {{"Docker", {}, true}}, std::nullopt, Lookup::answered, Lookup::notAsked},
        {"Docker's container publishes it", {{"Docker", web, true}}, "w1", Lookup::answered, Lookup::notAsked},
        {"Docker's kept container, Podman answered",
         {{"Docker", web, false}, {"Podman", {}, true}},
         "w1",
         Lookup::answered,
         Lookup::answered},
        {"Podman could not be read, Docker answered",
         {{"Docker", {}, true}, {"Podman", {}, false}},
         std::nullopt,
         Lookup::answered,
         Lookup::unread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto marked = PortContainerMapper::attach(rows, c.runtimes);
        ASSERT_EQ(marked.size(), 2u);
        // The id is compared as an optional, so a row without a container fails the check instead
        // of being dereferenced.
        EXPECT_EQ(marked[0].container ? std::optional(marked[0].container->id) : std::nullopt, c.dockerContainer);
        EXPECT_EQ(marked[0].containerLookup, c.docker);
        EXPECT_EQ(marked[1].container, std::nullopt); // never another runtime's container
        EXPECT_EQ(marked[1].containerLookup, c.podman);
    }
}

TEST(PortContainerMapper, DisplayNameFallsBackToTheShortId) {
    // With no names, the first 12 characters of the id stand in: "0123456789abcdef0123" is shown
    // as "0123456789ab", while the id field keeps its full length.
    ContainerInfo unnamed{"0123456789abcdef0123", {}, "busybox", "running", "", {tcp(7000)}};
    const auto marked = PortContainerMapper::attach({row(7000, ListenerRole::containerForwarder("OrbStack"))}, {unnamed});
    EXPECT_EQ(*marked[0].container, (ContainerRef{"0123456789abcdef0123", "0123456789ab", "busybox", "OrbStack"}));
}

// The real case: an engine in the test run's own network namespace publishes
// TCP port 18080 of container qv-published, so docker-proxy listens on it
// there. The row is built from that live process as the scan would see it.
std::string trimmedComm(int pid) {
    // The kernel ends comm with a newline, which would otherwise become part of the process name
    // handed to the classifier.
    std::string name = TestSupport::fileContents("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Arguments in cmdline are each ended by a NUL byte, so one is stored at every NUL and empty
// arguments are kept. An empty cmdline, as kernel threads have, gives an empty list.
std::vector<std::string> processArguments(int pid) {
    std::vector<std::string> arguments;
    std::string current;
    for (char c : TestSupport::fileContents("/proc/" + std::to_string(pid) + "/cmdline")) {
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return arguments;
}

// Returns -1 when the text has no closing parenthesis, which can't equal the positive dockerd pid
// it is compared with.
int parentOf(int pid) {
    const std::string stat = TestSupport::fileContents("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so reading
    // starts after the last one: "812 (docker-proxy) S 700" leaves "S 700", and the parent is 700.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

// Whether pid holds a listening TCP socket on port, in its own namespace's table.
bool listensOn(int pid, std::uint16_t port) {
    // Works in two steps: collect the inodes of sockets listening on the port, then look for one
    // of them among the descriptors of pid. The tables alone would show that someone in the
    // namespace listens, not who.
    std::set<std::string> inodes;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::istringstream lines(TestSupport::fileContents("/proc/" + std::to_string(pid) + table));
        std::string line;
        // The first line of the table holds column titles.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // State 0A is a listening socket, and ports are written as four upper-case hex digits:
            // 18080 is looked for as ":46A0" at the end of the local address.
            if (state == "0A" && local.ends_with(fmt::format(":{:04X}", port))) inodes.insert(inode);
        }
    }
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* folder = ::opendir(fdFolder.c_str());
    // The folder can't be opened once the process has ended or when it belongs to another user;
    // that counts as not listening.
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        char target[256] = {};
        const std::string link = fdFolder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // Entries such as "." and ".." are no links, so readlink fails on them and they are passed
        // over.
        if (n <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(n));
        // For "socket:[12345]", 14 characters long, skipping 8 and taking 14 - 9 = 5 leaves the
        // inode "12345".
        if (text.starts_with("socket:[") && inodes.count(text.substr(8, text.size() - 9)) != 0) found = true;
    }
    ::closedir(folder);
    return found;
}

TEST(PortContainerMapper, RealPublishedPortInANetworkNamespace) {
    QV_REQUIRE_ENGINE(socket, "docker-netns");
    const std::string pidText = TestSupport::fileContents(socket.substr(0, socket.rfind('/')) + "/dockerd.pid");
    // Text that is no number gives 0, which the next check refuses before the search for children
    // begins.
    const int dockerd = std::atoi(pidText.c_str());
    ASSERT_GT(dockerd, 0);

    // The engine's docker-proxy that holds TCP 18080.
    std::optional<int> proxy;
    DIR* proc = ::opendir("/proc");
    ASSERT_NE(proc, nullptr);
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        // Names in /proc that are not pids become 0 and are skipped; the parent check leaves out
        // proxies started by other engines.
        if (pid <= 0 || parentOf(pid) != dockerd) continue;
        const auto arguments = processArguments(pid);
        const bool tcp = std::find(arguments.begin(), arguments.end(), "tcp") != arguments.end();
        const bool port = std::find(arguments.begin(), arguments.end(), "18080") != arguments.end();
        // The arguments alone could name 18080 as the container's port, so the process must also
        // be seen listening on it.
        if (tcp && port && listensOn(pid, 18080)) proxy = pid;
    }
    ::closedir(proc);
    ASSERT_TRUE(proxy.has_value()) << "no docker-proxy of dockerd " << dockerd << " listens on 18080";

    ListenerFacts facts;
    facts.pid = *proxy;
    facts.port = 18080;
    facts.name = trimmedComm(*proxy);
    char exe[4096] = {};
    const ssize_t n = ::readlink(("/proc/" + std::to_string(*proxy) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0) facts.executablePath = std::string(exe, static_cast<std::size_t>(n));
    facts.arguments = processArguments(*proxy);
    const auto runtime = ListenerClassifier::containerRuntime(facts);
    ASSERT_TRUE(runtime.has_value()) << facts.name;

    // The role carries the name the classifier found, so classification and mapping are tested as
    // one chain.
    PortRow forwarderRow = row(18080, ListenerRole::containerForwarder(*runtime));
    forwarderRow.pid = *proxy;
    forwarderRow.processName = facts.name;
    // Same port but no forwarder: this row has to come back as it went in.
    const PortRow plainRow = row(18080, ListenerRole::plainProcess());

    const auto containers = EngineClient(socket, 5).containers();
    ASSERT_TRUE(containers.has_value()) << containers.error().description();
    const auto marked = PortContainerMapper::attach({forwarderRow, plainRow}, *containers);
    ASSERT_TRUE(marked[0].container.has_value());
    // inspect prints the full id, which is needed because the mapper keeps ids untruncated.
    const auto inspected = EngineTesting::dockerCLI(socket, {"inspect", "--format", "{{.Id}}", "qv-published"});
    ASSERT_EQ(inspected.status, 0);
    EXPECT_EQ(*marked[0].container,
              (ContainerRef{EngineTesting::outputLines(inspected.output).at(0), "qv-published", "qv-busybox:latest",
                            *runtime}));
    EXPECT_EQ(marked[1], plainRow);
}

} // namespace
