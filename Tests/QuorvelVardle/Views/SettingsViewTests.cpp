// The settings form over the spy model: the alert switches and the permission
// request they start, the storage stepper (its unit, bounds and greyed state),
// the memory stepper's bounds and label, the suite's section handed in from
// outside, the Folders row with and without Full Disk Access, the version,
// and its renders.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "QuorvelSafety/FullDiskAccess.h"
#include "QuorvelUI/SuiteModel.h"
#include "QuorvelUI/SuiteSettingsSection.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AppSymbols.h"
#include "QuorvelVardle/Views/SettingsView.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using ViewsTest::SpyModel;

namespace {

constexpr const char* permission = "askForNotificationPermissionOnce";

// A click on a switch's box, where the user flips it.
void flip(QCheckBox* toggle) { QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2)); }

// The suite as its settings section reads it: the own-icon choice only.
class StubSuite final : public QuorvelUI::SuiteModel {
public:
    std::vector<QuorvelSuite::SuiteRow> rows() const override { return {}; }
    QuorvelUI::MenuBarValues menuBarValues() const override { return {}; }
    QuorvelSuite::GlanceLevel worstLevel() const override { return QuorvelSuite::GlanceLevel::ok; }
    QuorvelSuite::SuiteSettings settings() const override { return {}; }
    void setSettings(const QuorvelSuite::SuiteSettings&) override {}
    bool showOwnIconSetting() const override { return showOwnIcon; }
    void setShowOwnIconSetting(bool show) override {
        showOwnIcon = show;
        emit showOwnIconSettingChanged();
    }
    void floatingBarMoved(QPointF) override {}
    void requestOpen(QuorvelSuite::SuiteApp) override {}

    bool showOwnIcon = false;
};

} // namespace

TEST(SettingsView, AlertSwitchesWriteTheSettingThenAskForPermissionWhenTurnedOn) {
    SpyModel model;
    SettingsView view(model);
    ViewsTest::layOut(view, SettingsView::formWidth);

    struct Case {
        const char* title;
        QCheckBox* toggle;
        bool VardleCore::AlertSettings::*field;
    };
    const Case cases[] = {
        {"A session is using a lot", view.runawaySwitch(), &VardleCore::AlertSettings::runawaySession},
        {"A new process listens on all networks", view.publicListenerSwitch(),
         &VardleCore::AlertSettings::publicListener},
        {"Container storage is large", view.containerStorageSwitch(), &VardleCore::AlertSettings::containerStorage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.toggle->text(), c.title);
        ASSERT_TRUE(c.toggle->isChecked()) << "every alert is on by default";

        model.calls.clear();
        flip(c.toggle);
        EXPECT_FALSE(model.alertSettings().*c.field);
        EXPECT_FALSE(c.toggle->isChecked());
        EXPECT_TRUE(model.calls.empty()) << "turning a switch off only writes the setting";

        flip(c.toggle);
        EXPECT_TRUE(model.alertSettings().*c.field);
        EXPECT_EQ(model.calls, std::vector<std::string>{permission});
    }
    // The other kinds and the threshold are untouched by a switch.
    EXPECT_EQ(model.alertSettings(), VardleCore::AlertSettings{});

    // Several switches turned on in a row start one request each; the model
    // decides whether the system asks.
    model.calls.clear();
    model.setAlertSettings({.runawaySession = false, .containerStorage = false, .publicListener = false});
    EXPECT_FALSE(view.runawaySwitch()->isChecked()) << "the switches follow the model";
    for (QCheckBox* toggle : {view.runawaySwitch(), view.publicListenerSwitch(), view.containerStorageSwitch()}) {
        flip(toggle);
    }
    EXPECT_EQ(model.calls, (std::vector<std::string>{permission, permission, permission}));
}

