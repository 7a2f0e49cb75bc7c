// The suite participant as its views and its desktop host see it: a real
// participant on a loop of virtual time over a temporary suite folder, the
// real host lock, the views' model over it, and the desktop host from
// systemSuiteHostMaker() with fake parts where it would reach the screen.

#include <sys/stat.h>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/Logger.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "QuorvelUI/SuiteParticipantModel.h"
#include "QuorvelUI/SuiteRowsView.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "SuiteFakes.h"
#include "Support/FakeDesktop.h"
#include "Support/TempDir.h"

using namespace QuorvelSuite;
using namespace QuorvelUI;
using QuorvelUITest::FakeStatusItem;

namespace {

// Start of the test's clock. The loop's virtual time is added to it, so advancing the loop moves
// the timers and the time seen by the participant together.
constexpr double epoch = 1'800'000'000;

// lstat() doesn't follow a link, so a dangling link counts as present. Any failure, not just a
// missing file, gives false.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The floating panel and hot key the desktop host would make, as fakes that
// keep what the host did with them.
struct DesktopParts {
    int panelsMade = 0;
    std::optional<QPointF> panelTopLeft;
    SuiteModel* panelModel = nullptr;  // what the floating bar would show and report moves to
    bool panelOpen = false;
    GlobalHotKey::Action hotKey;
    int hotKeysMade = 0;

    // Keeps its open state in DesktopParts, so a test can still ask about it after the host has
    // destroyed the panel.
    class Panel final : public FloatingPanel {
    public:
        Panel(DesktopParts& parts, std::optional<QPointF> topLeft)
            : FloatingPanel({}, SystemSuiteHost::barSize(), SystemSuiteHost::expandedSize(), topLeft, {}, 1.0),
              parts_(parts) {}
        // A panel destroyed while open counts as closed, with or without a hide() before it.
        ~Panel() override { parts_.panelOpen = false; }
        bool isVisible() const override { return parts_.panelOpen; }
        void show() override { parts_.panelOpen = true; }
        void hide() override { parts_.panelOpen = false; }
        void setExpanded(bool) override {}

    private:
        DesktopParts& parts_;
    };

    // The makers capture this object by pointer, so it has to stay in place for as long as a host
    // may use them.
    SystemSuiteHost::Parts parts() {
        SystemSuiteHost::Parts made;
        made.makePanel = [this](SystemSuiteHost& host, std::optional<QPointF> topLeft) {
            ++panelsMade;
            panelTopLeft = topLeft;
            panelModel = &host.participant();
            return std::make_unique<Panel>(*this, topLeft);
        };
        made.makeHotKey = [this](GlobalHotKey::Action action) {
            ++hotKeysMade;
            hotKey = std::move(action);
            // The hot key itself gets an empty action; the host's action is kept above for the
            // test to call as a press.
            return std::make_unique<GlobalHotKey>(0xFFFF, 0, GlobalHotKey::Action{});
        };
        return made;
    }
};

// Members are destroyed from the last to the first, so their order matters: the participant goes
// before the desktop parts its host writes to, and the folder is built from the temporary
// directory declared above it.
class ParticipantModel : public ::testing::Test {
protected:
    TestSupport::TempDir root;
    SuiteFolder folder{root.file("Suite")};
    std::shared_ptr<TestSupport::FakeMainLoop> loop = std::make_shared<TestSupport::FakeMainLoop>();
    std::shared_ptr<TestSupport::FakeOpenRequestBus> bus = std::make_shared<TestSupport::FakeOpenRequestBus>();
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<bool> itemVisible = std::make_shared<bool>(true);
    DesktopParts desktop;
    std::shared_ptr<SuiteParticipant> participant;

    double now() const { return epoch + loop->now(); }

    void SetUp() override { ASSERT_TRUE(folder.prepare().has_value()); }

    // Builds the participant for Vardle. The host maker is the desktop's own with only the panel
    // and hot key replaced, so settings, lock and host work together as they do in the app. The
    // clock captures the fixture, which therefore has to outlive the participant. Records that
    // should be there from the start are written before this call.
    void make(bool observeSystem = true) {
        SuiteParticipantEnvironment env;
        env.loop = loop;
        env.watcher = std::make_shared<TestSupport::FakeFolderWatcher>();
        env.bus = bus;
        env.system = std::make_shared<TestSupport::FakeSystemEvents>();
        env.log = std::make_shared<Platform::RecordingLogger>();
        env.lockLog = std::make_shared<Platform::RecordingLogger>();
        // The lock is a real one, so its retry is kept short to avoid slowing the tests.
        env.lockRetrySeconds = 0.01;
        env.makeHost = systemSuiteHostMaker(desktop.parts());
        SuiteStatusItemFactory items([] { return std::optional<double>(); },
                                     [visible = itemVisible](SuiteHost&) -> std::unique_ptr<SuiteStatusItem> {
                                         return std::make_unique<FakeStatusItem>(visible);
                                     });
        participant = SuiteParticipant::create(SuiteApp::vardle, {folder}, defaults, items, [this] { return now(); },
                                               observeSystem, [] {}, env);
    }

