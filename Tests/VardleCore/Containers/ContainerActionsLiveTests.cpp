// Container actions against the private engine of the test run, with the real
// docker command-line tool. Every object acted on is created by the test itself
// on that engine (named qvrt-<pid>-...) and removed afterwards; the fixture's
// own objects and any other engine are never touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/Text.h"
#include "RuntimeTestSupport.h"
#include "TestEngines.h"
#include "VardleCore/Containers/ActionRunner.h"
#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "Support/LiveRequirement.h"

namespace VardleCore {
namespace {

using RuntimeTests::TempFolder;
using RuntimeTests::TestEngine;
using RuntimeTests::writeFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs container actions through the real command-line tool on a real engine, then compares each
// report with what that engine shows afterwards. The fixture finds the engine and the tool,
// creates objects under a per-process prefix, and notes them in three lists, from which TearDown
// removes them. A test that makes an object some other way must add it to the matching list
// itself. After an action the tests ask the engine again, through a new client or the tool, so a
// report is not taken at its word.
const std::string fixtureImage = "qv-busybox:latest";
const std::string toolPath = "/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin";

class LiveActionsTest : public ::testing::Test {
protected:
    // The socket is set before either unavailable exit, because TearDown reads an empty socket as
    // nothing to clean. The dereference of found relies on the macro before it leaving SetUp. If
    // only the tool is missing, the socket is set but the lists are empty, so TearDown still runs
    // no command.
    void SetUp() override {
        engine = TestEngine::docker();
        if (engine.socket.empty()) QV_LIVE_UNAVAILABLE(engine.skipReason);
        const auto found = DockerBinary::find(home.path());
        if (!found) QV_LIVE_UNAVAILABLE("no docker command-line tool at any of its known places");
        dockerPath = *found;
        // The process id keeps the names of two test runs on one engine apart.
        prefix = "qvrt-" + std::to_string(::getpid()) + "-";
        // A disk image of this runtime, so both readings of an action are real.
        writeFile(home / "disk.img", std::string(4096, 'd'));
    }

    void TearDown() override {
        if (engine.socket.empty()) return;
        // Only what this test made: containers first, then images and volumes.
        for (const auto& id : containers) cli({"rm", "-f", id});
        // Containers have to be gone before this point, since a volume that a container refers to
        // is refused. The statuses are ignored: whatever the action under test already removed
        // makes the command here fail, which is expected.
        for (const auto& image : images) cli({"image", "rm", "-f", image});
        for (const auto& volume : volumes) cli({"volume", "rm", "-f", volume});
    }

    // Puts -H with the test engine's socket before every command, so no context or variable can
    // send it to another engine. A tool that cannot be launched becomes status -1 with the launch
    // error as its error text, so callers only have to look at the status.
    ProcessResult cli(std::vector<std::string> arguments, const std::string& tool = {},
                      std::map<std::string, std::string> extraEnvironment = {}) const {
        arguments.insert(arguments.begin(), {"-H", "unix://" + engine.socket});
        std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", toolPath}};
        // merge() keeps keys that are already there, so the extra map can add variables but cannot
        // replace HOME or PATH.
        environment.merge(extraEnvironment);
        const auto result = SystemActionRunner(120).run(tool.empty() ? dockerPath : tool, arguments, environment);
        return result.value_or(ProcessResult{-1, "", result ? "" : result.error().description()});
    }

    // Runs the tool and gives its trimmed output; a failure fails the test.
    std::string cliOK(const std::vector<std::string>& arguments) const {
        const auto result = cli(arguments);
        EXPECT_EQ(result.status, 0) << result.error;
        return Common::trimWhitespaceAndNewlines(result.output);
    }

    // Takes the words of a run or create command; the first word must be the subcommand. The id is
    // read back with inspect because a foreground run prints the container's own output, not its
    // id.
    std::string newContainer(const std::string& name, const std::vector<std::string>& how) {
        std::vector<std::string> arguments = how;
        // Options must come before the image name, so they go in right after the subcommand: "run
        // -d image" becomes "run --name ... --label qvrt=1 -d image".
        arguments.insert(arguments.begin() + 1, {"--name", prefix + name, "--network", "none", "--label", "qvrt=1"});
        cliOK(arguments);
        const std::string id = cliOK({"inspect", "-f", "{{.Id}}", prefix + name});
        containers.push_back(id);
        return id;
    }

