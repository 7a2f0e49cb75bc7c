// What assistive technology is told, read through the toolkit's accessible
// interfaces over a spy model: each list named by what it lists, each row by
// everything it shows, the tab picker a page-tab list whose current tab is
// selected, no Tab stop without a name, a sheet named by its title with the
// keyboard on its first control, the keyboard back on the clean-up button
// (made anew by a refresh under the sheet) after Escape, back on a row's
// button made anew, or on the list's current row when the row went, and the
// tray's popover among the application's windows while it shows.

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "Platform/Qt/AccessibleEvents.h"
#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/ListTab.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/PopoverView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(none)");
}

bool showActive(QWidget& view) {
    view.resize(980, 680);
    view.show();
    view.activateWindow();
    return QTest::qWaitForWindowActive(&view);
}

// A running runtime with three containers, one of them stopped.
RuntimeState engine() {
    RuntimeState state = runtime("Engine", true, "/run/engine.sock");
    state.containers = {container("a1", "web", "running"), container("b2", "db", "running"),
                        container("c3", "old", "exited")};
    return state;
}

VardleCore::HistorySummary portsSeen() {
    VardleCore::HistorySummary summary;
    summary.days.push_back({.date = Clock::now(), .samples = 3, .distinctPorts = 1, .mostSessions = 0});
    summary.portsSeen = {{.port = 3000, .process = "node", .firstSeen = Clock::now() - std::chrono::hours(2),
                          .lastSeen = Clock::now(), .samples = 3, .everOnAllNetworks = false}};
    return summary;
}

