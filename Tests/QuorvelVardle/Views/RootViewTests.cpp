// The main window's content over a spy model: the tab picker and the tab it
// shows, the History tab's load each time it is shown, the appearance writes,
// the spinner and "Updated" text, the refresh button, the export menu and its
// save panel, the application menu with its shortcuts, and the sheet routing; the same over the application model;
// renders of every tab and of a sheet over the veiled window.

#include <QAccessible>
#include <QFile>
#include <QKeyEvent>
#include <QWindow>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/inotify.h>
#include <unistd.h>

#include "Platform/Qt/AccessibleEvents.h"
#include "Platform/Qt/KeyGate.h"
#include "Platform/Qt/WindowFocus.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "AssistiveTechnology.h"
#include "Ink.h"
#include "Render.h"
#include "Support/TempDir.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

constexpr int windowWidth = 980;
constexpr int windowHeight = 680;

// The calls since the last look, then forgets them.
std::vector<std::string> takeCalls(SpyModel& model) { return std::exchange(model.calls, {}); }

PendingAction stopAction(std::int32_t pid) {
    VardleCore::StopPlan plan;
    plan.target = VardleCore::ProcessRef{{pid, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node",
                                         {"node", "server.js"}};
    plan.port = 3000;
    return PendingAction::stop(plan, false);
}

// Shows the view as a real (off-screen) window and waits until it is the
// active window, so that focus is given as on a desktop.
bool showActive(QWidget& view, int width, int height) {
    view.resize(width, height);
    view.show();
    view.activateWindow();
    return QTest::qWaitForWindowActive(&view);
}

// The sheet shown, checked to be attached to the window and visible.
QDialog* shownSheet(const RootView& view) {
    QDialog* sheet = view.sheet();
    if (sheet == nullptr) {
        return nullptr;
    }
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowType(), Qt::Sheet);
    EXPECT_EQ(sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr, view.window());
    return sheet;
}

} // namespace

TEST(RootView, TabPickerWritesTheTabAndShowsItsView) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    takeCalls(model);

    struct Case {
        Tab tab;
        const char* title;
        const char* symbol;
        const char* call;
        bool (*isPage)(QWidget*);
    };
    const Case cases[] = {
        {Tab::containers, "Containers", "shippingbox", "setTab(containers)",
         [](QWidget* w) { return qobject_cast<ContainersView*>(w) != nullptr; }},
        {Tab::agents, "Agents", "cpu", "setTab(agents)",
         [](QWidget* w) { return qobject_cast<AgentsView*>(w) != nullptr; }},
        {Tab::history, "History", "clock.arrow.circlepath", "setTab(history)",
         [](QWidget* w) { return qobject_cast<HistoryView*>(w) != nullptr; }},
        {Tab::ports, "Ports", "network", "setTab(ports)",
         [](QWidget* w) { return qobject_cast<PortsView*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TabSegment* segment = view.segment(c.tab);
        EXPECT_EQ(segment->text(), c.title);
        EXPECT_EQ(RootView::symbol(c.tab), c.symbol);
        QTest::mouseClick(segment, Qt::LeftButton);
        const auto calls = takeCalls(model);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.call);
        EXPECT_TRUE(c.isPage(view.currentPage()));
        EXPECT_TRUE(view.currentPage()->isVisible());
        EXPECT_TRUE(segment->isChecked());
    }

    // Clicking the tab already shown writes nothing.
    QTest::mouseClick(view.segment(Tab::ports), Qt::LeftButton);
    EXPECT_TRUE(model.calls.empty());
    // A tab set elsewhere (the popover, "--open") moves the picker and the page.
    model.setTab(Tab::agents);
    EXPECT_TRUE(view.segment(Tab::agents)->isChecked());
    EXPECT_EQ(view.currentPage(), view.page(Tab::agents));
    // The picker is never wider than 480.
    EXPECT_LE(view.segment(Tab::history)->mapTo(&view, QPoint(view.segment(Tab::history)->width(), 0)).x() -
                  view.segment(Tab::ports)->mapTo(&view, QPoint()).x(),
              RootView::pickerMaxWidth);
}

TEST(RootView, HistoryIsLoadedEachTimeItsTabIsShown) {
    SpyModel model;
    model.setTab(Tab::history);
    RootView view(model);
    EXPECT_TRUE(model.calls == std::vector<std::string>{"setTab(history)"}) << "nothing loads before it shows";
    takeCalls(model);
    layOut(view, windowWidth, windowHeight);
    const auto loads = [&] {
        const auto calls = takeCalls(model);
        return std::count(calls.begin(), calls.end(), "loadHistory");
    };
    EXPECT_EQ(loads(), 1) << "the window opened on History";

    QTest::mouseClick(view.segment(Tab::ports), Qt::LeftButton);
    EXPECT_EQ(loads(), 0);
    QTest::mouseClick(view.segment(Tab::history), Qt::LeftButton);
    EXPECT_EQ(loads(), 1);
    QTest::mouseClick(view.segment(Tab::agents), Qt::LeftButton);
    QTest::mouseClick(view.segment(Tab::history), Qt::LeftButton);
    EXPECT_EQ(loads(), 1) << "leaving and reopening loads again";

    view.hide();
    takeCalls(model);
    view.show();
    EXPECT_EQ(loads(), 1) << "reopening the window on History loads again";
}

TEST(RootView, ShowingAndHidingTellTheModel) {
    SpyModel model;
    RootView view(model);
    EXPECT_TRUE(model.calls.empty());
    layOut(view, windowWidth, windowHeight);
    EXPECT_EQ(takeCalls(model), (std::vector<std::string>{"setIsWindowOpen(true)", "setIsVisible(true)"}));
    view.hide();
    EXPECT_EQ(takeCalls(model), (std::vector<std::string>{"setIsWindowOpen(false)", "setIsVisible(false)"}));
    EXPECT_FALSE(model.windowOpen);
    EXPECT_FALSE(model.isVisible);
}

TEST(RootView, SpinnerWhileWorkingAndTheTimeOfTheLastRefresh) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    EXPECT_FALSE(view.spinner()->isVisible());
    EXPECT_FALSE(view.updatedLabel()->isVisible()) << "no text before the first refresh";

    model.setIsWorking(true);
    EXPECT_TRUE(view.spinner()->isVisible());
    model.setIsWorking(false);
    EXPECT_FALSE(view.spinner()->isVisible());

    // 12:34:56 UTC: the seconds read the same in every zone.
    const auto time = Clock::from_time_t(1'765'802'096);
    model.setLastRefresh(time);
    EXPECT_TRUE(view.updatedLabel()->isVisible());
    EXPECT_EQ(view.updatedLabel()->text(), RootView::updatedText(time));
    EXPECT_TRUE(RootView::updatedText(time).startsWith("Updated ")) << RootView::updatedText(time).toStdString();
    EXPECT_TRUE(RootView::updatedText(time).contains("56")) << "with seconds";
    // The one clock formatter of the views, in its medium style.
    EXPECT_EQ(RootView::updatedText(time), "Updated " + Format::clock(time, Format::Clock::medium));
    EXPECT_FALSE(RootView::updatedText(time).contains("2025")) << "without the date";
}

