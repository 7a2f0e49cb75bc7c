// Runtime detection on temporary home folders with real files, folders and
// sockets. Paths outside the home ("/var/run/docker.sock", "/Applications/...")
// are looked up under a private root folder instead of the machine's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeTestSupport.h"
#include "VardleCore/Containers/RuntimeDetector.h"

namespace VardleCore {
namespace {

using RuntimeTests::AnsweringSocket;
using RuntimeTests::SilentSocket;
using RuntimeTests::TempFolder;
using RuntimeTests::makeFolders;
using RuntimeTests::makeStaleSocket;
using RuntimeTests::symlinkTo;
using RuntimeTests::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The live file system, with absolute paths outside the test folder moved
// under it, counting the liveness probes.
class RootedFileSystem final : public DetectorFileSystem {
public:
    // The root is put straight in front of absolute paths, so it is given without a trailing
    // slash.
    explicit RootedFileSystem(std::string root) : root_(std::move(root)) {}

    // The answer is a real path under the root even when the question was "/var/run/docker.sock".
    // Links and direct paths to one socket therefore resolve to the same text, which is what the
    // tests on claimed sockets depend on.
    std::optional<std::string> resolve(const std::string& path) const override { return live_.resolve(map(path)); }
    bool isSocket(const std::string& path) const override { return live_.isSocket(map(path)); }
    EngineAnswer answer(const std::string& path) const override {
        // Noted before mapping, so tests see the path the detector asked for, such as
        // "/run/podman/podman.sock", and not its place under the root.
        probed.push_back(path);
        return live_.answer(map(path));
    }
    bool exists(const std::string& path) const override { return live_.exists(map(path)); }
    std::vector<std::string> subdirectories(const std::string& path) const override {
        return live_.subdirectories(map(path));
    }
    std::optional<std::string> contents(const std::string& path) const override { return live_.contents(map(path)); }

    // Mutable because answer() is const in the interface. Paths stay in the order of probing and
    // pile up over several detect() calls until a test clears them.
    mutable std::vector<std::string> probed;

private:
    // The test home lies under the root, so its paths pass unchanged, while "/var/run/docker.sock"
    // gets the root put in front. Without the prefix check a path that was already resolved would
    // get the root twice.
    std::string map(const std::string& path) const { return path.starts_with(root_) ? path : root_ + path; }

    std::string root_;
    LiveDetectorFileSystem live_;
};

// Name and host are pasted in without JSON escaping, so callers must pass text free of quotes and
// backslashes.
std::string contextMeta(const std::string& name, const std::string& host) {
    return R"({"Name":")" + name + R"(","Metadata":{},"Endpoints":{"docker":{"Host":")" + host +
           R"(","SkipTLSVerify":false}}})";
}

// This system's locations: the machine's engine at the system socket.
Platform::EngineLocations linuxLocations(std::optional<std::string> runtimeFolder,
                                         std::optional<std::string> dockerHost = std::nullopt,
                                         std::optional<std::string> dockerContext = std::nullopt) {
    // machinePodmanSocket is left as it is by default; a test that wants the machine's Podman
    // socket looked at sets it afterwards.
    Platform::EngineLocations locations;
    locations.machineEngineSocket = "/var/run/docker.sock";
    locations.userRuntimeFolder = std::move(runtimeFolder);
    locations.dockerHost = std::move(dockerHost);
    locations.dockerContext = std::move(dockerContext);
    return locations;
}

// Members are built in the order they are declared, and both home and fs are made from root, so
// root has to stay first. It is also destroyed last, after the file system that refers to it.
class RuntimeDetectorTest : public ::testing::Test {
protected:
    TempFolder root;
    std::string home = root / "home";
    std::shared_ptr<RootedFileSystem> fs = std::make_shared<RootedFileSystem>(root.path());

    void SetUp() override { makeFolders(home); }

    // The Part's own rules by default: no machine engine, no runtime folder.
    Platform::EngineLocations locations;
    // A new detector is built on each call from the current locations, so a test can change files
    // or locations and simply detect again. The file system is shared between the calls, and so is
    // its list of probes.
    std::vector<RuntimeInfo> detect() const { return RuntimeDetector(home, fs, locations).detect(); }

    // The folder name is not what a context is called, since that comes from the metadata's Name;
    // it does decide the order in which contexts are listed, hence prefixes such as "1-" and "2-"
    // in the tests.
    void addContext(const std::string& folder, const std::string& metaJSON) const {
        writeFile(home + "/.docker/contexts/meta/" + folder + "/meta.json", metaJSON);
    }
};

TEST_F(RuntimeDetectorTest, HomeWithoutRuntimesListsNothing) {
    EXPECT_THAT(detect(), IsEmpty());
}

