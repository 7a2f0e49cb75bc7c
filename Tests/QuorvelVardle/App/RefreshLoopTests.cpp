// The refresh loop on injected time: the pace while visible and hidden, the
// restart on a change of visibility, one loop per start, the end with the
// model, and the scripted quit.

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::LaunchOptions;

namespace {

class RefreshLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::unique_ptr<AppModel> model;
    int passes = 0;

    void make(LaunchOptions options = {}) {
        model = std::make_unique<AppModel>(environment, notifier, options);
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) { ++passes; });
    }
    // Waits for the count of passes, and for the loop to settle into its pause.
    void expectPasses(int count) {
        ASSERT_TRUE(spinUntil([&] { return passes >= count; })) << "passes: " << passes;
        spin();
        EXPECT_EQ(passes, count);
    }
    void TearDown() override {
        model.reset();
        spin();
        AppModel::beforeQuitForQA = nullptr;
    }
};

TEST_F(RefreshLoopTest, HiddenPaceIsSixtySeconds) {
    make();
    model->start();
    expectPasses(1);
    EXPECT_EQ(environment->activePauses(), std::vector<double>{60});
    environment->advance(59.9);
    spin();
    EXPECT_EQ(passes, 1);
    environment->advance(0.1);
    expectPasses(2);
    environment->advance(60);
    expectPasses(3);
}

TEST_F(RefreshLoopTest, VisibilityChangesRestartAtOnce) {
    make();
    model->start();
    expectPasses(1);

    // Shown: a pass at once, then one every 5 s after the previous ended.
    model->setIsVisible(true);
    expectPasses(2);
    EXPECT_EQ(environment->activePauses(), std::vector<double>{5});
    environment->advance(5);
    expectPasses(3);
    environment->advance(4);
    spin();
    EXPECT_EQ(passes, 3);
    environment->advance(1);
    expectPasses(4);

    // The same value again starts nothing.
    model->setIsVisible(true);
    spin();
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(environment->activePauses().size(), 1u);

    // Hidden: one more pass at once, then the 60 s pace.
    model->setIsVisible(false);
    expectPasses(5);
    EXPECT_EQ(environment->activePauses(), std::vector<double>{60});
    environment->advance(5);
    spin();
    EXPECT_EQ(passes, 5);
}

TEST_F(RefreshLoopTest, ARestartDuringAPassLetsThatPassEndWithoutAPause) {
    make();
    environment->holdReads = true;
    model->start();
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 1; }));
    // The window opens and closes while the pass runs: two restarts, each with
    // a pass of its own; the cancelled loop ends without pausing.
    model->setIsVisible(true);
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 2; }));
    environment->heldReads[0].settle({});
    expectPasses(1);
    EXPECT_TRUE(environment->activePauses().empty());
    environment->heldReads[1].settle({});
    expectPasses(2);
    EXPECT_EQ(environment->activePauses(), std::vector<double>{5});
}

TEST_F(RefreshLoopTest, AHiddenPassHandsFreeMemoryBackBeforeItsPause) {
    using Return = FakeAppEnvironment::MemoryReturn;
    make();
    environment->finishedPasses = [this] { return passes; };
    environment->holdReads = true;
    model->start();
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 1; }));
    EXPECT_TRUE(environment->memoryReturns.empty()); // not while a pass is under way

    // A pass cut off by a restart ends without a pause and gives nothing back;
    // with the window open the next pass is seconds away and reuses it.
    model->setIsVisible(true);
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 2; }));
    environment->heldReads[0].settle({});
    expectPasses(1);
    environment->heldReads[1].settle({});
    expectPasses(2);
    EXPECT_TRUE(environment->memoryReturns.empty());
    EXPECT_EQ(environment->activePauses(), std::vector<double>{5});

    // Hidden: once per pass, before the long pause.
    environment->holdReads = false;
    model->setIsVisible(false);
    expectPasses(3);
    EXPECT_EQ(environment->memoryReturns, (std::vector<Return>{{3, 1}}));
    environment->advance(60);
    expectPasses(4);
    EXPECT_EQ(environment->memoryReturns, (std::vector<Return>{{3, 1}, {4, 2}}));
}

TEST_F(RefreshLoopTest, StartTwiceStartsOneLoopAndOneQuit) {
    LaunchOptions options;
    options.quitAfter = 3;
    make(options);
    int exits = 0;
    int hooks = 0;
    const auto savedExit = AppModel::exitProcess;
    AppModel::exitProcess = [&](int status) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(hooks, 1); // the hook runs first
        ++exits;
    };
    AppModel::beforeQuitForQA = [&] { ++hooks; };
    model->start();
    model->start();
    expectPasses(1);
    // One loop pause and one quit wait.
    auto pauses = environment->activePauses();
    std::sort(pauses.begin(), pauses.end());
    EXPECT_EQ(pauses, (std::vector<double>{3, 60}));
    environment->advance(3);
    ASSERT_TRUE(spinUntil([&] { return exits == 1; }));
    spin();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(hooks, 1);
    AppModel::exitProcess = savedExit;
}

TEST_F(RefreshLoopTest, QuitAfterZeroQuitsAtOnce) {
    LaunchOptions options;
    options.quitAfter = 0;
    make(options);
    int exits = 0;
    const auto savedExit = AppModel::exitProcess;
    AppModel::exitProcess = [&](int) { ++exits; };
    environment->holdReads = true; // even while a pass is under way
    model->start();
    ASSERT_TRUE(spinUntil([&] { return exits == 1 && environment->heldReads.size() == 1; }));
    AppModel::exitProcess = savedExit;
    environment->heldReads.front().settle({});
    spin();
}

TEST_F(RefreshLoopTest, TheLoopEndsWithTheModel) {
    make();
    model->start();
    expectPasses(1);
    model.reset();
    spin();
    // The pause was cut short and the loop ended without another pass.
    EXPECT_TRUE(environment->activePauses().empty());
    EXPECT_EQ(environment->probes, 1);
    environment->advance(120);
    spin();
    EXPECT_EQ(environment->probes, 1);
}

TEST_F(RefreshLoopTest, AModelReleasedMidPassEndsTheLoop) {
    make();
    environment->holdReads = true;
    model->start();
    ASSERT_TRUE(spinUntil([&] { return environment->heldReads.size() == 1; }));
    model.reset();
    environment->heldReads.front().settle({});
    spin();
    EXPECT_TRUE(environment->activePauses().empty());
    EXPECT_EQ(environment->probes, 1);
}

} // namespace
