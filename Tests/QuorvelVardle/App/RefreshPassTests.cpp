// The refresh pass and the container sizes, with a fake at every wait: the
// two publications, the runtime step, carried sizes, overlapping passes and
// a model released while a pass waits.

#include <cerrno>
#include <memory>
#include <tuple>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "VardleCore/Containers/FakeEngine.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::ProcessRead;
using QuorvelVardle::RuntimeState;

namespace {

VardleCore::ContainerCounts countsOf(std::vector<VardleCore::ContainerInfo> containers) {
    return VardleCore::ContainerCounts{std::move(containers)};
}

VardleCore::CachedSizes reading(std::int64_t seconds) {
    VardleCore::CachedSizes sizes;
    sizes.usage.volumes.push_back({"data", 0, 42});
    sizes.readAt = Clock::time_point(std::chrono::seconds(seconds));
    return sizes;
}

const VardleCore::EngineFailure refused{VardleCore::TransportError::connectFailed(111)};

class RefreshPassTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(environment, notifier, QuorvelVardle::LaunchOptions{});
    int finished = 0;

    void SetUp() override {
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) { ++finished; });
    }
    void TearDown() override {
        model.reset();
        spin();
    }

    // Runs one pass and waits for its end.
    void pass() {
        const int before = finished;
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return finished > before; }));
    }

    static std::vector<std::optional<std::string>> marks(const std::vector<VardleCore::PortRow>& rows) {
        std::vector<std::optional<std::string>> result;
        for (const auto& row : rows) result.push_back(row.container ? std::optional(row.container->id) : std::nullopt);
        return result;
    }
};

TEST_F(RefreshPassTest, PortsArePublishedBeforeAnyEngineIsAsked) {
    environment->fullDiskAccess = true;
    environment->nextRead.ports = {row(80, 1, "web"), forwarder(8080, 2)};
    environment->nextRead.sessions = {session(7)};
    environment->nextRead.runtimes = {runtime("engine", "/run/engine.sock")};
    QSignalSpy ports(model.get(), &AppModel::portsChanged);
    QSignalSpy runtimes(model.get(), &AppModel::runtimesChanged);

    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return environment->heldCounts.size() == 1; }));
    // The first publication is out; the engine is being asked.
    EXPECT_EQ(ports.count(), 1);
    EXPECT_EQ(model->ports().size(), 2u);
    EXPECT_TRUE(model->lastRefresh().has_value());
    EXPECT_TRUE(model->fullDiskAccess());
    EXPECT_EQ(environment->readGrants, std::vector<bool>{true});
    ASSERT_EQ(model->sessions().size(), 1u);
    EXPECT_EQ(model->statuses().count(session(7).id()), 1u);
    EXPECT_EQ(runtimes.count(), 0);
    EXPECT_EQ(environment->servicesMade, std::vector<std::string>{"/run/engine.sock"});
    EXPECT_EQ(model->services().count("/run/engine.sock"), 1u); // stored before the wait

    environment->heldCounts.front().settle(countsOf({container("c1", "running", 8080)}));
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    EXPECT_EQ(runtimes.count(), 1);
    ASSERT_EQ(model->runtimes().size(), 1u);
    EXPECT_EQ(model->runtimes()[0].containers.size(), 1u);
    EXPECT_FALSE(model->runtimes()[0].error.has_value());
    EXPECT_TRUE(model->runtimeAnswered());
    // The second publication marks the forwarder with the container just read.
    EXPECT_EQ(marks(model->ports()), (std::vector<std::optional<std::string>>{std::nullopt, "c1"}));
    EXPECT_EQ(ports.count(), 2);
}

