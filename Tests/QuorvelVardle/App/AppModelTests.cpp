// The model's fields: the equality rule, the always-signalling fields, the
// reactions, the persisted threshold, the derived counts and the port filter.

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::Notice;
using QuorvelVardle::PendingAction;
using QuorvelVardle::RuntimeState;
using QuorvelVardle::Tab;

namespace {

// Holds the fake environment and notifier but no model: each test builds its own with make(), so
// it can seed the store or swap the environment first. Models share ownership of the environment,
// and a test can read the store and the write counts directly from it.
class AppModelTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();

    // Passes on whatever environment the fixture holds at the time of the call, so a test that
    // replaces the member must do so before calling this.
    std::unique_ptr<AppModel> make(LaunchOptions options = {}) {
        return std::make_unique<AppModel>(environment, notifier, options);
    }

    // Models are locals of the test bodies, so they are already destroyed when this last spin
    // runs.
    void TearDown() override { spin(); }
};

TEST_F(AppModelTest, InitialValues) {
    const auto model = make();
    EXPECT_TRUE(model->ports().empty());
    EXPECT_TRUE(model->runtimes().empty());
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_TRUE(model->statuses().empty());
    EXPECT_FALSE(model->lastRefresh().has_value());
    EXPECT_FALSE(model->fullDiskAccess());
    EXPECT_EQ(model->unseenAlerts(), 0);
    EXPECT_FALSE(model->pending().has_value());
    EXPECT_FALSE(model->notice().has_value());
    EXPECT_FALSE(model->isWorking());
    EXPECT_EQ(model->tab(), Tab::ports);
    EXPECT_EQ(model->portSearch(), "");
    EXPECT_FALSE(model->isWindowOpen());
    EXPECT_FALSE(model->isVisible());
    // The store starts empty here, so this is the fallback value; the monitor's thresholds on the
    // next line must agree with it.
    EXPECT_EQ(model->memoryThresholdGB(), 4.0);
    EXPECT_EQ(model->monitor().thresholds, AppModel::initialThresholds());
    EXPECT_TRUE(model->services().empty());
    EXPECT_FALSE(model->hasLoop());
    EXPECT_FALSE(model->snapshotScheduled());
    EXPECT_FALSE(model->runtimeAnswered());
    EXPECT_EQ(model->notifier(), notifier);
    EXPECT_NE(model->agentSource(), nullptr);
    // Creation saves nothing.
    EXPECT_EQ(environment->settingWrites(), 0);
}

TEST_F(AppModelTest, TabComesFromTheLaunchOptions) {
    LaunchOptions options;
    options.openTab = Tab::history;
    // The temporary model lives until the end of the full expression, long enough for tab() to be
    // read.
    EXPECT_EQ(make(options)->tab(), Tab::history);
}

// Each spy is attached before the first assignment, so the counts cover every change from the
// initial values. A setter compares the new value with the stored one and signals only on a
// difference.
TEST_F(AppModelTest, EqualValuesStoreWithoutASignal) {
    const auto model = make();
    QSignalSpy ports(model.get(), &AppModel::portsChanged);
    QSignalSpy search(model.get(), &AppModel::portSearchChanged);
    QSignalSpy tab(model.get(), &AppModel::tabChanged);
    QSignalSpy working(model.get(), &AppModel::isWorkingChanged);
    QSignalSpy runtimes(model.get(), &AppModel::runtimesChanged);

    model->setPorts({row(80, 1, "a")});
    // Builds a separate but equal row, so the comparison must go by content; the count stays at 1
    // until the name changes from "a" to "b".
    model->setPorts({row(80, 1, "a")});
    EXPECT_EQ(ports.count(), 1);
    model->setPorts({row(80, 1, "b")});
    EXPECT_EQ(ports.count(), 2);

    model->setPortSearch("x");
    model->setPortSearch("x");
    EXPECT_EQ(search.count(), 1);
    // A new model already starts on the ports tab, so even this first assignment counts as equal.
    model->setTab(Tab::ports);
    EXPECT_EQ(tab.count(), 0);
    model->setTab(Tab::agents);
    EXPECT_EQ(tab.count(), 1);
    model->setIsWorking(false);
    EXPECT_EQ(working.count(), 0);

    RuntimeState state{runtime("one", "/s"), {}, 5, std::nullopt, std::nullopt};
    model->setRuntimes({state});
    model->setRuntimes({state});
    EXPECT_EQ(runtimes.count(), 1);
    // Only the error differs from the stored state, which shows that the error takes part in the
    // comparison. Without that, a runtime that begins to fail would not be signalled.
    state.error = "broken";
    model->setRuntimes({state});
    EXPECT_EQ(runtimes.count(), 2);
}

