// g++ 12 under the sanitizers sees the copies of settings values in these
// tables as possibly uninitialised; they are not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The suite's views over a spy suite: behaviour with QTest, and each view
// rendered to PNG, light and dark, into the build folder.

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/LevelGlyph.h"
#include "QuorvelUI/SuiteFloatingBar.h"
#include "QuorvelUI/SuiteFormat.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/SuiteRowsView.h"
#include "QuorvelUI/SuiteSettingsSection.h"
#include "QuorvelUI/Theme.h"

#include "SnapshotSupport.h"
#include "SpySuite.h"
#include "QuorvelVardle/Views/AssistiveTechnology.h"
#include "Platform/Qt/AccessibleEvents.h"
#include "Platform/Qt/KeyGate.h"
#include "Support/TempDir.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::MetricRef;
using QuorvelSuite::SuiteApp;
using QuorvelSuite::SuiteSettings;
using QuorvelUI::Appearance;
using QuorvelUI::MenuBarValues;
using QuorvelUI::SuitePopover;
using QuorvelUI::Theme;
using QuorvelUITest::SpySuite;

namespace {

const char* name(Appearance appearance) { return appearance == Appearance::light ? "light" : "dark"; }

QList<QPushButton*> openButtons(QWidget& view) {
    QList<QPushButton*> open;
    for (QPushButton* button : view.findChildren<QPushButton*>(QStringLiteral("open"))) open.append(button);
    return open;
}

MetricRef ref(SuiteApp app, const char* metric) { return MetricRef(app, metric); }

MenuBarValues shownPorts() {
    return {{ref(SuiteApp::vardle, "ports"), GlanceMetric("ports", "Ports", 12, "", GlanceLevel::ok)},
            {ref(SuiteApp::ferrasy, "sync"), GlanceMetric("sync", "Sync", 1, "", GlanceLevel::ok)}};
}

} // namespace

TEST(SuiteRowsView, EntriesFollowTheRowsWithOpenButtonsOnRunningApps) {
    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget frame;
        Theme::apply(frame, appearance);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* view = new QuorvelUI::SuiteRowsView(suite, true, &frame);
        layout->addWidget(view);
        frame.resize(300, frame.sizeHint().height());
        const QImage image = QuorvelUITest::render(frame);
        EXPECT_GT(image.height(), 100);
        EXPECT_GT(QuorvelUITest::countNear(image, Theme::color(GlanceLevel::notice), 60), 8);
        EXPECT_GT(QuorvelUITest::countNear(image, Theme::color(GlanceLevel::alert), 60), 8);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(image, QStringLiteral("rows-view-%1").arg(name(appearance))));
    }

    QuorvelUI::SuiteRowsView view(suite, true);
    const QList<QPushButton*> open = openButtons(view);
    ASSERT_EQ(open.size(), 2) << "running apps only, this app's own included";
    EXPECT_EQ(open[1]->text(), QStringLiteral("Open"));
    EXPECT_EQ(open[1]->accessibleName(), QStringLiteral("Open Quorvel Vardle"));
    QTest::mouseClick(open[0], Qt::LeftButton);
    EXPECT_EQ(suite.openRequests, std::vector<SuiteApp>{SuiteApp::ferrasy});
    // A metric at ok shows no mark; one at alert does.
    QWidget* vardle = view.findChild<QWidget*>(QStringLiteral("vardle"));
    ASSERT_NE(vardle, nullptr);
    QWidget* ports = vardle->findChild<QWidget*>(QStringLiteral("ports"));
    QWidget* disk = vardle->findChild<QWidget*>(QStringLiteral("disk"));
    ASSERT_TRUE(ports != nullptr && disk != nullptr);
    EXPECT_FALSE(ports->findChild<QuorvelUI::LevelGlyph*>()->isVisibleTo(ports));
    EXPECT_TRUE(disk->findChild<QuorvelUI::LevelGlyph*>()->isVisibleTo(disk));
    EXPECT_EQ(disk->findChild<QLabel*>(QStringLiteral("value"))->text(),
              QuorvelUI::SuiteFormat::text(GlanceMetric("disk", "Disk", 1234.5, "GB", GlanceLevel::alert), QLocale()));

    // Vardle stops: its entry shrinks to one line in place; no buttons without showsOpen.
    auto rows = QuorvelUITest::sampleRows();
    rows[2] = QuorvelSuite::SuiteRow::notRunning(SuiteApp::vardle);
    suite.setRows(rows);
    EXPECT_EQ(openButtons(view).size(), 1);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("vardle"))->accessibleName(), QStringLiteral("Vardle not running"));
    QuorvelUI::SuiteRowsView plain(suite, false);
    EXPECT_TRUE(openButtons(plain).isEmpty());
    suite.setRows({});
    EXPECT_EQ(view.findChildren<QLabel*>().size(), 0) << "no placeholder for an empty suite";
    EXPECT_EQ(view.findChildren<QWidget*>().size(), 0);
}

namespace {
// Every Qt warning while alive.
struct WarningTrap {
    static inline QStringList warnings;
    QtMessageHandler previous;
    WarningTrap() {
        warnings.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) warnings.append(text);
        });
    }
    ~WarningTrap() { qInstallMessageHandler(previous); }
};

// A suite popover in a frameless popup of its own, as the tray item shows it
// (not yet shown).
struct PopupPopover {
    QWidget popup{nullptr, Qt::Popup | Qt::FramelessWindowHint};
    SuitePopover* popover;
    explicit PopupPopover(QuorvelUI::SuiteModel& suite)
        : popover(new SuitePopover(suite, &popup, [] { return std::optional<QString>(); })) {
        (new QVBoxLayout(&popup))->addWidget(popover);
    }
};
} // namespace