TEST_F(RefreshPassTest, NoRuntimeDetected) {
    environment->nextRead.ports = {forwarder(8080, 2)};
    pass();
    EXPECT_TRUE(model->runtimes().empty());
    EXPECT_FALSE(model->runtimeAnswered());
    EXPECT_EQ(marks(model->ports()), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(environment->countsAsked.empty());
    // "Cannot tell" counts as not granted.
    EXPECT_FALSE(model->fullDiskAccess());
    EXPECT_EQ(environment->readGrants, std::vector<bool>{false});
}

TEST_F(RefreshPassTest, RuntimesOneAfterAnother) {
    // Not running, no socket, a failing engine, an answering engine.
    environment->nextRead.runtimes = {runtime("stopped", "/s/stopped.sock", false), runtime("remote", std::nullopt),
                                      runtime("broken", "/s/broken.sock"), runtime("good", "/s/good.sock")};
    environment->diskBytes = {{runtime("stopped", std::nullopt).id(), 1234}, {runtime("good", std::nullopt).id(), 99}};
    environment->countsAnswers["/s/broken.sock"] = std::unexpected(refused);
    environment->countsAnswers["/s/good.sock"] = countsOf({container("a", "running", 80), container("b", "exited", 81)});
    pass();

    ASSERT_EQ(model->runtimes().size(), 4u);
    const auto& stopped = model->runtimes()[0];
    EXPECT_EQ(stopped.macDiskBytes, std::optional<std::uint64_t>(1234));
    EXPECT_TRUE(stopped.containers.empty());
    EXPECT_FALSE(stopped.error.has_value());
    EXPECT_FALSE(model->runtimes()[1].error.has_value());
    EXPECT_EQ(model->runtimes()[2].error, "Could not read the runtime (" + refused.description() + ").");
    EXPECT_TRUE(model->runtimes()[2].containers.empty());
    EXPECT_EQ(model->runtimes()[3].containers.size(), 2u);
    EXPECT_EQ(model->runtimes()[3].macDiskBytes, std::optional<std::uint64_t>(99));
    EXPECT_TRUE(model->runtimeAnswered());
    EXPECT_EQ(model->containersRunning(), 1);
    // Only running runtimes with a socket get a service and a query.
    EXPECT_EQ(environment->servicesMade, (std::vector<std::string>{"/s/broken.sock", "/s/good.sock"}));
    EXPECT_EQ(environment->countsAsked, (std::vector<std::string>{"/s/broken.sock", "/s/good.sock"}));
}

TEST_F(RefreshPassTest, EveryQueryFailing) {
    environment->nextRead.runtimes = {runtime("broken", "/s/broken.sock")};
    environment->countsAnswers["/s/broken.sock"] = std::unexpected(refused);
    pass();
    EXPECT_FALSE(model->runtimeAnswered());
    EXPECT_EQ(model->containersRunning(), 0);
}

TEST_F(RefreshPassTest, ForwarderMarksAcrossPasses) {
    environment->nextRead.ports = {forwarder(8080, 2), forwarder(5353, 3), forwarder(9000, 4)};
    environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
    environment->countsAnswers["/s/e.sock"] =
        countsOf({container("web", "running", 8080), container("dns", "running", 5353, "udp"),
                  container("old", "exited", 9000)});
    // First pass: no previous containers, so the first publication has no marks.
    QSignalSpy ports(model.get(), &AppModel::portsChanged);
    std::vector<std::vector<std::optional<std::string>>> published;
    QObject::connect(model.get(), &AppModel::portsChanged, [&] { published.push_back(marks(model->ports())); });
    pass();
    using Marks = std::vector<std::optional<std::string>>;
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0], (Marks{std::nullopt, std::nullopt, std::nullopt}));
    // Only the running container that publishes the port over TCP marks it.
    EXPECT_EQ(published[1], (Marks{"web", std::nullopt, std::nullopt}));

    // The container stops: the first publication still marks the row from the
    // kept containers; the second removes the mark.
    published.clear();
    environment->countsAnswers["/s/e.sock"] = countsOf({container("web", "exited", 8080)});
    pass();
    ASSERT_EQ(published.size(), 1u); // the first publication equals the current rows
    EXPECT_EQ(published[0], (Marks{std::nullopt, std::nullopt, std::nullopt}));
}