TEST(RootView, RefreshButtonStartsARefreshEvenWhileOneRuns) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    takeCalls(model);
    EXPECT_EQ(view.refreshButton()->toolTip(), "Refresh now");
    model.setIsWorking(true);
    ASSERT_TRUE(view.refreshButton()->isEnabled());
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(takeCalls(model), (std::vector<std::string>{"refresh", "refresh"}));
}

TEST(RootView, TheApplicationMenuFollowsTheRefreshButtonWithSettingsAndQuit) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    takeCalls(model);

    // The last control of the header, right after the refresh button.
    QToolButton* menu = view.menuButton();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->toolTip(), "Menu");
    EXPECT_EQ(menu->accessibleName(), "Menu");
    EXPECT_EQ(menu->popupMode(), QToolButton::InstantPopup);
    auto* row = view.refreshButton()->parentWidget()->layout();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->indexOf(menu), row->indexOf(view.refreshButton()) + 1);
    EXPECT_EQ(row->indexOf(menu), row->count() - 1);
    EXPECT_GT(menu->geometry().left(), view.refreshButton()->geometry().right());

    // Its items with their shortcuts, shown in the menu.
    ASSERT_NE(menu->menu(), nullptr);
    const QList<QAction*> items = menu->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Settings\u2026"));
    EXPECT_EQ(items[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Quit"));
    EXPECT_EQ(items[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // The menu draws each shortcut's text at the trailing end of its item.
    QMenu* popup = menu->menu();
    popup->ensurePolished();
    popup->adjustSize();
    const QImage drawn = popup->grab().toImage();
    const qreal scale = drawn.devicePixelRatio();
    const QColor background = drawn.pixelColor(2, 2);
    for (QAction* item : items) {
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_TRUE(item->isShortcutVisibleInContextMenu());
        const QRect line = popup->actionGeometry(item);
        const int textEnd = line.left() + 40 + popup->fontMetrics().horizontalAdvance(item->text());
        ASSERT_LT(textEnd, line.right() - 20) << "room for the shortcut beside the text";
        const QRect trailing(QPoint(textEnd + 8, line.top()), QPoint(line.right() - 4, line.bottom()));
        const QImage part = drawn.copy(QRect((trailing.topLeft() * scale), (trailing.size() * scale)));
        EXPECT_GT(inkPixels(part, background), 20) << "the shortcut text shows";
    }

    int settings = 0;
    int quits = 0;
    QObject::connect(&view, &RootView::settingsRequested, [&] { ++settings; });
    QObject::connect(&view, &RootView::quitRequested, [&] { ++quits; });
    items[0]->trigger();
    EXPECT_EQ(settings, 1);
    items[1]->trigger();
    EXPECT_EQ(quits, 1);

    // The shortcuts work anywhere in the window, with the menu closed.
    QApplication::setActiveWindow(&view);
    QApplication::processEvents();
    QTest::keyClick(view.page(Tab::ports), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 2);
    QTest::keyClick(view.page(Tab::ports), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
    // Find, a shortcut of the window too, goes to the Ports search.
    auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
    ASSERT_NE(ports, nullptr);
    QTest::keyClick(view.page(Tab::ports), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(view.focusWidget(), static_cast<QWidget*>(ports->searchField()));
    EXPECT_TRUE(takeCalls(model).empty()) << "the menu does nothing to the model";
}

TEST(RootView, ExportMenuOpensASavePanelThatSavesThroughTheModel) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    EXPECT_EQ(view.exportButton()->text(), "Export");
    EXPECT_EQ(view.exportButton()->toolTip(), "Save what is running as a file");
    QStringList items;
    for (QAction* action : view.exportButton()->menu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"Markdown\u2026", "JSON\u2026"}));

    // A document that cannot be encoded: no panel, no notice.
    takeCalls(model);
    view.exportButton()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(takeCalls(model), std::vector<std::string>{"exportFile(json)"});
    EXPECT_EQ(view.savePanel(), nullptr);
    EXPECT_FALSE(model.notice());

    TestSupport::TempDir folder("qv-export-");
    model.exports[ViewModel::ExportFormat::markdown] = {"vardle-2026-12-13.md", "# What is running\n"};
    model.exports[ViewModel::ExportFormat::json] = {"vardle-2026-12-13.json", "{}\n"};
    struct Case {
        int item;
        const char* call;
        const char* name;
        const char* filter;
    };
    const Case cases[] = {{0, "exportFile(markdown)", "vardle-2026-12-13.md", "Markdown (*.md)"},
                          {1, "exportFile(json)", "vardle-2026-12-13.json", "JSON (*.json)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen: the model saves the document at the chosen place.
        view.exportButton()->menu()->actions().at(c.item)->trigger();
        QFileDialog* panel = view.savePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(panel->windowModality(), Qt::NonModal) << "the panel never blocks the window";
        EXPECT_NE(panel->windowType(), Qt::Sheet);
        EXPECT_EQ(panel->nameFilters(), QStringList{c.filter});
        ASSERT_EQ(panel->selectedFiles().size(), 1);
        EXPECT_EQ(QFileInfo(panel->selectedFiles().front()).fileName(), c.name);
        const QString target = QString::fromStdString(folder.file(c.name));
        panel->selectFile(target);
        static_cast<QDialog*>(panel)->accept();
        EXPECT_EQ(takeCalls(model), (std::vector<std::string>{
                                        c.call, "saveExport(" + std::string(c.name) + ", " + target.toStdString() + ")"}));

        // Cancelled: nothing is saved.
        view.exportButton()->menu()->actions().at(c.item)->trigger();
        ASSERT_NE(view.savePanel(), nullptr);
        view.savePanel()->reject();
        EXPECT_EQ(takeCalls(model), std::vector<std::string>{c.call});
        QApplication::processEvents();
    }
    EXPECT_FALSE(model.notice());
}

TEST(RootView, SheetShowsThePendingActionFirstThenTheNotice) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    EXPECT_EQ(view.sheet(), nullptr);

    const Notice notice = Notice::make("Stopped node", "The process ended.");
    model.setNotice(notice);
    model.setPendingAction(stopAction(4242));
    EXPECT_EQ(RootView::sheetID(model), "confirm-" + stopAction(4242).id());
    auto* confirm = qobject_cast<ConfirmSheet*>(shownSheet(view));
    ASSERT_NE(confirm, nullptr);

    // Closing the confirmation without confirming drops only the action; the
    // notice follows.
    takeCalls(model);
    QTest::keyClick(confirm, Qt::Key_Escape);
    EXPECT_EQ(takeCalls(model), std::vector<std::string>{"cancel(" + stopAction(4242).id() + ")"});
    EXPECT_FALSE(model.pending());
    auto* shown = qobject_cast<NoticeSheet*>(shownSheet(view));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->notice().id, notice.id);
    EXPECT_EQ(RootView::sheetID(model), "notice-" + uuidText(notice.id));
    EXPECT_EQ(RootView::sheetID(model)->substr(7), QUuid(notice.id).toString(QUuid::WithoutBraces).toUpper().toStdString());

    // A new notice replaces the sheet; the old one answers nothing.
    const Notice next = Notice::make("The file was not saved", "Permission denied");
    model.setNotice(next);
    auto* replaced = qobject_cast<NoticeSheet*>(shownSheet(view));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->notice().id, next.id);
    EXPECT_TRUE(model.calls.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<QDialog*>().size(), 1U) << "the replaced sheets are gone";

    // A request arriving over a notice takes the sheet; confirming it clears
    // it and the notice comes back.
    model.setPendingAction(stopAction(77));
    confirm = qobject_cast<ConfirmSheet*>(shownSheet(view));
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(takeCalls(model), std::vector<std::string>{"confirm(" + stopAction(77).id() + ")"});
    replaced = qobject_cast<NoticeSheet*>(shownSheet(view));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->notice().id, next.id);

    // OK dismisses the notice: no sheet is left.
    QTest::mouseClick(replaced->okButton(), Qt::LeftButton);
    EXPECT_EQ(takeCalls(model), std::vector<std::string>{"dismissNotice(" + uuidText(next.id) + ")"});
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_FALSE(RootView::sheetID(model));
}

