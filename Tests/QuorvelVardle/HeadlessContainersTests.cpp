// quorvel-vardle --containers-json, run as a program with HOME at a temporary
// home whose runtimes lead to the test run's own engine, compared with what
// that engine reports when asked directly. A machine's own engine is hidden
// from the program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Common/Json.h"
#include "VardleCore/Containers/ActionRunner.h"
#include "VardleCore/Containers/HTTPResponseParser.h"
#include "VardleCore/Containers/RuntimeTestSupport.h"
#include "VardleCore/Containers/TestEngines.h"
#include "VardleCore/Containers/UnixSocketTransport.h"
#include "Support/LiveRequirement.h"

namespace QuorvelVardle {
namespace {

using Common::Json;
using RuntimeTests::AnsweringSocket;
using RuntimeTests::SilentSocket;
using RuntimeTests::TempFolder;
using RuntimeTests::TestEngine;
using RuntimeTests::makeFolders;
using RuntimeTests::makeStaleSocket;
using RuntimeTests::symlinkTo;
using RuntimeTests::writeFile;

const std::string program = std::string(QV_BINARY_DIR) + "/quorvel-vardle";

std::string contextMeta(const std::string& name, const std::string& host) {
    return Json{{"Name", name}, {"Metadata", Json::object()}, {"Endpoints", {{"docker", {{"Host", host}}}}}}.dump();
}

// One answer of the engine, read here without the product's engine client.
Json engineJson(const std::string& socket, const std::string& path) {
    const VardleCore::UnixSocketTransport transport(socket, 20);
    const auto raw = transport.get(path);
    if (!raw) return nullptr;
    const auto response = VardleCore::HTTPResponseParser::parse(*raw);
    if (!response || response->status != 200) return nullptr;
    return Json::parse(response->body, nullptr, false);
}

std::int64_t clampedSum(const Json& records, const char* key, const char* inner = nullptr) {
    std::int64_t sum = 0;
    if (!records.is_array()) return 0;
    for (const auto& record : records) {
        const Json* holder = &record;
        if (inner != nullptr) {
            if (!record.contains(inner) || !record[inner].is_object()) continue;
            holder = &record[inner];
        }
        if (holder->contains(key) && (*holder)[key].is_number_integer()) {
            sum += std::max<std::int64_t>(0, (*holder)[key].get<std::int64_t>());
        }
    }
    return sum;
}

// The eleven engine-given members of a runtime's report object, from the
// engine's own answers (this engine gives the disk usage in its older shape).
Json engineMembers(const std::string& socket) {
    const Json version = engineJson(socket, "/version");
    if (!version.is_object()) return nullptr;
    const std::string base = "/v" + version.value("ApiVersion", std::string());
    const Json containers = engineJson(socket, base + "/containers/json?all=1");
    const Json df = engineJson(socket, base + "/system/df");
    const Json dangling = engineJson(socket, base + "/images/json?filters=%7B%22dangling%22:%5B%22true%22%5D%7D");
    if (!containers.is_array() || !df.is_object() || !dangling.is_array()) return nullptr;

    std::int64_t running = 0, stopped = 0;
    for (const auto& c : containers) {
        const std::string state = c.value("State", std::string());
        running += state == "running";
        stopped += state == "exited" || state == "created" || state == "dead";
    }
    const Json images = df.value("Images", Json::array());
    const Json volumes = df.value("Volumes", Json::array());
    const Json cache = df["BuildCache"].is_array() ? df["BuildCache"] : Json::array();
    std::vector<std::string> unused;
    for (const auto& v : volumes) {
        if (v.contains("UsageData") && v["UsageData"].is_object() && v["UsageData"].value("RefCount", -1) == 0) {
            unused.push_back(v["Name"].get<std::string>());
        }
    }
    std::sort(unused.begin(), unused.end());
    std::int64_t reclaimable = 0;
    for (const auto& entry : cache) {
        if (!entry.value("InUse", false)) reclaimable += std::max<std::int64_t>(0, entry.value("Size", 0));
    }
    return Json{
        {"danglingImages", static_cast<std::int64_t>(dangling.size())},
        {"imageCount", static_cast<std::int64_t>(images.size())},
        {"imagesBytes", clampedSum(images, "Size")},
        {"reclaimableBuildCacheBytes", reclaimable},
        {"running", running},
        {"stopped", stopped},
        {"unusedVolumes", unused},
        {"volumeCount", static_cast<std::int64_t>(volumes.size())},
        {"volumesBytes", clampedSum(volumes, "Size", "UsageData")},
    };
}

struct ProgramRun {
    VardleCore::ProcessResult result;
    Json document;
};

// The machine's own engine, which the report lists beside the test's: where
// there is one, the program runs in a mount namespace of its own in which
// that socket is covered by /dev/null, so the report reaches only the test's
// engine and the machine's is never asked anything.
const std::string machineEngine = "/var/run/docker.sock";
const std::vector<std::string> hidingMachineEngine = {
    "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
    "mount --bind /dev/null " + machineEngine + " && exec \"$0\" \"$@\""};

bool machineHasEngine() {
    struct stat info {};
    return ::lstat(machineEngine.c_str(), &info) == 0;
}

class HeadlessContainersTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = TestEngine::docker();
        if (engine.socket.empty()) QV_LIVE_UNAVAILABLE(engine.skipReason);
        ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not built";
        if (machineHasEngine()) {
            std::vector<std::string> check = hidingMachineEngine;
            check.insert(check.end(), {"/bin/sh", "-c", "test ! -S " + machineEngine});
            const auto hidden = VardleCore::SystemActionRunner(30).run("/usr/bin/unshare", check, plainEnvironment());
            if (!hidden || hidden->status != 0) {
                QV_LIVE_UNAVAILABLE("this machine's engine at " + machineEngine +
                                    " cannot be hidden from the report (no private mount namespace)");
            }
        }
    }