VardleCore::AgentSession agent(VardleCore::AgentTool tool, std::int32_t pid) {
    VardleCore::AgentSession session;
    session.tool = tool;
    session.version = "2.0.1";
    session.root = VardleCore::ProcessRef{{pid, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
    session.project = VardleCore::ProjectInfo{"~/Projects/shop", true};
    session.startTime = startedAgo(4'000);
    session.footprint = 612'000'000;
    session.children.resize(2);
    return session;
}

// A model with rows on every list tab: three listeners, three sessions (the
// middle one running away) and the engine's three containers.
void fillLists(SpyModel& model) {
    model.setPorts({ownRow(3000, "node", 4242), ownRow(3001, "vite", 4243),
                    ownRow(3002, "python3", 4244, VardleCore::ListenerRole::partOfApp("Figma"))});
    const auto sessions =
        std::vector{agent(VardleCore::AgentTool::claudeCode, 100), agent(VardleCore::AgentTool::codex, 200),
                    agent(VardleCore::AgentTool::aider, 300)};
    model.setSessions(sessions);
    model.setStatuses(
        {{sessions[0].id(),
          VardleCore::AgentStatus{.cpuNow = 34, .cpuLastFiveMinutes = 21, .isBusy = true, .runaway = std::nullopt}},
         {sessions[1].id(), VardleCore::AgentStatus{.cpuNow = 99.6,
                                                    .cpuLastFiveMinutes = 97.2,
                                                    .isBusy = true,
                                                    .runaway = VardleCore::RunawayReason::cpu(97)}}});
    model.setRuntimes({engine()});
    model.setLastRefresh(Clock::now());
}

// The list of rows a tab shows (the first card's on Containers).
RowList* listOn(RootView& view, Tab tab) {
    if (tab == Tab::containers) {
        auto* containers = qobject_cast<ContainersView*>(view.page(tab));
        return containers->cards().empty() ? nullptr : containers->cards().front()->containerRows();
    }
    return qobject_cast<ListTab*>(view.page(tab))->list();
}

QAccessibleInterface* rowItem(RowList* list, int row) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    return face ? face->child(row) : nullptr;
}

// Every text a row shows, as it reads uncut: its labels and its pills.
QStringList shownTexts(const QWidget& row) {
    QStringList texts;
    for (QWidget* child : row.findChildren<QWidget*>()) {
        if (!child->isVisibleTo(&row)) continue;
        if (const auto* pill = qobject_cast<Pill*>(child)) {
            texts << pill->text();
        } else if (const auto* elided = qobject_cast<ElidedLabel*>(child)) {
            texts << elided->fullText();
        } else if (const auto* label = qobject_cast<QLabel*>(child); label && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

} // namespace

// A row is named by everything it shows, in the words it shows: the item
// assistive technology reads and the row's widget alike, also after a
// change shown in place. A runaway session says so, an exited container too.
TEST(Accessibility, EveryRowIsNamedByWhatItShows) {
    SpyModel model;
    fillLists(model);
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    struct Case {
        Tab tab;
        int row;
        QStringList says;
    };
    const Case cases[] = {
        {Tab::ports,
         0,
         {"3000", "node", "This computer only", "~/Projects/shop", "CPU 3%", "Memory ", "Running 1 h",
          "prog --port 3000"}},
        {Tab::ports, 2, {"3002", "python3", "Part of Figma"}},
        {Tab::agents, 0, {"Claude Code", "Busy", "~/Projects/shop", "CPU 34%", "Processes 3", "Running 1 h"}},
        {Tab::agents, 1, {"Runaway \u00b7 CPU", "CPU 100%", "5 min 97%", "Memory "}},
        {Tab::agents, 2, {"Idle", "CPU \u2014"}},
        {Tab::containers, 0, {"web", "postgres:16", "running", "Up 2 hours"}},
        {Tab::containers, 2, {"old", "postgres:16", "exited", "Exited (0) 3 days ago"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RootView::title(c.tab).toStdString() + " row " + std::to_string(c.row));
        model.setTab(c.tab);
        QApplication::processEvents();
        RowList* list = listOn(view, c.tab);
        ASSERT_NE(list, nullptr);
        list->syncNow();
        QWidget* widget = list->rowWidget(c.row);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* item = rowItem(list, c.row);
        ASSERT_NE(item, nullptr);
        const QString name = item->text(QAccessible::Name);
        for (const QString& text : shownTexts(*widget)) {
            EXPECT_TRUE(name.contains(text)) << "shows " << text.toStdString() << ", named " << name.toStdString();
        }
        for (const QString& text : c.says) {
            EXPECT_TRUE(name.contains(text)) << "says " << text.toStdString() << ", named " << name.toStdString();
        }
        EXPECT_EQ(widget->accessibleName(), name) << "the row's widget is named alike";
    }

    // Changes shown in place: a listener's processor use, a container's state text.
    model.setTab(Tab::ports);
    QApplication::processEvents();
    RowList* ports = listOn(view, Tab::ports);
    ports->syncNow();
    QWidget* before = ports->rowWidget(0);
    std::vector<VardleCore::PortRow> rows = model.ports();
    rows[0].cpuPercent = 57;
    model.setPorts(rows);
    QApplication::processEvents();
    ports->syncNow();
    ASSERT_EQ(ports->rowWidget(0), before) << "shown in place";
    EXPECT_TRUE(shownTexts(*before).contains("CPU 57%"));
    EXPECT_TRUE(rowItem(ports, 0)->text(QAccessible::Name).contains("CPU 57%"));
    EXPECT_EQ(before->accessibleName(), rowItem(ports, 0)->text(QAccessible::Name));

    model.setTab(Tab::containers);
    QApplication::processEvents();
    RuntimeState state = engine();
    state.containers[0].status = "Up 3 hours";
    model.setRuntimes({state});
    QApplication::processEvents();
    RowList* containers = listOn(view, Tab::containers);
    containers->syncNow();
    ASSERT_NE(containers->rowWidget(0), nullptr);
    EXPECT_TRUE(rowItem(containers, 0)->text(QAccessible::Name).contains("Up 3 hours"));
    EXPECT_EQ(containers->rowWidget(0)->accessibleName(), rowItem(containers, 0)->text(QAccessible::Name));
}

TEST(Accessibility, EveryListIsNamedByWhatItLists) {
    SpyModel model;
    model.setRuntimes({engine()});
    model.setHistorySummary(portsSeen());
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    for (Tab tab : allTabs) {
        model.setTab(tab);
        QApplication::processEvents();
    }
    EXPECT_EQ(accessibleName(qobject_cast<ListTab*>(view.page(Tab::ports))->list()), "Ports");
    EXPECT_EQ(accessibleName(qobject_cast<ListTab*>(view.page(Tab::agents))->list()), "Agents");
    auto* containers = qobject_cast<ContainersView*>(view.page(Tab::containers));
    ASSERT_EQ(containers->cards().size(), 1U);
    ASSERT_NE(containers->cards().front()->containerRows(), nullptr);
    EXPECT_EQ(accessibleName(containers->cards().front()->containerRows()), "Containers of Engine");
    auto* history = qobject_cast<HistoryView*>(view.page(Tab::history));
    ASSERT_NE(history->portsSeenList(), nullptr);
    EXPECT_EQ(accessibleName(history->portsSeenList()), "History");
}

TEST(Accessibility, TheTabPickerIsAPageTabListWithTheCurrentTabSelected) {
    SpyModel model;
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(view.segment(Tab::ports)->parentWidget());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->role(), QAccessible::PageTabList);
    ASSERT_EQ(picker->childCount(), 4);
    for (Tab current : {Tab::containers, Tab::history, Tab::ports}) {
        model.setTab(current);
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface* tab = picker->child(i);
            SCOPED_TRACE(i);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->text(QAccessible::Name), RootView::title(allTabs[static_cast<std::size_t>(i)]));
            EXPECT_TRUE(tab->state().selectable);
            EXPECT_EQ(static_cast<bool>(tab->state().selected), allTabs[static_cast<std::size_t>(i)] == current);
        }
    }
    // Pressing a page tab chooses it.
    QAccessibleInterface* agents = picker->child(2);
    ASSERT_NE(agents->actionInterface(), nullptr);
    agents->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model.tab(), Tab::agents);
}

// Tab from the picker round the window: every stop has a name, on every tab.
TEST(Accessibility, NoTabStopWithoutAName) {
    SpyModel model;
    model.setPorts({ownRow(3000, "node", 4242)});
    model.setRuntimes({engine()});
    model.setHistorySummary(portsSeen());
    model.setLastRefresh(Clock::now());
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    for (Tab tab : allTabs) {
        SCOPED_TRACE(RootView::title(tab).toStdString());
        model.setTab(tab);
        QApplication::processEvents();
        view.segment(tab)->setFocus(Qt::TabFocusReason);
        QStringList stops;
        for (int press = 0; press < 16; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (focused == view.segment(tab)) break;
            const QString name = accessibleName(focused);
            stops << QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') + name;
            EXPECT_FALSE(name.isEmpty()) << "a stop without a name: " << focused->metaObject()->className()
                                         << " after " << stops.join(QStringLiteral(", ")).toStdString();
        }
    }
}

TEST(Accessibility, ASheetIsNamedByItsTitleWithTheKeyboardOnItsFirstControl) {
    SpyModel model;
    model.setRuntimes({engine()});
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    struct Case {
        ContainerRequest request;
        const char* firstControl;
    };
    const RuntimeState state = engine();
    // The keyboard on the default button; on Cancel for a destructive clean-up.
    for (const Case& each : {Case{RuntimeCard::stopRequest(state, state.containers[0]), "Run"},
                             Case{RuntimeCard::removeStoppedRequest(state), "Cancel"}}) {
        SCOPED_TRACE(each.request.title);
        model.setPendingAction(PendingAction::container(each.request));
        QDialog* sheet = view.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(sheet);
        EXPECT_EQ(window->text(QAccessible::Name).toStdString(), each.request.title);
        EXPECT_EQ(window->text(QAccessible::Description).toStdString(), each.request.detail);
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->text(), QLatin1String(each.firstControl));
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_EQ(view.sheet(), nullptr);
    }
    // A notice: OK first; described by its message, with or without a
    // detail, which is a text of its own after the message in the Tab order.
    struct NoticeCase {
        Notice notice;
        QStringList texts; // the texts the Tab order passes, from OK round
    };
    const std::string command = "docker -H unix:///run/engine.sock kill --signal=TERM a1";
    for (const NoticeCase& each :
         {NoticeCase{Notice::make("Stopped node", "The process ended."), {"The process ended."}},
          NoticeCase{Notice::make("The command failed", "commandFailed(exitCode: 1)", command),
                     {"commandFailed(exitCode: 1)", QString::fromStdString(command)}}}) {
        SCOPED_TRACE(each.notice.title);
        model.setNotice(each.notice);
        QDialog* notice = view.sheet();
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isActiveWindow(); }, 2000));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(notice);
        EXPECT_EQ(window->text(QAccessible::Name).toStdString(), each.notice.title);
        EXPECT_EQ(window->text(QAccessible::Description).toStdString(), each.notice.message);
        QWidget* ok = static_cast<NoticeSheet*>(notice)->okButton();
        EXPECT_EQ(QApplication::focusWidget(), ok);
        QStringList passed;
        for (int press = 0; press < 4; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == ok) break;
            passed << accessibleName(QApplication::focusWidget());
        }
        EXPECT_EQ(passed, each.texts);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.sheet() == nullptr; }, 2000));
    }
}

