// The engine client against real engines (dockerd, and podman's compatible
// service where it starts), compared with what the docker CLI reports for the
// same engine. Other tests may change an engine meanwhile, so each comparison
// takes the CLI's view before and after the client's reading and retries until
// the two agree.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "TestEngines.h"
#include "VardleCore/Containers/ContainerService.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Containers/HTTPResponseParser.h"
#include "VardleCore/Containers/UnixSocketTransport.h"

namespace {

using namespace VardleCore;
using EngineTesting::dockerCLI;
using EngineTesting::outputLines;

std::set<std::string> cliSet(const std::string& socket, const std::vector<std::string>& arguments) {
    const auto result = dockerCLI(socket, arguments);
    EXPECT_EQ(result.status, 0) << "docker " << arguments.front();
    const auto lines = outputLines(result.output);
    return {lines.begin(), lines.end()};
}

// Reads with the client between two CLI views until both views agree, then
// checks the reading against that view.
template <class Read, class Check>
void compareStable(const std::string& socket, const std::vector<std::string>& cliArguments, Read read, Check check) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto before = cliSet(socket, cliArguments);
        const auto reading = read();
        const auto after = cliSet(socket, cliArguments);
        if (before == after) {
            check(reading, before);
            return;
        }
    }
    ADD_FAILURE() << "the engine kept changing during the comparison";
}

class RealEngine : public testing::TestWithParam<std::string> {
protected:
    // The product's time-outs for dockerd. Podman's service answers "/version"
    // only after looking its helper programs up in the package database (about
    // 3 s here, one request at a time), so its tests allow it far longer.
    std::int64_t listTimeout() const { return GetParam() == "podman" ? 120 : 5; }
    std::int64_t sizesTimeout() const { return GetParam() == "podman" ? 120 : 30; }
};

TEST_P(RealEngine, PingAndVersion) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    const auto raw = UnixSocketTransport(socket, listTimeout()).get("/_ping");
    ASSERT_TRUE(raw.has_value()) << raw.error().description();
    const auto ping = HTTPResponseParser::parse(*raw);
    ASSERT_TRUE(ping.has_value()) << ping.error().description();
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(ping->body, "OK");

    const auto version = EngineClient(socket, listTimeout()).version();
    ASSERT_TRUE(version.has_value()) << version.error().description();
    const auto cli = dockerCLI(socket, {"version", "--format", "{{.Server.APIVersion}}"});
    ASSERT_EQ(cli.status, 0);
    EXPECT_EQ(version->apiVersion + "\n", cli.output);
    EXPECT_FALSE(version->version.empty());
}

TEST_P(RealEngine, ContainersMatchTheCLI) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    const EngineClient client(socket, listTimeout());
    compareStable(
        socket, {"ps", "-a", "--no-trunc", "--format", "{{.ID}} {{.Names}} {{.State}} {{.Image}}"},
        [&] { return client.containers(); },
        [](const EngineResult<std::vector<ContainerInfo>>& listed, const std::set<std::string>& cli) {
            ASSERT_TRUE(listed.has_value()) << listed.error().description();
            std::set<std::string> mine;
            for (const auto& c : *listed) mine.insert(c.id + " " + c.name() + " " + c.state + " " + c.image);
            EXPECT_EQ(mine, cli);
        });

    // The fixture's containers, where no other test removed them.
    const auto listed = client.containers();
    ASSERT_TRUE(listed.has_value());
    for (const auto& [name, state] : {std::pair{"qv-running", "running"}, std::pair{"qv-exited", "exited"},
                                      std::pair{"qv-created", "created"}}) {
        const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& c) { return c.name() == name; });
        if (found == listed->end()) continue;
        if (found->state == state) {
            EXPECT_EQ(found->isRunning(), std::string(state) == "running");
            EXPECT_EQ(found->isStopped(), std::string(state) != "running");
        }
    }
}