    // HOME and PATH, with the test's own additions beside them.
    std::map<std::string, std::string> plainEnvironment() const {
        std::map<std::string, std::string> environment = extraEnvironment;
        environment["HOME"] = home.path();
        environment["PATH"] = "/usr/bin:/bin";
        return environment;
    }

    ProgramRun runProgram() const {
        std::string executable = program;
        std::vector<std::string> arguments = {"--containers-json"};
        if (machineHasEngine()) {
            executable = "/usr/bin/unshare";
            arguments = hidingMachineEngine;
            arguments.insert(arguments.end(), {program, "--containers-json"});
        }
        const auto result = VardleCore::SystemActionRunner(120).run(executable, arguments, plainEnvironment());
        EXPECT_TRUE(result.has_value());
        ProgramRun run{result.value_or(VardleCore::ProcessResult{-1, "", ""}), nullptr};
        if (const auto parsed = Common::parseJson(run.result.output)) run.document = *parsed;
        return run;
    }

    // Runs the program while the engine holds still: other tests of the run
    // may change the engine at the same time, so a run counts only when the
    // engine answered the same before and after it. The engine also refuses a
    // disk-usage request while another one runs (other tests read it too), and
    // the report then rightly leaves the runtime out: such a run is tried again.
    std::pair<ProgramRun, Json> runWhileEngineIsStill() const {
        // Every caller's home names the test engine through one runtime.
        const auto listsEngine = [](const ProgramRun& run) {
            return run.document.is_array() && !run.document.empty();
        };
        for (int attempt = 0; attempt < 10; ++attempt) {
            const Json before = engineMembers(engine.socket);
            ProgramRun run = runProgram();
            const Json after = engineMembers(engine.socket);
            if (!before.is_null() && before == after && listsEngine(run)) return {std::move(run), before};
        }
        ADD_FAILURE() << "the engine kept changing during ten runs";
        return {runProgram(), nullptr};
    }

    static void expectCleanExit(const ProgramRun& run) {
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.error, "");
        ASSERT_TRUE(run.result.output.ends_with("]\n")) << run.result.output;
        EXPECT_FALSE(run.result.output.ends_with("\n\n"));
        ASSERT_TRUE(run.document.is_array()) << run.result.output;
    }

    // The report's object of the runtime with that name, or null.
    static Json runtimeNamed(const ProgramRun& run, const std::string& name) {
        if (!run.document.is_array()) return nullptr;
        for (const auto& runtime : run.document) {
            if (runtime.is_object() && runtime.value("runtime", std::string()) == name) return runtime;
        }
        return nullptr;
    }

    // The members the report gives the test engine under that name, which
    // carries no disk images.
    static Json engineRuntime(const Json& members, const std::string& name, const std::string& socket) {
        Json expected = members;
        expected["diskFiles"] = Json::array();
        expected["macDiskBytes"] = -1;
        expected["runtime"] = name;
        expected["socket"] = socket;
        return expected;
    }

    TestEngine engine;
    TempFolder home;
    std::map<std::string, std::string> extraEnvironment; // beside HOME and PATH
};