// Keys at any speed, as X sends them to the window through the key gate:
// Space, Tab, Space 100 ms apart toggles both switches; two Spaces 100 ms
// apart on one switch toggle it twice.
TEST(SettingsView, SpaceTabSpaceAtAnySpeedTogglesBothSwitches) {
    SpyModel model;
    SettingsView view(model);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QCheckBox* first = view.runawaySwitch();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->isChecked());
    unsigned long time = 2'000'000;
    const auto tap = [&](int key, const QString& text, quint32 scanCode) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, text);
            event.setTimestamp(time + (type == QEvent::KeyRelease ? 30 : 0));
            QApplication::sendEvent(view.windowHandle(), &event);
        }
        time += 100;
    };
    const auto space = [&] { tap(Qt::Key_Space, QStringLiteral(" "), 65); };
    space();
    tap(Qt::Key_Tab, QStringLiteral("\t"), 23);
    auto* second = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(second, nullptr) << "Tab from the first switch reaches the next";
    ASSERT_NE(second, first);
    const bool secondWas = second->isChecked();
    space();
    EXPECT_FALSE(first->isChecked()) << "the first Space";
    EXPECT_NE(second->isChecked(), secondWas) << "the Space after Tab";
    space();
    space();
    EXPECT_NE(second->isChecked(), secondWas) << "two more Spaces toggle it twice";
}