TEST(SuiteRowsView, TextStylesFollowTheUnitOfTheBaseFont) {
    WarningTrap trap;
    QFont pixels(QStringLiteral("DejaVu Sans"));
    pixels.setPixelSize(13);
    QFont points(QStringLiteral("DejaVu Sans"));
    points.setPointSizeF(10);
    QFont tiny(QStringLiteral("DejaVu Sans"));
    tiny.setPixelSize(6);
    struct Case {
        QFont base;
        QFont (*style)(const QFont&);
        int pixelSize;
        double pointSize;
    };
    auto caption = [](const QFont& base) { return QuorvelUI::SuiteRowsView::captionFont(base); };
    const std::vector<Case> cases{
        {pixels, &QuorvelUI::SuiteRowsView::headlineFont, 14, -1},
        {pixels, caption, 11, -1},
        {tiny, caption, 8, -1}, // never below 6 points
        {points, &QuorvelUI::SuiteRowsView::headlineFont, -1, 11},
        {points, caption, -1, 8.5},
    };
    for (const Case& c : cases) {
        const QFont font = c.style(c.base);
        EXPECT_EQ(font.pixelSize(), c.pixelSize);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.pointSize);
    }
    EXPECT_EQ(QuorvelUI::SuiteRowsView::headlineFont(pixels).weight(), QFont::DemiBold);
    EXPECT_TRUE(WarningTrap::warnings.isEmpty()) << WarningTrap::warnings.join(QLatin1Char('\n')).toStdString();
}

TEST(SuiteFloatingBar, CompactLinesAndTheFullListFlipWithTheSettings) {
    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    QuorvelUI::SuiteFloatingBar bar(suite);
    bar.resize(300, 132);
    EXPECT_EQ(bar.expandButton()->accessibleName(), QStringLiteral("Expand floating bar"));
    EXPECT_TRUE(openButtons(bar).isEmpty()) << "collapsed lines carry no Open button";
    const QLabel* values = bar.findChild<QWidget*>(QStringLiteral("vardle"))->findChild<QLabel*>(QStringLiteral("values"));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->text(), QStringLiteral("12  2")) << "the first two values, two blanks apart";
    const QImage collapsed = QuorvelUITest::render(bar);
    EXPECT_GT(QuorvelUITest::countNear(collapsed, Theme::ink(), 8), 300 * 132 / 2);
    EXPECT_TRUE(QuorvelUITest::saveSnapshot(collapsed, QStringLiteral("floating-bar-collapsed")));

    QTest::mouseClick(bar.expandButton(), Qt::LeftButton);
    ASSERT_EQ(suite.assignments.size(), 1u);
    EXPECT_TRUE(suite.settingsValue.floatingExpanded);
    EXPECT_EQ(bar.expandButton()->accessibleName(), QStringLiteral("Collapse floating bar"));
    EXPECT_EQ(openButtons(bar).size(), 2);
    bar.resize(340, 460);
    const QImage expanded = QuorvelUITest::render(bar);
    EXPECT_GT(QuorvelUITest::countNear(expanded, Theme::color(GlanceLevel::alert), 60), 8);
    EXPECT_TRUE(QuorvelUITest::saveSnapshot(expanded, QStringLiteral("floating-bar-expanded")));

    QTest::mouseClick(bar.expandButton(), Qt::LeftButton);
    EXPECT_FALSE(suite.settingsValue.floatingExpanded) << "two presses return to the first state";
    EXPECT_EQ(suite.assignments.size(), 2u);

    // A move of the bar changes only its corner: nothing is rebuilt.
    QPointer<QWidget> body = bar.findChild<QWidget*>(QStringLiteral("body"));
    ASSERT_FALSE(body.isNull());
    QuorvelSuite::SuiteSettings moved = suite.settingsValue;
    moved.floatingTopLeft = QuorvelSuite::SuiteSettings::Point{40, 700};
    suite.setSettings(moved);
    EXPECT_FALSE(body.isNull());

    QuorvelSuite::GlanceRecord bare(SuiteApp::nolt, false, QuorvelSuite::GlanceState::running, 1000, 30,
                                    GlanceLevel::ok, {});
    EXPECT_EQ(QuorvelUI::SuiteFloatingBar::compactValues(bare, QLocale()), QString());
}