TEST_F(HeadlessContainersTest, ReportsTheContextEngineAndLeavesOutRuntimesThatDoNotAnswer) {
    // Found but not reported: a Colima profile whose socket refuses, OrbStack
    // without its socket, a context on TCP, and a socket that answers the
    // liveness probe but fails every engine request.
    makeStaleSocket(home / ".colima/dead/docker.sock");
    makeFolders(home / ".orbstack");
    AnsweringSocket broken(home / "broken.sock", [](const std::string& path) {
        return path == "/_ping" ? AnsweringSocket::http(200, "OK") : AnsweringSocket::http(500, "{}");
    });
    writeFile(home / ".docker/contexts/meta/a/meta.json", contextMeta("broken", "unix://" + home / "broken.sock"));
    writeFile(home / ".docker/contexts/meta/b/meta.json", contextMeta("test-engine", "unix://" + engine.socket));
    writeFile(home / ".docker/contexts/meta/c/meta.json", contextMeta("remote", "tcp://192.0.2.1:2376"));

    const auto [run, members] = runWhileEngineIsStill();

    expectCleanExit(run);
    ASSERT_EQ(run.document.size(), 1u) << run.result.output;
    Json expected = members;
    expected["diskFiles"] = Json::array();
    expected["macDiskBytes"] = -1;
    expected["runtime"] = "Docker context test-engine";
    expected["socket"] = engine.socket;
    EXPECT_EQ(run.document[0], expected);
    EXPECT_EQ(run.document[0].size(), 13u);
    EXPECT_GE(broken.requests(), 2); // it was probed and then asked, and left out
    // The fixture's objects are there, so the counts are not trivially zero.
    EXPECT_GE(run.document[0]["running"].get<std::int64_t>(), 1);
    EXPECT_GE(run.document[0]["stopped"].get<std::int64_t>(), 2);
    EXPECT_GE(run.document[0]["danglingImages"].get<std::int64_t>(), 1);
    EXPECT_THAT(run.document[0]["unusedVolumes"].get<std::vector<std::string>>(), ::testing::Contains("qv-vol-unused"));
    // Slashes are escaped and keys come sorted, one member per line.
    EXPECT_NE(run.result.output.find("\"socket\" : \"\\/"), std::string::npos) << run.result.output;
    EXPECT_LT(run.result.output.find("\"imageCount\""), run.result.output.find("\"imagesBytes\""));
    EXPECT_LT(run.result.output.find("\"volumeCount\""), run.result.output.find("\"volumesBytes\""));
}