// The clean-up button that opened the sheet is made anew by the refresh
// under it: Escape puts the keyboard on the one in its place.
TEST(Accessibility, EscapeFromTheCleanUpSheetReturnsToItsButton) {
    SpyModel model;
    model.setRuntimes({engine()});
    model.setTab(Tab::containers);
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    const auto removes = buttonsTitled(view, QStringLiteral("Remove 1 stopped container\u2026"));
    ASSERT_EQ(removes.size(), 1U);
    QAbstractButton* remove = removes.front();
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    QDialog* sheet = view.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
    model.setRuntimes({engine()});
    QApplication::processEvents();
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_EQ(view.sheet(), nullptr);
    QApplication::processEvents();
    const auto now = buttonsTitled(view, QStringLiteral("Remove 1 stopped container\u2026"));
    ASSERT_EQ(now.size(), 1U);
    EXPECT_EQ(view.focusWidget(), now.front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == now.front(); }, 2000));
}

// The keyboard on a row's button when a sheet opens. Under the sheet the
// row goes, or is made anew; Escape (a confirmation) or OK (a notice) puts
// the keyboard on the list's current row, a neighbour of the row that went,
// in view, or back on the same button of the row made anew; never on the
// tab picker.
TEST(Accessibility, AfterASheetTheKeyboardGoesBackToItsRowOrTheListsCurrentRow) {
    enum class Under { rowGone, rowMadeAnew };
    struct Case {
        Tab tab;
        bool notice;
        Under under;
    };
    const Case cases[] = {{Tab::ports, true, Under::rowGone},
                          {Tab::ports, false, Under::rowMadeAnew},
                          {Tab::agents, false, Under::rowGone},
                          {Tab::agents, true, Under::rowMadeAnew},
                          {Tab::containers, false, Under::rowGone}};
    // (A failed assertion ends its case only.)
    const auto run = [](const Case& c) {
        SCOPED_TRACE(RootView::title(c.tab).toStdString() + (c.notice ? " notice" : " confirmation") +
                     (c.under == Under::rowGone ? ", row gone" : ", row made anew"));
        SpyModel model;
        fillLists(model);
        model.setTab(c.tab);
        RootView view(model);
        ASSERT_TRUE(showActive(view));
        RowList* list = listOn(view, c.tab);
        ASSERT_NE(list, nullptr);
        list->syncNow();
        const auto keyOf = [&](int row) { return list->model()->index(row, 0).data().toString(); };
        const QString gone = keyOf(1);
        const QStringList neighbours{keyOf(0), keyOf(2)};
        // Into the list, down to the middle row, Tab to its button.
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(list->currentRow(), 1);
        QTest::keyClick(list, Qt::Key_Tab);
        QPointer<QWidget> button = QApplication::focusWidget();
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(list->rowWidget(1) && list->rowWidget(1)->isAncestorOf(button));
        const QString buttonText = qobject_cast<QAbstractButton*>(button.data())->text();

        const RuntimeState state = engine();
        if (c.notice) {
            model.setNotice(Notice::make("Stopped", "The process ended."));
        } else {
            model.setPendingAction(PendingAction::container(RuntimeCard::stopRequest(state, state.containers[1])));
        }
        QDialog* sheet = view.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));

        if (c.under == Under::rowGone) {
            switch (c.tab) {
            case Tab::ports: {
                auto rows = model.ports();
                rows.erase(rows.begin() + 1);
                model.setPorts(rows);
                break;
            }
            case Tab::agents: {
                auto sessions = model.sessions();
                sessions.erase(sessions.begin() + 1);
                model.setSessions(sessions);
                break;
            }
            default: {
                RuntimeState fewer = state;
                fewer.containers.erase(fewer.containers.begin() + 1);
                model.setRuntimes({fewer});
                break;
            }
            }
        } else if (c.tab == Tab::ports) {
            // Its process's name changed (figures alone change in place):
            // the row is made anew.
            auto rows = model.ports();
            rows[1].processName += "-renamed";
            model.setPorts(rows);
        } else {
            auto sessions = model.sessions();
            sessions[1].version = "2.0.2";
            model.setSessions(sessions);
        }
        QApplication::processEvents();
        list->syncNow();

        if (c.notice) {
            QTest::keyClick(static_cast<NoticeSheet*>(sheet)->okButton(), Qt::Key_Space);
        } else {
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        ASSERT_EQ(view.sheet(), nullptr);
        QApplication::processEvents();
        if (c.under == Under::rowGone) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, 2000))
                << "the focus is on "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
            ASSERT_GE(list->currentRow(), 0);
            EXPECT_TRUE(neighbours.contains(keyOf(list->currentRow())))
                << keyOf(list->currentRow()).toStdString() << " is no neighbour of " << gone.toStdString();
            const auto [first, last] = list->rowsInView();
            EXPECT_TRUE(list->currentRow() >= first && list->currentRow() <= last) << "the current row in view";
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
            QAccessibleInterface* focused = face->focusChild();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(focused->text(QAccessible::Name), rowItem(list, list->currentRow())->text(QAccessible::Name));
            EXPECT_TRUE(focused->state().focused);
        } else {
            ASSERT_EQ(list->currentRow(), 1);
            QWidget* row = list->rowWidget(1);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return QApplication::focusWidget() && row->isAncestorOf(QApplication::focusWidget()); }, 2000));
            auto* now = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            ASSERT_NE(now, nullptr);
            EXPECT_NE(now, button.data()) << "made anew";
            EXPECT_EQ(now->text(), buttonText);
        }
    };
    for (const Case& c : cases) run(c);
}

