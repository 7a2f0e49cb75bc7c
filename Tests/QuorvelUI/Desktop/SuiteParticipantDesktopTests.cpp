// Hosting through the participant on a real X server: a participant with the
// live services (the toolkit's loop, inotify, the private session bus, the
// host lock on real files) and the desktop's host maker, in a private suite
// folder beside one other member's record. With a tray its shared item stands
// there and its record says it hosts; control+alt+M toggles the floating bar
// through the shared settings, and a drag of the bar reaches "settings.json"
// after the save delay. On the bare screen the twelve rechecks pass and the
// record says it does not host.

#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelSuite/SuiteFolder.h"
#include "QuorvelUI/FloatingLayout.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SystemSuiteStatusItem.h"

#include "DesktopWaits.h"
#include "QuorvelUI/SnapshotSupport.h"
#include "Platform/Defaults.h"
#include "Platform/Logger.h"
#include "Support/DesktopSession.h"
#include "Support/TempDir.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

using namespace QuorvelSuite;
using QuorvelUI::FloatingLayout;
using QuorvelUI::FloatingPanel;
using QuorvelUI::SuiteParticipant;
using QuorvelUI::SystemSuiteHost;
using QuorvelUI::SystemSuiteStatusItem;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using QuorvelUIDesktop::xdotool;
using QuorvelUIDesktop::clickAt;
using QuorvelUIDesktop::drag;

namespace {

constexpr int patience = 30000;  // ms; a loaded machine is slow, never a measure of speed

double secondsSince1970() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The desktop's tray item, counting how often the participant asks whether
// it stands in the tray.
struct ItemWatch {
    int visibilityReads = 0;
    int visibleAnswers = 0;
    SystemSuiteStatusItem* item = nullptr;  // the live one, while its host lives
};

class WatchedItem final : public QuorvelUI::SuiteStatusItem {
public:
    WatchedItem(std::unique_ptr<QuorvelUI::SuiteStatusItem> item, std::shared_ptr<ItemWatch> watch)
        : item_(std::move(item)), watch_(std::move(watch)) {
        watch_->item = dynamic_cast<SystemSuiteStatusItem*>(item_.get());
    }
    ~WatchedItem() override { watch_->item = nullptr; }
    bool isVisible() const override {
        const bool visible = item_->isVisible();
        ++watch_->visibilityReads;
        if (visible) ++watch_->visibleAnswers;
        return visible;
    }
    void update(const QuorvelUI::MenuBarValues& values, GlanceLevel worst) override { item_->update(values, worst); }
    void withdraw() override { item_->withdraw(); }

private:
    std::unique_ptr<QuorvelUI::SuiteStatusItem> item_;
    std::shared_ptr<ItemWatch> watch_;
};

class HostingParticipant : public ::testing::Test {
protected:
    TestSupport::TempDir root;
    SuiteFolder folder{root.file("Suite")};
    std::shared_ptr<ItemWatch> watch = std::make_shared<ItemWatch>();
    std::shared_ptr<Platform::RecordingLogger> log = std::make_shared<Platform::RecordingLogger>();
    std::shared_ptr<SuiteParticipant> participant;
    QTimer otherMember;

    void SetUp() override {
        QV_REQUIRE_DESKTOP();
        ASSERT_TRUE(folder.prepare().has_value());
        // Lorrin runs beside us for the whole test, so the suite is active.
        writeLorrin();
        QObject::connect(&otherMember, &QTimer::timeout, [this] { writeLorrin(); });
        otherMember.start(10000);

        auto env = QuorvelUI::SuiteParticipantEnvironment::live();
        env.log = log;
        env.lockLog = log;
        auto system = QuorvelUI::systemSuiteStatusItemFactory(std::make_shared<Platform::MemoryDefaults>());
        QuorvelUI::SuiteStatusItemFactory items(system.preferredPosition,
                                                [make = system.make, watch = watch](QuorvelUI::SuiteHost& host) {
                                                    return std::make_unique<WatchedItem>(make(host), watch);
                                                });
        participant = SuiteParticipant::create(SuiteApp::vardle, {folder}, std::make_shared<Platform::MemoryDefaults>(),
                                               items, secondsSince1970, true, [] {}, env);
        participant->publish(GlanceLevel::ok, {GlanceMetric("ports", "Ports", 3.0, "", GlanceLevel::ok)}, 30);
    }