TEST(SuitePopover, SlotBindingFollowsTheStoredChoiceOrWhatShows) {
    const MenuBarValues shown = shownPorts();
    const MetricRef ports = ref(SuiteApp::vardle, "ports");
    const MetricRef sync = ref(SuiteApp::ferrasy, "sync");
    const MetricRef disk = ref(SuiteApp::vardle, "disk");
    SuiteSettings none;
    SuiteSettings one;
    one.menuBarValues = std::vector<MetricRef>{disk};
    SuiteSettings empty;
    empty.menuBarValues.emplace();

    // Reading.
    EXPECT_EQ(SuitePopover::slotValue(none, shown, 0), ports);
    EXPECT_EQ(SuitePopover::slotValue(none, shown, 1), sync);
    EXPECT_EQ(SuitePopover::slotValue(one, shown, 0), disk);
    EXPECT_EQ(SuitePopover::slotValue(one, shown, 1), std::nullopt);
    EXPECT_EQ(SuitePopover::slotValue(empty, shown, 0), std::nullopt);

    struct Case {
        const char* what;
        SuiteSettings settings;
        int slot;
        std::optional<MetricRef> value;
        std::vector<MetricRef> stored;
    };
    const Case cases[] = {
        {"nothing stored: slot 0 chosen, slot 1 keeps what showed", none, 0, disk, {disk, sync}},
        {"None in slot 0 of a single value stores an empty list", one, 0, std::nullopt, {}},
        {"None in slot 1 of a single value leaves it", one, 1, std::nullopt, {disk}},
        {"slot 1 while slot 0 is None moves into slot 0", empty, 1, sync, {sync}},
        {"None in slot 0 moves slot 1 forward", none, 0, std::nullopt, {sync}},
        {"the same metric may be chosen twice", one, 1, disk, {disk, disk}},
    };
    for (const Case& c : cases) {
        const SuiteSettings after = SuitePopover::withSlot(c.settings, shown, c.slot, c.value);
        ASSERT_TRUE(after.menuBarValues.has_value()) << c.what;
        EXPECT_EQ(*after.menuBarValues, c.stored) << c.what;
        EXPECT_EQ(after.floatingVisible, c.settings.floatingVisible);
    }
}

TEST(SuitePopover, PickersToggleAndInstalledAppsOverASpySuite) {
    TestSupport::TempDir data("qv-popover-data-");
    qputenv("XDG_DATA_DIRS", data.path().c_str());
    data.write("applications/com.quorvel.vardle.desktop",
               "[Desktop Entry]\nType=Application\nName=Quorvel Vardle\nExec=/bin/true %U --flag \"two words\"\n");
    data.write("applications/com.quorvel.nolt.desktop", "[Desktop Entry]\nName=No program\n");

    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    suite.values = shownPorts();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget frame;
        Theme::apply(frame, appearance);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* popover = new SuitePopover(suite, &frame, [] { return std::optional<QString>(); });
        layout->addWidget(popover);
        frame.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(popover->width(), 300);
        EXPECT_EQ(popover->picker(0)->currentText(), QStringLiteral("Vardle: Ports"));
        EXPECT_EQ(popover->picker(1)->currentText(), QStringLiteral("Ferrasy: Sync"));
        EXPECT_EQ(popover->picker(0)->count(), 1 + 4) << "None and the four metrics of running apps";
        EXPECT_EQ(popover->floatingSwitch()->accessibleName(), QStringLiteral("Show floating bar, shortcut Ctrl+Alt+M"));
        const QList<QPushButton*> apps = popover->findChildren<QPushButton*>(QStringLiteral("vardle"));
        ASSERT_EQ(apps.size(), 1) << "only the app with a runnable desktop file is listed";
        EXPECT_EQ(apps[0]->accessibleName(), QStringLiteral("Open Quorvel Vardle"));
        const QImage image = QuorvelUITest::render(frame);
        EXPECT_GT(image.height(), 300);
        EXPECT_GT(QuorvelUITest::countNear(image, Theme::color(GlanceLevel::alert), 60), 8);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(image, QStringLiteral("popover-%1").arg(name(appearance))));
    }

    SuitePopover popover(suite);
    popover.picker(1)->activated(3);  // Vardle: Public
    ASSERT_FALSE(suite.assignments.empty());
    EXPECT_EQ(suite.settingsValue.menuBarValues,
              (std::vector<MetricRef>{ref(SuiteApp::vardle, "ports"), ref(SuiteApp::vardle, "public")}));
    QTest::mouseClick(popover.floatingSwitch(), Qt::LeftButton);
    EXPECT_TRUE(suite.settingsValue.floatingVisible);

    // A member that does not host: the assignment is ignored and the switch
    // shows the settings as they are.
    suite.hosts = false;
    QTest::mouseClick(popover.floatingSwitch(), Qt::LeftButton);
    EXPECT_TRUE(suite.settingsValue.floatingVisible);
    EXPECT_TRUE(popover.floatingSwitch()->isChecked());

    const auto command = SuitePopover::execCommand(QString::fromStdString(data.file("applications/com.quorvel.vardle.desktop")));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(*command, (QStringList{"/bin/true", "--flag", "two words"})) << "field codes dropped, no shell";
    EXPECT_FALSE(SuitePopover::execCommand(QString::fromStdString(data.file("applications/com.quorvel.nolt.desktop"))));
    qunsetenv("XDG_DATA_DIRS");
}

TEST(SuiteSettingsSection, TheSwitchEditsThisAppsOwnPreference) {
    SpySuite suite;
    suite.hosts = false;  // works on every member
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget frame;
        Theme::apply(frame, appearance);
        auto* layout = new QVBoxLayout(&frame);
        layout->addWidget(
            new QuorvelUI::SuiteSettingsSection(suite, &frame, [] { return std::optional<QString>(); }));
        frame.resize(420, frame.sizeHint().height());
        const QImage image = QuorvelUITest::render(frame);
        EXPECT_GT(image.height(), 40);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(image, QStringLiteral("settings-section-%1").arg(name(appearance))));
    }
    QuorvelUI::SuiteSettingsSection section(suite);
    EXPECT_FALSE(section.ownIconSwitch()->isChecked());
    QTest::mouseClick(section.ownIconSwitch(), Qt::LeftButton);
    EXPECT_TRUE(suite.ownIcon);
    // The user removes the icon elsewhere: the switch follows.
    suite.setShowOwnIconSetting(false);
    EXPECT_FALSE(section.ownIconSwitch()->isChecked());
    EXPECT_TRUE(suite.assignments.empty()) << "not a shared setting";
}