// An engine read through the real client over a scripted transport: once it
// has answered, passes in which it does not (a time-out of its list or of its
// probe) keep its last containers for the port rows, without offering to stop
// them; a row whose container is not known is never said not to be one. An
// engine that no longer runs keeps none, and its row says it was not asked.
TEST_F(RefreshPassTest, AnEngineThatStopsAnsweringKeepsItsLastContainersForThePorts) {
    using EngineTesting::httpAnswer;
    const auto engine = std::make_shared<EngineTesting::ScriptedTransport>();
    environment->engineTransports["/s/e.sock"] = engine;
    engine->engine("1.41");
    const std::string list = "/v1.41/containers/json?all=1";
    const std::string webOn8080 =
        R"([{"Id":"w1","Names":["/web"],"Image":"busybox","State":"running","Ports":[{"PrivatePort":80,"PublicPort":8080,"Type":"tcp"}]}])";
    const auto timedOut = std::unexpected(VardleCore::TransportError::ioFailed(EAGAIN));
    const QString design = QStringLiteral("Part of the Docker runtime, not a container\u2019s published port. "
                                          "Vardle does not stop runtimes.");
    const QString unknown = QStringLiteral("Part of the Docker runtime. Vardle could not read the runtime, so it "
                                           "cannot tell whether this port is a container\u2019s.");
    const QString named = QStringLiteral("Container web (busybox) in Docker");
    const QString notAsked =
        QStringLiteral("Part of the Docker runtime. Vardle could not ask it whether this port is a "
                       "container\u2019s: no Docker engine this account may use answers at "
                       "DOCKER_HOST, /var/run/docker.sock or $XDG_RUNTIME_DIR/docker.sock.");
    const std::string late = "Could not read the runtime (it did not answer in time).";

    using Answer = EngineTesting::ScriptedTransport::Answer;
    // How the detection found the engine in a pass.
    enum class Found { answering, silent, gone };
    // What the engine does in a pass; the 8080 row's detail line, whether it
    // offers "Stop container…", and the card's error. A step whose name ends
    // in "sizes" then fails a disk-use read, which sets the card's error too.
    const std::vector<std::tuple<std::string, Found, Answer, QString, bool, std::optional<std::string>>> steps = {
        {"the first query times out", Found::answering, timedOut, unknown, false, late},
        {"it answers, but not for its sizes", Found::answering, httpAnswer(200, webOn8080), named, true, std::nullopt},
        {"it times out", Found::answering, timedOut, named, false, late},
        {"it does not answer its probe in time", Found::silent, timedOut, named, false, late},
        {"it no longer runs", Found::gone, timedOut, notAsked, false, std::nullopt},
        {"it answers without the container", Found::answering, httpAnswer(200, "[]"), design, false, std::nullopt},
        {"it times out again", Found::answering, timedOut, unknown, false, late},
    };
    environment->nextRead.ports = {forwarder(8080, 2)};
    for (const auto& [what, found, answer, detail, offered, error] : steps) {
        SCOPED_TRACE(what);
        const bool running = found != Found::gone;
        auto info = runtime("engine", running ? std::optional<std::string>("/s/e.sock") : std::nullopt, running);
        info.timedOut = found == Found::silent;
        environment->nextRead.runtimes = {info};
        engine->answer(list, answer);
        engine->clearPaths();
        pass();
        // Only an engine that answered its probe is asked for its list.
        EXPECT_EQ(engine->paths().empty(), found != Found::answering);
        ASSERT_EQ(model->ports().size(), 1u);
        const auto& portRow = model->ports()[0];
        EXPECT_EQ(QuorvelVardle::PortRowView::detailTexts(portRow), QStringList{detail});
        EXPECT_EQ(QuorvelVardle::PortRowView::runtimeOf(portRow, model->runtimes()).has_value(), offered);
        ASSERT_EQ(model->runtimes().size(), 1u);
        EXPECT_EQ(model->runtimes()[0].error, error);
        // The runtime's own list is only ever what its engine last said now.
        EXPECT_EQ(model->runtimeAnswered(), !error && running);
        if (error || !running) {
            EXPECT_TRUE(model->runtimes()[0].containers.empty());
        }
        if (what.ends_with("sizes")) {
            environment->sizesAnswers["/s/e.sock"] = std::unexpected(VardleCore::EngineFailure(timedOut.error()));
            auto done = std::make_shared<bool>(false);
            whenDone(model->loadSizes(false), done);
            ASSERT_TRUE(spinUntil([&] { return *done; }));
            EXPECT_EQ(model->runtimes()[0].error, "Could not read sizes (it did not answer in time).");
        }
    }
}