TEST(SettingsView, StorageStepperCountsThousandMillionBytesAndGreysWithItsAlert) {
    SpyModel model;
    SettingsView view(model);
    ViewsTest::layOut(view, SettingsView::formWidth);
    Stepper* stepper = view.storageStepper();
    EXPECT_EQ(stepper->labelText(), "Container storage threshold: 20 GB");
    EXPECT_TRUE(stepper->isEnabled());

    QTest::mouseClick(stepper->upButton(), Qt::LeftButton);
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 25'000'000'000ULL);
    EXPECT_EQ(stepper->labelText(), "Container storage threshold: 25 GB");
    QTest::mouseClick(stepper->downButton(), Qt::LeftButton);
    QTest::mouseClick(stepper->downButton(), Qt::LeftButton);
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 15'000'000'000ULL);

    // The bounds are 1 and 500 GB.
    model.setAlertSettings({.storageThresholdBytes = 3'000'000'000ULL});
    stepper->stepDown();
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 1'000'000'000ULL);
    model.setAlertSettings({.storageThresholdBytes = 498'000'000'000ULL});
    stepper->stepUp();
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 500'000'000'000ULL);

    // A threshold that is not a whole number of GB shows its integer part and
    // steps from its exact value.
    model.setAlertSettings({.storageThresholdBytes = 25'500'000'000ULL});
    EXPECT_EQ(stepper->labelText(), "Container storage threshold: 25 GB");
    stepper->stepUp();
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 30'500'000'000ULL);

    // Turning its alert off greys the stepper and keeps its value.
    flip(view.containerStorageSwitch());
    EXPECT_FALSE(stepper->isEnabled());
    EXPECT_FALSE(stepper->upButton()->isEnabled());
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 30'500'000'000ULL);
    QTest::mouseClick(stepper->upButton(), Qt::LeftButton);
    EXPECT_EQ(model.alertSettings().storageThresholdBytes, 30'500'000'000ULL) << "a greyed stepper does not move";
    flip(view.containerStorageSwitch());
    EXPECT_TRUE(stepper->isEnabled());
}

TEST(SettingsView, StorageBytesDropTheFractionAndStayInRange) {
    struct Case {
        double gigabytes;
        std::uint64_t bytes;
    };
    const Case cases[] = {{20, 20'000'000'000ULL},
                          {25.5, 25'500'000'000ULL},
                          {1e-10, 0},
                          {0, 0},
                          {-5, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e30, std::numeric_limits<std::uint64_t>::max()}};
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsView::storageBytes(c.gigabytes), c.bytes) << c.gigabytes;
    }
    EXPECT_EQ(SettingsView::storageGB({.storageThresholdBytes = 25'500'000'000ULL}), 25.5);
}

TEST(SettingsView, MemoryStepperMovesByOneWithinItsBounds) {
    SpyModel model;
    SettingsView view(model);
    ViewsTest::layOut(view, SettingsView::formWidth);
    EXPECT_EQ(view.memoryStepper()->labelText(), "Flag a session over 4 GB of memory");

    QTest::mouseClick(view.memoryStepper()->upButton(), Qt::LeftButton);
    EXPECT_EQ(model.memoryThresholdGB(), 5);
    EXPECT_EQ(view.memoryStepper()->labelText(), "Flag a session over 5 GB of memory");

    model.setMemoryThresholdGB(64);
    view.memoryStepper()->stepUp();
    EXPECT_EQ(model.memoryThresholdGB(), 64);
    model.setMemoryThresholdGB(1);
    QTest::mouseClick(view.memoryStepper()->downButton(), Qt::LeftButton);
    EXPECT_EQ(model.memoryThresholdGB(), 1);
    // Alerts switched off never grey the memory stepper.
    model.setAlertSettings({.runawaySession = false, .containerStorage = false, .publicListener = false});
    EXPECT_TRUE(view.memoryStepper()->isEnabled());
}

// A stepper is one stop of the Tab order, named by its label, as a spin box
// is: its arrows are for the pointer, Up and Down move the value. Escape
// closes the settings window.
TEST(SettingsView, AStepperIsOneNamedStopAndEscapeClosesTheWindow) {
    SpyModel model;
    SettingsView view(model);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    Stepper* memory = view.memoryStepper();
    for (Stepper* stepper : {view.storageStepper(), memory}) {
        EXPECT_EQ(stepper->focusPolicy(), Qt::StrongFocus);
        EXPECT_EQ(stepper->accessibleName(), stepper->labelText());
        for (QToolButton* arrow : {stepper->upButton(), stepper->downButton()}) {
            EXPECT_EQ(arrow->focusPolicy(), Qt::NoFocus);
            EXPECT_FALSE(arrow->accessibleName().isEmpty());
        }
    }
    memory->setFocus(Qt::TabFocusReason);
    QTest::keyClick(memory, Qt::Key_Up);
    EXPECT_EQ(model.memoryThresholdGB(), 5);
    EXPECT_EQ(memory->accessibleName(), "Flag a session over 5 GB of memory");
    QTest::keyClick(memory, Qt::Key_Down);
    QTest::keyClick(memory, Qt::Key_Down);
    EXPECT_EQ(model.memoryThresholdGB(), 3);
    QTest::keyClick(memory, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), memory->downButton()) << "the arrows are no stops";
    EXPECT_NE(QApplication::focusWidget(), memory->upButton());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible()) << "Escape closes Settings";
}

// Assistive technology sees each stepper as a spin button named by its label,
// with its value, bounds and step; each move of the value, by key or set
// through the value, comes as a value change with the new value, after the
// label (its name) says it. A greyed stepper takes no value.
TEST(SettingsView, AStepperIsASpinButtonWhoseValueChangesAreHeard) {
    static std::vector<std::pair<QAccessible::Event, QVariant>>* heard = nullptr;
    std::vector<std::pair<QAccessible::Event, QVariant>> events;
    heard = &events;
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (heard == nullptr || qobject_cast<Stepper*>(event->object()) == nullptr) return;
        heard->emplace_back(event->type(), event->type() == QAccessible::ValueChanged
                                               ? static_cast<QAccessibleValueChangeEvent*>(event)->value()
                                               : event->accessibleInterface()->text(QAccessible::Name));
    });
    ViewsTest::setAssistiveTechnologyActive(true);

    SpyModel model;
    model.setAlertSettings({.containerStorage = true, .storageThresholdBytes = 20'000'000'000ULL});
    SettingsView view(model);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    struct Case {
        Stepper* stepper;
        const char* name;
        double value, minimum, maximum, step;
        Qt::Key key;
        const char* nameAfter;
        double valueAfter;
    };
    for (const Case& c : {Case{view.storageStepper(), "Container storage threshold: 20 GB", 20, 1, 500, 5,
                               Qt::Key_Up, "Container storage threshold: 25 GB", 25},
                          Case{view.memoryStepper(), "Flag a session over 4 GB of memory", 4, 1, 64, 1,
                               Qt::Key_PageDown, "Flag a session over 3 GB of memory", 3}}) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.stepper);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::SpinBox);
        EXPECT_EQ(face->text(QAccessible::Name), c.name);
        EXPECT_TRUE(face->state().focusable);
        QAccessibleValueInterface* value = face->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue().toDouble(), c.value);
        EXPECT_EQ(value->minimumValue().toDouble(), c.minimum);
        EXPECT_EQ(value->maximumValue().toDouble(), c.maximum);
        EXPECT_EQ(value->minimumStepSize().toDouble(), c.step);

        c.stepper->setFocus(Qt::TabFocusReason);
        events.clear();
        QTest::keyClick(c.stepper, c.key);
        EXPECT_EQ(value->currentValue().toDouble(), c.valueAfter);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, QAccessible::NameChanged);
        EXPECT_EQ(events[0].second.toString(), c.nameAfter);
        EXPECT_EQ(events[1].first, QAccessible::ValueChanged);
        EXPECT_EQ(events[1].second.toDouble(), c.valueAfter);

        // Set through the value: held within the bounds, saved as a step is.
        value->setCurrentValue(c.maximum + 100);
        EXPECT_EQ(value->currentValue().toDouble(), c.maximum);
        value->setCurrentValue(QStringLiteral("many"));
        EXPECT_EQ(value->currentValue().toDouble(), c.maximum);
    }
    EXPECT_EQ(SettingsView::storageGB(model.alertSettings()), 500);
    EXPECT_EQ(model.memoryThresholdGB(), 64);

    // Greyed with its alert: not set through the value, no change heard.
    flip(view.containerStorageSwitch());
    ASSERT_FALSE(view.storageStepper()->isEnabled());
    events.clear();
    QAccessible::queryAccessibleInterface(view.storageStepper())->valueInterface()->setCurrentValue(10);
    EXPECT_EQ(SettingsView::storageGB(model.alertSettings()), 500);
    EXPECT_TRUE(events.empty());

    ViewsTest::setAssistiveTechnologyActive(false);
    QAccessible::installUpdateHandler(before);
    heard = nullptr;
}

TEST(SettingsView, ThresholdLabelsShowTheWholePart) {
    struct Case {
        double value;
        const char* amount;
    };
    const Case cases[] = {{4, "4"},
                          {25.9, "25"},
                          {1.0001, "1"},
                          {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
                          {std::numeric_limits<double>::infinity(), "\u2014"},
                          {1e300, "\u2014"}};
    for (const Case& c : cases) {
        const QString amount = QString::fromUtf8(c.amount);
        EXPECT_EQ(SettingsView::memoryLabel(c.value),
                  QStringLiteral("Flag a session over ") + amount + QStringLiteral(" GB of memory"))
            << c.value;
        EXPECT_EQ(SettingsView::storageLabel(c.value),
                  QStringLiteral("Container storage threshold: ") + amount + QStringLiteral(" GB"))
            << c.value;
    }
}

TEST(SettingsView, SectionsInOrderWithTheSuitesSectionThird) {
    SpyModel model;
    StubSuite stub;
    auto* suite = new QuorvelUI::SuiteSettingsSection(stub);
    SettingsView view(model, suite);
    ViewsTest::layOut(view, SettingsView::formWidth);
    ASSERT_NE(view.suiteSection(), nullptr);
    EXPECT_TRUE(view.isAncestorOf(suite));
    EXPECT_TRUE(suite->isVisible());

    // The section headings, top to bottom.
    QStringList headings;
    std::vector<std::pair<int, QString>> found;
    for (const QString title : {"Alerts", "Agents", "Menu bar", "Folders", "About"}) {
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text() == title) {
                found.emplace_back(label->mapTo(&view, QPoint()).y(), title);
            }
        }
    }
    std::sort(found.begin(), found.end());
    for (const auto& [y, title] : found) {
        headings << title;
    }
    EXPECT_EQ(headings, (QStringList{"Alerts", "Agents", "Menu bar", "Folders", "About"}));
    EXPECT_LT(suite->mapTo(&view, QPoint()).y(), view.folderText()->mapTo(&view, QPoint()).y());
    // The section is the suite's own: its switch writes the suite's choice.
    flip(suite->ownIconSwitch());
    EXPECT_TRUE(stub.showOwnIcon);
    EXPECT_TRUE(model.calls.empty());

    SettingsView without(model);
    EXPECT_EQ(without.suiteSection(), nullptr);
    EXPECT_FALSE(ViewsTest::labelTexts(without).contains("Menu bar"));
}

TEST(SettingsView, FoldersRowFollowsFullDiskAccess) {
    SpyModel model;
    std::vector<QString> opened;
    SettingsView view(model, nullptr, [&](const QString& url) { opened.push_back(url); });
    ViewsTest::layOut(view, SettingsView::formWidth);

    EXPECT_EQ(view.folderSymbol()->property("symbol").toString(), AppSymbols::dashedCircle);
    EXPECT_EQ(view.folderText()->text(),
              "Without it, projects in Documents, Desktop and Downloads show their folder path.");
    ASSERT_TRUE(view.openSettingsButton()->isVisible());
    QTest::mouseClick(view.openSettingsButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].toStdString(), QuorvelSafety::FullDiskAccess::settingsURL());
    EXPECT_TRUE(model.calls.empty());

    model.setFullDiskAccess(true);
    EXPECT_EQ(view.folderSymbol()->property("symbol").toString(), AppSymbols::checkmarkCircle);
    EXPECT_EQ(view.folderText()->text(), "Vardle can name projects in Documents, Desktop and Downloads.");
    EXPECT_FALSE(view.openSettingsButton()->isVisible());
}

// Every caption of the form, the suite section's among them, is in the one
// caption font.
TEST(SettingsView, EveryCaptionInTheCaptionFont) {
    SpyModel model;
    StubSuite stub;
    auto* suite = new QuorvelUI::SuiteSettingsSection(stub);
    SettingsView view(model, suite);
    ViewsTest::layOut(view, SettingsView::formWidth);
    const QFont caption = Theme::font(Theme::TextStyle::caption);
    QStringList captions;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->wordWrap()) {
            captions << label->text().left(20);
            EXPECT_EQ(label->font().pixelSize(), caption.pixelSize()) << label->text().toStdString();
            EXPECT_EQ(QFontInfo(label->font()).pixelSize(), QFontInfo(caption).pixelSize()) << label->text().toStdString();
        }
    }
    // Off screen no global shortcut can be registered, so the suite section
    // also says why the floating bar has none.
    EXPECT_EQ(captions.size(), 5) << captions.join(" | ").toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("When two or more Quo")));
    EXPECT_TRUE(captions.contains(QStringLiteral("The floating bar has")));
}