TEST(SuiteSettingsSection, WhereTheShortcutCannotWorkTheCaptionSaysWhy) {
    SpySuite suite;
    std::optional<QString> reason = QStringLiteral("this desktop session does not let apps register global shortcuts");
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget frame;
        Theme::apply(frame, appearance);
        auto* layout = new QVBoxLayout(&frame);
        layout->addWidget(new QuorvelUI::SuiteSettingsSection(suite, &frame, [&] { return reason; }));
        frame.resize(420, frame.sizeHint().height());
        const QImage image = QuorvelUITest::render(frame);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(image, QStringLiteral("settings-section-no-hotkey-%1").arg(name(appearance))));
    }
    QuorvelUI::SuiteSettingsSection section(suite, nullptr, [&] { return reason; });
    section.show();
    EXPECT_TRUE(section.hotKeyCaption()->isVisible());
    EXPECT_EQ(section.hotKeyCaption()->text(),
              QStringLiteral("The floating bar has no keyboard shortcut here, because this desktop session does not "
                             "let apps register global shortcuts."));
    EXPECT_FALSE(section.hotKeyCaption()->text().contains(QuorvelUI::GlobalHotKey::displayName()))
        << "no key is promised";
    // Once it works (a later registration succeeded), the caption goes when the section shows again.
    reason.reset();
    section.hide();
    section.show();
    EXPECT_FALSE(section.hotKeyCaption()->isVisible());
}

TEST(SuitePopover, TheShortcutShowsOnlyWhereItCanWork) {
    SpySuite suite;
    auto keyShown = [](SuitePopover& popover) {
        const QList<QLabel*> labels = popover.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == QuorvelUI::GlobalHotKey::displayName() && !label->isHidden();
        });
    };
    // Off screen there is no X11: the live answer is that it cannot work.
    SuitePopover live(suite);
    EXPECT_FALSE(keyShown(live)) << "the key is not promised";
    EXPECT_EQ(live.floatingSwitch()->accessibleName(), QStringLiteral("Show floating bar"));
    SuitePopover works(suite, nullptr, [] { return std::optional<QString>(); });
    EXPECT_TRUE(keyShown(works));
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget frame;
        Theme::apply(frame, appearance);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SuitePopover(suite, &frame));
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(QuorvelUITest::render(frame),
                                                QStringLiteral("popover-no-hotkey-%1").arg(name(appearance))));
    }
}

// The popover by keyboard alone, in its popup over another window that has
// the keyboard: Tab reaches every control in page order and stays in the
// popup; Space and Return press the buttons and the switch; a picker opens
// from the keyboard and the arrows choose; the keyboard stays on an app's
// "Open" through a refresh of the rows; Escape closes the popup and the
// keyboard is back where it was.
TEST(SuitePopover, EveryControlIsReachedAndWorkedByKeyboard) {
    TestSupport::TempDir data("qv-popover-keys-");
    qputenv("XDG_DATA_DIRS", data.path().c_str());
    const std::string launched = data.file("launched");
    data.write("applications/com.quorvel.ferrasy.desktop",
               "[Desktop Entry]\nType=Application\nName=Ferrasy\nExec=/usr/bin/touch " + launched + "\n");

    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    suite.values = shownPorts();

    QWidget main;
    auto* field = new QLineEdit(&main);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);

    PopupPopover shownPopup(suite);
    QWidget& popup = shownPopup.popup;
    SuitePopover* popover = shownPopup.popover;
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));

    const auto display = [](SuiteApp app) {
        const auto name = QuorvelSuite::displayName(app);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    };
    const QStringList pageOrder{QStringLiteral("Open ") + display(SuiteApp::ferrasy),
                                QStringLiteral("Open ") + display(SuiteApp::vardle),
                                QStringLiteral("Menu bar value 1"),
                                QStringLiteral("Menu bar value 2"),
                                QStringLiteral("Show floating bar, shortcut Ctrl+Alt+M"),
                                QStringLiteral("Open ") + display(SuiteApp::ferrasy)};
    // Keys go where a person's keys go: to the popup, which hands them to
    // its focus widget.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget() != nullptr && popup.isAncestorOf(QApplication::focusWidget())
                          ? QApplication::focusWidget()
                          : static_cast<QWidget*>(&popup);
        QTest::keyClick(to, static_cast<Qt::Key>(key), modifiers);
        QCoreApplication::processEvents();
    };
    // It opens with the keyboard on its first control.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr &&
                                             popup.isAncestorOf(QApplication::focusWidget()); }, 2000));
    QStringList walked{QApplication::focusWidget()->accessibleName()};
    for (int tab = 0; tab < pageOrder.size(); ++tab) {
        press(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(popup.isAncestorOf(focus)) << "Tab stays in the popup";
        walked << focus->accessibleName();
    }
    EXPECT_EQ(walked, pageOrder + QStringList{pageOrder.front()}) << "page order, then round again";
    std::vector<QWidget*> stops = popover->tabStops();
    ASSERT_EQ(stops.size(), static_cast<std::size_t>(pageOrder.size()));
    for (QWidget* stop : stops) EXPECT_TRUE(stop->focusPolicy() & Qt::TabFocus);

    // Space and Return press an "Open"; the keyboard stays on it while the rows change.
    stops[1]->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    press(Qt::Key_Return);
    QTest::qWait(300);  // Return's press shows as a click does
    EXPECT_EQ(suite.openRequests, (std::vector<SuiteApp>{SuiteApp::vardle, SuiteApp::vardle}));
    suite.setRows(QuorvelUITest::sampleRows(1005));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), pageOrder[1]) << "the same app's Open keeps the keyboard";
    EXPECT_EQ(popover->tabStops()[1], QApplication::focusWidget());

    // A picker: the arrows choose, and F4 opens its list, where they choose too.
    popover->picker(0)->setFocus(Qt::TabFocusReason);
    suite.assignments.clear();
    press(Qt::Key_Down);
    ASSERT_EQ(suite.assignments.size(), 1u);
    EXPECT_EQ(popover->picker(0)->currentText(), QStringLiteral("Vardle: Public"));
    press(Qt::Key_F4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->picker(0)->view()->isVisible(); }, 2000)) << "F4 opens the list";
    QTest::keyClick(popover->picker(0)->view(), Qt::Key_Down);
    QTest::keyClick(popover->picker(0)->view(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->picker(0)->view()->isVisible(); }, 2000));
    EXPECT_EQ(popover->picker(0)->currentText(), QStringLiteral("Vardle: Disk"));
    EXPECT_EQ(suite.settingsValue.menuBarValues->front(), ref(SuiteApp::vardle, "disk"));
    EXPECT_TRUE(popup.isVisible()) << "closing the list leaves the popover open";

    // The switch: Space turns it on, Return off again.
    popover->floatingSwitch()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(suite.settingsValue.floatingVisible);
    press(Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_FALSE(suite.settingsValue.floatingVisible);

    // An app's link: Return opens the app.
    stops = popover->tabStops();
    stops.back()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(launched)); }, 10000));
    // Escape closes the popover; the keyboard is back in the field.
    press(Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));

    // The keyboard's ring on an "Open" (where it opens) and on a link, light and dark.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget shown(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        Theme::apply(shown, appearance);
        auto* lines = new QVBoxLayout(&shown);
        auto* made = new SuitePopover(suite, &shown, [] { return std::optional<QString>(); });
        lines->addWidget(made);
        shown.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == made->tabStops().front(); }, 2000));
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(QuorvelUITest::render(shown),
                                                QStringLiteral("popover-focus-open-%1").arg(name(appearance))));
        made->tabStops().back()->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(QuorvelUITest::render(shown),
                                                QStringLiteral("popover-focus-link-%1").arg(name(appearance))));
        shown.close();
    }
    qunsetenv("XDG_DATA_DIRS");
}