// Two runtimes, Docker and Podman, each with its own forwarders, one of them
// publishing the same port as the other's container: each forwarder is
// matched only with its own runtime's containers, a runtime that stops keeps
// none, and "cannot tell" or "not asked" is said only of the runtime it is
// true of.
TEST_F(RefreshPassTest, TwoRuntimesWhereOneStopsKeepTheirOwnContainersToTheirOwnForwarders) {
    auto podmanForwarder = [](std::uint16_t port, std::int32_t pid) {
        auto result = row(port, pid, "conmon");
        result.role = VardleCore::ListenerRole::containerForwarder("Podman");
        return result;
    };
    environment->nextRead.ports = {forwarder(8080, 2), podmanForwarder(8080, 3), podmanForwarder(9090, 4)};
    const auto timedOut = std::unexpected(VardleCore::EngineFailure(VardleCore::TransportError::ioFailed(EAGAIN)));

    enum class Found { answering, listTimesOut, silent, gone };
    const auto found = [](const char* name, Found how) {
        auto info =
            runtime(name, how == Found::gone ? std::nullopt : std::optional<std::string>(std::string("/s/") + name),
                    how != Found::gone);
        info.timedOut = how == Found::silent;
        info.isPodman = std::string(name) == "podman";
        return info;
    };
    // The rows' details in a few words: a container's name, "own" (the
    // runtime's own port), "unknown" (cannot tell) or "not asked".
    const auto said = [](const VardleCore::PortRow& row) -> std::string {
        if (row.container) return row.container->name + " in " + row.container->runtime;
        switch (row.containerLookup) {
        case VardleCore::ContainerLookup::answered: return "own";
        case VardleCore::ContainerLookup::unread: return "unknown";
        case VardleCore::ContainerLookup::notAsked: return "not asked";
        }
        return {};
    };
    using Said = std::vector<std::string>;
    const std::vector<std::tuple<const char*, Found, Found, Said>> steps = {
        {"both answer", Found::answering, Found::answering, {"dweb in Docker", "own", "pweb in Podman"}},
        {"docker stops", Found::gone, Found::answering, {"not asked", "own", "pweb in Podman"}},
        {"podman's list times out",
         Found::answering,
         Found::listTimesOut,
         {"dweb in Docker", "unknown", "pweb in Podman"}},
        {"podman does not answer its probe",
         Found::answering,
         Found::silent,
         {"dweb in Docker", "unknown", "pweb in Podman"}},
        {"podman stops", Found::answering, Found::gone, {"dweb in Docker", "not asked", "not asked"}},
        {"docker's probe times out, never read since",
         Found::silent,
         Found::answering,
         {"unknown", "own", "pweb in Podman"}},
    };
    for (const auto& [what, docker, podman, expected] : steps) {
        SCOPED_TRACE(what);
        environment->nextRead.runtimes = {found("docker", docker), found("podman", podman)};
        environment->countsAnswers["/s/docker"] = countsOf({container("dweb", "running", 8080)});
        environment->countsAnswers["/s/podman"] = podman == Found::listTimesOut
                                                      ? VardleCore::EngineResult<VardleCore::ContainerCounts>(timedOut)
                                                      : countsOf({container("pweb", "running", 9090)});
        if (std::string(what).starts_with("docker's probe")) {
            // Docker not read since it stopped: nothing kept to name.
            environment->nextRead.runtimes[0] = found("docker", Found::gone);
            pass();
            environment->nextRead.runtimes[0] = found("docker", docker);
        }
        pass();
        Said shown;
        for (const auto& one : model->ports()) shown.push_back(said(one));
        EXPECT_EQ(shown, expected);
        // The stopped runtime's card lists none; one that runs but was not
        // read says so.
        for (const auto& state : model->runtimes()) {
            if (state.info.isRunning) {
                EXPECT_EQ(state.error.has_value(), !state.answered) << state.id();
                continue;
            }
            EXPECT_TRUE(state.containers.empty()) << state.id();
            EXPECT_FALSE(state.error.has_value()) << state.id();
        }
    }
}