TEST_F(RuntimeDetectorTest, ColimaProfilesInNameOrderWithTheirDisksRunningOrNot) {
    // This folder holds the virtual machines' disks. It sits among the profiles but must not be
    // taken for one, so three runtimes are expected below and not four.
    makeFolders(home + "/.colima/_lima/colima");
    AnsweringSocket defaultEngine(home + "/.colima/default/docker.sock");
    makeStaleSocket(home + "/.colima/work/docker.sock");
    makeFolders(home + "/.colima/Zeta"); // upper case sorts first; no socket at all

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 3u);
    // A profile is listed for its folder alone. Its disks are under "colima-" plus the profile
    // name, here colima-Zeta, and the paths are given although no such file exists.
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::colima("Zeta"), "Colima (Zeta)", std::nullopt, std::nullopt,
                                        false,
                                        {home + "/.colima/_lima/colima-Zeta/disk",
                                         home + "/.colima/_lima/_disks/colima-Zeta/datadisk"}}));
    // The default profile is the exception in the naming of disks: its folder is plain "colima",
    // not "colima-default".
    EXPECT_EQ(runtimes[1], (RuntimeInfo{RuntimeKind::colima("default"), "Colima (default)",
                                        home + "/.colima/default/docker.sock", std::nullopt, true,
                                        {home + "/.colima/_lima/colima/disk",
                                         home + "/.colima/_lima/_disks/colima/datadisk"}}));
    EXPECT_EQ(runtimes[2].displayName, "Colima (work)");
    EXPECT_FALSE(runtimes[2].isRunning);
    // The socket file is there but nobody answers on it, so no path is given that a caller might
    // try to talk to.
    EXPECT_EQ(runtimes[2].socketPath, std::nullopt);
    EXPECT_EQ(runtimes[2].diskImagePaths,
              (std::vector<std::string>{home + "/.colima/_lima/colima-work/disk",
                                        home + "/.colima/_lima/_disks/colima-work/datadisk"}));
    EXPECT_EQ(runtimes[1].id(), R"(colima(profile: "default"))");
    // The running profile can be measured and the stopped one can't.
    EXPECT_TRUE(runtimes[1].isMeasurable());
    EXPECT_FALSE(runtimes[2].isMeasurable());
    EXPECT_EQ(defaultEngine.requests(), 1); // one liveness request per socket
}

TEST_F(RuntimeDetectorTest, ClaimedSocketsAreListedOnceEvenThroughLinksAndWhenSilent) {
    AnsweringSocket colima(home + "/.colima/default/docker.sock");
    // A dead socket still belongs to its profile, so context "c" below must not bring it back as a
    // second entry.
    makeStaleSocket(home + "/.colima/dead/docker.sock");
    // Every later path to these two sockets is skipped.
    symlinkTo(home + "/.colima/default/docker.sock", root / "var/run/docker.sock");
    symlinkTo(home + "/.colima/default/docker.sock", root / "links/colima.sock");
    addContext("a", contextMeta("colima", "unix://" + home + "/.colima/default/docker.sock"));
    // The slash operator binds tighter than plus, so the path under root is joined first and the
    // scheme is then put in front.
    addContext("b", contextMeta("via-link", "unix://" + root / "links/colima.sock"));
    addContext("c", contextMeta("dead", "unix://" + home + "/.colima/dead/docker.sock"));
    // Nothing exists at this path, so there is no socket to resolve and the context is left out.
    addContext("d", contextMeta("gone", "unix://" + root / "missing/docker.sock"));

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 2u);
    EXPECT_EQ(runtimes[0].displayName, "Colima (dead)");
    EXPECT_FALSE(runtimes[0].isRunning);
    EXPECT_EQ(runtimes[1].displayName, "Colima (default)");
    EXPECT_TRUE(runtimes[1].isRunning);
    EXPECT_EQ(colima.requests(), 1);
    // Two probes for six paths: the system socket and the contexts were recognised as already
    // claimed, or as missing, before anyone was asked. The order is that of the profile names.
    EXPECT_THAT(fs->probed,
                ElementsAre(home + "/.colima/dead/docker.sock", home + "/.colima/default/docker.sock"));
}

// A socket held by an engine that does not answer (a stopped or hung
// engine): it runs, but did not answer in time, and is asked nothing more.
TEST_F(RuntimeDetectorTest, ColimaSocketThatAcceptsButNeverAnswersDidNotAnswerInTimeAndIsStillClaimed) {
    SilentSocket silent(home + "/.colima/default/docker.sock");
    // If the silent socket were not claimed, this context would wait out the time-out a second
    // time and appear as a second runtime.
    addContext("colima", contextMeta("colima", "unix://" + home + "/.colima/default/docker.sock"));

    const auto runtimes = detect(); // waits out the 3-second probe time-out once

    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::colima("default"));
    // Accepting the connection is enough to count as running; timedOut is what tells this engine
    // from one that answered, and it is also why it can't be measured.
    EXPECT_TRUE(runtimes[0].isRunning);
    EXPECT_TRUE(runtimes[0].timedOut);
    EXPECT_EQ(runtimes[0].socketPath, home + "/.colima/default/docker.sock");
    EXPECT_FALSE(runtimes[0].isMeasurable());
    EXPECT_EQ(runtimes[0].forwarderRuntime(), "Colima");
    EXPECT_EQ(fs->probed.size(), 1u);
}

