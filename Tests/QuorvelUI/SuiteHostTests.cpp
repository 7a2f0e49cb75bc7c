/*
 * Drives the real SystemSuiteHost against a SpySuite and checks what it does to its status item,
 * floating panel and hot key. The host is given factories for fakes that write into a Log owned by
 * the test, so calls can still be counted after the host has dropped its parts. Tests change the
 * suite's values and then call update(), since the host draws from the suite on that call. Most
 * tests use the fake parts; the last ones cover the stored place of the status item, with the
 * system's own item, and the title text.
 */
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SystemSuiteStatusItem.h"

#include "SpySuite.h"

#include <gtest/gtest.h>

using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::MetricRef;
using QuorvelSuite::SuiteApp;
using QuorvelUI::FloatingPanel;
using QuorvelUI::GlobalHotKey;
using QuorvelUI::MenuBarValues;
using QuorvelUI::SystemSuiteHost;
using QuorvelUITest::SpySuite;

namespace {

// The fakes hold a reference to this, so a test declares its Log before the host: locals are
// destroyed in reverse order, and the host's parts must go first.
struct Log {
    std::vector<std::pair<MenuBarValues, GlanceLevel>> itemUpdates;
    int withdrawals = 0;
    int panelsMade = 0;
    std::optional<QPointF> lastTopLeft;
    int shows = 0;
    int hides = 0;
    std::vector<bool> expansions;
    GlobalHotKey::Action hotKeyAction;
    int invalidations = 0;
};

class FakeItem final : public QuorvelUI::SuiteStatusItem {
public:
    explicit FakeItem(Log& log) : log_(log) {}
    bool isVisible() const override { return true; }
    void update(const MenuBarValues& values, GlanceLevel worst) override { log_.itemUpdates.emplace_back(values, worst); }
    void withdraw() override { ++log_.withdrawals; }

private:
    Log& log_;
};

// Stands in for the window. It answers isVisible() from its own flag, so the host sees a panel
// that opens and closes although nothing reaches the screen.
class FakePanel final : public FloatingPanel {
public:
    FakePanel(Log& log, std::optional<QPointF> topLeft)
        : FloatingPanel({}, SystemSuiteHost::barSize(), SystemSuiteHost::expandedSize(), topLeft, {}, 1.0), log_(log) {}
    bool isVisible() const override { return open_; }
    void show() override {
        open_ = true;
        ++log_.shows;
    }
    void hide() override {
        // Only a hide that closes an open panel is counted, so a repeated hide() doesn't disturb
        // the expected numbers.
        if (open_) ++log_.hides;
        open_ = false;
    }
    void setExpanded(bool expanded) override { log_.expansions.push_back(expanded); }

private:
    Log& log_;
    bool open_ = false;
};

class FakeHotKey final : public GlobalHotKey {
public:
    // The base gets an empty action. The one the host supplied is kept in the Log, where a test
    // calls it to simulate a press.
    explicit FakeHotKey(Log& log) : GlobalHotKey(0xFFFF, 0, {}), log_(log) {}
    void invalidate() override {
        ++log_.invalidations;
        GlobalHotKey::invalidate();
    }

private:
    Log& log_;
};

QuorvelUI::SuiteStatusItemFactory factory(Log& log) {
    // The first function is the preferred position, none here; the second makes the item and
    // ignores the host it is given.
    return QuorvelUI::SuiteStatusItemFactory([] { return std::optional<double>(); },
                                             [&log](QuorvelUI::SuiteHost&) { return std::make_unique<FakeItem>(log); });
}

SystemSuiteHost::Parts fakeParts(Log& log) {
    SystemSuiteHost::Parts parts;
    // The place the host asks for is recorded as it was passed, before the panel could adjust it.
    parts.makePanel = [&log](SystemSuiteHost&, std::optional<QPointF> topLeft) {
        ++log.panelsMade;
        log.lastTopLeft = topLeft;
        return std::make_unique<FakePanel>(log, topLeft);
    };
    parts.makeHotKey = [&log](GlobalHotKey::Action action) {
        log.hotKeyAction = std::move(action);
        return std::make_unique<FakeHotKey>(log);
    };
    return parts;
}

// Returns a new list on each call, so a test can alter its copy and still compare with the
// unaltered values.
MenuBarValues twoValues() {
    return {{MetricRef(SuiteApp::vardle, "ports"), GlanceMetric("ports", "Ports", 12, "", GlanceLevel::ok)},
            {MetricRef(SuiteApp::vardle, "disk"), GlanceMetric("disk", "Disk", 1.5, "GB", GlanceLevel::ok)}};
}

} // namespace