// After a sheet the keyboard is back on the same button of the same row,
// the row where it was on screen, whatever the refreshes under the sheet did:
// 1,000 listeners of which a tenth are replaced at each refresh (and a few
// come past the end), the last row's "Stop…", the confirmation, Escape; or
// where the row went, on its neighbour in its place: a program holding 250
// of the rows stopped from its last row, OK on the notice.
TEST(Accessibility, AfterASheetUnderChurnTheKeyboardIsBackWhereItWas) {
    enum class Case { lastRowEscape, programGoneOK };
    for (const Case c : {Case::lastRowEscape, Case::programGoneOK}) {
        const char* what = c == Case::lastRowEscape ? "the last row, Escape" : "a program of 250 rows gone, OK";
        constexpr std::int32_t program = 7777;
        std::vector<VardleCore::PortRow> rows;
        for (int i = 0; i < 1000; ++i) {
            // The program's rows lie every other row from row 300 on.
            const bool its = c == Case::programGoneOK && i >= 300 && i < 800 && i % 2 == 0;
            rows.push_back(ownRow(static_cast<std::uint16_t>(10000 + 10 * i), "node", its ? program : 5000 + i));
        }
        SpyModel model;
        model.setPorts(rows);
        model.setLastRefresh(Clock::now());
        model.setTab(Tab::ports);
        RootView view(model);
        ASSERT_TRUE(showActive(view)) << what;
        RowList* list = listOn(view, Tab::ports);
        list->syncNow();
        list->setFocus(Qt::TabFocusReason);
        if (c == Case::lastRowEscape) {
            QTest::keyClick(list, Qt::Key_End);
        } else {
            list->setCurrentRow(798);
        }
        QTest::keyClick(list, Qt::Key_Tab);
        QPointer<QWidget> button = QApplication::focusWidget();
        const int row = list->currentRow();
        ASSERT_TRUE(button && list->rowWidget(row) && list->rowWidget(row)->isAncestorOf(button)) << what;
        const auto keyOf = [&](int at) { return list->model()->index(at, 0).data().toString(); };
        const auto screenY = [&](int at) { return list->rowOnScreen(list->model()->index(at, 0)).y(); };
        const QString key = keyOf(row);
        const QString neighbour = keyOf(row + 1);
        const int y = screenY(row);

        if (c == Case::lastRowEscape) {
            model.setPendingAction(PendingAction::container(RuntimeCard::stopRequest(engine(), engine().containers[1])));
        } else {
            model.setNotice(Notice::make("Stopped node", "The process ended."));
        }
        QDialog* sheet = view.sheet();
        ASSERT_NE(sheet, nullptr) << what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000)) << what;
        std::mt19937 random(56);
        for (int refresh = 1; refresh <= 4; ++refresh) {
            if (c == Case::programGoneOK && refresh == 2) {
                std::erase_if(rows, [&](const VardleCore::PortRow& each) { return each.pid == program; });
            }
            // A tenth replaced, neither the row nor its neighbour, and three
            // new rows past the end.
            for (int gone = 0; gone < 100;) {
                const std::size_t at = random() % rows.size();
                const QString each = QString::fromStdString(rows[at].id());
                if (each == key || each == neighbour) continue;
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
                ++gone;
            }
            std::set<std::uint16_t> ports;
            for (const auto& each : rows) ports.insert(each.port);
            const std::uint16_t end = *ports.rbegin();
            for (int fresh = 0; fresh < 97;) {
                const auto port = static_cast<std::uint16_t>(10000 + random() % (end - 10000));
                if (!ports.insert(port).second) continue;
                rows.push_back(ownRow(port, "node", 20000 + port));
                ++fresh;
            }
            for (int past = 1; past <= 3; ++past) rows.push_back(ownRow(static_cast<std::uint16_t>(end + 7 * past), "node", 30000 + end + past));
            std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
            model.setPorts(rows);
            model.setLastRefresh(Clock::now());
            QApplication::processEvents();
        }

        if (c == Case::lastRowEscape) {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else {
            QTest::keyClick(static_cast<NoticeSheet*>(sheet)->okButton(), Qt::Key_Space);
        }
        ASSERT_EQ(view.sheet(), nullptr) << what;
        QApplication::processEvents();
        QApplication::processEvents();
        const int now = list->currentRow();
        ASSERT_GE(now, 0) << what;
        if (c == Case::lastRowEscape) {
            EXPECT_EQ(keyOf(now), key) << what;
            EXPECT_EQ(QApplication::focusWidget(), button.data()) << what << ": the same button of the same row";
        } else {
            EXPECT_EQ(keyOf(now), neighbour) << what << ": its neighbour";
            EXPECT_EQ(QApplication::focusWidget(), list) << what;
        }
        EXPECT_EQ(screenY(now), y) << what << ": where the row was on screen";
    }
}