TEST_F(RuntimeDetectorTest, DockerDesktopTakesTheHomeSocketAndNeverLooksFurther) {
    AnsweringSocket desktop(home + "/.docker/run/docker.sock");
    // This engine would answer if asked, so its count of zero requests shows that the search
    // stopped at the home socket.
    AnsweringSocket system(root / "var/run/docker.sock");

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 1u);
    // Both possible places of the disk image are given without checking them; neither file exists
    // in this home.
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::dockerDesktop(), "Docker Desktop",
                                        home + "/.docker/run/docker.sock", std::nullopt, true,
                                        {home + "/.docker/desktop/vms/0/data/Docker.raw",
                                         home + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"}}));
    EXPECT_EQ(system.requests(), 0);
}

TEST_F(RuntimeDetectorTest, DockerDesktopFallsBackToTheSystemSocket) {
    // With the default locations no machine engine is configured, and so the system socket counts
    // as Docker Desktop's. With linuxLocations the same socket is the context "default" instead.
    AnsweringSocket system(root / "var/run/docker.sock");

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 1u);
    // The path is reported as the detector knows it, without the test's root in front.
    EXPECT_EQ(runtimes[0].socketPath, "/var/run/docker.sock");
    EXPECT_TRUE(runtimes[0].isRunning);
}

TEST_F(RuntimeDetectorTest, DockerDesktopWhoseOnlySocketIsClaimedNeedsTheApplication) {
    AnsweringSocket colima(home + "/.colima/default/docker.sock");
    // The system path leads to Colima's engine here, which must not be taken for a running Docker
    // Desktop.
    symlinkTo(home + "/.colima/default/docker.sock", root / "var/run/docker.sock");
    ASSERT_EQ(detect().size(), 1u); // no application: not listed

    // The installed application is enough to list Docker Desktop, but with no socket of its own it
    // is shown as not running.
    makeFolders(root / "Applications/Docker.app");
    const auto runtimes = detect();
    ASSERT_EQ(runtimes.size(), 2u);
    EXPECT_EQ(runtimes[1].kind, RuntimeKind::dockerDesktop());
    EXPECT_FALSE(runtimes[1].isRunning);
    EXPECT_EQ(runtimes[1].socketPath, std::nullopt);
    EXPECT_EQ(colima.requests(), 2); // once per detect(), never twice in one
}

TEST_F(RuntimeDetectorTest, OrbStackFromItsHomeFolderOrItsApplication) {
    // The application alone gets OrbStack listed, as stopped and without a socket.
    makeFolders(root / "Applications/OrbStack.app");
    auto runtimes = detect();
    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::orbstack(), "OrbStack", std::nullopt, std::nullopt, false,
                                        {home + "/Library/Group Containers/HUAQ24HBR6.dev.orbstack/data/data.img"}}));

    // The application is still there, so both signs of OrbStack are now present and must lead to
    // one entry, not two.
    AnsweringSocket orb(home + "/.orbstack/run/docker.sock");
    runtimes = detect();
    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_TRUE(runtimes[0].isRunning);
    EXPECT_EQ(runtimes[0].socketPath, home + "/.orbstack/run/docker.sock");
}