namespace {

// What the toolkit tells assistive technology, heard while a test listens.
struct Told {
    QAccessible::Event type;
    QPointer<QObject> object;
    QString inserted;  // of a text update
};
std::vector<Told>* told = nullptr;

void listen(QAccessibleEvent* event) {
    if (told == nullptr) return;
    QString inserted;
    if (event->type() == QAccessible::TextInserted) inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    told->push_back({event->type(), event->object(), inserted});
}

// Listens while it lives.
class Listening {
public:
    Listening() {
        told = &events;
        before_ = QAccessible::installUpdateHandler(&listen);
        ViewsTest::setAssistiveTechnologyActive(true);
    }
    ~Listening() {
        ViewsTest::setAssistiveTechnologyActive(false);
        QAccessible::installUpdateHandler(before_);
        told = nullptr;
    }
    std::vector<Told> events;

    std::vector<Told> of(const QObject* object) const {
        std::vector<Told> found;
        for (const Told& each : events) {
            if (each.object == object) found.push_back(each);
        }
        return found;
    }

private:
    QAccessible::UpdateHandler before_ = nullptr;
};

} // namespace

// A picker as assistive technology sees it: named by its slot, labelled by
// its title, its choice as its value and its text (selected as a whole); a
// choice made on the closed picker is told as a new text (what a reader
// presents of a combo box's new choice); a refresh of the rows that changes
// no entry tells nothing of the pickers.
TEST(SuitePopover, PickersAreNamedByTheirSlotAndTellTheirChoice) {
    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    suite.values = shownPorts();
    PopupPopover shownPopup(suite);
    QWidget& popup = shownPopup.popup;
    SuitePopover* popover = shownPopup.popover;
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));

    for (int slot = 0; slot < 2; ++slot) {
        QComboBox* picker = popover->picker(slot);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
        ASSERT_NE(face, nullptr);
        const std::string what = "slot " + std::to_string(slot);
        EXPECT_EQ(face->role(), QAccessible::ComboBox) << what;
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Menu bar value %1").arg(slot + 1)) << what;
        EXPECT_EQ(face->text(QAccessible::Value), picker->currentText()) << what;
        ASSERT_NE(face->textInterface(), nullptr) << what;
        EXPECT_EQ(face->textInterface()->text(0, -1), picker->currentText()) << what;
        EXPECT_EQ(face->textInterface()->characterCount(), picker->currentText().size()) << what;
        int start = -1;
        int end = -1;
        ASSERT_EQ(face->textInterface()->selectionCount(), 1) << what;
        face->textInterface()->selection(0, &start, &end);
        EXPECT_EQ(std::pair(start, end), std::pair(0, static_cast<int>(picker->currentText().size()))) << what;
        QStringList labels;
        for (const auto& [label, relation] : face->relations(QAccessible::Label)) labels << label->text(QAccessible::Name);
        EXPECT_EQ(labels, QStringList{QStringLiteral("Value %1").arg(slot + 1)}) << what;
        ASSERT_EQ(face->childCount(), 1) << what << ": the list of choices";
        EXPECT_EQ(face->child(0)->object(), picker->view()) << what;
        EXPECT_FALSE(face->state().expanded) << what;
    }

    Listening listening;
    suite.setRows(QuorvelUITest::sampleRows(1005));
    QCoreApplication::processEvents();
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_TRUE(listening.of(popover->picker(slot)).empty())
            << "slot " << slot << ": a refresh that changes no entry tells nothing, told "
            << listening.of(popover->picker(slot)).size();
    }

    // Down on the closed picker: the next choice, stored and told.
    QComboBox* picker = popover->picker(0);
    picker->setFocus(Qt::TabFocusReason);
    listening.events.clear();
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Vardle: Public"));
    EXPECT_EQ(suite.settingsValue.menuBarValues->front(), ref(SuiteApp::vardle, "public"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Menu bar value 1")) << "the name stays";
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("Vardle: Public"));
    QStringList texts;
    int valueChanges = 0;
    for (const Told& each : listening.of(picker)) {
        if (each.type == QAccessible::TextInserted) texts << each.inserted;
        if (each.type == QAccessible::ValueChanged) ++valueChanges;
    }
    EXPECT_EQ(texts, QStringList{QStringLiteral("Vardle: Public")}) << "the new choice is told once";
    EXPECT_GE(valueChanges, 1);

    // A choice made in the list: the keyboard's return to the picker tells
    // it (with its value), no text change besides.
    QTest::keyClick(picker, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->view()->isVisible(); }, 2000));
    EXPECT_TRUE(face->state().expanded);
    QTest::keyClick(picker->view(), Qt::Key_Down);
    listening.events.clear();
    QTest::keyClick(picker->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->view()->isVisible(); }, 2000));
    QTest::qWait(20);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Vardle: Disk"));
    EXPECT_EQ(face->textInterface()->text(0, -1), QStringLiteral("Vardle: Disk"));
    int told = 0;
    for (const Told& each : listening.of(picker)) told += each.type == QAccessible::TextInserted;
    EXPECT_EQ(told, 0);
}