// Every row's button says whose row it is (its description), so a reader
// that lands straight on it does not say "Stop…" alone.
TEST(Accessibility, EveryRowsButtonSaysWhoseRowItIs) {
    struct Case {
        Tab tab;
        int row;
        QString description;
    };
    const Case cases[] = {
        {Tab::ports, 0, QStringLiteral("Stop node on port 3000")},
        {Tab::ports, 2, QStringLiteral("Quit Figma (python3 on port 3002)")},
        {Tab::agents, 0, QStringLiteral("Stop the Claude Code session in ~/Projects/shop")},
        {Tab::containers, 1, QStringLiteral("Stop container db")},
    };
    for (const Case& c : cases) {
        SpyModel model;
        fillLists(model);
        model.setTab(c.tab);
        RootView view(model);
        ASSERT_TRUE(showActive(view));
        RowList* list = listOn(view, c.tab);
        ASSERT_NE(list, nullptr);
        list->syncNow();
        QWidget* row = list->rowWidget(c.row);
        ASSERT_NE(row, nullptr);
        const QList<QWidget*> actions = RowList::rowActions(row);
        ASSERT_FALSE(actions.isEmpty());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(actions.first());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Description), c.description) << c.description.toStdString();
        EXPECT_EQ(face->text(QAccessible::Name), qobject_cast<QAbstractButton*>(actions.first())->text())
            << "the name is what the button shows";
    }
}