TEST(SuiteHost, TheFirstUpdateAlwaysDrawsAndTheSameValuesDoNotRedraw) {
    SpySuite suite;
    Log log;
    SystemSuiteHost host(suite, factory(log), false, fakeParts(log));
    ASSERT_EQ(log.itemUpdates.size(), 1u) << "even an empty list at ok is handed over";
    EXPECT_TRUE(log.itemUpdates[0].first.empty());
    EXPECT_EQ(log.itemUpdates[0].second, GlanceLevel::ok);
    host.update();
    EXPECT_EQ(log.itemUpdates.size(), 1u);

    // Two updates with the same new values add one draw, taking the count from 1 to 2.
    suite.values = twoValues();
    host.update();
    host.update();
    EXPECT_EQ(log.itemUpdates.size(), 2u);

    // Each of these counts as a change.
    const std::vector<std::function<void(MenuBarValues&)>> changes{
        [](MenuBarValues& v) { v[1].second.level = GlanceLevel::notice; },
        [](MenuBarValues& v) { v[1].second.unit = "TB"; },
        [](MenuBarValues& v) { v[0].second.label = "Listeners"; },
        [](MenuBarValues& v) { std::swap(v[0], v[1]); },
        [](MenuBarValues& v) { v[0].first.app = SuiteApp::lorrin; },
    };
    // Every round starts from a fresh twoValues() and makes one alteration, so its list also
    // differs from the one drawn in the round before. Five rounds take the count from 2 to 7. A
    // field left out of the comparison would leave the status item showing old data.
    for (const auto& change : changes) {
        const std::size_t before = log.itemUpdates.size();
        MenuBarValues changed = twoValues();
        change(changed);
        suite.values = changed;
        host.update();
        EXPECT_EQ(log.itemUpdates.size(), before + 1);
    }
    // The values stay as they were in the last round, so the worst level alone has to cause this
    // draw.
    suite.worst = GlanceLevel::alert;
    host.update();
    EXPECT_EQ(log.itemUpdates.back().second, GlanceLevel::alert);
    EXPECT_TRUE(SystemSuiteHost::same({}, {}));
    EXPECT_FALSE(SystemSuiteHost::same(twoValues(), {}));
}

TEST(SuiteHost, ThePanelExistsOnlyOnceShownAndKeepsItsPlaceAcrossHideAndShow) {
    SpySuite suite;
    Log log;
    SystemSuiteHost host(suite, factory(log), false, fakeParts(log));
    EXPECT_EQ(host.panel(), nullptr) << "with the bar off nothing is made";
    EXPECT_EQ(log.panelsMade, 0);

    // The fields are written directly and not through setSettings(), so no signal or hook runs and
    // the host learns of them at the next update().
    suite.settingsValue.floatingVisible = true;
    suite.settingsValue.floatingTopLeft = QuorvelSuite::SuiteSettings::Point{100, 500};
    host.update();
    ASSERT_NE(host.panel(), nullptr);
    EXPECT_EQ(log.lastTopLeft, QPointF(100, 500));
    EXPECT_EQ(log.shows, 1);
    // The size is handed over when the panel is first made, even though it is the collapsed one.
    EXPECT_EQ(log.expansions, std::vector<bool>{false});
    host.update();
    EXPECT_EQ(log.shows, 1) << "an open panel is not shown again";

    suite.settingsValue.floatingExpanded = true;
    host.update();
    EXPECT_EQ(log.expansions.back(), true);
    EXPECT_EQ(log.shows, 1) << "a change of size does not reopen";

    suite.settingsValue.floatingVisible = false;
    host.update();
    EXPECT_EQ(log.hides, 1);
    EXPECT_NE(host.panel(), nullptr) << "the panel object stays with its place and size";
    suite.settingsValue.floatingVisible = true;
    host.update();
    // Showing again reuses the same object: still one panel made, but a second show.
    EXPECT_EQ(log.panelsMade, 1);
    EXPECT_EQ(log.shows, 2);
}