// A suite popover that has never shown tells nothing, however its pickers'
// entries change as members join and leave (a reader would take their
// values as news of a window it has never seen); as it first shows, the
// keyboard on its first control is told.
TEST(SuitePopover, NeverShownItTellsNothing) {
    Platform::AccessibleEvents::install();
    SpySuite suite;
    suite.rowsValue = {QuorvelUITest::sampleRows()[2]};
    suite.values = shownPorts();
    PopupPopover shownPopup(suite);
    QWidget& popup = shownPopup.popup;
    Platform::AccessibleEvents::addPopover(popup);
    popup.winId();
    std::vector<Told> heard;
    told = &heard;
    const QAccessible::UpdateHandler before = Platform::AccessibleEvents::hear(&listen);
    ViewsTest::setAssistiveTechnologyActive(true);
    const auto ofPopup = [&] {
        std::vector<Told> found;
        for (const Told& each : heard) {
            for (QObject* object = each.object; object != nullptr; object = object->parent()) {
                if (object == &popup) {
                    found.push_back(each);
                    break;
                }
            }
        }
        return found;
    };
    // A member joins with a metric, another refresh, the member leaves.
    for (auto rows : {QuorvelUITest::sampleRows(1005), QuorvelUITest::sampleRows(1010),
                      std::vector<QuorvelSuite::SuiteRow>{QuorvelUITest::sampleRows(1015)[2]}}) {
        suite.setRows(rows);
        QCoreApplication::processEvents();
    }
    ASSERT_GT(shownPopup.popover->picker(0)->count(), 1);
    EXPECT_TRUE(ofPopup().empty()) << "told " << ofPopup().size() << ", the first of type "
                                   << (ofPopup().empty() ? 0 : static_cast<int>(ofPopup().front().type));

    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QCoreApplication::processEvents();
    bool focusTold = false;
    for (const Told& each : ofPopup()) {
        focusTold |= each.type == QAccessible::Focus && each.object == shownPopup.popover->tabStops().front();
    }
    EXPECT_TRUE(focusTold) << "its first control has the keyboard";
    popup.hide();
    ViewsTest::setAssistiveTechnologyActive(false);
    Platform::AccessibleEvents::hear(before);
    told = nullptr;
}