    // Writes the record straight into the shared folder, as another app of the suite would. The
    // given level is used for both the record and its one metric. The participant isn't told; a
    // test calls evaluate() or lets hosting begin.
    void writeOther(SuiteApp app, GlanceLevel level = GlanceLevel::ok) {
        GlanceRecord record(app, false, GlanceState::running, now(), 60, level,
                            {GlanceMetric("count", "Count", 3.0, "", level)});
        ASSERT_TRUE(GlanceStore(folder).write(record).has_value());
    }

    // Until the lock is won and the evaluation it starts has made the host.
    SystemSuiteHost* hosting() {
        // Winning the lock is reported by a post to the loop, so virtual time alone won't bring it
        // about. A null result means that nothing was posted or that the host is of another type,
        // and callers must check for it.
        if (!loop->waitForPosted()) return nullptr;
        EXPECT_TRUE(participant->isHost());
        return dynamic_cast<SystemSuiteHost*>(participant->host());
    }

    // Some tests have already shut the participant down, so shutdown() must bear a second call;
    // one test has also released it, hence the check for null.
    void TearDown() override {
        if (participant) participant->shutdown();
    }
};

} // namespace

TEST_F(ParticipantModel, ReadsTheParticipantsStateAndTellsTheViewsOfItsChanges) {
    writeOther(SuiteApp::lorrin);
    make(false);
    SuiteParticipantModel model(*participant);
    // Two rows although the test wrote a record for Lorrin alone and published nothing for Vardle.
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_EQ(model.rows(), participant->rows());
    EXPECT_EQ(model.worstLevel(), GlanceLevel::ok);
    EXPECT_EQ(model.settings(), participant->settings());

    QSignalSpy rowsChanged(&model, &SuiteModel::rowsChanged);
    SuiteRowsView view(model, true);
    writeOther(SuiteApp::ferrasy, GlanceLevel::alert);
    // The fake watcher doesn't report the new file, so the test asks for the evaluation itself.
    participant->evaluate();
    EXPECT_GE(rowsChanged.count(), 1);
    ASSERT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.worstLevel(), GlanceLevel::alert);
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("ferrasy")), nullptr) << "the list follows the participant";
    // How many signals the first evaluation sends is left open; the count is taken as it stands,
    // and the next evaluation must not add to it.
    const int seen = static_cast<int>(rowsChanged.count());
    participant->evaluate();
    EXPECT_EQ(rowsChanged.count(), seen) << "an evaluation that changes nothing tells nothing";

    // The settings section's switch: stored by the participant, told back.
    QSignalSpy ownIcon(&model, &SuiteModel::showOwnIconSettingChanged);
    model.setShowOwnIconSetting(true);
    EXPECT_TRUE(participant->showOwnIconSetting());
    EXPECT_TRUE(model.showOwnIconSetting());
    EXPECT_EQ(defaults->boolValue(SuiteParticipant::showOwnIconKey), true);
    EXPECT_EQ(ownIcon.count(), 1);

    // An open button's request reaches the bus.
    model.requestOpen(SuiteApp::lorrin);
    EXPECT_EQ(bus->posted, std::vector<std::string>{"lorrin"});
}