TEST_P(RealEngine, DiskUsageMatchesTheCLI) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    const EngineClient client(socket, sizesTimeout());
    compareStable(socket, {"images", "-a", "-q", "--no-trunc"}, [&] { return client.diskUsage(); },
                  [](const EngineResult<DiskUsage>& usage, const std::set<std::string>& cli) {
                      ASSERT_TRUE(usage.has_value()) << usage.error().description();
                      std::set<std::string> mine;
                      for (const auto& image : usage->images) {
                          // Podman gives bare ids; the CLI writes them with their digest name.
                          mine.insert(image.id.starts_with("sha256:") ? image.id : "sha256:" + image.id);
                      }
                      EXPECT_EQ(mine, cli);
                      EXPECT_GT(usage->imagesSize(), 0);
                  });
    compareStable(socket, {"volume", "ls", "-q"}, [&] { return client.diskUsage(); },
                  [](const EngineResult<DiskUsage>& usage, const std::set<std::string>& cli) {
                      ASSERT_TRUE(usage.has_value()) << usage.error().description();
                      std::set<std::string> mine;
                      for (const auto& volume : usage->volumes) mine.insert(volume.name);
                      EXPECT_EQ(mine, cli);
                  });
    compareStable(socket, {"ps", "-a", "-q", "--no-trunc"}, [&] { return client.diskUsage(); },
                  [](const EngineResult<DiskUsage>& usage, const std::set<std::string>& cli) {
                      ASSERT_TRUE(usage.has_value()) << usage.error().description();
                      std::set<std::string> mine;
                      for (const auto& container : usage->containers) mine.insert(container.id);
                      EXPECT_EQ(mine, cli);
                  });

    // The fixture's volume that no container mounts is unused; the mounted one is not.
    const auto usage = EngineTesting::settledRead([&] { return client.diskUsage(); });
    ASSERT_TRUE(usage.has_value());
    const auto volumeNamed = [&](const std::string& name) -> const DiskUsage::Volume* {
        for (const auto& volume : usage->volumes) {
            if (volume.name == name) return &volume;
        }
        return nullptr;
    };
    if (const auto* used = volumeNamed("qv-vol-used")) {
        EXPECT_FALSE(used->isUnused());
    }
    if (const auto* unused = volumeNamed("qv-vol-unused"); unused && unused->refCount) {
        EXPECT_TRUE(unused->isUnused());
    }
}

TEST_P(RealEngine, DanglingImagesMatchTheCLI) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    const EngineClient client(socket, sizesTimeout());
    compareStable(socket, {"images", "-q", "--no-trunc", "--filter", "dangling=true"},
                  [&] { return client.danglingImageIDs(); },
                  [](const EngineResult<std::vector<std::string>>& ids, const std::set<std::string>& cli) {
                      ASSERT_TRUE(ids.has_value()) << ids.error().description();
                      std::set<std::string> mine;
                      for (const auto& id : *ids) mine.insert(id.starts_with("sha256:") ? id : "sha256:" + id);
                      EXPECT_EQ(mine, cli);
                  });
}

TEST_P(RealEngine, OneContainersState) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    const EngineClient client(socket, listTimeout());
    const auto listed = client.containers();
    ASSERT_TRUE(listed.has_value()) << listed.error().description();
    ASSERT_FALSE(listed->empty());
    for (const auto& container : *listed) {
        const auto state = client.containerState(container.id);
        ASSERT_TRUE(state.has_value()) << state.error().description();
        if (!*state) continue;  // removed meanwhile by another test
        const auto cli = dockerCLI(socket, {"inspect", "--format", "{{.State.Status}}", container.id});
        // Other tests start and stop their containers meanwhile: compare only a
        // state that held from before the CLI's read until after it.
        const auto after = client.containerState(container.id);
        if (cli.status == 0 && after.has_value() && *after == *state) {
            EXPECT_EQ(**state + "\n", cli.output) << container.name();
        }
    }
    const auto unknown = client.containerState("0000000000000000000000000000000000000000000000000000000000000000");
    ASSERT_TRUE(unknown.has_value()) << unknown.error().description();
    EXPECT_EQ(*unknown, std::nullopt);
}

TEST_P(RealEngine, ServiceReadsCountsAndReusesSizes) {
    QV_REQUIRE_ENGINE(socket, GetParam());
    ContainerService service(EngineClient(socket, listTimeout()), EngineClient(socket, sizesTimeout()));
    const auto counts = service.counts();
    ASSERT_TRUE(counts.has_value()) << counts.error().description();
    EXPECT_EQ(counts->running() + counts->stopped() <= counts->containers.size(), true);
    const auto first = service.sizes(false);
    ASSERT_TRUE(first.has_value()) << first.error().description();
    const auto second = service.sizes(false);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second);  // the same reading, not read again
}

INSTANTIATE_TEST_SUITE_P(Engines, RealEngine, testing::Values("docker", "podman"),
                         [](const testing::TestParamInfo<std::string>& param) { return param.param; });

} // namespace