TEST_F(RuntimeDetectorTest, ContextsWithUnixAndTcpHostsAndBrokenMetadataSkipped) {
    AnsweringSocket engine(root / "engine/docker.sock");
    // The folder names carry prefixes so that the order of the results is known: 1, 2, 3 and d are
    // listed, and the entries from 4 to c are dropped without stopping the ones after them.
    addContext("1-local", contextMeta("local engine", "unix://" + root / "engine/docker.sock"));
    addContext("2-remote", contextMeta("remote", "tcp://10.0.0.5:2376"));
    addContext("3-ssh", contextMeta("ssh", "ssh://me@build"));
    makeFolders(home + "/.docker/contexts/meta/4-no-file");
    addContext("5-not-json", "{\"Name\":");
    addContext("6-no-endpoints", R"({"Name":"x"})");
    addContext("7-no-docker", R"({"Name":"x","Endpoints":{"kubernetes":{"Host":"https://k"}}})");
    addContext("8-host-not-text", R"({"Name":"x","Endpoints":{"docker":{"Host":5}}})");
    // The host is usable here, but a context without a name is dropped all the same.
    addContext("9-name-missing", R"({"Endpoints":{"docker":{"Host":"tcp://h:1"}}})");
    addContext("a-endpoints-array", R"({"Name":"x","Endpoints":[]})");
    // The docker endpoint is fine, yet a wrong type in a neighbouring endpoint makes the whole
    // context unreadable.
    addContext("b-other-endpoint-bad", R"({"Name":"x","Endpoints":{"docker":{"Host":"tcp://h:1"},"k":{"Host":1}}})");
    addContext("c-no-host", R"({"Name":"x","Endpoints":{"docker":{}}})");
    // An empty host is still text, so this context is kept with an empty remote endpoint, unlike
    // "c-no-host", where the field is absent.
    addContext("d-empty-host", contextMeta("empty", ""));

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 4u);
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::context("local engine"), "Docker context local engine",
                                        root / "engine/docker.sock", std::nullopt, true, {}}));
    // A remote context has an endpoint in place of a socket path and counts as not running, since
    // nobody asks it.
    EXPECT_EQ(runtimes[1], (RuntimeInfo{RuntimeKind::context("remote"), "Docker context remote", std::nullopt,
                                        "tcp://10.0.0.5:2376", false, {}}));
    EXPECT_EQ(runtimes[2].remoteEndpoint, "ssh://me@build");
    EXPECT_EQ(runtimes[3].remoteEndpoint, "");
    EXPECT_EQ(runtimes[3].displayName, "Docker context empty");
    EXPECT_EQ(engine.requests(), 1); // remote contexts are never contacted
}

TEST_F(RuntimeDetectorTest, ContextWhoseUnixSocketDoesNotAnswerIsListedNotRunning) {
    makeStaleSocket(root / "engine/docker.sock");
    addContext("x", contextMeta("stale", "unix://" + root / "engine/docker.sock"));

    const auto runtimes = detect();

    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::context("stale"));
    EXPECT_FALSE(runtimes[0].isRunning);
    // Neither address is filled in: a socket path is given for an engine that was reached, and a
    // remote endpoint for hosts that are not unix sockets.
    EXPECT_EQ(runtimes[0].socketPath, std::nullopt);
    EXPECT_EQ(runtimes[0].remoteEndpoint, std::nullopt);
}

TEST_F(RuntimeDetectorTest, FamiliesComeInTheirFixedOrder) {
    // Set up roughly in reverse of the expected order, so the result can't simply follow the order
    // of creation. OrbStack and Colima are listed here for their folders alone.
    addContext("ctx", contextMeta("ctx", "tcp://h:1"));
    AnsweringSocket desktop(home + "/.docker/run/docker.sock");
    makeFolders(home + "/.orbstack");
    makeFolders(home + "/.colima/default");

    std::vector<RuntimeKind> kinds;
    for (const auto& runtime : detect()) kinds.push_back(runtime.kind);

    EXPECT_THAT(kinds, ElementsAre(RuntimeKind::colima("default"), RuntimeKind::orbstack(),
                                   RuntimeKind::dockerDesktop(), RuntimeKind::context("ctx")));
}