    void TearDown() override {
        otherMember.stop();
        if (participant) participant->shutdown();
        EXPECT_TRUE(log->lines().empty()) << log->lines().front();
    }

    void writeLorrin() {
        GlanceRecord record(SuiteApp::lorrin, false, GlanceState::running, secondsSince1970(), 60, GlanceLevel::ok,
                            {GlanceMetric("notes", "Notes", 2.0, "", GlanceLevel::ok)});
        ASSERT_TRUE(GlanceStore(folder).write(record).has_value());
    }

    std::optional<GlanceRecord> ownRecord() const {
        auto result = GlanceStore(folder).read(SuiteApp::vardle);
        if (!result || !result->record()) return std::nullopt;
        return *result->record();
    }

    SystemSuiteHost* host() const { return dynamic_cast<SystemSuiteHost*>(participant->host()); }

    std::optional<SuiteSettings> savedSettings() const {
        if (!exists(folder.settingsURL())) return std::nullopt;
        return SuiteSettings::read(folder);
    }
};

QStringList key(const char* combination) { return {QStringLiteral("key"), QString::fromLatin1(combination)}; }

// The whole screen as a person would see it, saved for a look.
void saveScreen(const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(QuorvelUITest::saveSnapshot(screen->grabWindow(0).toImage(), name));
}

QPointF cornerOf(const QWidget& window) {
    return FloatingLayout::topLeft(FloatingLayout::fromQt(window.geometry(), FloatingPanel::mainScreenBottom()));
}

std::optional<QPointF> savedCorner(const SuiteSettings& settings) {
    if (!settings.floatingTopLeft) return std::nullopt;
    return QPointF(settings.floatingTopLeft->x, settings.floatingTopLeft->y);
}

} // namespace

using SuiteParticipantDesktop = HostingParticipant;
using BareScreenSuiteParticipantDesktop = HostingParticipant;

TEST_F(SuiteParticipantDesktop, ItsItemStandsInTheTraySoItsRecordSaysItHostsAndThePopoverShowsTheSuite) {
    ASSERT_TRUE(waitUntil([&] { return participant->isHost(); }, patience)) << "the item never counted as visible";
    ASSERT_NE(host(), nullptr);
    ASSERT_NE(watch->item, nullptr);
    EXPECT_TRUE(watch->item->isVisible());
    const auto record = ownRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->hosting) << "the record is rewritten at once when the item shows";
    EXPECT_EQ(record->state, GlanceState::running);

    // The popover under the item lists the participant's suite.
    const QuorvelUI::TrayPopupItem& tray = watch->item->tray();
    QRect icon = tray.geometry();
    waitUntil([&] {
        spin(300);
        const QRect now = tray.geometry();
        const bool still = now == icon && !now.isEmpty();
        icon = now;
        return still;
    });
    ASSERT_TRUE(xdotool(clickAt(icon.center())));
    ASSERT_TRUE(waitUntil([&] { return tray.isPopupShown(); }, patience));
    auto* popover = tray.popup()->findChild<QuorvelUI::SuitePopover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_NE(popover->findChild<QWidget*>(QStringLiteral("lorrin")), nullptr);
    EXPECT_NE(popover->findChild<QWidget*>(QStringLiteral("vardle")), nullptr);
    spin(300);
    saveScreen(QStringLiteral("desktop-participant-popover"));
    ASSERT_TRUE(xdotool(clickAt(QPoint(300, 600))));
    EXPECT_TRUE(waitUntil([&] { return !tray.isPopupShown(); }, patience));

    // Leaving the suite withdraws the item and says so in the record.
    participant->shutdown();
    EXPECT_EQ(watch->item, nullptr);
    const auto last = ownRecord();
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->hosting);
    EXPECT_EQ(last->state, GlanceState::stopped);
}