// The safety statement says where history stays in the words of this
// computer; no text of the form calls it a Mac.
TEST(SettingsView, SafetyStatementNamesThisComputer) {
    SpyModel model;
    SettingsView view(model);
    ViewsTest::layOut(view, SettingsView::formWidth);
    bool found = false;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("Mac"))) << label->text().toStdString();
        found = found || label->text().endsWith(QStringLiteral("History stays on this computer, in Vardle\u2019s own folder."));
    }
    EXPECT_TRUE(found);
}

// On this system nothing keeps the program out of the user's folders: the
// probe answers granted, and the Folders row shows the granted form without
// "Open Settings".
TEST(SettingsView, FoldersRowOnThisSystemIsGranted) {
    const std::optional<bool> answer = QuorvelSafety::FullDiskAccess::isGranted(QDir::homePath().toStdString());
    ASSERT_EQ(answer, true);
    SpyModel model;
    model.setFullDiskAccess(*answer);
    SettingsView view(model);
    ViewsTest::layOut(view, SettingsView::formWidth);
    EXPECT_EQ(view.folderSymbol()->property("symbol").toString(), AppSymbols::checkmarkCircle);
    EXPECT_EQ(view.folderText()->text(), "Vardle can name projects in Documents, Desktop and Downloads.");
    EXPECT_FALSE(view.openSettingsButton()->isVisible());
    StubSuite suite;
    ViewsTest::renderBoth(
        "settings-linux",
        [&] { return std::make_unique<SettingsView>(model, new QuorvelUI::SuiteSettingsSection(suite)); },
        SettingsView::formWidth);
}