// A port row's stop and "Stop session…" of the same root process have the
// same id: the second, arriving while the first is shown, is drawn anew, so
// the sheet describes what confirming runs.
TEST(RootView, ANewPendingActionIsDrawnEvenWithAnEqualID) {
    SpyModel model;
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    const PendingAction fromRow = stopAction(4242);
    VardleCore::StopPlan sessionPlan = fromRow.get<PendingAction::Stop>()->plan;
    sessionPlan.label = "Claude Code 2.0.1";
    sessionPlan.port.reset();
    const PendingAction fromSession = PendingAction::stop(sessionPlan, true);
    ASSERT_EQ(fromRow.id(), fromSession.id());

    model.setPendingAction(fromRow);
    auto* first = qobject_cast<ConfirmSheet*>(shownSheet(view));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->findChild<QLabel*>("title")->text(), "Stop node?");
    model.setPendingAction(fromSession);
    auto* second = qobject_cast<ConfirmSheet*>(shownSheet(view));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findChild<QLabel*>("title")->text(), "Stop Claude Code 2.0.1?");
    EXPECT_EQ(labelText(*second, "label"), "Session");
    const auto* shownStop = second->action().get<PendingAction::Stop>();
    ASSERT_NE(shownStop, nullptr);
    EXPECT_TRUE(shownStop->session);
    takeCalls(model);
    QTest::mouseClick(second->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(takeCalls(model), std::vector<std::string>{"confirm(" + fromSession.id() + ")"});
    EXPECT_EQ(view.sheet(), nullptr);
}

// A held Return acts once: its press opens a confirmation from the row, or
// (pressed in the sheet) its first release confirms; nothing after that acts
// until the key is released: not the repeats that go on reaching the sheet,
// nor those reaching the row after the sheet closed. Repeats come marked by
// the toolkit or, as from a loaded X server, unmarked: each a release and a
// press with the same server time. The key events go to the window that has
// the focus, as the window system sends them; a fresh tap then acts again.
TEST(RootView, AHeldReturnActsOnceThroughASheetsOpeningAndClosing) {
    Platform::WindowFocus::install();
    enum class Start { onTheRow, inTheSheet };
    struct Case {
        const char* what;
        Start start;
        bool marked;
    };
    const Case cases[] = {
        {"pressed on the row, marked repeats", Start::onTheRow, true},
        {"pressed on the row, unmarked repeats", Start::onTheRow, false},
        {"pressed in the sheet, marked repeats", Start::inTheSheet, true},
        {"pressed in the sheet, unmarked repeats", Start::inTheSheet, false},
    };
    unsigned long time = 100'000;
    for (const Case& c : cases) {
        SpyModel model;
        RootView view(model);
        ASSERT_TRUE(showActive(view, windowWidth, windowHeight)) << c.what;
        const VardleCore::PortRow node = ownRow(3000, "node", 4242);
        const std::vector<std::string> stopRequested{"requestStop(row: " + node.id() + ")"};
        model.setPorts({node, ownRow(5432, "postgres", 311)});
        auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
        ASSERT_NE(ports, nullptr);
        ports->list()->setFocus(Qt::TabFocusReason);
        ports->list()->setCurrentRow(0);
        ASSERT_TRUE(ports->list()->hasFocus()) << c.what;
        takeCalls(model);
        // The Return key as X11 sends it (keycode 36), to the focus window.
        const auto send = [&](QEvent::Type type, bool repeat) {
            QWindow* target = QGuiApplication::focusWindow();
            ASSERT_NE(target, nullptr) << c.what;
            QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, QStringLiteral("\r"), repeat);
            key.setTimestamp(time);
            QApplication::sendEvent(target, &key);
            QApplication::processEvents();
        };
        const auto repeats = [&](int count) {
            for (int i = 0; i < count; ++i) {
                time += 33;
                send(QEvent::KeyRelease, c.marked);
                send(QEvent::KeyPress, c.marked);
                QTest::qWait(5);
            }
        };
        const std::string confirmed = "confirm(" + stopAction(4242).id() + ")";
        if (c.start == Start::onTheRow) {
            time += 1000;
            send(QEvent::KeyPress, false);
            EXPECT_EQ(takeCalls(model), stopRequested) << c.what;
            // The model asks for the confirmation; it takes the focus.
            model.setPendingAction(stopAction(4242));
            QDialog* sheet = shownSheet(view);
            ASSERT_NE(sheet, nullptr) << c.what;
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << c.what;
            takeCalls(model);
            repeats(20);
            time += 33;
            send(QEvent::KeyRelease, false);
            EXPECT_EQ(takeCalls(model), std::vector<std::string>{}) << c.what;
            EXPECT_EQ(view.sheet(), sheet) << c.what << ": the confirmation stays open";
            // A fresh tap, once the sheet's guard is over, confirms.
            QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
            time += 400;
            send(QEvent::KeyPress, false);
            time += 60;
            send(QEvent::KeyRelease, false);
            EXPECT_EQ(takeCalls(model), std::vector<std::string>{confirmed}) << c.what;
        } else {
            model.setPendingAction(stopAction(4242));
            QDialog* sheet = shownSheet(view);
            ASSERT_NE(sheet, nullptr) << c.what;
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << c.what;
            QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
            takeCalls(model);
            time += 1000;
            send(QEvent::KeyPress, false);
            repeats(20);
            if (!c.marked) {
                // The sheet closed on the first release that reached it; the
                // rest of the hold reaches the row and acts on nothing.
                ASSERT_TRUE(QTest::qWaitFor([&] { return view.isActiveWindow(); }, 2000)) << c.what;
                repeats(20);
            }
            time += 33;
            send(QEvent::KeyRelease, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.isActiveWindow(); }, 2000)) << c.what;
            EXPECT_EQ(takeCalls(model), std::vector<std::string>{confirmed}) << c.what;
            EXPECT_EQ(view.sheet(), nullptr) << c.what;
            // A fresh tap on the row asks to stop it again.
            ports->list()->setFocus(Qt::OtherFocusReason);
            time += 400;
            send(QEvent::KeyPress, false);
            time += 60;
            send(QEvent::KeyRelease, false);
            EXPECT_EQ(takeCalls(model), stopRequested) << c.what;
        }
    }
}