// On Linux the system socket is the machine's own engine, and a rootless
// engine answers in the user's runtime folder.
TEST_F(RuntimeDetectorTest, TheMachinesEngineAndARootlessEngineAreTheToolsContexts) {
    // The runtime folder is where the rootless engine is looked for: "/run/user/1000" plus
    // "/docker.sock".
    locations = linuxLocations("/run/user/1000");
    AnsweringSocket machine(root / "var/run/docker.sock");
    AnsweringSocket rootless(root / "run/user/1000/docker.sock");
    // Points at the machine's own socket, which is taken as "default" before the contexts from
    // metadata are gone through.
    addContext("ctx", contextMeta("also-machine", "unix:///var/run/docker.sock"));

    auto runtimes = detect();
    ASSERT_EQ(runtimes.size(), 2u); // the context to the same socket is claimed
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::context("default"), "Docker context default",
                                        "/var/run/docker.sock", std::nullopt, true, {}}));
    EXPECT_EQ(runtimes[1], (RuntimeInfo{RuntimeKind::context("rootless"), "Docker context rootless",
                                        "/run/user/1000/docker.sock", std::nullopt, true, {}}));
    // Checked before the second detect() below, which asks the same engine once more.
    EXPECT_EQ(machine.requests(), 1);

    // A desktop application's engine comes first and is not Docker Desktop's
    // when it is only the machine's socket.
    AnsweringSocket desktop(home + "/.docker/desktop/docker.sock");
    // With an answering socket in the home, Docker Desktop is added in front while the two
    // contexts keep their order behind it.
    runtimes = detect();
    ASSERT_EQ(runtimes.size(), 3u);
    EXPECT_EQ(runtimes[0], (RuntimeInfo{RuntimeKind::dockerDesktop(), "Docker Desktop",
                                        home + "/.docker/desktop/docker.sock", std::nullopt, true,
                                        {home + "/.docker/desktop/vms/0/data/Docker.raw",
                                         home + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"}}));
    EXPECT_EQ(runtimes[1].kind, RuntimeKind::context("default"));
}

// Podman's service sockets, for the machine and in the user's runtime folder,
// are found beside the docker engines; whichever engine answers as Podman
// does is the runtime of Podman's forwarders, whatever its socket.
TEST_F(RuntimeDetectorTest, PodmansServiceSocketsAreFoundAndAPodmanAnswerNamesItsForwarders) {
    // The Libpod-Api-Version header is what marks the answer as Podman's; the status and body are
    // those of an ordinary ping.
    const auto podman = [](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nApi-Version: 1.41\r\nLibpod-Api-Version: 4.3.1\r\n"
                           "Content-Length: 2\r\n\r\nOK");
    };
    locations = linuxLocations("/run/user/1000");
    locations.machinePodmanSocket = "/run/podman/podman.sock";
    // Unlike a Colima profile, a service socket that refuses leaves no entry behind, because the
    // file alone says nothing about an installed runtime.
    makeStaleSocket(root / "run/podman/podman.sock");
    AnsweringSocket rootless(root / "run/user/1000/podman/podman.sock", podman);
    AnsweringSocket docker(root / "run/user/1000/docker.sock");

    auto runtimes = detect();
    ASSERT_EQ(runtimes.size(), 2u); // the machine's Podman socket refuses: not listed
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::context("rootless"));
    // The engine was found under the context name "rootless", but its forwarders go by the name of
    // the engine that answered.
    EXPECT_EQ(runtimes[0].forwarderRuntime(), "Docker");
    RuntimeInfo expected{RuntimeKind::podman("rootless"),
                         "Podman (rootless)",
                         "/run/user/1000/podman/podman.sock",
                         std::nullopt,
                         true,
                         {}};
    // Set separately because the initializer above stops before this member.
    expected.isPodman = true;
    EXPECT_EQ(runtimes[1], expected);
    EXPECT_EQ(runtimes[1].id(), R"(podman(socket: "rootless"))");
    EXPECT_EQ(runtimes[1].forwarderRuntime(), "Podman");

    // DOCKER_HOST at Podman's socket: listed once, under the tool's name, as
    // Podman; a context whose engine does not answer is nobody's yet.
    locations.dockerHost = "unix:///run/user/1000/podman/podman.sock";
    addContext("gone", contextMeta("gone", "unix:///run/gone.sock"));
    makeStaleSocket(root / "run/gone.sock");
    runtimes = detect();
    ASSERT_EQ(runtimes.size(), 3u);
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::context("DOCKER_HOST"));
    // This follows from the answer, not from the kind, which is a plain context here.
    EXPECT_TRUE(runtimes[0].isPodman);
    EXPECT_EQ(runtimes[0].forwarderRuntime(), "Podman");
    EXPECT_EQ(runtimes[1].kind, RuntimeKind::context("rootless"));
    EXPECT_EQ(runtimes[2].kind, RuntimeKind::context("gone"));
    EXPECT_FALSE(runtimes[2].isRunning);
    // Without an answer there is no telling whether Docker or Podman is behind the socket, so no
    // name is given.
    EXPECT_EQ(runtimes[2].forwarderRuntime(), std::nullopt);
}

TEST_F(RuntimeDetectorTest, SilentOrClaimedMachineEnginesAreNotListed) {
    // No runtime folder means that there is no rootless engine to look for.
    locations = linuxLocations(std::nullopt);
    makeStaleSocket(root / "var/run/docker.sock");
    EXPECT_THAT(detect(), IsEmpty()); // not answering: not listed, and no Docker Desktop either

    // Installed Docker Desktop for Linux, not running: listed without socket.
    makeFolders(root / "opt/docker-desktop");
    // The folder under /opt is the sign of an installed Docker Desktop; the dead system socket is
    // still there and still adds nothing.
    auto runtimes = detect();
    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::dockerDesktop());
    EXPECT_FALSE(runtimes[0].isRunning);

    // A Colima profile reached through the system socket keeps it.
    std::remove((root / "var/run/docker.sock").c_str());
    AnsweringSocket colima(home + "/.colima/default/docker.sock");
    symlinkTo(home + "/.colima/default/docker.sock", root / "var/run/docker.sock");
    runtimes = detect();
    // Colima was looked at first and claimed the socket, so no context "default" appears. Docker
    // Desktop is listed for its folder alone.
    ASSERT_EQ(runtimes.size(), 2u);
    EXPECT_EQ(runtimes[0].kind, RuntimeKind::colima("default"));
    EXPECT_EQ(runtimes[1].kind, RuntimeKind::dockerDesktop());
    EXPECT_EQ(colima.requests(), 1);
}