TEST_F(AppModelTest, NamedFieldsSignalOnEveryAssignment) {
    const auto model = make();
    QSignalSpy pending(model.get(), &AppModel::pendingChanged);
    QSignalSpy notice(model.get(), &AppModel::noticeChanged);
    QSignalSpy monitor(model.get(), &AppModel::monitorChanged);
    QSignalSpy services(model.get(), &AppModel::servicesChanged);
    QSignalSpy snapshot(model.get(), &AppModel::suitePopoverSnapshotChanged);

    // The field is already empty on a new model, so both assignments store an equal value and
    // still have to signal. The same holds for the notice below, and the monitor is assigned a
    // copy of itself.
    model->setPending(std::nullopt);
    model->setPending(std::nullopt);
    model->setNotice(std::nullopt);
    model->setNotice(std::nullopt);
    model->setMonitor(model->monitor());
    model->setMonitor(model->monitor());
    model->setServices({});
    model->setServices({});
    model->setSuitePopoverSnapshot({});
    model->setSuitePopoverSnapshot({});
    EXPECT_EQ(pending.count(), 2);
    EXPECT_EQ(notice.count(), 2);
    EXPECT_EQ(monitor.count(), 2);
    EXPECT_EQ(services.count(), 2);
    EXPECT_EQ(snapshot.count(), 2);
}

// The setter does two separate things: the signal follows the equality rule, while saving the
// value happens on every call. The write count therefore grows by one per assignment, whether or
// not a signal is sent.
TEST_F(AppModelTest, MemoryThresholdReactionRunsOnEveryAssignment) {
    const auto model = make();
    QSignalSpy changed(model.get(), &AppModel::memoryThresholdGBChanged);

    model->setMemoryThresholdGB(4.0); // equal: no signal, but saved and applied
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(environment->settingWrites(), 1);
    EXPECT_EQ(environment->store.doubleValue(AppModel::memoryThresholdKey), 4.0);

    model->setMemoryThresholdGB(0.5);
    EXPECT_EQ(changed.count(), 1);
    // The monitor takes bytes: 0.5 × 1,073,741,824 = 536,870,912. The setter has to pass the
    // converted value on, or the monitor would go on judging sessions by the old limit.
    EXPECT_EQ(model->monitor().thresholds.memoryBytes, 536'870'912u);
    EXPECT_EQ(environment->store.doubleValue(AppModel::memoryThresholdKey), 0.5);

    // Not a number never counts as equal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    model->setMemoryThresholdGB(nan);
    model->setMemoryThresholdGB(nan);
    // One signal came from 0.5 and one from each of the two NaN assignments, because NaN compares
    // unequal even to itself. The writes are 4.0, 0.5, NaN and NaN, hence 4.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(environment->settingWrites(), 4);
}