TEST_F(HeadlessContainersTest, AColimaProfileLinkedToTheEngineReportsItsDiskImages) {
    symlinkTo(engine.socket, home / ".colima/default/docker.sock");
    // The same engine through a context: claimed by the profile, not listed twice.
    writeFile(home / ".docker/contexts/meta/x/meta.json", contextMeta("same", "unix://" + engine.socket));
    const std::string disk = home / ".colima/_lima/colima/disk";
    writeFile(disk, std::string(64 * 1024, 'x'));
    ASSERT_EQ(::truncate(disk.c_str(), 64ll * 1024 * 1024 * 1024), 0);
    struct stat info {};
    ASSERT_EQ(::stat(disk.c_str(), &info), 0);
    const auto allocated = static_cast<std::int64_t>(info.st_blocks) * 512;

    const auto [run, members] = runWhileEngineIsStill();

    expectCleanExit(run);
    ASSERT_EQ(run.document.size(), 1u) << run.result.output;
    Json expected = members;
    expected["diskFiles"] = Json::array(
        {Json{{"allocatedBytes", allocated}, {"nominalBytes", 68'719'476'736ll}, {"path", disk}}});
    expected["macDiskBytes"] = allocated;
    expected["runtime"] = "Colima (default)";
    expected["socket"] = home / ".colima/default/docker.sock";
    EXPECT_EQ(run.document[0], expected);
}

TEST_F(HeadlessContainersTest, AnEngineReachedOnlyThroughDockerHostIsReportedWithItsObjects) {
    // Nothing under the home leads to the engine: only the variable does.
    extraEnvironment["DOCKER_HOST"] = "unix://" + engine.socket;
    // A second engine at the fixed place of a rootless one is still found,
    // where the run has one.
    const RuntimeTests::TestEngine second = [] {
        const auto podman = EngineTesting::testEngine("podman");
        return RuntimeTests::TestEngine{podman.socket.value_or(""), podman.whyNot};
    }();
    if (!second.socket.empty()) {
        symlinkTo(second.socket, home / "run/docker.sock");
        extraEnvironment["XDG_RUNTIME_DIR"] = home / "run";
    }

    const auto [run, members] = runWhileEngineIsStill();

    expectCleanExit(run);
    EXPECT_EQ(runtimeNamed(run, "Docker context DOCKER_HOST"),
              engineRuntime(members, "Docker context DOCKER_HOST", engine.socket))
        << run.result.output;
    EXPECT_GE(members["running"].get<std::int64_t>(), 1);
    EXPECT_GE(members["stopped"].get<std::int64_t>(), 2);
    if (second.socket.empty()) {
        EXPECT_EQ(run.document.size(), 1u) << run.result.output;
        QV_LIVE_UNAVAILABLE("the second engine: " << second.skipReason);
    }
    ASSERT_EQ(run.document.size(), 2u) << run.result.output;
    const Json rootless = runtimeNamed(run, "Docker context rootless");
    ASSERT_TRUE(rootless.is_object()) << run.result.output;
    EXPECT_EQ(rootless["socket"], home / "run/docker.sock");
    EXPECT_GE(rootless["running"].get<std::int64_t>(), 1);
}

TEST_F(HeadlessContainersTest, AnEngineNotOnAUnixSocketIsNotReached) {
    extraEnvironment["DOCKER_HOST"] = "tcp://192.0.2.1:2376";
    EXPECT_EQ(runProgram().result, (VardleCore::ProcessResult{0, "[]\n", ""}));
}

TEST_F(HeadlessContainersTest, TheContextChosenThroughDockerContextNamesTheEngine) {
    // Two contexts lead to the engine; the first in folder order names it
    // unless the variable or the tool's current context chooses the other.
    writeFile(home / ".docker/contexts/meta/a/meta.json", contextMeta("first", "unix://" + engine.socket));
    writeFile(home / ".docker/contexts/meta/b/meta.json", contextMeta("picked", "unix://" + engine.socket));
    writeFile(home / ".docker/config.json", R"({"currentContext":"first"})");
    extraEnvironment["DOCKER_CONTEXT"] = "picked";

    const auto [run, members] = runWhileEngineIsStill();

    expectCleanExit(run);
    ASSERT_EQ(run.document.size(), 1u) << run.result.output;
    EXPECT_EQ(run.document[0], engineRuntime(members, "Docker context picked", engine.socket));

    // Without the variable the current context is the tool's choice.
    extraEnvironment.erase("DOCKER_CONTEXT");
    writeFile(home / ".docker/config.json", R"({"currentContext":"picked"})");
    Json chosen;
    for (int attempt = 0; attempt < 10 && chosen.is_null(); ++attempt) {
        chosen = runtimeNamed(runProgram(), "Docker context picked");
    }
    ASSERT_TRUE(chosen.is_object());
    EXPECT_EQ(chosen["socket"], engine.socket);
}

TEST_F(HeadlessContainersTest, AHomeWithoutRuntimesPrintsAnEmptyArray) {
    const auto run = runProgram();
    EXPECT_EQ(run.result, (VardleCore::ProcessResult{0, "[]\n", ""}));
}

// An engine that holds its socket but does not answer in time (stopped or
// hung) is left out, as one whose container list times out is: its ping is
// the one thing asked of it.
TEST_F(HeadlessContainersTest, AnEngineThatDoesNotAnswerInTimeIsLeftOut) {
    SilentSocket hung(home / ".colima/hung/docker.sock");
    const auto run = runProgram();
    EXPECT_EQ(run.result, (VardleCore::ProcessResult{0, "[]\n", ""}));
}

} // namespace
} // namespace QuorvelVardle
