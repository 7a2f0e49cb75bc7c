// The alerts and history step at the end of each pass: alerts in order, the
// unseen count, the runaway switch, the history decision, the alert settings
// and the one-time permission request.

#include <cstring>
#include <filesystem>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <memory>

#include <unistd.h>

#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "VardleCore/Reports/AlertEngine.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using VardleCore::AddressClass;

namespace {

class AlertsStepTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::unique_ptr<AppModel> model;
    int finished = 0;

    void make() {
        model = std::make_unique<AppModel>(environment, notifier, QuorvelVardle::LaunchOptions{});
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) { ++finished; });
    }
    void SetUp() override { make(); }
    void TearDown() override {
        model.reset();
        spin();
    }
    void pass() {
        const int before = finished;
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return finished > before; }));
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> result;
        for (const auto& post : notifier->posts) result.push_back(post.kind);
        return result;
    }
    std::size_t historyRecords() { return model->historyStore().read(environment->clock).size(); }

    // A session over the memory threshold, a runtime over the storage
    // threshold and a listener on all networks.
    void dueEverywhere() {
        model->setMemoryThresholdGB(1.0 / 1024 / 1024); // 1 KiB
        auto heavy = session(7, VardleCore::AgentTool::codex, std::string("1.2.3"));
        heavy.footprint = 1'000'000;
        heavy.project = VardleCore::ProjectInfo{"~/Code/shop", true};
        environment->nextRead.sessions = {heavy};
        environment->nextRead.runtimes = {runtime("big", std::nullopt, false)};
        environment->diskBytes[runtime("big", std::nullopt).id()] = 5000;
        auto settings = model->alertSettings();
        settings.storageThresholdBytes = 1000;
        model->setAlertSettings(settings);
        environment->nextRead.ports = {row(80, 1, "web", std::nullopt, AddressClass::allNetworks)};
    }
};

TEST_F(AlertsStepTest, AlertsInOrderAndTheUnseenCount) {
    dueEverywhere();
    notifier->answers = {false, false};
    pass();
    // The first evaluation only records the listeners on all networks.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"runawaySession", "containerStorage"}));
    EXPECT_EQ(model->unseenAlerts(), 2);
    // The tool text carries the version after one blank.
    VardleCore::RunawayInput input{session(7).id(), "Codex 1.2.3", std::string("~/Code/shop"),
                                   VardleCore::RunawayReason::memory(1'000'000)};
    EXPECT_EQ(notifier->posts[0].body, VardleCore::AlertEngine::runawayBody(input));

    // A new listener on all networks: posted; one of two fails here.
    environment->nextRead.ports.push_back(row(443, 2, "proxy", std::nullopt, AddressClass::allNetworks));
    environment->nextRead.ports.push_back(row(444, 3, "other", std::nullopt, AddressClass::allNetworks));
    notifier->answers = {false, false, true, false};
    pass();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"runawaySession", "containerStorage", "publicListener",
                                                 "publicListener"}));
    EXPECT_EQ(model->unseenAlerts(), 3);
}

TEST_F(AlertsStepTest, RunawaySwitchOffLeavesTheMonitorAlone) {
    dueEverywhere();
    auto settings = model->alertSettings();
    settings.runawaySession = false;
    settings.containerStorage = false;
    model->setAlertSettings(settings);
    pass();
    pass();
    EXPECT_TRUE(notifier->posts.empty());
    // Switched on while the session still runs away: the next pass alerts it.
    settings.runawaySession = true;
    model->setAlertSettings(settings);
    pass();
    EXPECT_EQ(kinds(), std::vector<std::string>{"runawaySession"});
}

TEST_F(AlertsStepTest, ToolText) {
    EXPECT_EQ(AppModel::toolText(session(1, VardleCore::AgentTool::codex)), "Codex");
    EXPECT_EQ(AppModel::toolText(session(1, VardleCore::AgentTool::codex, std::string("0.9"))), "Codex 0.9");
}

TEST_F(AlertsStepTest, HistoryWhenDue) {
    environment->nextRead.ports = {row(80, 1, "web")};
    pass();
    EXPECT_EQ(historyRecords(), 1u); // the first pass of a run always records
    environment->advance(5);
    pass();
    EXPECT_EQ(historyRecords(), 1u); // same ports 5 s later: nothing
    environment->nextRead.ports.push_back(row(81, 2, "api"));
    environment->advance(5);
    pass();
    EXPECT_EQ(historyRecords(), 2u); // a new listener: at once
    environment->advance(299);
    pass();
    EXPECT_EQ(historyRecords(), 2u);
    environment->advance(1);
    pass();
    EXPECT_EQ(historyRecords(), 3u); // 300 s after the last record
    EXPECT_TRUE(notifier->posts.empty()); // nothing due, and the history decision still ran
}