TEST_F(ParticipantModel, TheDesktopHostShowsTheParticipantAndItsHotKeyAndMovesComeBackAsSavedSettings) {
    writeOther(SuiteApp::lorrin, GlanceLevel::notice);
    make(true);
    // The participant's own level is ok while Lorrin's record is at notice. The notice expected on
    // the item below can therefore only come from combining the two.
    participant->publish(GlanceLevel::ok, {GlanceMetric("ports", "Ports", 4.0, "", GlanceLevel::ok)}, 30);
    SystemSuiteHost* hostPointer = hosting();
    ASSERT_NE(hostPointer, nullptr) << "the maker makes the desktop's host";
    SystemSuiteHost& host = *hostPointer;
    auto* item = dynamic_cast<FakeStatusItem*>(host.statusItem());
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->updates.empty());
    EXPECT_EQ(item->updates.back().second, GlanceLevel::notice) << "the item shows the participant's worst level";
    EXPECT_EQ(host.participant().rows(), participant->rows());
    EXPECT_EQ(desktop.hotKeysMade, 1) << "a participant that observes the system registers the hot key";
    EXPECT_EQ(desktop.panelsMade, 0);
    // The record is read back from the folder because that is how the other apps learn who is
    // hosting.
    auto ownRecord = GlanceStore(folder).read(SuiteApp::vardle);
    ASSERT_TRUE(ownRecord && ownRecord->record());
    EXPECT_TRUE(ownRecord->record()->hosting);

    // The hot key flips the floating bar through the participant's settings.
    QSignalSpy settingsChanged(&host.participant(), &SuiteModel::settingsChanged);
    // Everything follows within this call: the settings change, the signal is sent and the host
    // makes and opens the panel. Only the write to disk waits for the delay.
    desktop.hotKey();
    EXPECT_TRUE(participant->settings().floatingVisible);
    EXPECT_EQ(desktop.panelsMade, 1);
    EXPECT_TRUE(desktop.panelOpen);
    EXPECT_EQ(settingsChanged.count(), 1);
    loop->advance(SuiteParticipant::persistDelay);
    ASSERT_TRUE(exists(folder.settingsURL()));
    EXPECT_TRUE(SuiteSettings::read(folder).floatingVisible);
    // Removing the file lets the checks below tell a new write from the one just made.
    ASSERT_EQ(::unlink(folder.settingsURL().c_str()), 0);

    // A drag reports its steps; the last corner is saved 0.4 s after it.
    ASSERT_NE(desktop.panelModel, nullptr);
    desktop.panelModel->floatingBarMoved(QPointF(30, 500));
    loop->advance(0.2);
    desktop.panelModel->floatingBarMoved(QPointF(40, 700));
    // With the delay at 0.4 s, moves at 0 and 0.2 s put the save at 0.6 s. This step reaches 0.59
    // s and the next 0.61 s. A timer that kept running from the first move would have saved at 0.4
    // s and failed the check here.
    loop->advance(SuiteParticipant::persistDelay - 0.01);
    EXPECT_FALSE(exists(folder.settingsURL())) << "not before the delay";
    loop->advance(0.02);
    ASSERT_TRUE(exists(folder.settingsURL()));
    SuiteSettings saved = SuiteSettings::read(folder);
    ASSERT_TRUE(saved.floatingTopLeft.has_value());
    EXPECT_EQ(*saved.floatingTopLeft, (SuiteSettings::Point{40, 700}));
    // A move saves the whole settings: the file had been deleted, yet the visible flag from the
    // earlier press is back in it.
    EXPECT_TRUE(saved.floatingVisible);

    // Hide and show keep the panel, and with it its corner.
    desktop.hotKey();
    EXPECT_FALSE(desktop.panelOpen);
    desktop.hotKey();
    EXPECT_TRUE(desktop.panelOpen);
    EXPECT_EQ(desktop.panelsMade, 1);

    // When the suite ends, the host goes; its hot key does nothing any more.
    GlobalHotKey::Action stale = desktop.hotKey;
    participant->shutdown();
    EXPECT_EQ(participant->host(), nullptr);
    EXPECT_FALSE(desktop.panelOpen);
    stale();
    // The bar was visible at shutdown, and a press that still worked would have turned this to
    // false.
    EXPECT_TRUE(participant->settings().floatingVisible);
}

TEST_F(ParticipantModel, AParticipantThatDoesNotObserveTheSystemHostsWithoutAHotKey) {
    writeOther(SuiteApp::lorrin);
    make(false);
    ASSERT_NE(hosting(), nullptr);
    EXPECT_EQ(desktop.hotKeysMade, 0);
}

// The model doesn't keep its participant alive and may outlast it. Reads then give the same
// answers as an empty suite with default settings, and writes are dropped without reaching either
// the settings or the defaults.
TEST_F(ParticipantModel, AfterTheParticipantIsGoneTheModelShowsAnEmptySuiteAndDropsChanges) {
    writeOther(SuiteApp::lorrin);
    make(false);
    SuiteParticipantModel model(*participant);
    participant->shutdown();
    participant.reset();
    EXPECT_TRUE(model.rows().empty());
    EXPECT_TRUE(model.menuBarValues().empty());
    EXPECT_EQ(model.worstLevel(), GlanceLevel::ok);
    EXPECT_EQ(model.settings(), SuiteSettings());
    EXPECT_FALSE(model.showOwnIconSetting());
    SuiteSettings changed;
    changed.floatingVisible = true;
    model.setSettings(changed);
    model.setShowOwnIconSetting(true);
    model.floatingBarMoved(QPointF(1, 2));
    EXPECT_EQ(model.settings(), SuiteSettings());
    // The key is absent, which is more than reading false: the switch set above was never stored.
    EXPECT_FALSE(defaults->boolValue(SuiteParticipant::showOwnIconKey).has_value());
}