TEST(SettingsView, VersionIsTheApplicationsOrDev) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(SettingsView::versionText(), "dev");
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    EXPECT_EQ(SettingsView::versionText(), "1.4.0");
    QCoreApplication::setApplicationVersion(saved);
}

TEST(SettingsView, Renders) {
    struct Case {
        const char* name;
        bool access;
        bool storageAlert;
    };
    const Case cases[] = {{"settings-defaults", false, true},
                          {"settings-storage-alert-off", false, false},
                          {"settings-full-disk-access", true, true}};
    StubSuite suite;
    for (const Case& c : cases) {
        SpyModel model;
        model.setFullDiskAccess(c.access);
        model.setAlertSettings({.containerStorage = c.storageAlert});
        // The form whole: within the screen, every control inside it.
        ViewsTest::renderBoth(
            c.name, [&] { return std::make_unique<SettingsView>(model, new QuorvelUI::SuiteSettingsSection(suite)); },
            SettingsView::formWidth, 0,
            [](QWidget& view, const QImage&, Appearance) {
                EXPECT_TRUE(ViewsTest::fitsScreen(view.size(), *QGuiApplication::primaryScreen()))
                    << view.width() << " x " << view.height();
                const auto controls = view.findChildren<QAbstractButton*>();
                EXPECT_FALSE(controls.isEmpty());
                for (QAbstractButton* control : controls) {
                    if (!control->isVisibleTo(&view)) continue;
                    EXPECT_TRUE(ViewsTest::liesWithin(view, *control)) << control->text().toStdString();
                }
            });
    }
}