// So does the button of a volume's line ("Remove…") and of each survivor in
// a notice ("Stop…"): what it acts on, as a row's button says it.
TEST(Accessibility, AVolumesRemoveAndASurvivorsStopSayWhatTheyActOn) {
    SpyModel model;
    RuntimeState measured = engine();
    VardleCore::CachedSizes sizes;
    sizes.usage.volumes = {{.name = "pgdata", .refCount = 0, .size = 1000}, {.name = "cache", .refCount = 0, .size = 5}};
    sizes.readAt = Clock::now();
    measured.sizes = sizes;
    model.setRuntimes({measured});
    model.setLastRefresh(Clock::now());
    ContainersView containers(model);
    layOut(containers, 980, 1200);
    QStringList volumes;
    for (QPushButton* remove : containers.findChildren<QPushButton*>("removeVolume")) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(remove);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), "Remove\u2026");
        volumes << face->text(QAccessible::Description);
    }
    EXPECT_EQ(volumes, (QStringList{"Remove volume pgdata", "Remove volume cache"}));

    const Notice notice = Notice::make(
        "claude", "Stopped.", std::nullopt,
        {VardleCore::ProcessRef{{123456, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node", "mcp.js"}},
         VardleCore::ProcessRef{{77, 1'700'000'000'000'077ULL}, "sleep", "/usr/bin/sleep", {"sleep", "600"}}});
    NoticeSheet sheet(model, notice);
    QStringList survivors;
    for (QPushButton* stop : sheet.stopButtons()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), "Stop\u2026");
        survivors << face->text(QAccessible::Description);
    }
    EXPECT_EQ(survivors, (QStringList{"Stop node (pid 123456)", "Stop sleep (pid 77)"}));
}

// The toolkit leaves popups out of the application's children; an exposed
// one is among them, as a frame named by its title, while it shows.
TEST(Accessibility, AnExposedPopupIsAmongTheApplicationsWindowsWhileItShows) {
    AccessibleWindows::install();
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.setWindowTitle(QStringLiteral("Quorvel Vardle"));
    AccessibleWindows::exposePopup(&popup);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    const auto listed = [&] {
        for (int i = 0; i < application->childCount(); ++i) {
            if (QAccessibleInterface* child = application->child(i); child && child->object() == &popup) return true;
        }
        return false;
    };
    EXPECT_FALSE(listed());
    popup.resize(300, 200);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(listed());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&popup);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), "Quorvel Vardle");
    EXPECT_EQ(application->indexOfChild(face), application->childCount() - 1);
    popup.hide();
    EXPECT_FALSE(listed());
}

// Leaving a tab, whatever its size, is one change for assistive technology:
// from every tab to every tab, with 1,000 rows on each list, the picker's
// keyboard moving with the chosen tab, what is told is the two tabs'
// selection, the focus on the chosen tab and the two pages themselves, never
// the parts of the page left or of the page shown.
TEST(Accessibility, LeavingATabIsOneChangeFromEveryTabToEveryTab) {
    SpyModel model;
    std::vector<VardleCore::PortRow> ports;
    for (int i = 0; i < 1000; ++i) ports.push_back(ownRow(static_cast<std::uint16_t>(20000 + i), "node", 5000 + i));
    model.setPorts(ports);
    std::vector<VardleCore::AgentSession> sessions;
    for (int i = 0; i < 1000; ++i) sessions.push_back(agent(VardleCore::AgentTool::codex, 10000 + i));
    model.setSessions(sessions);
    RuntimeState busy = runtime("Engine", true, "/run/engine.sock");
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "c" + std::to_string(i);
        busy.containers.push_back(container(name, name, i % 3 == 2 ? "exited" : "running"));
    }
    model.setRuntimes({busy});
    model.setLastRefresh(Clock::now());
    RootView view(model);
    ASSERT_TRUE(showActive(view));

    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object;
    };
    static std::vector<Heard>* heard = nullptr;
    std::vector<Heard> events;
    heard = &events;
    const QAccessible::UpdateHandler before = Platform::AccessibleEvents::hear([](QAccessibleEvent* event) {
        if (heard != nullptr) heard->push_back({event->type(), event->object()});
    });
    setAssistiveTechnologyActive(true);
    // Each page shown once, so that what is told afterwards is the change.
    for (Tab tab : allTabs) {
        model.setTab(tab);
        QApplication::processEvents();
    }
    const auto partOfAPage = [&view](QObject* object) -> std::optional<Tab> {
        auto* widget = qobject_cast<QWidget*>(object);
        for (Tab tab : allTabs) {
            if (widget != nullptr && widget != view.page(tab) && view.page(tab)->isAncestorOf(widget)) return tab;
        }
        return std::nullopt;
    };
    for (Tab from : allTabs) {
        for (Tab to : allTabs) {
            if (from == to) continue;
            model.setTab(from);
            view.segment(from)->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            events.clear();
            model.setTab(to);
            QApplication::processEvents();
            QApplication::processEvents();
            const std::string what = std::string(rawValue(from)) + " to " + std::string(rawValue(to));
            std::string told;
            int parts = 0;
            int focus = 0;
            for (const Heard& each : events) {
                QObject* object = each.object;
                told += std::to_string(static_cast<int>(each.type)) + " " +
                        (object ? object->metaObject()->className() : "?") + "; ";
                if (partOfAPage(object)) ++parts;
                if (each.type == QAccessible::Focus && object == view.segment(to)) ++focus;
            }
            EXPECT_EQ(parts, 0) << what << ": " << told;
            EXPECT_EQ(focus, 1) << what << ": " << told;
            EXPECT_LE(events.size(), 8u) << what << ": " << told;
            EXPECT_TRUE(view.page(to)->isVisible()) << what;
        }
    }
    setAssistiveTechnologyActive(false);
    Platform::AccessibleEvents::hear(before);
    heard = nullptr;
}