TEST(SuiteHost, TheHotKeyTogglesTheBarThroughTheSettingsAndTearDownRemovesEverything) {
    SpySuite suite;
    Log log;
    auto host = std::make_unique<SystemSuiteHost>(suite, factory(log), true, fakeParts(log));
    // Plays the participant's part of updating the host after a settings change. Without it a
    // press would change the settings but the panel would not follow. The lambda reads the host
    // pointer when it runs, so it must be removed before that pointer is reset.
    suite.afterSettings = [&] { host->update(); };
    ASSERT_NE(host->hotKey(), nullptr);
    ASSERT_TRUE(log.hotKeyAction);
    log.hotKeyAction();
    EXPECT_TRUE(suite.settingsValue.floatingVisible);
    EXPECT_EQ(log.shows, 1);
    log.hotKeyAction();
    EXPECT_FALSE(suite.settingsValue.floatingVisible);
    EXPECT_EQ(log.hides, 1);
    EXPECT_EQ(suite.assignments.size(), 2u) << "one whole-settings assignment per press";

    // The third press opens the bar again, so tearDown() has an open panel to close and the count
    // of hides goes from 1 to 2.
    log.hotKeyAction();
    host->tearDown();
    EXPECT_EQ(log.withdrawals, 1);
    EXPECT_EQ(log.hides, 2);
    EXPECT_EQ(log.invalidations, 1);
    EXPECT_EQ(host->statusItem(), nullptr);
    EXPECT_EQ(host->panel(), nullptr);
    EXPECT_EQ(host->hotKey(), nullptr);
    // A second tearDown() finds no item left to withdraw, so the count stays at 1.
    host->tearDown();
    EXPECT_EQ(log.withdrawals, 1);

    // A press queued before the host went away does nothing.
    const auto action = log.hotKeyAction;
    // The hook goes first: if the late press did reach the settings, it would otherwise call
    // update() through an empty pointer and crash, where the count below gives a readable failure.
    suite.afterSettings = nullptr;
    host.reset();
    const std::size_t before = suite.assignments.size();
    // The action was copied out before the host was destroyed, so calling it is valid in itself;
    // it has to notice that its host is gone and make no assignment.
    action();
    EXPECT_EQ(suite.assignments.size(), before);
}

TEST(SuiteHost, WithoutHotKeyRegistrationEverythingElseWorks) {
    SpySuite suite;
    Log log;
    SystemSuiteHost host(suite, factory(log), false, fakeParts(log));
    EXPECT_EQ(host.hotKey(), nullptr);
    // The maker of the hot key was not called at all, so no action ever arrived in the Log.
    EXPECT_FALSE(log.hotKeyAction);
    suite.settingsValue.floatingVisible = true;
    host.update();
    EXPECT_EQ(log.shows, 1);
}

TEST(SuiteStatusItemPosition, ThePlaceTravelsThroughTheDefaultsKey) {
    Platform::MemoryDefaults defaults;
    const char* key = QuorvelUI::SuiteStatusItemPosition::defaultsKey;
    EXPECT_EQ(QuorvelUI::SuiteStatusItemPosition::read(defaults), std::nullopt);
    // The stored type matters: the string "250" reads as no place, while the number 250 written
    // below reads back as 250.0.
    defaults.setString(key, "250");
    EXPECT_EQ(QuorvelUI::SuiteStatusItemPosition::read(defaults), std::nullopt) << "a text is no place";
    QuorvelUI::SuiteStatusItemPosition::write(250, defaults);
    EXPECT_EQ(QuorvelUI::SuiteStatusItemPosition::read(defaults), 250.0);

    // The system item writes the suite's recorded place before it is made.
    auto standard = std::make_shared<Platform::MemoryDefaults>();
    SpySuite suite;
    suite.settingsValue.statusItemPosition = 312.5;
    const auto factory = QuorvelUI::systemSuiteStatusItemFactory(standard);
    // The fake parts are left out on purpose, so the host uses its own. The bar is off and no hot
    // key is asked for, so the status item is the part under test.
    SystemSuiteHost host(suite, factory, false);
    // Building the host is enough to carry 312.5 from the suite's settings into the defaults that
    // the factory reads from.
    EXPECT_EQ(factory.preferredPosition(), 312.5);
    EXPECT_FALSE(host.statusItem()->isVisible()) << "off screen there is no tray";
    host.tearDown();
    EXPECT_EQ(QuorvelUI::systemSuiteStatusItemFactory().preferredPosition(), std::nullopt);
}

// The title joins the values as SuiteFormat shows them, without labels or levels: 3 and 1.5 GB
// become a blank, "3", two blanks and "1.5 GB" with its no-break space. An empty list gives an
// empty title, without the leading blank.
TEST(SystemSuiteStatusItem, TheTitleIsABlankThenTheValuesTwoBlanksApart) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    using QuorvelUI::SystemSuiteStatusItem;
    // One reference serves for all entries, because the title doesn't depend on which app or
    // metric a value came from.
    const MetricRef any(SuiteApp::vardle, "m");
    EXPECT_EQ(SystemSuiteStatusItem::title({}, english), QString());
    EXPECT_EQ(SystemSuiteStatusItem::title({{any, GlanceMetric("a", "A", 3, "", GlanceLevel::ok)}}, english),
              QStringLiteral(" 3"));
    EXPECT_EQ(SystemSuiteStatusItem::title({{any, GlanceMetric("a", "A", 3, "", GlanceLevel::ok)},
                                            {any, GlanceMetric("b", "B", 1.5, "GB", GlanceLevel::alert)}},
                                           english),
              QStringLiteral(" 3  1.5\u00a0GB"));
    EXPECT_EQ(SystemSuiteStatusItem::title(
                  {{any, GlanceMetric("s", "S", QuorvelSuite::StateWord::paused, GlanceLevel::ok)}}, english),
              QStringLiteral(" Paused"));
}