    // Passes inVM as true whatever the engine really runs on, so the tests can expect the virtual
    // machine note after a successful clean-up.
    ContainerActions actions() const {
        const std::string disk = home / "disk.img";
        auto made = ContainerActions::create(
            dockerPath, engine.socket, EngineClient(engine.socket, 20), std::make_shared<SystemActionRunner>(120),
            [disk] {
                // The only disk image is the 4096-byte file from SetUp. No test writes to it, so
                // the readings before and after an action are real and equal.
                RuntimeInfo runtime{RuntimeKind::context("test"), "test", std::nullopt, std::nullopt, true, {disk}};
                return VMDiskMeter().allocatedBytes(runtime);
            },
            ContainerActions::monotonicSleep(), home.path(), /*inVM=*/true);
        EXPECT_TRUE(made.has_value());
        return std::move(made).value();
    }

    // An action that ends without a report is recorded as a failure and gives an empty report.
    // EXPECT is used because ASSERT works only in functions returning void.
    ActionReport perform(const ContainerAction& action) const {
        const auto report = actions().perform(action);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().description());
        return report.value_or(ActionReport{});
    }

    EngineClient client() const { return EngineClient(engine.socket, 20); }

    // The engine's state word for a container, "(gone)" or "(error)".
    std::string stateOf(const std::string& id) const {
        // The result has two layers: an outer error means the read failed, an inner empty value
        // means the engine knows no such container. The parentheses keep both words apart from the
        // engine's own state words.
        const auto state = client().containerState(id);
        if (!state) return "(error)";
        return state->value_or("(gone)");
    }

    std::vector<std::string> danglingNow() const {
        const auto ids = client().danglingImageIDs();
        EXPECT_TRUE(ids.has_value());
        return ids.value_or(std::vector<std::string>{});
    }