TEST_F(AppModelTest, ThresholdBytesSaturate) {
    EXPECT_EQ(AppModel::thresholdBytes(1), 1'073'741'824u);
    EXPECT_EQ(AppModel::thresholdBytes(0.5), 536'870'912u);
    // The product is about 1,073,741,824.1 bytes, and the fraction is dropped.
    EXPECT_EQ(AppModel::thresholdBytes(1.0000000001), 1'073'741'824u); // truncated
    EXPECT_EQ(AppModel::thresholdBytes(0), 0u);
    // Negative input gives 0; converting a negative double directly to an unsigned integer would
    // be undefined behaviour.
    EXPECT_EQ(AppModel::thresholdBytes(-3), 0u);
    // 2^34 × 2^30 = 2^64, one more than a 64-bit unsigned integer can hold, so the result stops at
    // the maximum instead of overflowing.
    EXPECT_EQ(AppModel::thresholdBytes(17179869184.0), std::numeric_limits<std::uint64_t>::max()); // 2^34 GB
    EXPECT_EQ(AppModel::thresholdBytes(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint64_t>::max());
    // NaN gives 4 × 2^30 bytes, the same as the 4.0 GB default.
    EXPECT_EQ(AppModel::thresholdBytes(std::numeric_limits<double>::quiet_NaN()), 4'294'967'296u);
}

TEST_F(AppModelTest, StoredMemoryThresholdAtCreation) {
    struct Case {
        std::optional<double> stored;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A stored value is used only if it is above zero and its byte count fits in 64 bits;
    // otherwise 4.0 applies. The last two entries mark the upper edge: 17179869184 GB is exactly
    // 2^64 bytes and is refused, while one GB less is 2^64 − 2^30 and is kept.
    const Case cases[] = {
        {std::nullopt, 4.0}, {0.5, 0.5}, {12, 12}, {-2, 4.0}, {0, 4.0}, {inf, 4.0}, {-inf, 4.0},
        {std::numeric_limits<double>::quiet_NaN(), 4.0}, {17179869184.0, 4.0}, {17179869183.0, 17179869183.0},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case keeps the value stored by the case before from leaking
        // in, which matters most for a case with nothing stored.
        environment = std::make_shared<FakeAppEnvironment>();
        if (c.stored) environment->store.setDouble(AppModel::memoryThresholdKey, *c.stored);
        // Taken after the seeding above, so that only writes made by creating the model could
        // change the count.
        const int writesBefore = environment->settingWrites();
        const auto model = make();
        EXPECT_EQ(model->memoryThresholdGB(), c.expected) << (c.stored ? *c.stored : -1);
        EXPECT_EQ(model->monitor().thresholds.memoryBytes, AppModel::thresholdBytes(c.expected));
        // The stored value stays as it was until the next assignment.
        EXPECT_EQ(environment->settingWrites(), writesBefore);
    }
}

TEST_F(AppModelTest, VisibilityReaction) {
    const auto model = make();
    // Set before the model becomes visible, so that the clearing can be observed.
    model->setUnseenAlerts(3);
    QSignalSpy visible(model.get(), &AppModel::isVisibleChanged);

    // Hidden to visible: clears the count and restarts the loop (a pass at once).
    model->setIsVisible(true);
    EXPECT_EQ(model->unseenAlerts(), 0);
    EXPECT_TRUE(model->hasLoop());
    // The pass does not run inside the setter, so the test has to wait for its probe.
    ASSERT_TRUE(spinUntil([&] { return environment->probes == 1; }));
    EXPECT_EQ(visible.count(), 1);

    // Visible again while visible: clears the count, starts no pass.
    model->setUnseenAlerts(3);
    // An equal value sends no signal, yet the unseen count is still cleared: that part of the
    // reaction runs on each assignment of true, while the loop restarts only on a real change.
    model->setIsVisible(true);
    EXPECT_EQ(model->unseenAlerts(), 0);
    // Gives a pass started by mistake the chance to show up before the probe count is checked.
    spin();
    EXPECT_EQ(environment->probes, 1);
    EXPECT_EQ(visible.count(), 1);

    // Visible to hidden: restarts the loop and leaves the count.
    model->setUnseenAlerts(2);
    model->setIsVisible(false);
    ASSERT_TRUE(spinUntil([&] { return environment->probes == 2; }));
    EXPECT_EQ(model->unseenAlerts(), 2);
    EXPECT_EQ(visible.count(), 2);
}

TEST_F(AppModelTest, DerivedCounts) {
    const auto model = make();
    EXPECT_FALSE(model->hasRunaway());
    EXPECT_EQ(model->agentsBusy(), 0);
    EXPECT_EQ(model->containersRunning(), 0);

    model->setSessions({session(10), session(11), session(12), session(13)});
    VardleCore::AgentStatus busy;
    busy.isBusy = true;
    VardleCore::AgentStatus runaway;
    runaway.runaway = VardleCore::RunawayReason::cpu(95);
    VardleCore::AgentStatus both = runaway;
    both.isBusy = true;
    // Session 11 has no status at all and 13 has a default one, so neither counts. Busy are 10 and
    // 12, which makes 2; only 12 is both present and runaway, since 99 matches no session.
    model->setStatuses({{session(10).id(), busy},
                        {session(12).id(), both},
                        {session(13).id(), {}},
                        {session(99).id(), runaway}}); // no such session: not counted
    EXPECT_TRUE(model->hasRunaway());
    EXPECT_EQ(model->agentsBusy(), 2);
    const auto runaways = model->runaways();
    ASSERT_EQ(runaways.size(), 1u);
    EXPECT_EQ(runaways[0].id(), session(12).id());

    // State names are matched with case: "Running" counts neither as running nor as stopped, so
    // three containers give 1 and 1.
    RuntimeState first{runtime("one", "/a"),
                       {container("c1", "running", 80), container("c2", "exited", 81), container("c3", "Running", 82)},
                       std::nullopt, std::nullopt, std::nullopt};
    RuntimeState second{runtime("two", "/b"),
                        {container("c4", "running", std::nullopt), container("c5", "dead", std::nullopt),
                         container("c6", "created", std::nullopt), container("c7", "paused", std::nullopt)},
                        std::nullopt, std::nullopt, std::nullopt};
    model->setRuntimes({first, second});
    EXPECT_EQ(first.running(), 1u);
    EXPECT_EQ(first.stopped(), 1u);
    EXPECT_EQ(second.running(), 1u);
    // Only two of the dead, created and paused containers count as stopped, so running and stopped
    // need not add up to the number of containers.
    EXPECT_EQ(second.stopped(), 2u);
    EXPECT_EQ(model->containersRunning(), 2);
}

TEST_F(AppModelTest, FilteredPorts) {
    const auto model = make();
    // The pids serve as row labels. Two rows share port 8080, only one has a project path, and the
    // name "w65536" is there for the query that is too large to be a port.
    const std::vector<VardleCore::PortRow> rows = {
        row(80, 1, "nginx"), row(8080, 2, "node", std::string("~/Code/Shop")), row(8080, 3, "python3"),
        row(5432, 4, "Postgres"), row(6553, 5, "w65536")};
    model->setPorts(rows);

    struct Case {
        const char* query;
        std::vector<std::int32_t> pids;
    };
    // A trimmed query that reads as a port number matches that port exactly, so "+80" and "0080"
    // find port 80 but not 8080. Anything else is searched for as text in the name and the project
    // path, ignoring case.
    const Case cases[] = {
        {"", {1, 2, 3, 4, 5}},
        {" \t\u00a0", {1, 2, 3, 4, 5}},   // blanks only (a no-break space is a blank)
        {" 8080 ", {2, 3}},
        {"+80", {1}},
        {"0080", {1}},
        {"65536", {5}},                   // not a port: a text query
        {"80a", {}},
        {"POST", {4}},                    // capitals match small letters
        {"shop", {2}},                    // the project path
        {"code/", {2}},
        {"nothing", {}},
        {"\u3000node\u3000", {2}},        // an ideographic space is a blank too
        {"\nnode", {}},                   // line breaks stay
    };
    for (const auto& c : cases) {
        // The same model serves every case, since each search replaces the last. Comparing whole
        // vectors also checks that the filtered rows keep their order.
        model->setPortSearch(c.query);
        std::vector<std::int32_t> pids;
        for (const auto& port : model->filteredPorts()) pids.push_back(port.pid);
        EXPECT_EQ(pids, c.pids) << '"' << c.query << '"';
    }
}

TEST_F(AppModelTest, PendingActionAndNoticeIdentities) {
    VardleCore::StopPlan plan;
    // Both numbers go into the id, joined by "@", so a later process that reuses pid 4242 does not
    // get the same identity as this one.
    plan.target.identity = {4242, 1700000000123456};
    EXPECT_EQ(PendingAction::stop(plan, false).id(), "stop-4242@1700000000123456");
    // The id is built from the bundle path and not from the name, so two applications with the
    // same name stay distinct.
    EXPECT_EQ(PendingAction::quitApp("Mail", "/Applications/Mail.app").id(), "quit-/Applications/Mail.app");

    QuorvelVardle::ContainerRequest request;
    request.id = QUuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    request.action = VardleCore::ContainerAction::clearBuildCache();
    // The UUID appears in capitals and without the braces that QUuid puts around its text by
    // default.
    EXPECT_EQ(PendingAction::container(request).id(), "container-6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

    // New requests and notices get new identities.
    EXPECT_NE(QuorvelVardle::ContainerRequest().id, QuorvelVardle::ContainerRequest().id);
    const auto first = Notice::make("Stopped", "It stopped.");
    const auto second = Notice::make("Stopped", "It stopped.");
    EXPECT_NE(first.id, second.id);
}

TEST_F(AppModelTest, SettersRefuseOtherThreads) {
    // In this style the child process runs the test program again from the start instead of
    // continuing from a bare fork, which suits a statement that starts a thread. GoogleTest
    // restores the flag after the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto model = make();
    // The statement runs in the child process, so the parent's model is untouched. The text is a
    // pattern searched for in the child's error output, so a crash for another reason does not
    // pass.
    EXPECT_DEATH(
        {
            std::thread worker([&] { model->setTab(Tab::agents); });
            worker.join();
        },
        "outside the main thread");
}

} // namespace

namespace {

// The live environment keeps the settings in the application's defaults file
// (under the test program's own configuration folder).
TEST(AppModelSettings, ThresholdSurvivesInTheDefaultsFile) {
    // Each model below gets a newly made live environment, so a threshold that comes back must
    // have been read from the settings and not left over from an earlier model.
    const auto notifier = std::make_shared<FakeNotifier>();
    {
        AppModel model(QuorvelVardle::makeLiveAppEnvironment(), notifier, LaunchOptions{});
        model.setMemoryThresholdGB(2.5);
    }
    {
        AppModel model(QuorvelVardle::makeLiveAppEnvironment(), notifier, LaunchOptions{});
        EXPECT_EQ(model.memoryThresholdGB(), 2.5);
        // 2.5 × 1,073,741,824 = 2,684,354,560.
        EXPECT_EQ(model.monitor().thresholds.memoryBytes, 2'684'354'560u);
        // A value of another type under the key reads as absent.
        model.environment()->defaults().setString(AppModel::memoryThresholdKey, "8");
    }
    AppModel model(QuorvelVardle::makeLiveAppEnvironment(), notifier, LaunchOptions{});
    // The text "8" is not converted to a number; if it were, this would read 8.0 instead of the
    // default.
    EXPECT_EQ(model.memoryThresholdGB(), 4.0);
    // The settings outlast this test, so the key is removed to let later models in the same
    // configuration folder start without a stored threshold.
    model.environment()->defaults().remove(AppModel::memoryThresholdKey);
}

} // namespace