// Rows refresh every few seconds while a list is open (a reader slows every
// key down): the list stays on the entry the keyboard moved to, and Return,
// Enter or Space chooses it, whether or not the choices changed meanwhile,
// and whether or not the key's shortcut override reached the list (inside
// the tray's popup, which holds the keyboard, it goes to the picker unless
// the list's window has the focus, and the press then goes to the list; when
// it reached the list, the press goes on to the picker): the list closes, the
// popover stays, and the list does not open again. Escape closes the list
// alone and chooses nothing.
TEST(SuitePopover, AnOpenListKeepsTheKeyboardsEntryThroughARefresh) {
    struct Case {
        const char* what;
        int key;
        bool newChoice;  // a metric comes with the refresh
        enum { both, pressOnly, overrideThenPicker } delivery;
    };
    const Case cases[] = {{"Return, same choices", Qt::Key_Return, false, Case::both},
                          {"Space, same choices", Qt::Key_Space, false, Case::both},
                          {"Return, a new choice", Qt::Key_Return, true, Case::both},
                          {"Return, the press alone", Qt::Key_Return, false, Case::pressOnly},
                          {"Enter, the press alone", Qt::Key_Enter, false, Case::pressOnly},
                          {"Space, the press alone", Qt::Key_Space, false, Case::pressOnly},
                          {"Escape, the press alone", Qt::Key_Escape, false, Case::pressOnly},
                          {"Return, the press on to the picker", Qt::Key_Return, false, Case::overrideThenPicker},
                          {"Escape, the press on to the picker", Qt::Key_Escape, false, Case::overrideThenPicker}};
    for (const Case& c : cases) {
        SpySuite suite;
        suite.rowsValue = QuorvelUITest::sampleRows();
        suite.values = shownPorts();
        PopupPopover shownPopup(suite);
        QWidget& popup = shownPopup.popup;
        SuitePopover* popover = shownPopup.popover;
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
        QComboBox* picker = popover->picker(0);
        picker->setFocus(Qt::TabFocusReason);
        QTest::keyClick(picker, Qt::Key_Down, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->view()->isVisible(); }, 2000)) << c.what;
        QTest::keyClick(picker->view(), Qt::Key_Down);  // Vardle: Ports -> Vardle: Public
        auto rows = QuorvelUITest::sampleRows(1005);
        if (c.newChoice) {
            // Ferrasy publishes a second metric: the entries after it move down.
            auto record = *rows[0].record();
            record.metrics.push_back(GlanceMetric("queue", "Queue", 3, "", GlanceLevel::ok));
            rows[0] = QuorvelSuite::SuiteRow::running(record);
        }
        suite.setRows(rows);
        QCoreApplication::processEvents();
        ASSERT_TRUE(picker->view()->isVisible()) << c.what << ": the list stays open";
        const Qt::KeyboardModifiers modifiers = c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QKeyEvent press(QEvent::KeyPress, c.key, modifiers);
        if (c.delivery == Case::pressOnly) {
            QCoreApplication::sendEvent(picker->view(), &press);
        } else if (c.delivery == Case::overrideThenPicker) {
            QKeyEvent override(QEvent::ShortcutOverride, c.key, modifiers);
            QCoreApplication::sendEvent(picker->view(), &override);
            if (picker->view()->isVisible()) QCoreApplication::sendEvent(picker->view(), &press);
            else QCoreApplication::sendEvent(picker, &press);
        } else {
            QTest::keyClick(picker->view(), static_cast<Qt::Key>(c.key));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !picker->view()->isVisible(); }, 2000)) << c.what;
        QTest::qWait(50);
        EXPECT_FALSE(picker->view()->isVisible()) << c.what << ": the list does not open again";
        const bool chooses = c.key != Qt::Key_Escape;
        EXPECT_EQ(picker->currentText(), chooses ? QStringLiteral("Vardle: Public") : QStringLiteral("Vardle: Ports"))
            << c.what;
        EXPECT_EQ(suite.settingsValue.menuBarValues.has_value(), chooses) << c.what;
        if (chooses && suite.settingsValue.menuBarValues) {
            EXPECT_EQ(suite.settingsValue.menuBarValues->front(), ref(SuiteApp::vardle, "public")) << c.what;
        }
        EXPECT_TRUE(popup.isVisible()) << c.what << ": the popover stays";
        popup.close();
    }
}

// An open list by keys a person presses, the key gate in their path: every
// key goes to the popover's window, which holds the keyboard. While the list
// shows, the toolkit's focus is on the list, or still on the picker (on X,
// until the window system gives the list's window the focus: a key's
// shortcut override then reaches the picker and its press the list). Either
// way Return, Enter and Space choose the entry the keyboard is on at once,
// the gate judging only the keys pressed; Escape closes the list alone. The
// list does not open again, the popover stays and the keyboard is back on
// the picker.
TEST(SuitePopover, AnOpenListChoosesByKeysThroughTheGate) {
    Platform::KeyGate::install();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool focusOnPicker;
    };
    const Case cases[] = {{Qt::Key_Return, Qt::NoModifier, false}, {Qt::Key_Enter, Qt::KeypadModifier, false},
                          {Qt::Key_Space, Qt::NoModifier, false},  {Qt::Key_Escape, Qt::NoModifier, false},
                          {Qt::Key_Return, Qt::NoModifier, true},  {Qt::Key_Enter, Qt::KeypadModifier, true},
                          {Qt::Key_Space, Qt::NoModifier, true},   {Qt::Key_Escape, Qt::NoModifier, true}};
    for (const Case& c : cases) {
        const std::string what = QKeySequence(c.key).toString().toStdString() +
                                 (c.focusOnPicker ? ", the focus still on the picker" : ", the focus on the list");
        SpySuite suite;
        suite.rowsValue = QuorvelUITest::sampleRows();
        suite.values = shownPorts();
        PopupPopover shownPopup(suite);
        QWidget& popup = shownPopup.popup;
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup)) << what;
        QComboBox* picker = shownPopup.popover->picker(0);
        picker->setFocus(Qt::TabFocusReason);
        QWindow* window = popup.windowHandle();
        // The popup keeps the keyboard while the list shows, as its grab
        // keeps it on X (here the list's window would take it).
        const auto holdKeyboard = [&] {
            window->requestActivate();
            return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }, 2000);
        };
        ASSERT_TRUE(holdKeyboard()) << what;
        QTest::keyClick(window, Qt::Key_Down, Qt::AltModifier);
        ASSERT_TRUE(picker->view()->isVisible()) << what << ": Alt+Down opens the list";
        ASSERT_TRUE(holdKeyboard()) << what;
        QTest::keyClick(window, Qt::Key_Down);  // Vardle: Ports -> Vardle: Public
        ASSERT_EQ(picker->itemText(picker->view()->currentIndex().row()), QStringLiteral("Vardle: Public")) << what;
        if (c.focusOnPicker) picker->setFocus(Qt::PopupFocusReason);
        QSignalSpy activated(picker, &QComboBox::activated);
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_FALSE(picker->view()->isVisible()) << what << ": the list closes at once";
        QTest::qWait(50);
        EXPECT_FALSE(picker->view()->isVisible()) << what << ": and does not open again";
        const bool chooses = c.key != Qt::Key_Escape;
        EXPECT_EQ(activated.size(), chooses ? 1 : 0) << what;
        EXPECT_EQ(picker->currentText(), chooses ? QStringLiteral("Vardle: Public") : QStringLiteral("Vardle: Ports"))
            << what;
        ASSERT_EQ(suite.settingsValue.menuBarValues.has_value(), chooses) << what;
        if (chooses) {
            EXPECT_EQ(suite.settingsValue.menuBarValues->front(), ref(SuiteApp::vardle, "public")) << what;
        }
        EXPECT_TRUE(popup.isVisible()) << what << ": the popover stays";
        EXPECT_EQ(QApplication::focusWidget(), picker) << what << ": the keyboard is back on the picker";
        popup.close();
    }
}