namespace {

// What passes the rules, heard while a test listens.
struct Passed {
    QAccessible::Event type;
    QPointer<QObject> object;
    bool active = false;  // of a state change: the window's active state then
};
std::vector<Passed>* passed = nullptr;

class Hearing {
public:
    Hearing() {
        passed = &events;
        before_ = Platform::AccessibleEvents::hear([](QAccessibleEvent* event) {
            if (passed == nullptr) return;
            bool active = false;
            if (event->type() == QAccessible::StateChanged) {
                if (QAccessibleInterface* face = event->accessibleInterface()) active = face->state().active;
            }
            passed->push_back({event->type(), event->object(), active});
        });
        setAssistiveTechnologyActive(true);
    }
    ~Hearing() {
        setAssistiveTechnologyActive(false);
        Platform::AccessibleEvents::hear(before_);
        passed = nullptr;
    }
    std::vector<Passed> events;

    // The events of `type` about `object` or a part of it.
    std::vector<Passed> about(const QWidget* whole, QAccessible::Event type) const {
        std::vector<Passed> found;
        for (const Passed& each : events) {
            auto* widget = qobject_cast<QWidget*>(each.object.data());
            if (each.type == type && widget != nullptr && (widget == whole || whole->isAncestorOf(widget))) {
                found.push_back(each);
            }
        }
        return found;
    }

private:
    QAccessible::UpdateHandler before_ = nullptr;
};

} // namespace

// While a popover shows it is the program's only active window: the window
// that had the keyboard is told deactivated as it opens and says it is not
// active, a move of the keyboard in it (a refresh's) tells nothing, and as
// the popover goes the window is told active again and then, at once and
// once, where the keyboard is, also when a refresh moved it meanwhile; the
// popover's control is no longer focused.
TEST(Accessibility, APopoverIsTheOnlyActiveWindowWhileItShows) {
    AccessibleWindows::install();
    QWidget main;
    main.setWindowTitle(QStringLiteral("Main"));
    AccessibleWindows::exposeWindow(&main);
    auto* layout = new QVBoxLayout(&main);
    auto* first = new QPushButton(QStringLiteral("First"), &main);
    auto* second = new QPushButton(QStringLiteral("Second"), &main);
    layout->addWidget(first);
    layout->addWidget(second);
    ASSERT_TRUE(showActive(main));
    first->setFocus(Qt::TabFocusReason);

    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.setWindowTitle(QStringLiteral("Menu"));
    Platform::AccessibleEvents::addPopover(popup);
    AccessibleWindows::exposePopup(&popup);
    auto* inside = new QPushButton(QStringLiteral("Inside"), &popup);
    new QVBoxLayout(&popup);
    popup.layout()->addWidget(inside);
    popup.resize(200, 100);

    QAccessibleInterface* mainFace = QAccessible::queryAccessibleInterface(&main);
    QAccessibleInterface* popupFace = QAccessible::queryAccessibleInterface(&popup);
    ASSERT_TRUE(mainFace->state().active);
    ASSERT_FALSE(popupFace->state().active);

    Hearing hearing;
    // Each opening, whether or not a refresh moved the keyboard beneath the
    // popover meanwhile (the toolkit then gives it back without a focus
    // event of its own).
    for (int opening = 0; opening < 4; ++opening) {
        const bool moved = opening % 2 == 1;
        const std::string what = "opening " + std::to_string(opening + 1) + (moved ? ", the keyboard moved" : "");
        hearing.events.clear();
        popup.show();
        inside->setFocus(Qt::PopupFocusReason);
        QApplication::processEvents();
        EXPECT_FALSE(mainFace->state().active) << what;
        EXPECT_TRUE(popupFace->state().active) << what;
        const auto deactivated = hearing.about(&main, QAccessible::StateChanged);
        ASSERT_FALSE(deactivated.empty()) << what << ": the main window told deactivated";
        for (const Passed& each : deactivated) EXPECT_FALSE(each.active) << what;

        // A refresh moves the keyboard beneath the popover: nothing told.
        hearing.events.clear();
        if (moved) {
            second->setFocus(Qt::OtherFocusReason);
            first->setFocus(Qt::OtherFocusReason);
        }
        QApplication::processEvents();
        EXPECT_TRUE(hearing.about(&main, QAccessible::Focus).empty()) << what;

        hearing.events.clear();
        popup.hide();
        EXPECT_EQ(QApplication::focusWidget(), first) << what;
        // Told as the popover goes, without waiting for the event loop.
        std::vector<std::pair<QAccessible::Event, QObject*>> order;
        for (const Passed& each : hearing.events) {
            if (each.object == &main || each.object == first) order.emplace_back(each.type, each.object.data());
        }
        const std::vector<std::pair<QAccessible::Event, QObject*>> wanted{{QAccessible::StateChanged, &main},
                                                                          {QAccessible::Focus, first}};
        EXPECT_EQ(order, wanted) << what << ": active again, then the keyboard's place, once";
        const auto activated = hearing.about(&main, QAccessible::StateChanged);
        ASSERT_EQ(activated.size(), 1u) << what;
        EXPECT_TRUE(activated.front().active) << what;
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(inside)->state().focused) << what;
        QApplication::processEvents();
        EXPECT_TRUE(mainFace->state().active) << what;
        EXPECT_FALSE(popupFace->state().active) << what;
        EXPECT_EQ(hearing.about(&main, QAccessible::Focus).size(), 1u) << what << ": and nothing more";
    }
}