// Return typed twice 80 ms apart in a confirmation opened from a row: the
// first confirms; the second, pressed as the sheet goes, reaches the row
// beneath it as a new request, which the model takes for the stop it is
// carrying out (one request at a time), with the server's time and without
// it (the accessibility bridge's copies).
TEST(RootView, ADoubleReturnConfirmsOnce) {
    Platform::WindowFocus::install();
    unsigned long time = 3'000'000;
    for (const bool timed : {true, false}) {
        const char* what = timed ? "with the server's time" : "without a time";
        SpyModel model;
        RootView view(model);
        ASSERT_TRUE(showActive(view, windowWidth, windowHeight)) << what;
        const VardleCore::PortRow node = ownRow(3000, "node", 4242);
        model.setPorts({node});
        auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
        ASSERT_NE(ports, nullptr);
        ports->list()->setFocus(Qt::TabFocusReason);
        ports->list()->setCurrentRow(0);
        const auto send = [&](QEvent::Type type, unsigned long at) {
            QWindow* target = QGuiApplication::focusWindow();
            ASSERT_NE(target, nullptr) << what;
            QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, QStringLiteral("\r"));
            key.setTimestamp(timed ? at : 0);
            QApplication::sendEvent(target, &key);
            QApplication::processEvents();
        };
        const auto tap = [&](unsigned long at) {
            send(QEvent::KeyPress, at);
            send(QEvent::KeyRelease, at + 30);
        };
        model.setPendingAction(stopAction(4242));
        QDialog* sheet = shownSheet(view);
        ASSERT_NE(sheet, nullptr) << what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << what;
        QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
        takeCalls(model);
        time += 1000;
        tap(time);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isActiveWindow(); }, 2000)) << what;
        time += 80;
        tap(time);
        EXPECT_EQ(takeCalls(model), (std::vector<std::string>{"confirm(" + stopAction(4242).id() + ")",
                                                              "requestStop(row: " + node.id() + ")"}))
            << what;
        EXPECT_EQ(view.sheet(), nullptr) << what << ": nothing pending, no confirmation";
    }
}

// Two or three Returns 50 to 120 ms apart on a row or on its "Stop…" (a
// bounce, a double tap) open one confirmation and send nothing: the first
// asks for the stop, whose confirmation comes at once; the others reach the
// model, which has it pending already, or the sheet, whose buttons take no
// press so soon. A Return after the sheet's guard confirms, once.
TEST(RootView, TwoOrThreeQuickReturnsOpenOneConfirmationAndSendNothing) {
    Platform::WindowFocus::install();
    struct Case {
        const char* what;
        bool onStopButton;
        std::vector<int> taps; // milliseconds after the first press
    };
    const Case cases[] = {
        {"the row, two Returns 50 ms apart", false, {0, 50}},
        {"the row, two Returns 120 ms apart", false, {0, 120}},
        {"the row, three Returns 80 ms apart", false, {0, 80, 160}},
        {"its Stop, two Returns 50 ms apart", true, {0, 50}},
        {"its Stop, two Returns 120 ms apart", true, {0, 120}},
        {"its Stop, three Returns 80 ms apart", true, {0, 80, 160}},
    };
    unsigned long time = 5'000'000;
    for (const Case& c : cases) {
        SpyModel model;
        model.plannedStop = stopAction(4242);
        RootView view(model);
        ASSERT_TRUE(showActive(view, windowWidth, windowHeight)) << c.what;
        model.setPorts({ownRow(3000, "node", 4242), ownRow(5432, "postgres", 311)});
        auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
        ASSERT_NE(ports, nullptr);
        if (c.onStopButton) {
            QAbstractButton* stop = buttonsTitled(*ports, QStringLiteral("Stop\u2026")).front();
            stop->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(stop->hasFocus()) << c.what;
        } else {
            ports->list()->setFocus(Qt::TabFocusReason);
            ports->list()->setCurrentRow(0);
        }
        takeCalls(model);
        std::vector<QDialog*> sheets;
        time += 5000;
        for (const int at : c.taps) {
            QWindow* target = QGuiApplication::focusWindow();
            ASSERT_NE(target, nullptr) << c.what;
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, QStringLiteral("\r"));
                key.setTimestamp(time + at + (type == QEvent::KeyRelease ? 30 : 0));
                QApplication::sendEvent(target, &key);
                QApplication::processEvents();
            }
            if (QDialog* shown = view.sheet(); shown != nullptr && std::find(sheets.begin(), sheets.end(), shown) == sheets.end()) {
                sheets.push_back(shown);
            }
        }
        ASSERT_EQ(sheets.size(), 1U) << c.what << ": one confirmation";
        QDialog* sheet = shownSheet(view);
        ASSERT_EQ(sheet, sheets.front()) << c.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << c.what;
        const std::vector<std::string> calls = takeCalls(model);
        EXPECT_TRUE(std::all_of(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.starts_with("requestStop(row: "); }))
            << c.what << ": nothing confirmed";
        QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
        EXPECT_EQ(takeCalls(model), std::vector<std::string>{"confirm(" + stopAction(4242).id() + ")"}) << c.what;
    }
}