// The docker tool's choice from the environment: DOCKER_HOST, else the context
// DOCKER_CONTEXT names, else its configuration's current context.
TEST_F(RuntimeDetectorTest, TheEngineTheToolChoosesIsNamedByThatChoiceAndEveryOtherSocketIsStillFound) {
    AnsweringSocket machine(root / "var/run/docker.sock");
    AnsweringSocket rootless(root / "run/user/1000/docker.sock");
    // linuxLocations sets no Podman socket, so this engine can be reached through DOCKER_HOST and
    // in no other way.
    AnsweringSocket podman(root / "run/podman/podman.sock");
    AnsweringSocket shared(root / "srv/shared.sock");
    // This context and the next lead to one socket. In the usual order "first" claims it, and
    // "picked" shows up when the tool's configuration chooses it.
    addContext("a", contextMeta("first", "unix:///srv/shared.sock"));
    addContext("b", contextMeta("picked", "unix:///srv/shared.sock"));
    addContext("c", contextMeta("machine", "unix:///var/run/docker.sock"));
    addContext("d", contextMeta("remote", "tcp://192.0.2.1:2376"));
    // Replaces the whole file, so a current context from one case does not reach the next.
    const auto writeConfig = [&](const std::string& json) { writeFile(home + "/.docker/config.json", json); };

    struct Case {
        const char* what;
        std::optional<std::string> dockerHost;
        std::optional<std::string> dockerContext;
        std::string config;
        std::vector<std::pair<std::string, std::string>> listed; // context name, socket or remote endpoint
    };
    // What is found when nothing is chosen. "picked" and "machine" are absent because "first" and
    // "default" already hold their sockets.
    const std::vector<std::pair<std::string, std::string>> usual{
        {"default", "/var/run/docker.sock"}, {"rootless", "/run/user/1000/docker.sock"},
        {"first", "/srv/shared.sock"},       {"remote", "tcp://192.0.2.1:2376"}};
    // A choice comes first and takes its socket from the entry that usually has it: "picked"
    // replaces "first", and "machine" replaces "default". With DOCKER_HOST on the rootless socket,
    // usual[1] drops out, while DOCKER_CONTEXT and the current context are ignored. Choices that
    // lead nowhere, such as a missing socket, an unknown context or a broken configuration, leave
    // the usual list.
    const Case cases[] = {
        {"nothing chosen", std::nullopt, std::nullopt, "{}", usual},
        {"a socket of its own", "unix:///run/podman/podman.sock", std::nullopt, "{}",
         {{"DOCKER_HOST", "/run/podman/podman.sock"}, usual[0], usual[1], usual[2], usual[3]}},
        {"a socket found anyway", "unix:///run/user/1000/docker.sock", "first", R"({"currentContext":"picked"})",
         {{"DOCKER_HOST", "/run/user/1000/docker.sock"}, usual[0], usual[2], usual[3]}},
        {"no socket there", "unix:///run/nothing.sock", std::nullopt, "{}", usual},
        {"not a unix socket", "tcp://192.0.2.7:2375", std::nullopt, "{}",
         {{"DOCKER_HOST", "tcp://192.0.2.7:2375"}, usual[0], usual[1], usual[2], usual[3]}},
        {"the current context", std::nullopt, std::nullopt, R"({"currentContext":"picked"})",
         {{"picked", "/srv/shared.sock"}, usual[0], usual[1], usual[3]}},
        {"DOCKER_CONTEXT over the current one", std::nullopt, "machine", R"({"currentContext":"picked"})",
         {{"machine", "/var/run/docker.sock"}, usual[1], usual[2], usual[3]}},
        {"an unknown context", std::nullopt, "gone", "{}", usual},
        {"the default context", std::nullopt, "default", "{}", usual},
        {"a configuration that is no object", std::nullopt, std::nullopt, "[1]", usual},
        {"a current context that is no text", std::nullopt, std::nullopt, R"({"currentContext":7})", usual},
    };
    for (const Case& c : cases) {
        locations = linuxLocations("/run/user/1000", c.dockerHost, c.dockerContext);
        writeConfig(c.config);
        // Without this, probes from the case before would look like a socket asked twice.
        fs->probed.clear();
        std::vector<std::pair<std::string, std::string>> listed;
        for (const auto& runtime : detect()) {
            EXPECT_EQ(runtime.kind.kind, RuntimeKind::Case::context) << c.what;
            EXPECT_EQ(runtime.displayName, "Docker context " + runtime.kind.value) << c.what;
            // A socket path and running go together in these cases; the remote entries have
            // neither.
            EXPECT_EQ(runtime.isRunning, runtime.socketPath.has_value()) << c.what;
            listed.emplace_back(runtime.kind.value, runtime.socketPath.value_or(runtime.remoteEndpoint.value_or("")));
        }
        EXPECT_EQ(listed, c.listed) << c.what;
        // Each socket is asked once; a remote endpoint never.
        std::vector<std::string> probed = fs->probed;
        std::sort(probed.begin(), probed.end());
        // Sorting puts equal paths side by side, so finding no equal neighbours means that no path
        // was probed twice.
        EXPECT_EQ(std::adjacent_find(probed.begin(), probed.end()), probed.end()) << c.what;
        for (const auto& path : probed) EXPECT_TRUE(path.starts_with("/")) << c.what << ": " << path;
    }
}