// While a menu that drops from the window holds the keyboard, the window,
// still the active one, tells nothing of its active state (the toolkit tells
// it as the keyboard goes to the menu: a reader would leave the menu's line
// for the window); with the menu gone it tells it again.
TEST(Accessibility, AWindowBeneathItsMenuTellsNothingOfItsActiveState) {
    AccessibleWindows::install();
    QWidget main;
    AccessibleWindows::exposeWindow(&main);
    ASSERT_TRUE(showActive(main));
    QMenu menu(&main);
    menu.addAction(QStringLiteral("Markdown\u2026"));
    Hearing hearing;
    const auto toolkitTellsActive = [&] {
        QAccessible::State changed;
        changed.active = true;
        QAccessibleStateChangeEvent event(&main, changed);
        QAccessible::updateAccessibility(&event);
    };
    menu.popup(main.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }, 2000));
    hearing.events.clear();
    toolkitTellsActive();
    EXPECT_TRUE(hearing.about(&main, QAccessible::StateChanged).empty()) << "the menu open";
    menu.close();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    hearing.events.clear();
    toolkitTellsActive();
    EXPECT_EQ(hearing.about(&main, QAccessible::StateChanged).size(), 1u) << "the menu gone";
}

// The program's popover: opens with the keyboard on its first line however
// it closed; hidden, its lines tell nothing of their new names, and as it
// shows again each line whose name changed tells it once; shown, a refresh
// that changes nothing tells nothing.
TEST(Accessibility, TheProgramsPopoverStartsOnItsFirstLineAndTellsOnlyWhatChanged) {
    AccessibleWindows::install();
    SpyModel model;
    QWidget main;
    ASSERT_TRUE(showActive(main));
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    Platform::AccessibleEvents::addPopover(popup);
    AccessibleWindows::exposePopup(&popup);
    new QVBoxLayout(&popup);
    auto* view = new PopoverView(model, {}, {}, &popup);
    popup.layout()->addWidget(view);
    for (int opening = 0; opening < 5; ++opening) {
        popup.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), view->line(Tab::ports)) << "opening " << opening + 1;
        (opening % 2 ? view->quitButton() : static_cast<QWidget*>(view->line(Tab::agents)))->setFocus();
        popup.hide();
        QApplication::processEvents();
    }

    Hearing hearing;
    std::vector<VardleCore::PortRow> ports;
    for (int i = 0; i < 3; ++i) ports.push_back(ownRow(static_cast<std::uint16_t>(3000 + i), "node", 100 + i));
    for (int refresh = 0; refresh < 3; ++refresh) {
        ports.push_back(ownRow(static_cast<std::uint16_t>(4000 + refresh), "node", 200 + refresh));
        model.setPorts(ports);
        model.setLastRefresh(Clock::now());
        QApplication::processEvents();
    }
    EXPECT_TRUE(hearing.events.empty()) << "a hidden popover tells nothing; told " << hearing.events.size();
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    QApplication::processEvents();
    // The Ports line and the label of its value changed; each tells once.
    const auto names = hearing.about(&popup, QAccessible::NameChanged);
    std::set<QObject*> named;
    for (const Passed& each : names) {
        EXPECT_TRUE(named.insert(each.object.data()).second) << "told twice";
        auto* widget = qobject_cast<QWidget*>(each.object.data());
        EXPECT_TRUE(widget == view->line(Tab::ports) || view->line(Tab::ports)->isAncestorOf(widget));
    }
    EXPECT_EQ(named.count(view->line(Tab::ports)), 1u);
    EXPECT_EQ(view->line(Tab::ports)->accessibleName(), QStringLiteral("Ports, 6 listening"));

    hearing.events.clear();
    model.setPorts(ports);
    model.setLastRefresh(Clock::now());
    QApplication::processEvents();
    EXPECT_TRUE(hearing.about(&popup, QAccessible::NameChanged).empty()) << "nothing changed, nothing told";
    popup.hide();
}