    TestEngine engine;
    TempFolder home;
    std::string dockerPath;
    std::string prefix;
    std::vector<std::string> containers;
    std::vector<std::string> images;
    std::vector<std::string> volumes;
};

TEST_F(LiveActionsTest, StoppingARunningContainerLeavesItStopped) {
    // The first process of a container gets no default action for SIGTERM, so without the trap the
    // signal would be ignored. The shell runs the trap only once its current sleep ends, so the
    // sleeps are short.
    const std::string id = newContainer(
        "running", {"run", "-d", fixtureImage, "sh", "-c", "trap \"exit 0\" TERM; while :; do sleep 0.2; done"});
    ASSERT_EQ(stateOf(id), "running");

    const auto report = perform(ContainerAction::stopContainer(id));

    EXPECT_TRUE(report.succeeded) << report.error;
    EXPECT_EQ(report.stopOutcome, StopOutcome::stopped);
    EXPECT_EQ(report.command->arguments,
              (std::vector<std::string>{"-H", "unix://" + engine.socket, "kill", "--signal=TERM", id}));
    EXPECT_EQ(report.note, std::nullopt);
    EXPECT_TRUE(report.macDiskBefore.has_value());
    EXPECT_EQ(report.macDiskBefore, report.macDiskAfter);
    EXPECT_EQ(stateOf(id), "exited");
}

TEST_F(LiveActionsTest, RemovingStoppedContainersRemovesExactlyThose) {
    const std::string created = newContainer("created", {"create", fixtureImage, "true"});
    // A foreground run returns after the program has ended, so this container is already stopped
    // when the action starts.
    const std::string exited = newContainer("exited", {"run", fixtureImage, "true"});

    const auto report = perform(ContainerAction::removeStoppedContainers({created, exited}));

    EXPECT_TRUE(report.succeeded) << report.error;
    EXPECT_EQ(report.note, std::string(ContainerActions::vmNote));
    const auto listed = client().containers();
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> ids, names;
    for (const auto& container : *listed) {
        ids.push_back(container.id);
        names.push_back(container.name());
    }
    EXPECT_THAT(ids, Not(Contains(created)));
    EXPECT_THAT(ids, Not(Contains(exited)));
    // This also shows that the listing includes stopped containers; otherwise the absence of the
    // two ids would prove nothing.
    EXPECT_THAT(names, Contains("qv-exited")); // the fixture's own stopped container is left alone
}

TEST_F(LiveActionsTest, RemovingAnUntaggedImageAndKeepingOneTaggedSinceItWasListed) {
    newContainer("base", {"create", fixtureImage, "true"});
    const std::string tag = prefix + "img:1";
    images.push_back(tag);
    // Each commit to the same tag moves the tag and leaves the image before it untagged. The
    // differing label gives each commit an image id of its own.
    const std::string first = cliOK({"commit", "--change", "LABEL qvrt=1", prefix + "base", tag});
    const std::string second = cliOK({"commit", "--change", "LABEL qvrt=2", prefix + "base", tag});
    const std::string third = cliOK({"commit", "--change", "LABEL qvrt=3", prefix + "base", tag});
    // The tag now leads only to third, so the other two can be cleaned up by id alone.
    images.insert(images.end(), {first, second});
    // first and second are untagged now; third holds the tag.
    const auto before = danglingNow();
    ASSERT_THAT(before, Contains(first));
    ASSERT_THAT(before, Contains(second));

    // second gets a tag after it was listed: it must survive the removal.
    cliOK({"tag", second, prefix + "keep:1"});
    images.push_back(prefix + "keep:1");
    const auto report = perform(ContainerAction::removeDanglingImages({first, second}));

    EXPECT_TRUE(report.succeeded) << report.error;
    ASSERT_TRUE(report.command);
    EXPECT_EQ(report.command->arguments,
              (std::vector<std::string>{"-H", "unix://" + engine.socket, "image", "rm", first}));
    EXPECT_EQ(report.note, "1 of the 2 images is no longer untagged and was left alone. " +
                               std::string(ContainerActions::vmNote));
    const auto after = danglingNow();
    EXPECT_THAT(after, Not(Contains(first)));
    EXPECT_NE(cli({"image", "inspect", first}).status, 0);
    EXPECT_EQ(cli({"image", "inspect", second}).status, 0);
}

TEST_F(LiveActionsTest, RemovingOneUnusedVolume) {
    const std::string name = prefix + "unused";
    // Noted before creation, so the volume is cleaned up even if a later step fails.
    volumes.push_back(name);
    cliOK({"volume", "create", "--label", "qvrt=1", name});

    const auto report = perform(ContainerAction::removeVolume(name));

    EXPECT_TRUE(report.succeeded) << report.error;
    EXPECT_EQ(report.output, name);
    EXPECT_EQ(report.note, std::string(ContainerActions::vmNote));
    const auto usage = EngineTesting::settledRead([&] { return client().diskUsage(); });
    ASSERT_TRUE(usage.has_value());
    for (const auto& volume : usage->volumes) EXPECT_NE(volume.name, name);
    EXPECT_NE(cli({"volume", "inspect", name}).status, 0);
}

TEST_F(LiveActionsTest, AVolumeInUseIsRefusedByTheEngineAndTheReportCarriesItsError) {
    const std::string name = prefix + "used";
    volumes.push_back(name);
    cliOK({"volume", "create", "--label", "qvrt=1", name});
    // The container is created but never started: a mere reference is enough for the engine to
    // count the volume as in use.
    newContainer("user", {"create", "-v", name + ":/data", fixtureImage, "true"});

    const auto report = perform(ContainerAction::removeVolume(name));

    EXPECT_FALSE(report.succeeded);
    EXPECT_THAT(report.error, HasSubstr("volume is in use"));
    EXPECT_EQ(report.note, std::nullopt);
    EXPECT_EQ(cli({"volume", "inspect", name}).status, 0);
}

TEST_F(LiveActionsTest, ClearingTheBuildCache) {
    // A small build leaves build-cache records. Debian's docker 20.10 CLI builds
    // with the engine's own BuildKit; newer CLIs need a plugin for that.
    const std::string builder = DockerBinary::isExecutableFile("/usr/bin/docker") ? "/usr/bin/docker" : dockerPath;
    writeFile(home / "context/Dockerfile", "FROM " + fixtureImage + "\nCOPY data /data\n");
    std::string data(65536, '\0');
    // The content depends on the low byte of the process id, so runs differing there cannot reuse
    // each other's COPY record. With process id 4660 (0x1234) byte 0 is 52, and byte 1 is 52 +
    // 7919 modulo 256, which is 35.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919u + ::getpid()) & 0xFF);
    writeFile(home / "context/data", data);
    images.push_back(prefix + "built:1");
    const auto build = cli({"build", "-q", "-t", prefix + "built:1", home / "context"}, builder,
                           {{"DOCKER_BUILDKIT", "1"}});
    ASSERT_EQ(build.status, 0) << build.error;
    // Without the image the cache records are no longer shared with its layers,
    // so clearing can reclaim all of them.
    cliOK({"image", "rm", prefix + "built:1"});
    const auto before = EngineTesting::settledRead([&] { return client().diskUsage(); });
    ASSERT_TRUE(before.has_value());
    // With nothing to reclaim beforehand, the zero expected at the end would hold even if the
    // action did nothing.
    if (before->reclaimableBuildCache() <= 0) GTEST_SKIP() << "this engine and CLI made no build cache to clear";

    const auto report = perform(ContainerAction::clearBuildCache());

    EXPECT_TRUE(report.succeeded) << report.error;
    EXPECT_THAT(report.output, HasSubstr("Total reclaimed space"));
    EXPECT_EQ(report.note, std::string(ContainerActions::vmNote));
    const auto after = EngineTesting::settledRead([&] { return client().diskUsage(); });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->reclaimableBuildCache(), 0);
}

} // namespace
} // namespace VardleCore
