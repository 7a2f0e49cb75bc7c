// The main window's content over a spy model: the tab picker and the tab it
// shows, the History tab's load each time it is shown, the appearance writes,
// the spinner and "Updated" text, the refresh button, the export menu and its
// save panel, the application menu with its shortcuts, and the sheet routing; the same over the application model;
// renders of every tab and of a sheet over the veiled window.

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuorvelVardle/AppModel.h"
#include "QuorvelVardle/Services/WindowSnapshot.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "QuorvelVardle/Views/Widgets.h"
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
    EXPECT_FALSE(model.isWindowOpen);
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
            renderBoth(name, [&] { return std::make_unique<RootView>(model); }, windowWidth, windowHeight);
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
        shot.save(renderFolder() +
                  (appearance == Appearance::dark ? "/main-menu-dark.png" : "/main-menu-light.png"));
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
        image->save(renderFolder() +
                    (appearance == Appearance::dark ? "/main-confirm-dark.png" : "/main-confirm-light.png"));
    }
    Theme::apply(Appearance::light);
}