TEST_F(RefreshPassTest, SizesCarriedAcrossPassesAndOverlappingLoads) {
    environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
    environment->countsAnswers["/s/e.sock"] = countsOf({});
    pass();
    environment->sizesAnswers["/s/e.sock"] = reading(100);
    model->loadSizes(false);
    ASSERT_TRUE(spinUntil([&] { return model->runtimes()[0].sizes.has_value(); }));

    // A pass carries the sizes to the new state of the runtime.
    pass();
    EXPECT_EQ(model->runtimes()[0].sizes, reading(100));

    // Sizes stored while a pass waits for the engine are kept by that pass.
    environment->countsAnswers.clear();
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return environment->heldCounts.size() == 1; }));
    environment->sizesAnswers["/s/e.sock"] = reading(200);
    model->loadSizes(true);
    ASSERT_TRUE(spinUntil([&] { return model->runtimes()[0].sizes == reading(200); }));
    environment->heldCounts.front().settle(countsOf({}));
    ASSERT_TRUE(spinUntil([&] { return finished == 3; }));
    EXPECT_EQ(model->runtimes()[0].sizes, reading(200));
    EXPECT_EQ(environment->sizesAsked,
              (std::vector<std::pair<std::string, bool>>{{"/s/e.sock", false}, {"/s/e.sock", true}}));

    // Missing from one detection: gone with its sizes; back without them, on
    // the service made before.
    environment->nextRead.runtimes = {};
    pass();
    EXPECT_TRUE(model->runtimes().empty());
    environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
    environment->countsAnswers["/s/e.sock"] = countsOf({});
    pass();
    ASSERT_EQ(model->runtimes().size(), 1u);
    EXPECT_FALSE(model->runtimes()[0].sizes.has_value());
    EXPECT_EQ(environment->servicesMade.size(), 1u);
}