// However often it opens and wherever the keyboard was when it closed, the
// popover opens with the keyboard on its first control.
// The keyboard on an app's "Open" through a change of the rows keeps one
// place, as in every list: that app's new "Open" while it runs, else its
// neighbour's (the first app after it with one, else the last before it),
// else the first picker, the next stop.
TEST(SuitePopover, TheKeyboardOnAnOpenButtonKeepsItsPlaceAsTheRowsChange) {
    using QuorvelSuite::GlanceRecord;
    using QuorvelSuite::SuiteRow;
    const auto running = [](SuiteApp app, const char* metric = "load") {
        return SuiteRow::running(GlanceRecord(app, false, QuorvelSuite::GlanceState::running, 1000, 30,
                                              GlanceLevel::ok, {GlanceMetric(metric, "Load", 1, "", GlanceLevel::ok)}));
    };
    const auto stopped = [](SuiteApp app) { return SuiteRow::notRunning(app); };
    const std::vector<SuiteRow> four{running(SuiteApp::ferrasy), running(SuiteApp::lorrin), running(SuiteApp::zimto),
                                     running(SuiteApp::vardle)};
    struct Case {
        const char* what;
        const char* on;
        std::vector<SuiteRow> after;
        const char* heir; // the app whose "Open" has the keyboard; null: the first picker
    };
    const std::vector<Case> cases = {
        {"it runs on, its entry made anew: its own", "zimto",
         {running(SuiteApp::ferrasy), running(SuiteApp::lorrin), running(SuiteApp::zimto, "disk"),
          running(SuiteApp::vardle)},
         "zimto"},
        {"it stops: the next", "lorrin",
         {running(SuiteApp::ferrasy), stopped(SuiteApp::lorrin), running(SuiteApp::zimto), running(SuiteApp::vardle)},
         "zimto"},
        {"the next has no \"Open\": the first after it with one", "ferrasy",
         {stopped(SuiteApp::ferrasy), stopped(SuiteApp::lorrin), running(SuiteApp::zimto), running(SuiteApp::vardle)},
         "zimto"},
        {"the last stops: the one before", "vardle",
         {running(SuiteApp::ferrasy), running(SuiteApp::lorrin), running(SuiteApp::zimto), stopped(SuiteApp::vardle)},
         "zimto"},
        {"it leaves the suite: the next", "ferrasy",
         {running(SuiteApp::lorrin), running(SuiteApp::zimto), running(SuiteApp::vardle)}, "lorrin"},
        {"none has one: the next stop", "lorrin",
         {stopped(SuiteApp::ferrasy), stopped(SuiteApp::lorrin), stopped(SuiteApp::zimto), stopped(SuiteApp::vardle)},
         nullptr},
    };
    for (const Case& c : cases) {
        SpySuite suite;
        suite.rowsValue = four;
        suite.values = shownPorts();
        PopupPopover shownPopup(suite);
        shownPopup.popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownPopup.popup)) << c.what;
        QWidget* entry = shownPopup.popover->findChild<QWidget*>(QString::fromLatin1(c.on));
        ASSERT_NE(entry, nullptr) << c.what;
        entry->findChild<QPushButton*>(QStringLiteral("open"))->setFocus(Qt::TabFocusReason);

        suite.setRows(c.after);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << c.what;
        if (c.heir == nullptr) {
            EXPECT_EQ(now, shownPopup.popover->picker(0)) << c.what;
        } else {
            EXPECT_EQ(now->objectName().toStdString(), "open") << c.what;
            EXPECT_EQ(now->parentWidget()->objectName().toStdString(), c.heir) << c.what;
            EXPECT_TRUE(now->isVisible()) << c.what;
        }
    }
}

TEST(SuitePopover, EveryOpeningStartsOnTheFirstControl) {
    SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();
    suite.values = shownPorts();
    QWidget main;
    auto* field = new QLineEdit(&main);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    field->setFocus();
    PopupPopover shownPopup(suite);
    QWidget& popup = shownPopup.popup;
    SuitePopover* popover = shownPopup.popover;
    for (int opening = 0; opening < 5; ++opening) {
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), popover->tabStops().front()) << "opening " << opening + 1;
        // The keyboard left on another control each time.
        const std::vector<QWidget*> stops = popover->tabStops();
        stops[static_cast<std::size_t>(1 + opening % (static_cast<int>(stops.size()) - 1))]->setFocus(Qt::TabFocusReason);
        popup.hide();
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), field) << "closing " << opening + 1 << ": the keyboard is back";
    }
}