// A double or triple click on a row's "Stop…": the first opens the
// confirmation; the others land on the main window, which the sheet blocks
// and which the window manager makes the active one for them: the
// confirmation comes forward with the keyboard (an Escape closes it), and
// nothing is confirmed.
TEST(RootView, ClicksOnTheWindowUnderASheetBringTheSheetForward) {
    Platform::WindowFocus::install();
    for (const int clicks : {2, 3}) {
        SpyModel model;
        model.plannedStop = stopAction(4242);
        RootView view(model);
        ASSERT_TRUE(showActive(view, windowWidth, windowHeight)) << clicks;
        model.setPorts({ownRow(3000, "node", 4242)});
        auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
        ASSERT_NE(ports, nullptr);
        QAbstractButton* stop = buttonsTitled(*ports, QStringLiteral("Stop\u2026")).front();
        const QPoint at = stop->mapTo(&view, stop->rect().center());
        takeCalls(model);
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QDialog* sheet = shownSheet(view);
        ASSERT_NE(sheet, nullptr) << clicks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << clicks;
        for (int click = 1; click < clicks; ++click) {
            QTest::mouseClick(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            // The window manager makes the clicked window the active one.
            view.activateWindow();
            QApplication::processEvents();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000))
            << clicks << " clicks: the confirmation has the keyboard";
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownSheet(view) == nullptr; }, 2000))
            << clicks << " clicks: Escape closes the confirmation";
        const std::vector<std::string> calls = takeCalls(model);
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                                 [](const std::string& call) { return call.starts_with("confirm("); }))
            << clicks << " clicks: nothing confirmed";
    }
}

// Return, Enter or Space on Export or on the Menu button (the gate presses
// the focused button on Return and Enter, as Space does) opens its menu on
// its first line, current and told to assistive technology; one more Return
// runs that line. A click opens it with no line current.
TEST(RootView, AMenuOpenedByKeyboardOpensOnItsFirstLineAndOneReturnRunsIt) {
    Platform::WindowFocus::install();
    SpyModel model;
    RootView view(model);
    ASSERT_TRUE(showActive(view, windowWidth, windowHeight));
    QSignalSpy settings(&view, &RootView::settingsRequested);
    takeCalls(model);

    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
    };
    static std::vector<Heard>* heard = nullptr;
    std::vector<Heard> events;
    heard = &events;
    const QAccessible::UpdateHandler before = Platform::AccessibleEvents::hear([](QAccessibleEvent* event) {
        if (heard != nullptr) heard->push_back({event->type(), event->object(), event->child()});
    });
    setAssistiveTechnologyActive(true);

    struct Key {
        const char* name;
        Qt::Key key;
        quint32 scanCode;
        quint32 keySym;
        QString text;
    };
    const Key returnKey{"Return", Qt::Key_Return, 36, 0xff0d, QStringLiteral("\r")};
    const std::vector<Key> keys = {returnKey, {"Enter", Qt::Key_Enter, 104, 0xff8d, QStringLiteral("\r")},
                                   {"Space", Qt::Key_Space, 65, 0x20, QStringLiteral(" ")}, {"a click", {}, 0, 0, {}}};
    unsigned long time = 7'000'000;
    // A key as X sends it, with the time of the server (a press at the time
    // of the last release would be an unmarked repeat).
    const auto send = [&](QWindow* window, QEvent::Type type, const Key& key) {
        QKeyEvent event(type, key.key, Qt::NoModifier, key.scanCode, key.keySym, 0, key.text);
        event.setTimestamp(time += 40);
        QApplication::sendEvent(window, &event);
    };
    for (QToolButton* button : {view.exportButton(), view.menuButton()}) {
        QMenu* menu = button->menu();
        for (const Key& key : keys) {
            const std::string what = button->objectName().toStdString() + ", " + key.name;
            const bool click = key.key == Qt::Key{};
            // (The keyboard back in the window once the menu before went.)
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view.windowHandle(); }, 2000))
                << what;
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus()) << what;
            int shown = 0;
            QAction* current = nullptr;
            bool told = false;
            QMetaObject::Connection opened = QObject::connect(menu, &QMenu::aboutToShow, [&] {
                ++shown;
                events.clear();
                QTimer::singleShot(0, menu, [&] {
                    current = menu->activeAction();
                    told = std::any_of(events.begin(), events.end(), [&](const Heard& each) {
                        return each.type == QAccessible::Focus && each.object == menu &&
                               each.child == menu->actions().indexOf(current);
                    });
                    if (!click) {
                        // The key goes up over the menu; then one Return.
                        send(menu->windowHandle(), QEvent::KeyRelease, key);
                        send(menu->windowHandle(), QEvent::KeyPress, returnKey);
                        send(menu->windowHandle(), QEvent::KeyRelease, returnKey);
                    }
                    if (menu->isVisible()) menu->close();
                });
            });
            if (click) {
                QTest::mouseClick(view.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  button->mapTo(&view, button->rect().center()));
            } else {
                send(view.windowHandle(), QEvent::KeyPress, key);
            }
            QObject::disconnect(opened);
            EXPECT_EQ(shown, 1) << what;
            if (click) {
                EXPECT_EQ(current, nullptr) << what << ": no line current";
                EXPECT_TRUE(takeCalls(model).empty()) << what;
                EXPECT_EQ(settings.count(), 0) << what;
                continue;
            }
            EXPECT_EQ(current, menu->actions().value(0)) << what << ": the first line current";
            EXPECT_TRUE(told) << what << ": and told to assistive technology";
            if (button == view.exportButton()) {
                EXPECT_EQ(takeCalls(model), std::vector<std::string>{"exportFile(markdown)"}) << what;
            } else {
                EXPECT_EQ(settings.count(), 1) << what;
                settings.clear();
            }
        }
    }
    setAssistiveTechnologyActive(false);
    Platform::AccessibleEvents::hear(before);
    heard = nullptr;
}