TEST_F(RefreshPassTest, LoadSizes) {
    // Nothing running with a socket: nothing asked, nothing touched.
    QSignalSpy runtimes(model.get(), &AppModel::runtimesChanged);
    model->loadSizes(false);
    spin();
    EXPECT_TRUE(environment->sizesAsked.empty());

    environment->nextRead.runtimes = {runtime("first", "/s/1.sock"), runtime("second", "/s/2.sock"),
                                      runtime("idle", "/s/3.sock", false)};
    environment->countsAnswers["/s/1.sock"] = countsOf({});
    environment->countsAnswers["/s/2.sock"] = countsOf({});
    pass();
    // A runtime detected but never queried (no service yet) gets nothing.
    auto states = model->runtimes();
    states.push_back(RuntimeState{runtime("fresh", "/s/4.sock"), {}, std::nullopt, std::nullopt, std::nullopt});
    model->setRuntimes(states);

    environment->sizesAnswers["/s/1.sock"] = reading(10);
    environment->sizesAnswers["/s/2.sock"] = std::unexpected(refused);
    auto done = std::make_shared<bool>(false);
    whenDone(model->loadSizes(false), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_EQ(model->runtimes()[0].sizes, reading(10));
    EXPECT_FALSE(model->runtimes()[1].sizes.has_value());
    EXPECT_EQ(model->runtimes()[1].error, "Could not read sizes (" + refused.description() + ").");
    EXPECT_FALSE(model->runtimes()[2].error.has_value());
    EXPECT_FALSE(model->runtimes()[3].sizes.has_value());
    EXPECT_FALSE(model->runtimes()[3].error.has_value());
    EXPECT_EQ(environment->sizesAsked.size(), 2u);

    // The second succeeds later: its reading is stored, the error stays until
    // the next pass.
    environment->sizesAnswers["/s/2.sock"] = reading(20);
    *done = false;
    whenDone(model->loadSizes(false), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_EQ(model->runtimes()[1].sizes, reading(20));
    EXPECT_TRUE(model->runtimes()[1].error.has_value());
    pass();
    EXPECT_FALSE(model->runtimes()[1].error.has_value());
    EXPECT_EQ(model->runtimes()[1].sizes, reading(20));
}

TEST_F(RefreshPassTest, ARuntimeDroppedWhileItsSizesAreReadGetsNothing) {
    environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
    environment->countsAnswers["/s/e.sock"] = countsOf({});
    pass();
    auto done = std::make_shared<bool>(false);
    whenDone(model->loadSizes(false), done);
    ASSERT_TRUE(spinUntil([&] { return environment->heldSizes.size() == 1; }));
    environment->nextRead.runtimes = {};
    pass();
    environment->heldSizes.front().settle(reading(5));
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_TRUE(model->runtimes().empty());
}

// Two passes whose waits end in either order: the model holds what the pass
// that published last read.
TEST_F(RefreshPassTest, OverlappingPassesAtTheBackgroundRead) {
    for (const bool laterFirst : {false, true}) {
        environment->holdReads = true;
        environment->heldReads.clear();
        const int before = finished;
        model->refresh();
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 2; }));
        ProcessRead first;
        first.ports = {row(1000, 1, "first")};
        ProcessRead second;
        second.ports = {row(2000, 2, "second")};
        auto& a = environment->heldReads[0];
        auto& b = environment->heldReads[1];
        if (laterFirst) {
            b.settle(second);
            ASSERT_TRUE(spinUntil([&] { return finished == before + 1; }));
            a.settle(first);
        } else {
            a.settle(first);
            ASSERT_TRUE(spinUntil([&] { return finished == before + 1; }));
            b.settle(second);
        }
        ASSERT_TRUE(spinUntil([&] { return finished == before + 2; }));
        ASSERT_EQ(model->ports().size(), 1u);
        EXPECT_EQ(model->ports()[0].processName, laterFirst ? "first" : "second");
    }
}

TEST_F(RefreshPassTest, OverlappingPassesAtTheEngineQuery) {
    for (const bool laterFirst : {false, true}) {
        environment->heldCounts.clear();
        environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
        const int before = finished;
        model->refresh();
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return environment->heldCounts.size() == 2; }));
        auto& a = environment->heldCounts[0];
        auto& b = environment->heldCounts[1];
        if (laterFirst) {
            b.settle(countsOf({container("b", "running", 1)}));
            ASSERT_TRUE(spinUntil([&] { return finished == before + 1; }));
            a.settle(countsOf({container("a", "running", 1)}));
        } else {
            a.settle(countsOf({container("a", "running", 1)}));
            ASSERT_TRUE(spinUntil([&] { return finished == before + 1; }));
            b.settle(countsOf({container("b", "running", 1)}));
        }
        ASSERT_TRUE(spinUntil([&] { return finished == before + 2; }));
        ASSERT_EQ(model->runtimes().size(), 1u);
        EXPECT_EQ(model->runtimes()[0].containers.at(0).id, laterFirst ? "a" : "b");
        // One socket path never gets two services.
        EXPECT_EQ(environment->servicesMade.size(), 1u);
    }
}

