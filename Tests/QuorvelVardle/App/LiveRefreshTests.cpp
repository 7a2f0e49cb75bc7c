// One model refresh on this machine: a listener this test started, with a
// processor figure from the second pass on, and the test run's own container
// engine reached through a docker context in the test program's home.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "VardleCore/Containers/EngineClient.h"
#include "Support/LiveRequirement.h"
#include "Support/FileContents.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;

namespace {

// Cuts newlines and blanks off the end only, so "/x/d.sock\n" gives "/x/d.sock". A newline left in
// would end up inside the JSON that is built from the socket path.
std::string readFile(const std::string& path) {
    std::string value = TestSupport::fileContents(path);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

class LiveRefreshTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::unique_ptr<AppModel> model =
        std::make_unique<AppModel>(QuorvelVardle::makeLiveAppEnvironment(), notifier, QuorvelVardle::LaunchOptions{});
    // Counts refreshFinished signals; pass() waits for it to grow.
    int passes = 0;

    void SetUp() override {
        // The lambda holds a bare pointer to the fixture. That works because TearDown destroys the
        // model, and the connection with it, while the fixture still exists.
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) { ++passes; });
    }
    void TearDown() override {
        model.reset();
        spin();
    }
    void pass() {
        // The count is taken before refresh() is called, so a signal sent during the call itself
        // is noticed too.
        const int before = passes;
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return passes > before; }, 120000));
    }
    // Matches port and process together, since another process may listen on the same port number
    // at a different address. The result points into the model's rows, so look it up again after
    // each pass and don't keep it.
    const VardleCore::PortRow* rowOf(std::uint16_t port, pid_t pid) const {
        for (const auto& row : model->ports()) {
            if (row.port == port && row.pid == pid) return &row;
        }
        return nullptr;
    }
};

TEST_F(LiveRefreshTest, ListsAListenerThisTestStarted) {
    auto listener = TestSupport::ChildProcess::listen("127.0.0.1");
    pass();
    const auto* first = rowOf(listener.port, listener.child.pid());
    ASSERT_NE(first, nullptr) << "port " << listener.port;
    EXPECT_EQ(first->addressClass, VardleCore::AddressClass::thisMacOnly);
    EXPECT_TRUE(first->isOwnedByUser);
    EXPECT_TRUE(model->lastRefresh().has_value());
    // The first sample of a process has no processor figure yet.
    EXPECT_FALSE(first->cpuPercent.has_value());

    // A processor figure needs two samples to compare, and this pass supplies the second.
    pass();
    const auto* second = rowOf(listener.port, listener.child.pid());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->cpuPercent.has_value());
    // The listener may have been idle between the samples, so zero is a correct figure.
    EXPECT_GE(*second->cpuPercent, 0.0);
}

TEST_F(LiveRefreshTest, ReadsTheTestEngineThroughADockerContext) {
    const std::string state = std::string(QV_BINARY_DIR) + "/test-engines/";
    const std::string socket = readFile(state + "docker.socket");
    // An empty docker.socket means there is no engine to ask; docker.skip in the same folder holds
    // the reason.
    if (socket.empty()) QV_LIVE_UNAVAILABLE("no test engine: " << readFile(state + "docker.skip"));

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string meta = std::string(home) + "/.docker/contexts/meta/qvlive/meta.json";
    // Opening an ofstream creates the file but not its folders.
    std::filesystem::create_directories(std::filesystem::path(meta).parent_path());
    {
        // The block closes the stream, so the whole text is on disk before the pass reads it.
        std::ofstream file(meta);
        file << R"({"Name":"qvlive","Metadata":{},"Endpoints":{"docker":{"Host":"unix://)" << socket
             << R"(","SkipTLSVerify":false}}})";
    }

    pass();
    const QuorvelVardle::RuntimeState* engine = nullptr;
    for (const auto& state_ : model->runtimes()) {
        if (state_.info.displayName == "Docker context qvlive") engine = &state_;
    }
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->info.isRunning);
    EXPECT_FALSE(engine->error.has_value()) << *engine->error;
    EXPECT_TRUE(model->runtimeAnswered());
    // The fixture containers, as the engine itself lists them.
    std::map<std::string, std::string> states;
    // Reading a missing name from this map gives an empty state, so a container that is not listed
    // fails its comparison below.
    for (const auto& container : engine->containers) states[container.name()] = container.state;
    EXPECT_EQ(states["qv-running"], "running");
    EXPECT_EQ(states["qv-exited"], "exited");
    EXPECT_EQ(states["qv-created"], "created");
    // A lower bound, as other engines found on the machine may add running containers.
    EXPECT_GE(model->containersRunning(), 1);

    // Sizes on request, as the engine reports them.
    auto done = std::make_shared<bool>(false);
    // The flag is shared with the completion, so it still exists if the wait below gives up first.
    whenDone(model->loadSizes(false), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }, 120000));
    const QuorvelVardle::RuntimeState* measured = nullptr;
    // The runtime is searched for again, because loading sizes may have replaced the states that
    // the earlier pointer refers to.
    for (const auto& state_ : model->runtimes()) {
        if (state_.info.displayName == "Docker context qvlive") measured = &state_;
    }
    ASSERT_NE(measured, nullptr);
    ASSERT_TRUE(measured->sizes.has_value()) << measured->error.value_or("");
    std::set<std::string> volumes;
    for (const auto& volume : measured->sizes->usage.volumes) volumes.insert(volume.name);
    EXPECT_TRUE(volumes.contains("qv-vol-used"));
    EXPECT_TRUE(volumes.contains("qv-vol-unused"));
    EXPECT_FALSE(measured->sizes->usage.images.empty());
    EXPECT_FALSE(measured->sizes->danglingImageIDs.empty());
    // A second request within 300 s is answered from the service's reading.
    const auto readAt = measured->sizes->readAt;
    *done = false;
    whenDone(model->loadSizes(false), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }, 120000));
    for (const auto& state_ : model->runtimes()) {
        if (state_.info.displayName == "Docker context qvlive") {
            // An unchanged reading time shows that the engine was not measured again.
            EXPECT_EQ(state_.sizes->readAt, readAt);
        }
    }
    // Removes the context so that later tests don't find the engine. The entire .docker folder
    // goes, so HOME must be the test program's own and never a user's.
    std::filesystem::remove_all(std::string(home) + "/.docker");
}

} // namespace