// After a sheet closes the body shows what changed meanwhile without waiting
// for the event loop, and the keyboard is back where it was; when the row
// whose button had it went meanwhile, on the list's current row.
TEST(RootView, AfterASheetTheBodyIsCurrentAndFocusReturns) {
    SpyModel model;
    RootView view(model);
    ASSERT_TRUE(showActive(view, windowWidth, windowHeight));
    view.refreshButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view.refreshButton()->hasFocus());

    model.setPendingAction(stopAction(4242));
    QDialog* sheet = shownSheet(view);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
    model.setPorts({ownRow(3000, "node", 4242), ownRow(5432, "postgres", 311)});
    model.setLastRefresh(Clock::now());
    QTest::keyClick(sheet, Qt::Key_Escape);
    // No event processed since: the rows are laid out and the focus is back.
    auto* ports = qobject_cast<PortsView*>(view.page(Tab::ports));
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->rowViews().size(), 2U);
    for (PortRowView* row : ports->rowViews()) {
        EXPECT_TRUE(row->isVisible());
        EXPECT_GT(row->height(), 20);
        EXPECT_GT(row->width(), windowWidth / 2);
    }
    EXPECT_EQ(view.focusWidget(), view.refreshButton());
    QApplication::processEvents();
    // The main window takes activation back from the hidden sheet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.isActiveWindow(); }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), view.refreshButton());

    // A row's "Stop…" had the keyboard; the refresh under the sheet rebuilt it.
    QAbstractButton* stop = buttonsTitled(*ports, QStringLiteral("Stop\u2026")).front();
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stop->hasFocus());
    model.setNotice(Notice::make("Stopped node", "The process ended."));
    sheet = shownSheet(view);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
    model.setPorts({ownRow(5432, "postgres", 311)});
    QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(view.sheet(), nullptr);
    ASSERT_EQ(ports->rowViews().size(), 1U);
    EXPECT_GT(ports->rowViews().front()->height(), 20);
    // Its row went: the list has the keyboard, on its current row.
    EXPECT_EQ(view.focusWidget(), ports->list());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.isActiveWindow(); }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), ports->list());
    EXPECT_EQ(ports->list()->currentRow(), 0);
}

// Started on another tab, the window's first focus goes to the chosen
// segment, never to the Ports segment; Tab and Backtab too land on the
// chosen segment, the only stop of the picker in the Tab chain.
TEST(RootView, FirstFocusIsOnTheChosenSegment) {
    for (Tab tab : {Tab::containers, Tab::agents, Tab::history}) {
        SpyModel model;
        model.setTab(tab);
        RootView view(model);
        ASSERT_TRUE(showActive(view, windowWidth, windowHeight));
        ASSERT_TRUE(view.segment(tab)->isChecked());
        // What the window does when it is activated: focus to its first widget.
        view.segment(Tab::ports)->setFocus(Qt::ActiveWindowFocusReason);
        EXPECT_FALSE(view.segment(Tab::ports)->hasFocus()) << rawValue(tab);
        EXPECT_TRUE(view.segment(tab)->hasFocus()) << rawValue(tab);
        view.segment(Tab::ports)->setFocus(Qt::BacktabFocusReason);
        EXPECT_TRUE(view.segment(tab)->hasFocus()) << rawValue(tab);
        for (Tab each : allTabs) {
            EXPECT_EQ(view.segment(each)->focusPolicy() & Qt::TabFocus, each == tab ? Qt::TabFocus : 0)
                << rawValue(each);
        }
        // Tab from the refresh button's neighbour back around reaches the chosen segment only.
        view.refreshButton()->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 40 && !view.segment(tab)->hasFocus(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            for (Tab each : allTabs) {
                if (each != tab) {
                    EXPECT_FALSE(view.segment(each)->hasFocus()) << rawValue(each);
                }
            }
        }
        EXPECT_TRUE(view.segment(tab)->hasFocus()) << "Tab reaches the picker at its chosen segment";
    }
}

// The focus ring and the selection move together: a click chooses a
// segment and takes the focus there; the arrow keys choose the neighbour
// (no wrapping at the ends) and the focus follows; a tab chosen elsewhere
// moves the ring along.
TEST(RootView, FocusFollowsTheChosenSegmentByMouseAndKeys) {
    SpyModel model;
    RootView view(model);
    ASSERT_TRUE(showActive(view, windowWidth, windowHeight));
    view.segment(Tab::ports)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view.segment(Tab::ports)->hasFocus());

    QTest::mouseClick(view.segment(Tab::agents), Qt::LeftButton);
    EXPECT_EQ(model.tab(), Tab::agents);
    EXPECT_TRUE(view.segment(Tab::agents)->isChecked());
    EXPECT_TRUE(view.segment(Tab::agents)->hasFocus()) << "the ring moves with the click";

    struct Step {
        Qt::Key key;
        Tab expected;
    };
    const Step steps[] = {{Qt::Key_Right, Tab::history}, {Qt::Key_Right, Tab::history}, {Qt::Key_Left, Tab::agents},
                          {Qt::Key_Up, Tab::containers},  {Qt::Key_Left, Tab::ports},    {Qt::Key_Left, Tab::ports},
                          {Qt::Key_Down, Tab::containers}};
    for (const Step& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(model.tab(), step.expected);
        EXPECT_TRUE(view.segment(step.expected)->isChecked());
        EXPECT_TRUE(view.segment(step.expected)->hasFocus()) << "the ring is on the chosen segment";
        EXPECT_EQ(view.currentPage(), view.page(step.expected));
    }

    // A click while the keyboard is elsewhere brings the ring to the picker.
    view.refreshButton()->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(view.segment(Tab::history), Qt::LeftButton);
    EXPECT_TRUE(view.segment(Tab::history)->hasFocus());

    // A tab chosen elsewhere moves the ring along while the picker has it.
    model.setTab(Tab::ports);
    EXPECT_TRUE(view.segment(Tab::ports)->hasFocus());
}