TEST(EngineLocationsTest, TheRuntimeFolderAndTheToolsChoiceComeFromTheEnvironment) {
    // The value is copied into a string, since the pointer from getenv may no longer be valid once
    // setenv has changed the variable.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // A variable that was not set before is removed again and not set to empty, so later tests in
    // the process see the environment they would have had.
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    const auto runtimeFolder = saved("XDG_RUNTIME_DIR");
    const auto dockerHost = saved("DOCKER_HOST");
    const auto dockerContext = saved("DOCKER_CONTEXT");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000/", 1);
    ::setenv("DOCKER_HOST", "unix:///run/podman/podman.sock", 1);
    ::setenv("DOCKER_CONTEXT", "rootless", 1);
    // The folder was set with a trailing slash and is expected without it, so that joining
    // "/docker.sock" gives no double slash.
    auto expected = linuxLocations("/run/user/1000", "unix:///run/podman/podman.sock", "rootless");
    expected.machinePodmanSocket = "/run/podman/podman.sock";
    // The checks here are EXPECT and not ASSERT, because a failed ASSERT would leave the test
    // before the variables are put back.
    EXPECT_EQ(Platform::engineLocations(), expected);
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    ::setenv("DOCKER_HOST", "", 1);
    ::unsetenv("DOCKER_CONTEXT");
    const auto locations = Platform::engineLocations();
    // A relative folder is treated as if none were set.
    EXPECT_EQ(locations.userRuntimeFolder, std::nullopt);
    EXPECT_EQ(locations.dockerHost, std::nullopt); // empty is unset, as for the tool
    EXPECT_EQ(locations.dockerContext, std::nullopt);
    restore("XDG_RUNTIME_DIR", runtimeFolder);
    restore("DOCKER_HOST", dockerHost);
    restore("DOCKER_CONTEXT", dockerContext);
}

TEST(RuntimeKindTest, TextFormsQuoteTheirValues) {
    EXPECT_EQ(RuntimeKind::colima("default").description(), R"(colima(profile: "default"))");
    EXPECT_EQ(RuntimeKind::context("a \"b\" \\ c").description(), R"(context(name: "a \"b\" \\ c"))");
    EXPECT_EQ(RuntimeKind::context("tab\there\n").description(), R"(context(name: "tab\there\n"))");
    // Control characters without a short form are written by their hex code, while the tab and
    // newline above use \t and \n.
    EXPECT_EQ(RuntimeKind::context(std::string("bell\x07")).description(), R"(context(name: "bell\u{07}"))");
    // Text outside ASCII is passed through as it is.
    EXPECT_EQ(RuntimeKind::context("é").description(), "context(name: \"é\")");
    EXPECT_EQ(RuntimeKind::dockerDesktop().description(), "dockerDesktop");
    EXPECT_EQ(RuntimeKind::orbstack().description(), "orbstack");
    // The value is the same, so the kinds alone must make the two differ.
    EXPECT_NE(RuntimeKind::colima("x"), RuntimeKind::context("x"));
}