TEST_F(AlertsStepTest, AFailedAppendIsDropped) {
    // The history folder is a symbolic link: nothing is written, the pass ends.
    const std::string target = environment->historyFolder.makeDirectory("elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), environment->historyFolder.file("History").c_str()), 0);
    environment->nextRead.ports = {row(80, 1, "web")};
    pass();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

// A pipe, a socket or a link to a device where today's day file belongs
// holds no refresh: every pass ends, each due record fails with the store's
// 512 error, and the log says so once for that file.
TEST_F(AlertsStepTest, ADayFileThatIsNoRegularFileStopsNoRefresh) {
    std::string day;
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0); }},
        {"a socket", [&] {
             const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(day.size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, day.c_str());
             ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(socket); // the name stays
         }},
        {"a link to a device", [&] { ASSERT_EQ(::symlink("/dev/null", day.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        environment = std::make_shared<FakeAppEnvironment>();
        make();
        finished = 0;
        ASSERT_EQ(::mkdir(environment->historyFolder.file("History").c_str(), 0700), 0);
        day = model->historyStore().fileURL(environment->clock);
        c.make();
        for (int i = 0; i < 4; ++i) {
            // A new listener each time: every pass has a record due.
            environment->nextRead.ports.push_back(row(static_cast<std::uint16_t>(80 + i), 1 + i, "web"));
            environment->advance(5);
            pass();
        }
        EXPECT_EQ(finished, 4) << c.what;
        const auto lines = environment->historyLog->lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("512"), std::string::npos) << lines[0];
        EXPECT_EQ(historyRecords(), 0u) << c.what;
    }
}

TEST_F(AlertsStepTest, AlertSettingsAreSavedAndHandedToTheEngineOnEveryAssignment) {
    QSignalSpy changed(model.get(), &AppModel::alertSettingsChanged);
    model->setAlertSettings(model->alertSettings());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(environment->store.dataValue(AppModel::alertSettingsKey),
              VardleCore::AlertSettings{}.jsonText());
    auto settings = model->alertSettings();
    settings.publicListener = false;
    settings.storageThresholdBytes = 123;
    model->setAlertSettings(settings);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->alertEngine().settings, settings);

    // Read back at creation.
    make();
    EXPECT_EQ(model->alertSettings(), settings);
    EXPECT_EQ(model->alertEngine().settings, settings);
}

TEST_F(AlertsStepTest, UnreadableAlertSettingsGiveTheDefaults) {
    const char* stored[] = {
        R"({"runawaySession":false,"containerStorage":false,"publicListener":false})", // a member missing
        R"({"runawaySession":false,"containerStorage":false,"publicListener":false,"storageThresholdBytes":-1})",
        "not json",
    };
    for (const char* data : stored) {
        environment->store.setData(AppModel::alertSettingsKey, data);
        const int writes = environment->settingWrites();
        make();
        EXPECT_EQ(model->alertSettings(), VardleCore::AlertSettings{}) << data;
        EXPECT_EQ(environment->store.dataValue(AppModel::alertSettingsKey), data); // untouched
        EXPECT_EQ(environment->settingWrites(), writes);
    }
}

TEST_F(AlertsStepTest, PermissionIsRequestedOnce) {
    auto done = std::make_shared<bool>(false);
    whenDone(model->askForNotificationPermissionOnce(), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_EQ(notifier->permissionRequests, 1);
    EXPECT_EQ(environment->store.boolValue(AppModel::alertPermissionAskedKey), true);
    // Denied or not, a second call asks nothing.
    notifier->permission = false;
    *done = false;
    whenDone(model->askForNotificationPermissionOnce(), done);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_EQ(notifier->permissionRequests, 1);
}

TEST_F(AlertsStepTest, ModelReleasedWhileAnAlertIsPosted) {
    // A notifier whose answer never comes before the model is gone.
    class SlowNotifier final : public QuorvelVardle::Notifier {
    public:
        std::shared_ptr<QPromise<bool>> promise = std::make_shared<QPromise<bool>>();
        QCoro::Task<bool> post(std::string, std::string, std::string) override {
            promise->start();
            const auto answer = co_await QuorvelVardle::awaitFuture(promise->future());
            co_return answer.value_or(false);
        }
    };
    auto slow = std::make_shared<SlowNotifier>();
    model = std::make_unique<AppModel>(environment, slow, QuorvelVardle::LaunchOptions{});
    dueEverywhere();
    model->refresh();
    ASSERT_TRUE(spinUntil([&] { return slow->promise->future().isStarted(); }));
    model.reset();
    slow->promise->addResult(false);
    slow->promise->finish();
    spin();
}

} // namespace