// At the smallest window size nothing in any tab is wider than the window:
// long names are cut in the middle, the state, the sizes and every button
// stay in view.
TEST(RootView, NothingWiderThanTheSmallestWindow) {
    constexpr int width = 760;
    constexpr int height = 480;
    const std::string longName(66, 'x');
    const std::string name66 = "payments-reconciliation-worker-" + std::string(35, 'q').replace(0, 5, "_gjpy");
    ASSERT_EQ(name66.size(), 66U);
    const auto fill = [&](SpyModel& model) {
        VardleCore::PortRow row = ownRow(3000, "long-named-program-binary-with-a-very-long-name-and-more_gjpqy", 4242);
        row.project = VardleCore::ProjectInfo{"~/Projects/" + std::string(80, 'p'), true};
        VardleCore::PortRow forwarder = ownRow(5432, "docker-proxy", 311,
                                               VardleCore::ListenerRole::containerForwarder("Colima"));
        forwarder.container = VardleCore::ContainerRef{"c0ffee012345", name66, "registry.example.com/team/" + name66, "Colima"};
        VardleCore::PortRow app = ownRow(8080, "Electron", 977, VardleCore::ListenerRole::partOfApp(longName));
        model.setPorts({row, forwarder, app});
        auto colima = runtime("Colima " + longName, true, "/tmp/colima/docker.sock");
        auto running = container("c0ffee012345", name66, "running", {5432, 15432, 25432});
        running.image = "registry.example.com/team/" + name66 + ":2026.12.15";
        colima.containers = {running, container("deadbeef0000", name66 + "-old", "exited")};
        colima.macDiskBytes = 123'450'000'000ULL;
        VardleCore::CachedSizes cached;
        cached.usage.images = {{.id = "sha256:aa", .tags = {"postgres:16"}, .size = 987'650'000'000, .containers = 1}};
        cached.usage.buildCache = {{.id = "b1", .size = 876'540'000'000, .inUse = false}};
        cached.usage.volumes = {{.name = name66 + "-data", .refCount = 0, .size = 1000}};
        cached.danglingImageIDs = {"sha256:3f35a0c2b9e14d7f8a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7ce31c22"};
        cached.readAt = Clock::from_time_t(1'765'802'096);
        colima.sizes = cached;
        model.setRuntimes({colima});
        VardleCore::AgentSession session;
        session.tool = VardleCore::AgentTool::claudeCode;
        session.version = "2.0.1-" + longName;
        session.root = VardleCore::ProcessRef{{5150, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
        session.project = VardleCore::ProjectInfo{"~/Projects/" + std::string(90, 'a'), true};
        session.startTime = startedAgo(4'000);
        session.footprint = std::numeric_limits<std::uint64_t>::max();
        session.managedBy = longName;
        model.setSessions({session});
        model.setLastRefresh(Clock::from_time_t(1'765'802'096));
    };
    for (Tab tab : allTabs) {
        SpyModel model;
        fill(model);
        model.setTab(tab);
        RootView view(model);
        layOut(view, width, height);
        EXPECT_EQ(view.width(), width) << rawValue(tab) << ": the window holds its smallest width";
        // The page's scrolling body: a scroll area's widget, or the viewport
        // a row list lays its rows on.
        QAbstractScrollArea* scroll = nullptr;
        for (QAbstractScrollArea* area : view.currentPage()->findChildren<QAbstractScrollArea*>()) {
            if (area->isVisible()) {
                scroll = area;
                break;
            }
        }
        ASSERT_NE(scroll, nullptr) << rawValue(tab);
        const auto* scrollArea = qobject_cast<QScrollArea*>(scroll);
        const QWidget* body = scrollArea ? scrollArea->widget() : scroll->viewport();
        const int room = scroll->viewport()->width();
        EXPECT_LE(body->width(), room) << rawValue(tab);
        EXPECT_LE(body->minimumSizeHint().width(), room) << rawValue(tab);
        for (const QWidget* child : body->findChildren<QWidget*>()) {
            if (!child->isVisible()) {
                continue;
            }
            const QRect box(child->mapTo(scroll->viewport(), QPoint()), child->size());
            EXPECT_LE(box.right(), room) << rawValue(tab) << ": " << child->metaObject()->className() << " "
                                         << child->objectName().toStdString();
        }
    }
    // The card, light and dark, at that size.
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        SpyModel model;
        fill(model);
        model.setTab(Tab::containers);
        RootView view(model);
        layOut(view, width, height);
        const auto cards = qobject_cast<ContainersView*>(view.currentPage())->cards();
        ASSERT_EQ(cards.size(), 1U);
        // The name is cut in the middle, keeping both ends; its tooltip is whole.
        const auto* name = cards.front()->findChild<ElidedLabel*>("name");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->fullText().toStdString(), name66);
        EXPECT_TRUE(name->shownText().contains(QChar(0x2026))) << name->shownText().toStdString();
        EXPECT_TRUE(name->shownText().startsWith("paym")) << name->shownText().toStdString();
        EXPECT_TRUE(name->shownText().endsWith("qqq")) << name->shownText().toStdString();
        // The state, the sizes button and the row's "Stop…" are inside the window.
        for (const QWidget* visible : {static_cast<const QWidget*>(cards.front()->findChild<QWidget*>("status")),
                                       static_cast<const QWidget*>(cards.front()->findChild<QWidget*>("measure")),
                                       static_cast<const QWidget*>(cards.front()->findChild<QWidget*>("stop"))}) {
            ASSERT_NE(visible, nullptr);
            EXPECT_LE(visible->mapTo(&view, QPoint(visible->width(), 0)).x(), width);
        }
        view.grab().save(renderFolder() + (appearance == Appearance::dark ? "/main-760x480-containers-dark.png"
                                                                          : "/main-760x480-containers-light.png"));
    }
    Theme::apply(Appearance::light);
}

TEST(RootView, SheetWaitsForTheWindowToShow) {
    SpyModel model;
    model.setPendingAction(stopAction(4242));
    RootView view(model);
    QDialog* waiting = view.sheet();
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isVisible());
    layOut(view, windowWidth, windowHeight);
    EXPECT_NE(shownSheet(view), nullptr);
}

// Over the application model itself: the History tab reads the history, an
// export lands where the user chose, and a place that cannot be written
// gives the "not saved" notice as the window's sheet.
TEST(RootView, LiveModelLoadsHistoryAndSavesExports) {
    AppModel app(makeLiveAppEnvironment(), nullptr, LaunchOptions{});
    AppModelViews model(app);
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    EXPECT_TRUE(app.isWindowOpen());
    EXPECT_TRUE(app.isVisible());

    EXPECT_FALSE(app.historySummary());
    QTest::mouseClick(view.segment(Tab::history), Qt::LeftButton);
    EXPECT_EQ(app.tab(), Tab::history);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.historySummary().has_value(); }, 10'000));

    TestSupport::TempDir folder("qv-export-");
    const auto save = [&](const std::string& target) {
        view.exportButton()->menu()->actions().at(0)->trigger();
        QFileDialog* panel = view.savePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(QFileInfo(panel->selectedFiles().value(0)).fileName().endsWith(".md"));
        panel->selectFile(QString::fromStdString(target));
        static_cast<QDialog*>(panel)->accept();
    };
    save(folder.file("report.md"));
    QFile written(QString::fromStdString(folder.file("report.md")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("# What is running"));
    EXPECT_FALSE(app.notice());

    folder.write("plain", "x");
    save(folder.file("plain/report.md"));
    ASSERT_TRUE(app.notice());
    EXPECT_EQ(app.notice()->title, "The file was not saved");
    auto* sheet = qobject_cast<NoticeSheet*>(shownSheet(view));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->notice().id, app.notice()->id);
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_FALSE(app.notice());
    EXPECT_EQ(view.sheet(), nullptr);

    view.hide();
    EXPECT_FALSE(app.isWindowOpen());
    EXPECT_FALSE(app.isVisible());
}

// The save panel's folder view learns each file's kind from its name alone:
// opening a file to look at its bytes would block the whole window on a
// special file (the kernel's log blocks on read). The folder is watched with
// inotify while the panel lists it, its files are named so that their names
// tell nothing, and none of them is opened.
TEST(RootView, TheSavePanelOpensNoFileOfTheFolderItLists) {
    TestSupport::TempDir folder("qv-save-panel-");
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    for (const char* name : {"notes", "kmsg", "data"}) {
        QFile file(QString::fromStdString(folder.file(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png, sizeof(png) - 1);
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_OPEN | IN_ACCESS), 0);

    SpyModel model;
    model.exports[ViewModel::ExportFormat::markdown] = {"vardle-2026-12-13.md", "# What is running\n"};
    RootView view(model);
    layOut(view, windowWidth, windowHeight);
    view.exportButton()->menu()->actions().at(0)->trigger();
    QFileDialog* panel = view.savePanel();
    ASSERT_NE(panel, nullptr);
    auto* files = panel->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
    panel->setDirectory(QString::fromStdString(folder.path()));
    // The panel shows only Markdown files, but it learns the kind of every
    // file in the folder as it lists it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const QList<QVariant>& signal : loaded) {
            if (signal.at(0).toString() == QString::fromStdString(folder.path())) return true;
        }
        return false;
    }, 10000)) << "the panel lists the folder";
    QTest::qWait(500);

    QStringList opened;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(watch, buffer, sizeof(buffer));
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (!(event->mask & IN_ISDIR) && event->len > 0) opened << QString::fromUtf8(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char(' ')).toStdString();
    panel->reject();
    QApplication::processEvents();
}

TEST(RootView, Renders) {
    const auto fill = [](SpyModel& model) {
        model.setPorts({ownRow(3000, "node", 4242), ownRow(5432, "postgres", 311), ownRow(8080, "python3", 977)});
        auto colima = runtime("Colima", true, "/tmp/colima/docker.sock");
        colima.containers = {container("c0ffee012345", "db", "running", {5432}),
                             container("deadbeef0000", "cache", "exited")};
        model.setRuntimes({colima});
        VardleCore::AgentSession session;
        session.tool = VardleCore::AgentTool::claudeCode;
        session.version = "2.0.1";
        session.root = VardleCore::ProcessRef{{5150, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
        session.project = VardleCore::ProjectInfo{"~/Projects/shop", true};
        session.startTime = startedAgo(4'000);
        session.footprint = 612'000'000;
        model.setSessions({session});
        model.setStatuses({{session.id(), VardleCore::AgentStatus{.cpuNow = 12.4, .cpuLastFiveMinutes = 7.6,
                                                                  .isBusy = true, .runaway = std::nullopt}}});
        VardleCore::HistorySummary week;
        for (int day = 0; day < 3; ++day) {
            week.days.push_back({.date = Clock::now() - std::chrono::hours(24 * day + 1), .samples = 40 + day,
                                 .distinctPorts = 3 + day, .mostSessions = 1});
        }
        week.portsSeen = {{.port = 3000, .process = "node", .firstSeen = Clock::now() - std::chrono::hours(50),
                           .lastSeen = Clock::now(), .samples = 90, .everOnAllNetworks = false}};
        model.setHistorySummary(week);
        model.setLastRefresh(Clock::from_time_t(1'765'802'096));
    };
    for (Tab tab : allTabs) {
        for (bool working : {false, true}) {
            SpyModel model;
            fill(model);
            model.setTab(tab);
            model.setIsWorking(working);
            const std::string name =
                "main-" + std::string(rawValue(tab)) + (working ? "-working" : "-updated");
            // The header's controls and the chosen tab's page inside the
            // window; the spinner while working, the time of the refresh
            // otherwise.
            renderBoth(
                name, [&] { return std::make_unique<RootView>(model); }, windowWidth, windowHeight,
                [&](QWidget& widget, const QImage&, Appearance) {
                    auto& view = static_cast<RootView&>(widget);
                    for (Tab each : allTabs) EXPECT_TRUE(liesWithin(view, *view.segment(each)));
                    EXPECT_TRUE(liesWithin(view, *view.refreshButton()));
                    EXPECT_TRUE(liesWithin(view, *view.menuButton()));
                    EXPECT_EQ(view.currentPage(), view.page(tab));
                    EXPECT_TRUE(view.currentPage()->isVisibleTo(&view));
                    EXPECT_EQ(view.findChild<Spinner*>() && view.findChild<Spinner*>()->isVisibleTo(&view), working);
                });
        }
    }

    // The header with the application menu open under its button, as the
    // user sees it.
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        SpyModel model;
        fill(model);
        RootView view(model);
        view.setAutoFillBackground(true);
        layOut(view, windowWidth, windowHeight);
        QMenu* menu = view.menuButton()->menu();
        menu->ensurePolished();
        menu->adjustSize();
        const QImage window = view.grab().toImage();
        const QImage popup = menu->grab().toImage();
        const QPoint under = view.menuButton()->mapTo(&view, QPoint(view.menuButton()->width() - popup.width(),
                                                                    view.menuButton()->height()));
        QImage shot = window.copy(QRect(windowWidth - 520, 0, 520, under.y() + popup.height() + 24));
        QPainter painter(&shot);
        painter.drawImage(under - QPoint(windowWidth - 520, 0), popup);
        painter.end();
        EXPECT_TRUE(shot.save(renderFolder() +
                              (appearance == Appearance::dark ? "/main-menu-dark.png" : "/main-menu-light.png")));
        // The menu drawn in the appearance, inside the window, every item's
        // title in the width the menu took.
        expectAppearance(popup, appearance, "main-menu");
        EXPECT_LE(popup.width(), windowWidth);
        const QFontMetrics metrics(menu->font());
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            EXPECT_LT(metrics.horizontalAdvance(action->text()), menu->actionGeometry(action).width())
                << action->text().toStdString();
        }
    }

    // A confirmation over the veiled window, as the window's snapshot draws it.
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        SpyModel model;
        fill(model);
        model.setPendingAction(stopAction(4242));
        RootView view(model);
        layOut(view, windowWidth, windowHeight);
        ASSERT_NE(shownSheet(view), nullptr);
        const std::optional<QImage> image = WindowSnapshot::compose(view);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->save(
            renderFolder() + (appearance == Appearance::dark ? "/main-confirm-dark.png" : "/main-confirm-light.png")));
        // The whole window with the sheet over it, the sheet's texts whole.
        EXPECT_EQ(image->size(), view.grab().size());
        expectAppearance(*image, appearance, "main-confirm");
        EXPECT_EQ(clippedTexts(*shownSheet(view)).join("; ").toStdString(), "");
    }
    Theme::apply(Appearance::light);
}