TEST_F(SuiteParticipantDesktop, ControlAltMTogglesTheFloatingBarAndItsDraggedCornerIsSavedAfterTheDelay) {
    ASSERT_TRUE(waitUntil([&] { return participant->isHost(); }, patience));
    SystemSuiteHost* hosting = host();
    ASSERT_NE(hosting, nullptr);
    SystemSuiteHost& suiteHost = *hosting;
    ASSERT_NE(suiteHost.hotKey(), nullptr);
    EXPECT_TRUE(suiteHost.hotKey()->isRegistered());
    EXPECT_EQ(suiteHost.panel(), nullptr);

    ASSERT_TRUE(xdotool(key("ctrl+alt+m")));
    ASSERT_TRUE(waitUntil([&] { return suiteHost.panel() != nullptr; }, patience));
    FloatingPanel& panel = *suiteHost.panel();  // kept until the host goes
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }, patience));
    EXPECT_TRUE(participant->settings().floatingVisible);
    ASSERT_TRUE(waitUntil([&] { return savedSettings() && savedSettings()->floatingVisible; }, patience))
        << "the toggle is saved to the suite folder";
    QWidget* window = panel.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }, patience));

    // Every step of the drag is a change; the save comes 0.4 s after the last.
    QElapsedTimer sinceMove;
    QObject::connect(participant.get(), &SuiteParticipant::settingsChanged, window, [&] {
        if (participant->settings().floatingTopLeft) sinceMove.start();
    });
    ASSERT_EQ(::unlink(folder.settingsURL().c_str()), 0);
    // The drag passes a halfway point: under load that step alone may be
    // saved first, so the save of the end is what the test waits for.
    const QPoint end = window->geometry().topLeft() + QPoint(-500, 250);
    const QPoint grip = window->geometry().topLeft() + QPoint(150, 110);
    ASSERT_TRUE(xdotool(drag(grip, grip + QPoint(-500, 250))));
    ASSERT_TRUE(waitUntil([&] { return window->geometry().topLeft() == end; }, patience)) << "the bar follows the drag";
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto stored = exists(folder.settingsURL()) ? savedSettings() : std::nullopt;
            return stored && savedCorner(*stored) == cornerOf(*window);
        },
        patience))
        << "the move is saved";
    ASSERT_TRUE(sinceMove.isValid()) << "the drag moved the bar";
    EXPECT_GE(sinceMove.elapsed(), 300) << "saved before the delay after the last move";
    const QPointF corner = cornerOf(*window);
    EXPECT_EQ(panel.topLeft(), corner);
    const auto saved = savedSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(savedCorner(*saved), corner);
    EXPECT_TRUE(saved->floatingVisible);

    // Hidden and shown again by the key, the bar stands where it was dragged.
    ASSERT_TRUE(xdotool(key("ctrl+alt+m")));
    ASSERT_TRUE(waitUntil([&] { return !panel.isVisible(); }, patience));
    EXPECT_FALSE(participant->settings().floatingVisible);
    ASSERT_TRUE(waitUntil([&] { return savedSettings() && !savedSettings()->floatingVisible; }, patience));
    ASSERT_TRUE(xdotool(key("ctrl+alt+m")));
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }, patience));
    EXPECT_EQ(suiteHost.panel(), &panel) << "the same panel, shown again";
    window = panel.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }, patience));
    EXPECT_EQ(cornerOf(*window), corner);
    spin(300);
    saveScreen(QStringLiteral("desktop-participant-floating-bar"));
    ASSERT_TRUE(waitUntil([&] { return savedSettings() && savedSettings()->floatingVisible; }, patience));
    const auto shown = savedSettings();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(savedCorner(*shown), corner);
}

TEST_F(BareScreenSuiteParticipantDesktop, WithoutATrayTheTwelveRechecksPassAndTheRecordSaysItDoesNotHost) {
    ASSERT_TRUE(waitUntil([&] { return participant->host() != nullptr; }, patience)) << "the lock is won";
    // The check when the host is made, then the twelve rechecks 0.25 s apart.
    ASSERT_TRUE(waitUntil([&] { return watch->visibilityReads >= 1 + SuiteParticipant::hostingRechecks; }, patience));
    spin(500);
    EXPECT_EQ(watch->visibleAnswers, 0);
    EXPECT_FALSE(participant->isHost());
    EXPECT_NE(participant->host(), nullptr) << "the host stays while the lock is held and the suite active";
    const auto record = ownRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->hosting);
    EXPECT_EQ(record->state, GlanceState::running);
}