TEST(LiveDetectorFileSystemTest, ReadsTheMachine) {
    TempFolder folder;
    writeFile(folder / "dir/file", "bytes");
    makeFolders(folder / "dir/b");
    makeFolders(folder / "dir/A");
    makeFolders(folder / "dir/.hidden");
    symlinkTo(folder / "dir/b", folder / "dir/link-to-folder");
    symlinkTo(folder / "nowhere", folder / "dir/dangling");
    makeStaleSocket(folder / "sock");
    symlinkTo(folder / "sock", folder / "sock-link");

    const LiveDetectorFileSystem fs;
    // Names come sorted by byte value, with the dot before upper case and upper case before lower.
    // A link to a folder counts as a folder; the plain file and the dangling link are left out.
    EXPECT_THAT(fs.subdirectories(folder / "dir"), ElementsAre(".hidden", "A", "b", "link-to-folder"));
    EXPECT_THAT(fs.subdirectories(folder / "missing"), IsEmpty());
    EXPECT_EQ(fs.contents(folder / "dir/file"), "bytes");
    EXPECT_EQ(fs.contents(folder / "dir/missing"), std::nullopt);
    // A folder can be opened but has no contents to read, so it gives the same result as a missing
    // file.
    EXPECT_EQ(fs.contents(folder / "dir"), std::nullopt);
    EXPECT_TRUE(fs.isSocket(folder / "sock-link"));
    EXPECT_FALSE(fs.isSocket(folder / "dir/file"));
    // Resolving gives the target and not the link, which lets two paths to one socket be seen as
    // the same.
    EXPECT_EQ(fs.resolve(folder / "sock-link"), folder / "sock");
    EXPECT_EQ(fs.resolve(folder / "dir/dangling"), std::nullopt);
    EXPECT_TRUE(fs.exists(folder / "dir/link-to-folder"));
    // The link itself is there, but existence is judged by what it points to.
    EXPECT_FALSE(fs.exists(folder / "dir/dangling"));
    // A refused connection and a missing file give the same answer, none; a caller that needs to
    // tell them apart has to ask isSocket or exists.
    EXPECT_EQ(fs.answer(folder / "sock"), EngineAnswer::none);
    EXPECT_EQ(fs.answer(folder / "missing"), EngineAnswer::none);
    // Any complete exchange is an answer; Podman's names its own API version.
    for (const auto& [answer, expected] : std::vector<std::pair<std::string, EngineAnswer>>{
             {"HTTP/1.1 200 OK\r\nApi-Version: 1.41\r\nContent-Length: 2\r\n\r\nOK", EngineAnswer::docker},
             {"HTTP/1.1 404 Not Found\r\n\r\n", EngineAnswer::docker},
             {"HTTP/1.1 200 OK\r\nlibpod-api-version: 4.3.1\r\nContent-Length: 2\r\n\r\nOK", EngineAnswer::podman},
         }) {
        AnsweringSocket engine(folder / "engine.sock", [answer](const std::string&) { return answer; });
        // The 404 without an Api-Version still counts as docker, so the status does not matter.
        // The Podman header is in lower case here, so its name must be matched without regard to
        // case.
        EXPECT_EQ(fs.answer(folder / "engine.sock"), expected) << answer;
        // A socket file stays behind until it is unlinked, and binding to an existing path fails,
        // so the path is freed for the next answer.
        std::remove((folder / "engine.sock").c_str());
    }
}

TEST(LiveDetectorFileSystemTest, AFifoInPlaceOfAFileIsNotRead) {
    TempFolder folder;
    // Must succeed, because a missing file also gives nullopt and the check below would then prove
    // nothing.
    ASSERT_EQ(::mkfifo((folder / "meta.json").c_str(), 0600), 0);
    // A plain blocking open of a fifo for reading waits for a writer. None ever comes here, so
    // reading it like a file would hang the test.
    EXPECT_EQ(LiveDetectorFileSystem().contents(folder / "meta.json"), std::nullopt);
}

TEST(DockerBinaryTest, CandidatesInOrderAndTheFirstExecutableWins) {
    // The order is the order of preference. The home folder given shows up in the OrbStack path
    // and nowhere else.
    EXPECT_THAT(DockerBinary::candidates("/home/u"),
                ElementsAre("/opt/homebrew/bin/docker", "/usr/local/bin/docker",
                            "/Applications/Docker.app/Contents/Resources/bin/docker", "/home/u/.orbstack/bin/docker",
                            "/usr/bin/docker"));
    EXPECT_EQ(DockerBinary::find("/home/u", [](const std::string& p) { return p == "/home/u/.orbstack/bin/docker"; }),
              "/home/u/.orbstack/bin/docker");
    // The test accepts both /usr/local/bin/docker and /usr/bin/docker; the one that stands earlier
    // in the list wins.
    EXPECT_EQ(DockerBinary::find("/home/u", [](const std::string& p) { return p.starts_with("/usr/"); }),
              "/usr/local/bin/docker");
    // When no candidate is accepted the result is empty, not a bare "docker" left for the shell to
    // find.
    EXPECT_EQ(DockerBinary::find("/home/u", [](const std::string&) { return false; }), std::nullopt);
}

TEST(DockerBinaryTest, TheDefaultTestWantsAnExecutableRegularFile) {
    TempFolder folder;
    // Written without execute permission, unlike "tool", which gets mode 0755 below.
    writeFile(folder / "plain", "x");
    writeFile(folder / "tool", "#!/bin/sh\n");
    ::chmod((folder / "tool").c_str(), 0755);
    EXPECT_TRUE(DockerBinary::isExecutableFile(folder / "tool"));
    EXPECT_FALSE(DockerBinary::isExecutableFile(folder / "plain"));
    // Folders normally carry the execute bit too, so permission alone would let this one through;
    // it fails for not being a regular file.
    EXPECT_FALSE(DockerBinary::isExecutableFile(folder.path()));
    EXPECT_FALSE(DockerBinary::isExecutableFile(folder / "missing"));
}

} // namespace
} // namespace VardleCore