TEST_F(RefreshPassTest, StatusesComeFromTheMonitor) {
    auto busy = session(7);
    busy.cpuPercent = 50;
    environment->nextRead.sessions = {busy, session(8)};
    pass();
    environment->advance(40);
    pass();
    EXPECT_EQ(model->statuses().size(), 2u);
    EXPECT_TRUE(model->statuses().at(busy.id()).isBusy);
    EXPECT_FALSE(model->statuses().at(session(8).id()).isBusy);
    EXPECT_EQ(model->agentsBusy(), 1);

    // A repeated id neither fails nor drops the pass.
    environment->nextRead.sessions = {session(9), session(9)};
    pass();
    EXPECT_EQ(model->statuses().size(), 1u);
    EXPECT_EQ(model->sessions().size(), 2u);
}

// Released models: every wait of a pass, and of a sizes load, ends without
// touching the model afterwards (checked under the address sanitizer).
TEST_F(RefreshPassTest, ModelReleasedWhileAPassWaits) {
    environment->holdReads = true;
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 1; }));
    model.reset();
    environment->heldReads.front().settle(ProcessRead{});
    spin();

    environment->holdReads = false;
    environment->nextRead.runtimes = {runtime("engine", "/s/e.sock")};
    model = std::make_unique<AppModel>(environment, notifier, QuorvelVardle::LaunchOptions{});
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return environment->heldCounts.size() == 1; }));
    model.reset();
    environment->heldCounts.front().settle(countsOf({}));
    spin();

    environment->countsAnswers["/s/e.sock"] = countsOf({});
    model = std::make_unique<AppModel>(environment, notifier, QuorvelVardle::LaunchOptions{});
    int passes = 0;
    QObject::connect(model.get(), &AppModel::refreshFinished, [&](double) { ++passes; });
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return passes == 1; }));
    model->loadSizes(false);
    ASSERT_TRUE(spinUntil([&] { return environment->heldSizes.size() == 1; }));
    model.reset();
    environment->heldSizes.front().settle(reading(1));
    spin();
}

TEST_F(RefreshPassTest, AReadThatEndsWithoutAResultStillPublishes) {
    environment->holdReads = true;
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 1; }));
    environment->heldReads.clear(); // the promise is dropped: the future is cancelled
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    EXPECT_TRUE(model->lastRefresh().has_value());
    EXPECT_TRUE(model->ports().empty());
}

} // namespace

namespace {

TEST_F(RefreshPassTest, SuiteCountsAfterEveryPass) {
    std::vector<VardleCore::VardleCounts> published;
    model->setDidRefresh([&](const VardleCore::VardleCounts& counts) { published.push_back(counts); });
    environment->nextRead.ports = {row(80, 1, "web", std::nullopt, VardleCore::AddressClass::allNetworks),
                                   row(81, 2, "api")};
    environment->nextRead.runtimes = {runtime("broken", "/s/b.sock"), runtime("good", "/s/g.sock")};
    environment->countsAnswers["/s/b.sock"] = std::unexpected(refused);
    environment->countsAnswers["/s/g.sock"] =
        countsOf({container("a", "running", std::nullopt), container("b", "running", std::nullopt)});
    model->setUnseenAlerts(2);
    pass();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].listening, 2);
    EXPECT_EQ(published[0].openToNetwork, 1);
    EXPECT_EQ(published[0].containersRunning, std::optional<std::int64_t>(2)); // the answering engine only
    EXPECT_EQ(published[0].unseenAlerts, 2);
    EXPECT_EQ(published[0], model->suiteCounts());

    // Every query failing: no running-container count for the suite, while
    // the model's own count reads 0.
    environment->countsAnswers["/s/g.sock"] = std::unexpected(refused);
    pass();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].containersRunning, std::nullopt);
    EXPECT_EQ(model->containersRunning(), 0);

    // Without a hook the pass ends without publishing counts.
    model->setDidRefresh({});
    pass();
    EXPECT_EQ(published.size(), 2u);
}

} // namespace
