// The lists for the keyboard and for assistive technology: one Tab stop, the
// keys that walk the rows with the view following, the row's buttons by Tab
// and Enter, the current row across refreshes (and its neighbour when it
// goes), the view anchored to its top row under churn, and the rows as
// named items of a list.

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "Platform/Qt/AccessibleEvents.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

std::vector<VardleCore::PortRow> portRows(int count, int firstPort = 10000) {
    std::vector<VardleCore::PortRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(ownRow(static_cast<std::uint16_t>(firstPort + i), "node", 5000 + i));
    }
    return rows;
}

// A Ports tab in a real off-screen window (so that focus is given as on a
// desktop), 300 rows, the keyboard in its list.
struct PortsTab {
    SpyModel model;
    std::vector<VardleCore::PortRow> rows;
    PortsView view{model};

    explicit PortsTab(std::vector<VardleCore::PortRow> start = portRows(300)) : rows(std::move(start)) {
        model.setLastRefresh(Clock::now());
        model.setPorts(rows);
        view.resize(980, 680);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        view.searchField()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view.searchField(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list()) << "Tab from the search field goes into the list";
    }
    RowList* list() const { return view.list(); }
    void key(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(QApplication::focusWidget(), key);
        QApplication::processEvents();
    }
    void refresh() {
        model.setPorts(rows);
        QApplication::processEvents();
    }
    std::uint16_t currentPort() const {
        const int row = list()->currentRow();
        return row < 0 ? 0 : view.rows().row(row).port;
    }
    bool currentInView() const {
        const auto [first, last] = list()->rowsInView();
        const int row = list()->currentRow();
        if (row < first || row > last) return false;
        const QRect rect = list()->rowRect(row).translated(0, -list()->verticalScrollBar()->value());
        return list()->viewport()->rect().contains(rect);
    }
    int topRow() const { return list()->rowsInView().first; }
};

} // namespace

TEST(ListKeyboard, KeysWalkTheRowsAndTheViewFollows) {
    struct Step {
        Qt::Key key;
        int times;
        int row; // expected current row, -1: more than one page below the start
    };
    const Step steps[] = {
        {Qt::Key_Down, 40, 40},    {Qt::Key_Up, 5, 35},     {Qt::Key_End, 1, 299}, {Qt::Key_Down, 3, 299},
        {Qt::Key_Home, 1, 0},      {Qt::Key_Up, 2, 0},      {Qt::Key_PageDown, 1, -1},
        {Qt::Key_PageUp, 1, 0},    {Qt::Key_PageDown, 100, 299}, {Qt::Key_Left, 1, 299}, {Qt::Key_Right, 1, 299},
    };
    PortsTab tab;
    EXPECT_EQ(tab.list()->currentRow(), 0) << "the list takes the focus on its first row in view";
    for (const Step& step : steps) {
        const int before = tab.list()->currentRow();
        tab.key(step.key, step.times);
        const int row = tab.list()->currentRow();
        if (step.row >= 0) {
            EXPECT_EQ(row, step.row) << "key " << step.key << " ×" << step.times;
        } else {
            EXPECT_GT(row - std::max(before, 0), 3) << "a page moves several rows";
            const auto [first, last] = tab.list()->rowsInView();
            EXPECT_LE(row - before, last - first + 1) << "and no more than a page";
        }
        EXPECT_TRUE(tab.currentInView()) << "key " << step.key << ": row " << row << " out of view";
        EXPECT_EQ(QApplication::focusWidget(), tab.list());
    }
    EXPECT_EQ(tab.view.rows().row(0).port, 10000);
    EXPECT_TRUE(std::none_of(tab.model.calls.begin(), tab.model.calls.end(),
                             [](const std::string& call) { return call.starts_with("setTab"); }));
}

TEST(ListKeyboard, TabGoesThroughTheCurrentRowAndOnOutOfTheList) {
    PortsTab tab;
    tab.key(Qt::Key_Down, 7);
    ASSERT_EQ(tab.list()->currentRow(), 7);
    tab.key(Qt::Key_Tab);
    QWidget* stop = QApplication::focusWidget();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop, tab.list()->rowWidget(7)->findChild<QPushButton*>("action")) << "into the current row";
    // Back to the list, and Tab again: through the row and out of the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), tab.list());
    EXPECT_EQ(tab.list()->currentRow(), 7);
    tab.key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), stop);
    tab.key(Qt::Key_Tab);
    EXPECT_FALSE(tab.list()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == tab.list())
        << "then out of the list, not into the next row";
    EXPECT_EQ(QApplication::focusWidget(), tab.view.searchField()) << "the tab's only other stop";
    tab.key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab.list()) << "and back into the list, on its row";
    EXPECT_EQ(tab.list()->currentRow(), 7);
    // Down on a row's button walks the list; it never leaves it.
    tab.key(Qt::Key_Tab);
    tab.key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), tab.list());
    EXPECT_EQ(tab.list()->currentRow(), 8);
    // Enter presses the row's button: the stop is only asked for.
    tab.model.calls.clear();
    tab.key(Qt::Key_Return);
    EXPECT_EQ(tab.model.calls, std::vector<std::string>{"requestStop(row: " + tab.rows[8].id() + ")"});
}

TEST(ListKeyboard, TheCurrentRowSurvivesRefreshesAndItsNeighbourTakesOverWhenItGoes) {
    enum class Change { figures, project, goneItself, goneAbove, newAbove, goneLast, allGone };
    struct Case {
        const char* what;
        Change change;
        std::uint16_t port; // the current row's port afterwards
    };
    const Case cases[] = {
        {"usage figures", Change::figures, 10040},
        {"its project", Change::project, 10040},
        {"the row goes", Change::goneItself, 10041},
        {"ten rows above go", Change::goneAbove, 10040},
        {"ten rows come above", Change::newAbove, 10040},
        {"the last row goes while current", Change::goneLast, 10298},
        {"every row goes", Change::allGone, 0},
    };
    for (const Case& c : cases) {
        PortsTab tab;
        tab.key(Qt::Key_Down, 40);
        if (c.change == Change::goneLast) tab.key(Qt::Key_End);
        const int topBefore = tab.topRow();
        const std::uint16_t topPort = tab.view.rows().row(topBefore).port;
        auto& rows = tab.rows;
        switch (c.change) {
        case Change::figures:
            for (auto& row : rows) row.cpuPercent = 77;
            break;
        case Change::project: rows[40].project = VardleCore::ProjectInfo{"~/Projects/billing", true}; break;
        case Change::goneItself: rows.erase(rows.begin() + 40); break;
        case Change::goneAbove: rows.erase(rows.begin() + 5, rows.begin() + 15); break;
        case Change::newAbove: {
            const auto fresh = portRows(10, 20000);
            rows.insert(rows.begin(), fresh.begin(), fresh.end());
            break;
        }
        case Change::goneLast: rows.pop_back(); break;
        case Change::allGone: rows.clear(); break;
        }
        tab.refresh();
        EXPECT_EQ(tab.currentPort(), c.port) << c.what;
        if (c.change == Change::allGone) continue;
        EXPECT_EQ(QApplication::focusWidget(), tab.list()) << c.what << ": the keyboard stays in the list";
        EXPECT_TRUE(tab.currentInView()) << c.what;
        if (c.change != Change::goneLast) {
            EXPECT_EQ(tab.view.rows().row(tab.topRow()).port, topPort) << c.what << ": the top row stays on top";
        }
    }
}

// A click on a row makes it current: the keys go on from there.
TEST(ListKeyboard, AClickOnARowMakesItCurrent) {
    PortsTab tab;
    tab.key(Qt::Key_Down, 2);
    QWidget* row = tab.list()->rowWidget(4);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    EXPECT_EQ(tab.list()->currentRow(), 4);
    EXPECT_EQ(QApplication::focusWidget(), tab.list());
    tab.key(Qt::Key_Down);
    EXPECT_EQ(tab.list()->currentRow(), 5);
}

TEST(ListKeyboard, ScrolledToTheEndTheListStaysAtTheEndUnderChurn) {
    PortsTab tab;
    tab.key(Qt::Key_End);
    QScrollBar* bar = tab.list()->verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum());
    // Rows come and go above, for a while.
    for (int round = 0; round < 10; ++round) {
        tab.rows.erase(tab.rows.begin() + round);
        const auto fresh = portRows(2, 20000 + 2 * round);
        tab.rows.insert(tab.rows.begin() + 3, fresh.begin(), fresh.end());
        tab.refresh();
        EXPECT_EQ(bar->value(), bar->maximum()) << "round " << round;
    }
    EXPECT_EQ(tab.currentPort(), 10299);
}

// The list is a table of one column: its row count says how many rows there
// are in one answer, and each row is a named row of it.
TEST(ListKeyboard, RowsAreNamedRowsOfATableOfOneColumn) {
    PortsTab tab;
    tab.key(Qt::Key_Down, 40);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::Table);
    EXPECT_EQ(list->childCount(), 300);
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 300);
    EXPECT_EQ(table->columnCount(), 1);
    EXPECT_EQ(table->selectedRows(), QList<int>{40}) << "the current row";
    QAccessibleInterface* item = list->child(40);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role(), QAccessible::Row);
    EXPECT_EQ(table->cellAt(40, 0), item);
    EXPECT_EQ(table->cellAt(40, 1), nullptr);
    ASSERT_NE(item->tableCellInterface(), nullptr);
    EXPECT_EQ(item->tableCellInterface()->rowIndex(), 40);
    EXPECT_EQ(item->tableCellInterface()->columnIndex(), 0);
    EXPECT_EQ(item->tableCellInterface()->table(), list);
    EXPECT_TRUE(item->text(QAccessible::Name).startsWith("10040, node, This computer only, ~/Projects/shop, CPU "))
        << item->text(QAccessible::Name).toStdString();
    EXPECT_TRUE(item->state().focused);
    EXPECT_FALSE(item->state().invisible);
    EXPECT_EQ(list->focusChild(), item);
    EXPECT_EQ(list->indexOfChild(item), 40);
    EXPECT_EQ(item->parent(), list);
    EXPECT_TRUE(list->child(299)->state().invisible) << "far below the view";
    ASSERT_EQ(item->childCount(), 1) << "the row's button";
    EXPECT_EQ(item->child(0)->text(QAccessible::Name), "Stop\u2026");
}

// The other lists: Agents and Containers walk the same way, and their rows
// are named by what they show.
TEST(ListKeyboard, AgentsAndContainersListsWalkAndNameTheirRows) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    std::vector<VardleCore::AgentSession> sessions;
    for (int i = 0; i < 60; ++i) {
        VardleCore::AgentSession s;
        s.tool = VardleCore::AgentTool::codex;
        s.root = VardleCore::ProcessRef{{700 + i, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
        s.project = VardleCore::ProjectInfo{"~/Projects/p" + std::to_string(i), true};
        s.startTime = startedAgo(4'000);
        sessions.push_back(s);
    }
    model.setSessions(sessions);
    std::vector<VardleCore::ContainerInfo> containers;
    for (int i = 0; i < 80; ++i) {
        containers.push_back(container("id" + std::to_string(i), "web-" + std::to_string(i), "running"));
    }
    RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
    state.containers = containers;
    model.setRuntimes({state});

    AgentsView agents(model);
    ContainersView containersView(model);
    for (QWidget* view : {static_cast<QWidget*>(&agents), static_cast<QWidget*>(&containersView)}) {
        view->resize(980, 680);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view));
        auto* list = view->findChild<RowList*>();
        ASSERT_NE(list, nullptr);
        list->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 29; ++i) QTest::keyClick(list, Qt::Key_Down);
        QApplication::processEvents();
        EXPECT_EQ(list->currentRow(), 29);
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(list)->child(29);
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->state().invisible) << "the view followed";
        const QString name = item->text(QAccessible::Name);
        if (view == &containersView) {
            EXPECT_EQ(name, "web-29, postgres:16, running, Up 2 hours");
            // A refresh that changes state texts and takes rows away above
            // keeps the keyboard on its row.
            std::vector<VardleCore::ContainerInfo> changed(containers.begin() + 5, containers.end());
            for (auto& info : changed) info.status = "Up 3 hours";
            state.containers = changed;
            model.setRuntimes({state});
            QApplication::processEvents();
            auto* kept = view->findChild<RowList*>();
            EXPECT_EQ(kept, list) << "the same list";
            EXPECT_EQ(QApplication::focusWidget(), kept);
            EXPECT_EQ(kept->currentRow(), 24) << "the same container";
            EXPECT_FALSE(QAccessible::queryAccessibleInterface(kept)->child(24)->state().invisible);
        } else {
            EXPECT_TRUE(name.contains("p29")) << name.toStdString();
        }
        view->hide();
    }
}

namespace {

// Saves a view shown in a real off-screen window (the focus ring needs the
// keyboard focus) once per appearance; `drive` brings it where to look.
void renderFocused(const std::string& name, const std::function<std::unique_ptr<QWidget>()>& build,
                   const std::function<void(QWidget&)>& drive, int width, int height) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        std::unique_ptr<QWidget> view = build();
        view->setAutoFillBackground(true);
        view->resize(width, height);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        drive(*view);
        QApplication::processEvents();
        const QString file = renderFolder() + QLatin1Char('/') + QString::fromStdString(name) +
                             (appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        view->grab().save(file);
    }
    Theme::apply(Appearance::light);
}

std::unique_ptr<QWidget> portsView(std::vector<VardleCore::PortRow> rows) {
    auto* model = new SpyModel;
    model->setLastRefresh(Clock::now());
    model->setPorts(std::move(rows));
    auto view = std::make_unique<PortsView>(*model);
    model->setParent(view.get());
    return view;
}

void keys(QWidget& view, Qt::Key key, int times) {
    for (int i = 0; i < times; ++i) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, key);
}

} // namespace

TEST(ListKeyboardRender, AFocusedRowDeepInTheList) {
    renderFocused(
        "ports-focused-deep", [] { return portsView(portRows(300)); },
        [](QWidget& view) {
            static_cast<PortsView&>(view).list()->setFocus(Qt::TabFocusReason);
            keys(view, Qt::Key_PageDown, 20);
            keys(view, Qt::Key_Down, 3);
            EXPECT_GT(static_cast<PortsView&>(view).list()->currentRow(), 100);
        },
        980, 680);
}

// Thirty refreshes, one a second as the model gives them, each with rows gone
// and new above the view and every usage figure changed: the same rows stay
// in view and the focused one keeps its ring.
TEST(ListKeyboardRender, TheListAfterThirtySecondsOfChurn) {
    renderFocused(
        "ports-after-churn", [] { return portsView(portRows(300)); },
        [](QWidget& widget) {
            auto& view = static_cast<PortsView&>(widget);
            auto& model = *view.findChild<SpyModel*>();
            view.list()->setFocus(Qt::TabFocusReason);
            keys(view, Qt::Key_Down, 150);
            const int top = view.list()->rowsInView().first;
            const std::uint16_t topPort = view.rows().row(top).port;
            const std::uint16_t focused = view.rows().row(view.list()->currentRow()).port;
            std::vector<VardleCore::PortRow> rows = model.ports();
            for (int second = 0; second < 30; ++second) {
                rows.erase(rows.begin() + second % 40);
                const auto fresh = portRows(1, 30000 + second);
                rows.insert(rows.begin() + 20, fresh.begin(), fresh.end());
                for (auto& row : rows) row.cpuPercent = (second * 7 + row.port) % 100;
                model.setPorts(rows);
                QApplication::processEvents();
            }
            EXPECT_EQ(view.rows().row(view.list()->rowsInView().first).port, topPort);
            EXPECT_EQ(view.rows().row(view.list()->currentRow()).port, focused);
        },
        980, 680);
}

TEST(ListKeyboardRender, ContainerRows) {
    renderFocused(
        "containers-rows",
        [] {
            auto* model = new SpyModel;
            model->setLastRefresh(Clock::now());
            std::vector<VardleCore::ContainerInfo> containers;
            for (int i = 0; i < 24; ++i) {
                VardleCore::ContainerInfo info = container("id" + std::to_string(i), "service-" + std::to_string(i),
                                                           i % 3 == 2 ? "exited" : "running",
                                                           i % 4 == 0 ? std::vector<std::uint16_t>{8080, 5432}
                                                                      : std::vector<std::uint16_t>{});
                if (i % 5 == 1) info.image = "registry.example.com/team/a-much-longer-image-name:16.4-bookworm";
                containers.push_back(info);
            }
            RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
            state.containers = containers;
            state.macDiskBytes = 12'400'000'000ULL;
            model->setRuntimes({state});
            auto view = std::make_unique<ContainersView>(*model);
            model->setParent(view.get());
            return std::unique_ptr<QWidget>(std::move(view));
        },
        [](QWidget& view) {
            auto* list = view.findChild<RowList*>();
            list->setFocus(Qt::TabFocusReason);
            keys(view, Qt::Key_Down, 4);
        },
        980, 900);
}

// The Agents tab makes its rows in view again at every refresh (for their
// running times): the keyboard stays on the row's button it was on.
TEST(ListKeyboard, AnAgentsRefreshKeepsTheFocusOnTheRowsButton) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    std::vector<VardleCore::AgentSession> sessions;
    for (int i = 0; i < 5; ++i) {
        VardleCore::AgentSession s;
        s.tool = VardleCore::AgentTool::codex;
        s.root = VardleCore::ProcessRef{{800 + i, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
        s.startTime = startedAgo(4'000);
        sessions.push_back(s);
    }
    model.setSessions(sessions);
    AgentsView view(model);
    view.resize(980, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.list(), Qt::Key_Down);
    QTest::keyClick(view.list(), Qt::Key_Down);
    QTest::keyClick(view.list(), Qt::Key_Tab);
    QWidget* button = QApplication::focusWidget();
    ASSERT_TRUE(view.list()->rowWidget(2)->isAncestorOf(button));
    for (int refresh = 1; refresh <= 3; ++refresh) {
        model.setLastRefresh(Clock::now() + std::chrono::seconds(refresh));
        QApplication::processEvents();
        QWidget* row = view.list()->rowWidget(2);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isAncestorOf(QApplication::focusWidget())) << "refresh " << refresh;
    }
    EXPECT_EQ(view.list()->currentRow(), 2);
}

// The History tab's port lines with the keyboard on one: on the first line
// (under the card's title) and on one further down.
TEST(ListKeyboardRender, HistoryPortLines) {
    const auto history = [] {
        auto* model = new SpyModel;
        VardleCore::HistorySummary summary;
        const auto now = Clock::now();
        for (int day = 0; day < 7; ++day) {
            summary.days.push_back({.date = now - std::chrono::hours(24 * day + 1), .samples = 40 + day,
                                    .distinctPorts = 3 + day, .mostSessions = day % 3});
        }
        for (int i = 0; i < 40; ++i) {
            summary.portsSeen.push_back({.port = 3000 + i, .process = i % 3 ? "server-" + std::to_string(i) : "node",
                                         .firstSeen = now - std::chrono::hours(50), .lastSeen = now - std::chrono::hours(1),
                                         .samples = 1, .everOnAllNetworks = i % 4 == 1});
        }
        model->setHistorySummary(summary);
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    };
    for (const int down : {0, 5}) {
        renderFocused(
            down == 0 ? "history-focused-first" : "history-focused", history,
            [down](QWidget& view) {
                QListView* list = static_cast<HistoryView&>(view).portsSeenList();
                list->setFocus(Qt::TabFocusReason);
                list->setCurrentIndex(list->model()->index(0, 0));
                keys(view, Qt::Key_Down, down);
                EXPECT_EQ(list->currentIndex().row(), down);
            },
            980, 680);
    }
}

// ---- Where the keyboard comes in, what a click and a refresh leave alone ----

namespace {

// Turns the wheel over a viewport, one notch at a time, as a mouse does.
void wheel(QWidget* viewport, int notches) {
    const QPoint at = viewport->rect().center();
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
    QApplication::processEvents();
}

// What assistive technology is told while it is listened to: every event
// (its type, object and child), and the focus events in words.
struct FocusEvents {
    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
    };
    static inline FocusEvents* listening = nullptr;
    std::vector<std::string> events; // the focus events
    std::vector<Heard> heard;        // everything
    QAccessible::UpdateHandler before;

    FocusEvents() {
        listening = this;
        // What the program's handler passes on.
        before = Platform::AccessibleEvents::hear([](QAccessibleEvent* event) {
            if (listening == nullptr) return;
            QObject* object = event->object();
            listening->heard.push_back({event->type(), object, event->child()});
            const bool focusState = event->type() == QAccessible::StateChanged &&
                                    static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().focused;
            if (event->type() != QAccessible::Focus && !focusState) return;
            listening->events.push_back(std::string(event->type() == QAccessible::Focus ? "focus " : "focused state ") +
                                        (object ? object->metaObject()->className() : "?") + " " +
                                        (object ? object->objectName().toStdString() : std::string()) + " child " +
                                        std::to_string(event->child()));
        });
        setAssistiveTechnologyActive(true);
    }
    ~FocusEvents() {
        setAssistiveTechnologyActive(false);
        Platform::AccessibleEvents::hear(before);
        listening = nullptr;
    }
    std::string all() const {
        std::string text;
        for (const std::string& event : events) text += event + "; ";
        return text;
    }
    // Every event, counted by type and object.
    std::string kinds() const {
        std::map<std::string, int> counts;
        for (const Heard& each : heard) {
            QObject* object = each.object;
            ++counts[std::to_string(static_cast<int>(each.type)) + " " +
                     (object ? std::string(object->metaObject()->className()) + " " + object->objectName().toStdString()
                             : std::string("?"))];
        }
        std::string text;
        for (const auto& [what, count] : counts) text += what + " x" + std::to_string(count) + "; ";
        return text;
    }
    std::vector<Heard> focus() const {
        std::vector<Heard> found;
        for (const Heard& each : heard) {
            if (each.type == QAccessible::Focus) found.push_back(each);
        }
        return found;
    }
};

std::vector<VardleCore::AgentSession> agentSessions(int count) {
    std::vector<VardleCore::AgentSession> sessions;
    for (int i = 0; i < count; ++i) {
        VardleCore::AgentSession s;
        s.tool = VardleCore::AgentTool::codex;
        s.root = VardleCore::ProcessRef{{900 + i, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node"}};
        s.project = VardleCore::ProjectInfo{"~/Projects/a" + std::to_string(i), true};
        s.startTime = startedAgo(4'000);
        sessions.push_back(s);
    }
    return sessions;
}

RuntimeState manyContainers(int count, int stopped = 0) {
    RuntimeState state = runtime("Docker", true, "/tmp/docker.sock");
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "svc-%04d", i);
        state.containers.push_back(container("id" + std::to_string(i), name, i < stopped ? "exited" : "running"));
    }
    return state;
}

VardleCore::HistorySummary::PortSeen portSeen(int n) {
    const auto now = Clock::now();
    return {.port = 1000 + n, .process = "server-" + std::to_string(n), .firstSeen = now - std::chrono::hours(3),
            .lastSeen = now - std::chrono::hours(1), .samples = 1, .everOnAllNetworks = false};
}

// A list of one tab in a real off-screen window, with the Tab stop before
// it, the scroll bar the wheel turns, and its rows on screen.
struct ListUnderTest {
    std::string what;
    SpyModel model;
    QWidget window;
    QLineEdit* edit = nullptr;
    QWidget* view = nullptr;
    QWidget* list = nullptr;
    QWidget* before = nullptr;
    QScrollBar* bar = nullptr;
    QWidget* wheeled = nullptr; // the viewport the wheel turns
    QWidget* shown = nullptr;   // the viewport that shows the rows

    enum class Kind { ports, agents, containers, history };
    Kind kind;

    // (stopped: of the containers, the first so many are stopped ones.)
    explicit ListUnderTest(Kind which, int stopped = 0) : kind(which) {
        model.setLastRefresh(Clock::now());
        auto* stack = new QVBoxLayout(&window);
        edit = new QLineEdit;
        edit->setObjectName("before");
        stack->addWidget(edit);
        switch (kind) {
        case Kind::ports: {
            what = "Ports";
            model.setPorts(portRows(300));
            auto* ports = new PortsView(model);
            view = ports;
            list = ports->list();
            before = ports->searchField();
            break;
        }
        case Kind::agents: {
            what = "Agents";
            model.setSessions(agentSessions(60));
            auto* agents = new AgentsView(model);
            view = agents;
            list = agents->list();
            before = edit;
            break;
        }
        case Kind::containers: {
            what = "Containers";
            model.setRuntimes({manyContainers(1000, stopped)});
            view = new ContainersView(model);
            break;
        }
        case Kind::history: {
            what = "History";
            VardleCore::HistorySummary summary;
            summary.days.push_back({.date = Clock::now() - std::chrono::hours(1), .samples = 4, .distinctPorts = 3,
                                    .mostSessions = 1});
            for (int n = 0; n < 2000; ++n) summary.portsSeen.push_back(portSeen(n));
            model.setHistorySummary(summary);
            view = new HistoryView(model);
            break;
        }
        }
        stack->addWidget(view, 1);
        window.resize(980, 720);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        if (kind == Kind::containers) {
            list = view->findChild<RowList*>("containers");
            before = view->findChild<QPushButton*>("measure");
        }
        if (kind == Kind::history) {
            list = static_cast<HistoryView*>(view)->portsSeenList();
            // The keyboard comes to the lines from the page they are on.
            before = view->findChild<QScrollArea*>();
        }
        if (auto* rows = qobject_cast<RowList*>(list); rows != nullptr && kind != Kind::containers) {
            bar = rows->verticalScrollBar();
            wheeled = shown = rows->viewport();
        } else {
            auto* page = view->findChild<QScrollArea*>();
            bar = page->verticalScrollBar();
            wheeled = shown = page->viewport();
        }
    }
    RowList* rows() const { return qobject_cast<RowList*>(list); }
    QListView* lines() const { return qobject_cast<QListView*>(list); }
    int count() const { return rows() ? rows()->model()->rowCount() : lines()->model()->rowCount(); }
    int current() const { return rows() ? rows()->currentRow() : lines()->currentIndex().row(); }
    // A row's place on screen.
    QRect rowOnScreen(int row) const {
        if (rows()) {
            const int offset = kind == Kind::containers ? 0 : bar->value();
            const QRect rect = rows()->rowRect(row).translated(0, -offset);
            return {rows()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
        }
        const QRect rect = lines()->visualRect(lines()->model()->index(row, 0));
        return {lines()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    bool wholeInView(int row) const {
        if (row < 0) return false;
        return QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()).contains(rowOnScreen(row));
    }
    // The keyboard on a row (the view shows it), then on the stop before.
    void makeCurrent(int row) {
        list->setFocus(Qt::OtherFocusReason);
        if (rows()) {
            rows()->setCurrentRow(row);
        } else {
            lines()->setCurrentIndex(lines()->model()->index(row, 0));
        }
        QApplication::processEvents();
        before->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    void tabIn() {
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QApplication::processEvents();
    }
};

} // namespace

// Tab into any list lands on the current row when it is in view, else on the
// first row in view; the view stays where the wheel left it.
TEST(ListKeyboard, TabIntoAListLandsOnARowInViewAndTheViewStays) {
    enum class Start { neverEntered, currentScrolledAway, currentInView };
    using Kind = ListUnderTest::Kind;
    for (Kind kind : {Kind::ports, Kind::agents, Kind::containers, Kind::history}) {
        for (Start start : {Start::neverEntered, Start::currentScrolledAway, Start::currentInView}) {
            ListUnderTest tab(kind);
            const std::string what =
                tab.what + (start == Start::neverEntered          ? ", never entered"
                            : start == Start::currentScrolledAway ? ", its row scrolled away by the wheel"
                                                                  : ", its row in view");
            if (start == Start::currentScrolledAway) tab.makeCurrent(2);
            // Deep into the list (for the containers, around svc-0700).
            const int notches = kind == Kind::containers ? 420 : kind == Kind::history ? 300 : 40;
            wheel(tab.wheeled, notches);
            const int value = tab.bar->value();
            ASSERT_GT(value, 1000) << what;
            int inView = -1;
            for (int row = 0; row < tab.count() && inView < 0; ++row) {
                if (tab.wholeInView(row)) inView = row;
            }
            ASSERT_GT(inView, 10) << what;
            int expected = inView;
            if (start == Start::currentInView) {
                expected = inView + 4;
                tab.makeCurrent(expected);
                ASSERT_EQ(tab.bar->value(), value) << what;
            }
            tab.tabIn();
            EXPECT_EQ(QApplication::focusWidget(), tab.list) << what;
            EXPECT_EQ(tab.current(), expected) << what;
            EXPECT_TRUE(tab.wholeInView(tab.current())) << what;
            EXPECT_EQ(tab.bar->value(), value) << what << ": the view jumped";
            if (QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab.list)) {
                QAccessibleInterface* focused = list->focusChild();
                ASSERT_NE(focused, nullptr) << what;
                EXPECT_FALSE(focused->state().invisible) << what;
                EXPECT_TRUE(QRect(tab.window.mapToGlobal(QPoint(0, 0)), tab.window.size()).intersects(focused->rect()))
                    << what << ": the focused item lies outside the window";
            }
            if (tab.rows() == nullptr) continue;
            // Tab again: the row's button, on screen.
            QTest::keyClick(tab.list, Qt::Key_Tab);
            QWidget* button = QApplication::focusWidget();
            ASSERT_NE(button, nullptr) << what;
            EXPECT_TRUE(tab.rows()->rowWidget(expected)->isAncestorOf(button)) << what;
            EXPECT_TRUE(QRect(tab.shown->mapToGlobal(QPoint(0, 0)), tab.shown->size())
                            .contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
                << what;
            EXPECT_EQ(tab.bar->value(), value) << what;
        }
    }
}

// After wheel scrolling, a click on a row makes it current where it is.
TEST(ListKeyboard, AClickAfterWheelScrollingMakesTheClickedRowCurrentAndTheViewStays) {
    using Kind = ListUnderTest::Kind;
    for (Kind kind : {Kind::ports, Kind::agents, Kind::containers}) {
        ListUnderTest tab(kind);
        // The keyboard was on a row far down, and left the list.
        tab.makeCurrent(tab.count() - 5);
        wheel(tab.wheeled, kind == Kind::containers ? -300 : -20);
        const int value = tab.bar->value();
        const auto [first, last] = tab.rows()->rowsInView();
        const int row = (first + last) / 2;
        ASSERT_TRUE(tab.wholeInView(row)) << tab.what;
        ASSERT_FALSE(tab.wholeInView(tab.current())) << tab.what;
        QWidget* widget = tab.rows()->rowWidget(row);
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(24, widget->height() / 2));
        QApplication::processEvents();
        EXPECT_EQ(tab.current(), row) << tab.what;
        EXPECT_EQ(QApplication::focusWidget(), tab.list) << tab.what;
        EXPECT_EQ(tab.bar->value(), value) << tab.what << ": the view jumped";
    }
}

// A refresh leaves the keyboard on the row's button it is on, and tells
// assistive technology of no focus when the focus stayed.
TEST(ListKeyboard, ARefreshKeepsTheFocusOnTheRowsButtonAndSaysNothing) {
    enum class Change { nothing, figures, rowRemade, rowsAboveGo, summaryChanges };
    struct Case {
        ListUnderTest::Kind kind;
        Change change;
        const char* what;
    };
    using Kind = ListUnderTest::Kind;
    const Case cases[] = {
        {Kind::ports, Change::nothing, "Ports, the same rows"},
        {Kind::ports, Change::figures, "Ports, every usage figure changed"},
        {Kind::ports, Change::rowsAboveGo, "Ports, rows above gone"},
        {Kind::ports, Change::rowRemade, "Ports, the row's project changed"},
        {Kind::agents, Change::nothing, "Agents, the running times"},
        {Kind::agents, Change::figures, "Agents, every memory figure changed"},
        {Kind::containers, Change::nothing, "Containers, the same containers"},
        {Kind::containers, Change::figures, "Containers, every state text changed"},
        {Kind::containers, Change::rowsAboveGo, "Containers, containers above gone"},
        {Kind::containers, Change::summaryChanges, "Containers, a container stopped elsewhere"},
    };
    for (const Case& c : cases) {
        ListUnderTest tab(c.kind);
        tab.tabIn();
        ASSERT_EQ(QApplication::focusWidget(), tab.list) << c.what;
        for (int i = 0; i < 12; ++i) QTest::keyClick(tab.list, Qt::Key_Down);
        QTest::keyClick(tab.list, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* button = QApplication::focusWidget();
        const int row = tab.current();
        ASSERT_TRUE(button != nullptr && tab.rows()->rowWidget(row)->isAncestorOf(button)) << c.what;
        const QString name = button->objectName();
        const QString key = tab.rows()->model()->index(row, 0).data().toString();
        const int value = tab.bar->value();

        FocusEvents events;
        for (int refresh = 1; refresh <= 3; ++refresh) {
            switch (c.kind) {
            case Kind::ports: {
                std::vector<VardleCore::PortRow> rows = tab.model.ports();
                if (c.change == Change::figures) {
                    for (auto& each : rows) each.cpuPercent = refresh * 10;
                }
                if (c.change == Change::rowsAboveGo && refresh == 1) rows.erase(rows.begin(), rows.begin() + 3);
                if (c.change == Change::rowRemade) {
                    rows[static_cast<std::size_t>(tab.current())].project =
                        VardleCore::ProjectInfo{"~/Projects/p" + std::to_string(refresh), true};
                }
                tab.model.setPorts(rows);
                tab.model.setLastRefresh(Clock::now() + std::chrono::seconds(5 * refresh));
                break;
            }
            case Kind::agents: {
                std::vector<VardleCore::AgentSession> sessions = tab.model.sessions();
                if (c.change == Change::figures) {
                    for (auto& each : sessions) each.footprint = 1'000'000ULL * static_cast<std::uint64_t>(refresh);
                }
                tab.model.setSessions(sessions);
                tab.model.setLastRefresh(Clock::now() + std::chrono::seconds(5 * refresh));
                break;
            }
            case Kind::containers: {
                RuntimeState state = tab.model.runtimes().front();
                if (c.change == Change::figures) {
                    for (auto& each : state.containers) each.status = "Up " + std::to_string(refresh) + " minutes";
                }
                if (c.change == Change::rowsAboveGo && refresh == 1) {
                    state.containers.erase(state.containers.begin(), state.containers.begin() + 3);
                }
                if (c.change == Change::summaryChanges) {
                    state.containers[static_cast<std::size_t>(900 + refresh)].state = "exited";
                    state.containers[static_cast<std::size_t>(900 + refresh)].status = "Exited (0)";
                }
                tab.model.setRuntimes({state});
                tab.model.setLastRefresh(Clock::now() + std::chrono::seconds(5 * refresh));
                break;
            }
            case Kind::history: break;
            }
            QApplication::processEvents();
            QApplication::processEvents();
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr) << c.what;
            EXPECT_EQ(focused->objectName(), name) << c.what << ", refresh " << refresh;
            const int now = tab.current();
            EXPECT_EQ(tab.rows()->model()->index(now, 0).data().toString(), key) << c.what << ": another row";
            ASSERT_NE(tab.rows()->rowWidget(now), nullptr) << c.what;
            EXPECT_TRUE(tab.rows()->rowWidget(now)->isAncestorOf(focused)) << c.what << ", refresh " << refresh;
            if (c.change != Change::rowRemade) {
                EXPECT_EQ(focused, button) << c.what << ": the same button";
            }
        }
        if (c.change == Change::rowRemade) {
            // The button was made anew: the focus went straight to it, once a
            // refresh, never through the list.
            EXPECT_LE(events.events.size(), 6u) << c.what << ": " << events.all();
            for (const std::string& event : events.events) {
                EXPECT_EQ(event.find("RowList"), std::string::npos) << c.what << ": " << events.all();
            }
        } else {
            EXPECT_TRUE(events.events.empty()) << c.what << ": " << events.all();
        }
        if (c.change != Change::rowsAboveGo) {
            EXPECT_EQ(tab.bar->value(), value) << c.what;
        }
    }
}

// A refresh with the keyboard on the list itself (not on a button): nothing
// moved, nothing is said.
TEST(ListKeyboard, ARefreshWithTheKeyboardOnTheListSaysNothing) {
    using Kind = ListUnderTest::Kind;
    for (Kind kind : {Kind::ports, Kind::agents, Kind::containers}) {
        ListUnderTest tab(kind);
        tab.tabIn();
        QTest::keyClick(tab.list, Qt::Key_Down);
        FocusEvents events;
        for (int refresh = 1; refresh <= 3; ++refresh) {
            tab.model.setPorts(tab.model.ports());
            tab.model.setSessions(tab.model.sessions());
            tab.model.setRuntimes(tab.model.runtimes());
            tab.model.setLastRefresh(Clock::now() + std::chrono::seconds(5 * refresh));
            QApplication::processEvents();
        }
        EXPECT_EQ(QApplication::focusWidget(), tab.list) << tab.what;
        EXPECT_TRUE(events.events.empty()) << tab.what << ": " << events.all();
    }
}

// A popover over the list, the keyboard on a row's button beneath it; a
// refresh takes the row away meanwhile and the keyboard moves on in the list
// (to the next row's button), untold (a popover shows). As the popover
// closes, the toolkit gives the list the keyboard back without a focus event
// of its own: where the keyboard is is told then, once, at once.
TEST(ListKeyboard, AClosingPopoverTellsTheRowARefreshMovedTheKeyboardTo) {
    ListUnderTest tab(ListUnderTest::Kind::ports);
    tab.tabIn();
    for (int i = 0; i < 12; ++i) QTest::keyClick(tab.list, Qt::Key_Down);
    QTest::keyClick(tab.list, Qt::Key_Tab);
    QApplication::processEvents();
    const int row = tab.current();
    ASSERT_TRUE(tab.rows()->rowWidget(row)->isAncestorOf(QApplication::focusWidget()));

    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    Platform::AccessibleEvents::addPopover(popup);
    auto* inside = new QPushButton(QStringLiteral("Inside"), &popup);
    popup.resize(200, 100);
    popup.show();
    inside->setFocus(Qt::PopupFocusReason);
    QApplication::processEvents();

    FocusEvents events;
    std::vector<VardleCore::PortRow> rows = tab.model.ports();
    rows.erase(rows.begin() + row);
    tab.model.setPorts(rows);
    tab.model.setLastRefresh(Clock::now() + std::chrono::seconds(5));
    QApplication::processEvents();
    QWidget* moved = QApplication::focusWidget();
    ASSERT_TRUE(moved != nullptr && (moved == tab.list || tab.list->isAncestorOf(moved))) << "the keyboard in the list";
    EXPECT_TRUE(events.events.empty()) << "nothing told beneath the popover: " << events.all();

    popup.hide();
    EXPECT_EQ(events.events.size(), 1u) << events.all();
    QAccessibleInterface* place = QAccessible::queryAccessibleInterface(moved);
    if (moved == tab.list) place = place->focusChild();  // the list's current row
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(Platform::AccessibleEvents::lastFocus(), QAccessible::uniqueId(place)) << events.all();
    QApplication::processEvents();
    EXPECT_EQ(events.events.size(), 1u) << "and nothing more: " << events.all();
}

// ---- Under churn: a thousand rows, a tenth of them replaced at each refresh ----

namespace {

// The Ports tab over 1,000 listeners whose ports lie ten apart; each churn
// replaces a tenth of them by new ones between the others (and past the
// end), as a busy machine's listeners come and go.
std::vector<VardleCore::PortRow> portsTenApart() {
    std::vector<VardleCore::PortRow> rows;
    for (int i = 0; i < 1000; ++i) rows.push_back(ownRow(static_cast<std::uint16_t>(10000 + 10 * i), "node", 5000 + i));
    return rows;
}

struct ChurnTab : PortsTab {
    std::mt19937 random{52};
    std::set<std::string> kept; // the keys no churn takes away
    int nextPid = 20000;

    explicit ChurnTab(std::vector<VardleCore::PortRow> start = portsTenApart()) : PortsTab(std::move(start)) {}
    std::string keyOf(int row) const { return row < 0 ? std::string() : view.rows().row(row).id(); }
    std::string currentKey() const { return keyOf(list()->currentRow()); }
    std::set<std::string> keysInView() const {
        std::set<std::string> keys;
        const auto [first, last] = list()->rowsInView();
        for (int row = first; row <= last; ++row) keys.insert(keyOf(row));
        return keys;
    }
    // Where a row lies on screen, and whether the whole of it shows.
    int screenY(int row) const { return list()->viewport()->mapToGlobal(rowRect(row).topLeft()).y(); }
    QRect rowRect(int row) const { return list()->rowRect(row).translated(0, -list()->verticalScrollBar()->value()); }
    bool wholeInView(int row) const { return row >= 0 && list()->viewport()->rect().contains(rowRect(row)); }

    // One refresh: a tenth of the rows go, as many new ones come.
    void churn(int replaced = 100) {
        std::set<std::uint16_t> ports;
        for (const auto& row : rows) ports.insert(row.port);
        for (int gone = 0; gone < replaced;) {
            const std::size_t at = random() % rows.size();
            if (kept.contains(rows[at].id())) continue;
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
            ++gone;
        }
        for (int fresh = 0; fresh < replaced;) {
            const auto port = static_cast<std::uint16_t>(10000 + random() % 10100);
            if (!ports.insert(port).second) continue;
            rows.push_back(ownRow(port, "node", nextPid++));
            ++fresh;
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
        refresh();
    }
    void refresh() {
        model.setPorts(rows);
        model.setLastRefresh(Clock::now());
        QApplication::processEvents();
        QApplication::processEvents();
    }
};

} // namespace

// The keyboard on a row's "Stop…" stays on that very button, its row where it
// was on screen, through refresh after refresh; nothing is said.
TEST(ListKeyboardChurn, TheFocusedButtonStaysWithItsRowWhereItWasAndNothingIsSaid) {
    ChurnTab tab;
    // Deep in the list, with rows above to come and go.
    for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    QWidget* button = QApplication::focusWidget();
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->objectName(), "action");
    const std::string key = tab.currentKey();
    tab.kept.insert(key);
    const int y = tab.screenY(tab.list()->currentRow());

    FocusEvents events;
    for (int refresh = 1; refresh <= 30; ++refresh) {
        tab.churn();
        ASSERT_EQ(QApplication::focusWidget(), button) << "refresh " << refresh;
        ASSERT_EQ(tab.currentKey(), key) << "refresh " << refresh;
        EXPECT_TRUE(tab.wholeInView(tab.list()->currentRow())) << "refresh " << refresh;
        EXPECT_EQ(tab.screenY(tab.list()->currentRow()), y) << "refresh " << refresh;
    }
    EXPECT_TRUE(events.focus().empty()) << events.focus().size() << " focus events";
}

// After End, the last row (the focused one) stays in view while rows come
// after it and go before it.
TEST(ListKeyboardChurn, AfterEndTheFocusedRowStaysInView) {
    ChurnTab tab;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    const std::string key = tab.currentKey();
    tab.kept.insert(key);
    FocusEvents events;
    for (int refresh = 1; refresh <= 5; ++refresh) {
        tab.churn();
        ASSERT_EQ(tab.currentKey(), key);
        EXPECT_LT(tab.list()->currentRow(), tab.view.rows().rowCount() - 1) << "rows came after it";
        EXPECT_TRUE(tab.wholeInView(tab.list()->currentRow())) << "refresh " << refresh;
        EXPECT_EQ(QApplication::focusWidget(), tab.list());
    }
    EXPECT_TRUE(events.focus().empty());
}

// When the focused row goes, its neighbour becomes current, in the place of
// the row that went on screen, with exactly one focus event: from the list,
// on the neighbour's row; from the row's "Stop…", on the neighbour's
// "Stop…", never on the list or a row. In the middle, at the top and on the
// last row (whose neighbour is the row before it), ten times over.
TEST(ListKeyboardChurn, WhenTheFocusedRowGoesItsNeighbourTakesOverWithOneFocusEvent) {
    enum class Where { middle, top, last };
    struct Case {
        const char* what;
        bool onButton;
        Where where;
    };
    const Case cases[] = {
        {"from the list, mid-list", false, Where::middle},
        {"from the row's Stop, mid-list", true, Where::middle},
        {"from the row's Stop, at the top", true, Where::top},
        {"from the row's Stop, on the last row", true, Where::last},
    };
    for (const Case& c : cases) {
        ChurnTab tab;
        if (c.where == Where::middle) {
            for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        } else if (c.where == Where::last) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        }
        if (c.onButton) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        for (int attempt = 1; attempt <= 10; ++attempt) {
            const int row = tab.list()->currentRow();
            const bool last = row + 1 == tab.view.rows().rowCount();
            const std::string next = tab.keyOf(last ? row - 1 : row + 1);
            tab.kept.insert(next);
            const int y = c.onButton ? QApplication::focusWidget()->mapToGlobal(QPoint(0, 0)).y() : tab.screenY(row);

            FocusEvents events;
            tab.rows.erase(tab.rows.begin() + row);
            // Nothing comes after the last row, so that it stays the last.
            tab.churn(c.where == Where::last ? 0 : 100);
            const int announced = tab.list()->currentRow();
            tab.churn(c.where == Where::last ? 0 : 100);
            EXPECT_EQ(tab.currentKey(), next) << c.what << ", try " << attempt;
            EXPECT_TRUE(tab.wholeInView(tab.list()->currentRow())) << c.what << ", try " << attempt;
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr) << c.what;
            const auto focus = events.focus();
            ASSERT_EQ(focus.size(), 1u) << c.what << ", try " << attempt << ": " << events.all();
            if (c.onButton) {
                EXPECT_EQ(focused->objectName(), "action") << c.what << ", try " << attempt;
                EXPECT_TRUE(tab.list()->rowWidget(tab.list()->currentRow())->isAncestorOf(focused))
                    << c.what << ", try " << attempt << ": the neighbour's own button";
                EXPECT_EQ(focused->mapToGlobal(QPoint(0, 0)).y(), y)
                    << c.what << ", try " << attempt << ": where the button was";
                EXPECT_EQ(focus[0].object, focused) << c.what;
            } else {
                EXPECT_EQ(focused, tab.list()) << c.what;
                EXPECT_EQ(tab.screenY(tab.list()->currentRow()), y) << c.what << ": in the place of the row that went";
                EXPECT_EQ(focus[0].object, tab.list()) << c.what;
                EXPECT_EQ(focus[0].child, announced) << c.what;
            }
            tab.kept.erase(next);
        }
    }
}

// When a refresh takes away a whole screenful of rows around the focused one
// (or from it down, or up to it), the neighbour that takes the keyboard
// stays where the focused row was on screen: the view moves with it. From
// the row's "Stop…" and from the list, with new rows coming elsewhere.
TEST(ListKeyboardChurn, WhenAScreenfulGoesTheNeighbourTakesTheKeyboardWhereTheRowWas) {
    enum class Run { around, fromIt, upToIt };
    struct Case {
        const char* what;
        bool onButton;
        Run run;
        int refreshes; // over which the screenful goes, in the list's order
    };
    const Case cases[] = {
        {"from the row's Stop, a screenful around it", true, Run::around, 1},
        {"from the row's Stop, a screenful from it down", true, Run::fromIt, 1},
        {"from the row's Stop, a screenful up to it", true, Run::upToIt, 1},
        {"from the list, a screenful around it", false, Run::around, 1},
        {"from the row's Stop, a screenful around it over three refreshes", true, Run::around, 3},
    };
    for (const Case& c : cases) {
        ChurnTab tab;
        for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        // Halfway down the view, so that a jump either way shows.
        for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        if (c.onButton) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        const int row = tab.list()->currentRow();
        const auto [first, last] = tab.list()->rowsInView();
        ASSERT_GT(row, first + 2) << c.what << ": the row lies below the view's top";
        // More than the view holds: around the row, the whole view goes.
        const int screenful = last - first + 2;
        const int from = c.run == Run::fromIt ? row : row - screenful;
        const int to = c.run == Run::upToIt ? row : row + screenful;
        const std::string next = tab.keyOf(to + 1);
        tab.kept.insert(next);
        const QRect viewport(tab.list()->viewport()->mapToGlobal(QPoint(0, 0)), tab.list()->viewport()->size());
        // Where the keyboard is on screen: the focused button, or the current row.
        const auto keyboardY = [&] {
            QWidget* focused = QApplication::focusWidget();
            return c.onButton && focused != nullptr ? focused->mapToGlobal(QPoint(0, 0)).y()
                                                    : tab.screenY(tab.list()->currentRow());
        };
        const int y = keyboardY();

        std::vector<std::string> going;
        for (int at = from; at <= to; ++at) going.push_back(tab.keyOf(at));
        const int count = static_cast<int>(going.size());
        for (int step = 0; step < c.refreshes; ++step) {
            const std::set<std::string> now(going.begin() + count * step / c.refreshes,
                                            going.begin() + count * (step + 1) / c.refreshes);
            std::erase_if(tab.rows, [&](const auto& each) { return now.contains(each.id()); });
            // (Over several refreshes, none comes in the screenful's place meanwhile.)
            if (c.refreshes == 1) {
                tab.churn();
            } else {
                tab.refresh();
            }
        }
        EXPECT_EQ(tab.currentKey(), next) << c.what;
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << c.what;
        EXPECT_EQ(keyboardY(), y) << c.what << ": the neighbour at " << keyboardY() - viewport.top()
                                  << " in the view, the row was at " << y - viewport.top();
        if (c.onButton) {
            EXPECT_TRUE(tab.list()->rowWidget(tab.list()->currentRow())->isAncestorOf(focused))
                << c.what << ": the neighbour's own button";
        } else {
            EXPECT_EQ(focused, tab.list()) << c.what;
        }
        // And it stays there through the next refresh.
        tab.churn();
        EXPECT_EQ(tab.currentKey(), next) << c.what;
        EXPECT_EQ(keyboardY(), y) << c.what << ", the next refresh";
    }
}

// Down pressed twenty times with a refresh between each two presses walks
// the rows one by one from wherever the last press left the keyboard, and
// each press says one thing: the row it lands on.
TEST(ListKeyboardChurn, DownTwentyTimesWalksRowByRowAndSaysEachRowOnce) {
    ChurnTab tab;
    FocusEvents events;
    for (int press = 1; press <= 20; ++press) {
        tab.kept = {tab.currentKey()};
        tab.churn();
        const int before = tab.list()->currentRow();
        const std::string expected = tab.keyOf(before + 1);
        events.heard.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(tab.currentKey(), expected) << "press " << press;
        const auto focus = events.focus();
        ASSERT_EQ(focus.size(), 1u) << "press " << press;
        EXPECT_EQ(focus[0].child, tab.list()->currentRow()) << "press " << press;
        EXPECT_TRUE(tab.wholeInView(tab.list()->currentRow())) << "press " << press;
    }
}

// What a refresh tells assistive technology is what changed on screen: a
// refresh that changes nothing says nothing, and under churn the events of a
// refresh are a small multiple of the rows that came into view.
TEST(ListKeyboardChurn, ARefreshTellsOnlyOfTheRowsThatChangedInView) {
    ChurnTab tab;
    for (int i = 0; i < 8; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    tab.kept = {tab.currentKey()};
    {
        FocusEvents events;
        for (int refresh = 0; refresh < 3; ++refresh) tab.refresh();
        EXPECT_TRUE(events.heard.empty()) << events.kinds();
    }
    int changed = 0;
    std::size_t told = 0;
    for (int refresh = 1; refresh <= 20; ++refresh) {
        const std::set<std::string> before = tab.keysInView();
        FocusEvents events;
        tab.churn();
        int fresh = 0;
        for (const std::string& key : tab.keysInView()) fresh += before.contains(key) ? 0 : 1;
        changed += fresh;
        told += events.heard.size();
        // A row that came into view tells of its parts showing (and leaves
        // room for the one it pushed out).
        EXPECT_LE(events.heard.size(), static_cast<std::size_t>(4 * fresh + 2)) << "refresh " << refresh << ": "
                                                                             << events.kinds();
    }
    std::printf("[ churn ] %zu events in 20 refreshes for %d rows come into view\n", told, changed);
}

namespace {

// A busy machine: one program holds the thousand listeners, so every row's
// figures change at every refresh; a tenth of them are replaced at each
// refresh, and a few new ones come past the end.
struct BusyChurnTab : ChurnTab {
    static constexpr std::int32_t pid = 4100;
    double cpu = 3.0;
    std::uint64_t memory = 48'000'000;

    BusyChurnTab() : ChurnTab(oneProgram(portsTenApart())) {}
    static std::vector<VardleCore::PortRow> oneProgram(std::vector<VardleCore::PortRow> rows) {
        for (auto& row : rows) row.pid = pid;
        return rows;
    }
    void busyChurn() {
        std::set<std::uint16_t> ports;
        for (const auto& row : rows) ports.insert(row.port);
        for (int gone = 0; gone < 100;) {
            const std::size_t at = random() % rows.size();
            if (kept.contains(rows[at].id())) continue;
            ports.erase(rows[at].port);
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
            ++gone;
        }
        const std::uint16_t end = *ports.rbegin();
        for (int fresh = 0; fresh < 97;) {
            const auto port = static_cast<std::uint16_t>(10000 + random() % (end - 10000));
            if (!ports.insert(port).second) continue;
            rows.push_back(ownRow(port, "node", pid));
            ++fresh;
        }
        for (int past = 1; past <= 3; ++past) rows.push_back(ownRow(static_cast<std::uint16_t>(end + 7 * past), "node", pid));
        cpu += 0.7;
        memory += 4096;
        for (auto& row : rows) {
            row.cpuPercent = cpu;
            row.footprint = memory;
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
        refresh();
    }
    // The widgets of the rows in view, by key.
    std::map<std::string, QPointer<QWidget>> widgetsInView() const {
        std::map<std::string, QPointer<QWidget>> widgets;
        const auto [first, last] = list()->rowsInView();
        for (int row = first; row <= last; ++row) widgets[keyOf(row)] = list()->rowWidget(row);
        return widgets;
    }
};

} // namespace

// The keyboard on a row's "Stop…" at the top, in the middle and on the last
// row after End, on a busy machine: through refresh after refresh the row
// keeps its widget, its button and the focus where it was on screen, every
// row that stays in view keeps its widget, and assistive technology hears
// only of the rows that came into view or left it.
TEST(ListKeyboardChurn, RowsThatStayKeepTheirWidgetsAndTheFocusedButtonAtTheTopMiddleAndEnd) {
    enum class Where { top, middle, end };
    for (const Where where : {Where::top, Where::middle, Where::end}) {
        const char* what = where == Where::top ? "top" : where == Where::middle ? "middle" : "end";
        BusyChurnTab tab;
        if (where == Where::middle) {
            for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        } else if (where == Where::end) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        QPointer<QWidget> button = QApplication::focusWidget();
        ASSERT_NE(button, nullptr) << what;
        ASSERT_EQ(button->objectName(), "action") << what;
        const std::string key = tab.currentKey();
        tab.kept.insert(key);
        QPointer<QWidget> row = tab.list()->rowWidget(tab.list()->currentRow());
        const int y = tab.screenY(tab.list()->currentRow());

        for (int refresh = 1; refresh <= 30; ++refresh) {
            const std::map<std::string, QPointer<QWidget>> before = tab.widgetsInView();
            FocusEvents events;
            tab.busyChurn();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_EQ(QApplication::focusWidget(), button.data()) << what << ", refresh " << refresh;
            ASSERT_EQ(tab.currentKey(), key) << what << ", refresh " << refresh;
            EXPECT_EQ(tab.list()->rowWidget(tab.list()->currentRow()), row.data()) << what << ", refresh " << refresh;
            EXPECT_EQ(tab.screenY(tab.list()->currentRow()), y) << what << ", refresh " << refresh;
            const std::map<std::string, QPointer<QWidget>> after = tab.widgetsInView();
            int stayed = 0;
            int came = 0;
            for (const auto& [each, widget] : after) {
                const auto found = before.find(each);
                if (found == before.end()) {
                    ++came;
                    continue;
                }
                ++stayed;
                EXPECT_EQ(widget.data(), found->second.data()) << what << ", refresh " << refresh << ": row " << each
                                                               << " stayed in view and was made anew";
            }
            const int left = static_cast<int>(before.size()) - stayed;
            int shows = 0;
            int hides = 0;
            int gone = 0;
            int moves = 0;
            for (const FocusEvents::Heard& heard : events.heard) {
                shows += heard.type == QAccessible::ObjectShow ? 1 : 0;
                hides += heard.type == QAccessible::ObjectHide ? 1 : 0;
                moves += heard.type == QAccessible::ValueChanged ? 1 : 0;
                gone += heard.object.isNull() ? 1 : 0;
            }
            // The view takes its new place once, not at each step of the change.
            EXPECT_LE(moves, 1) << what << ", refresh " << refresh << ": " << events.kinds();
            EXPECT_TRUE(events.focus().empty()) << what << ", refresh " << refresh << ": " << events.all();
            EXPECT_LE(shows, came) << what << ", refresh " << refresh << ": " << events.kinds();
            EXPECT_LE(hides, left) << what << ", refresh " << refresh << ": " << events.kinds();
            // What was told of a row that left is of the row alone.
            EXPECT_LE(gone, left) << what << ", refresh " << refresh << ": " << events.kinds();
        }
    }
}

// Tab into any list is one focus event, on the row it lands on (the list's
// own, which would follow it, is not passed on).
TEST(ListKeyboard, TabIntoAListIsOneFocusEventOnItsRow) {
    using Kind = ListUnderTest::Kind;
    for (Kind kind : {Kind::ports, Kind::agents, Kind::containers, Kind::history}) {
        ListUnderTest tab(kind);
        FocusEvents events;
        tab.before->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        events.events.clear();
        QTest::keyClick(tab.before, Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), tab.list) << tab.what;
        ASSERT_GE(tab.current(), 0) << tab.what;
        ASSERT_EQ(events.events.size(), 1u) << tab.what << ": " << events.all();
        EXPECT_NE(events.events[0].find("focus "), std::string::npos) << tab.what << ": " << events.all();
        EXPECT_NE(events.events[0].find(" child " + std::to_string(tab.current())), std::string::npos)
            << tab.what << ": " << events.all();
        // And back to the list from the row's first button: its row again, once.
        if (tab.rows() == nullptr) continue;
        QTest::keyClick(tab.list, Qt::Key_Tab);
        events.events.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        ASSERT_EQ(QApplication::focusWidget(), tab.list) << tab.what;
        ASSERT_EQ(events.events.size(), 1u) << tab.what << ": " << events.all();
        EXPECT_NE(events.events[0].find(" child " + std::to_string(tab.current())), std::string::npos)
            << tab.what << ": " << events.all();
    }
}

// Down in the list of any tab, many times, never changes the tab; nor do the
// arrows from a row's button. Every list walks its rows by the same keys.
TEST(ListKeyboard, DownNeverChangesTheTab) {
    struct Case {
        Tab tab;
        bool buttons; // its rows have buttons
    };
    const Case cases[] = {{Tab::ports, true}, {Tab::containers, true}, {Tab::agents, true}, {Tab::history, false}};
    for (const Case& c : cases) {
        SpyModel model;
        model.setLastRefresh(Clock::now());
        model.setPorts(portRows(50));
        model.setRuntimes({manyContainers(50)});
        model.setSessions(agentSessions(50));
        VardleCore::HistorySummary summary;
        summary.days.push_back(
            {.date = Clock::now() - std::chrono::hours(1), .samples = 4, .distinctPorts = 3, .mostSessions = 1});
        for (int n = 0; n < 50; ++n) summary.portsSeen.push_back(portSeen(n));
        model.setHistorySummary(summary);
        model.setTab(c.tab);
        RootView root(model);
        root.resize(980, 680);
        root.show();
        root.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
        QApplication::processEvents();
        QWidget* list = nullptr;
        switch (c.tab) {
        case Tab::ports: list = root.findChild<PortsView*>()->list(); break;
        case Tab::containers: list = root.findChild<ContainersView*>()->findChild<RowList*>("containers"); break;
        case Tab::agents: list = root.findChild<AgentsView*>()->list(); break;
        case Tab::history: list = root.findChild<HistoryView*>()->portsSeenList(); break;
        }
        const std::string what(rawValue(c.tab));
        ASSERT_NE(list, nullptr) << what;
        const auto current = [list] {
            if (auto* rows = qobject_cast<RowList*>(list)) return rows->currentRow();
            return static_cast<QListView*>(list)->currentIndex().row();
        };
        list->setFocus(Qt::TabFocusReason);
        model.calls.clear();
        for (int i = 0; i < 60; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(current(), 49) << what;
        if (c.buttons) {
            // From a row's button.
            auto* rows = qobject_cast<RowList*>(list);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(list->isAncestorOf(QApplication::focusWidget())) << what;
            for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left}) {
                QTest::keyClick(RowList::rowActions(rows->rowWidget(rows->currentRow())).first(), key);
            }
        } else {
            for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left}) QTest::keyClick(list, key);
        }
        EXPECT_EQ(model.tab(), c.tab) << what;
        EXPECT_TRUE(model.calls.empty()) << what << ": " << model.calls.front();
        EXPECT_EQ(current(), 48) << what;
        EXPECT_EQ(QApplication::focusWidget(), list) << what;
    }
}

// A click into any list, on its current row or on another, tells assistive
// technology of the clicked row, once.
TEST(ListKeyboard, AClickIntoAListIsOneFocusEventOnTheClickedRow) {
    using Kind = ListUnderTest::Kind;
    for (Kind kind : {Kind::ports, Kind::agents, Kind::containers, Kind::history}) {
        ListUnderTest tab(kind);
        tab.makeCurrent(3);
        ASSERT_NE(QApplication::focusWidget(), tab.list) << tab.what;
        const auto click = [&tab](int row) {
            if (tab.rows() != nullptr) {
                QWidget* widget = tab.rows()->rowWidget(row);
                EXPECT_NE(widget, nullptr) << tab.what;
                if (widget != nullptr) QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(24, widget->height() / 2));
            } else {
                const QRect rect = tab.lines()->visualRect(tab.lines()->model()->index(row, 0));
                QTest::mouseClick(tab.lines()->viewport(), Qt::LeftButton, {}, QPoint(24, rect.center().y()));
            }
            QApplication::processEvents();
        };
        for (const int row : {3, 5}) {
            FocusEvents events;
            click(row);
            const std::string what = tab.what + ", a click on row " + std::to_string(row);
            EXPECT_EQ(QApplication::focusWidget(), tab.list) << what;
            EXPECT_EQ(tab.current(), row) << what;
            ASSERT_EQ(events.events.size(), 1u) << what << ": " << events.all();
            EXPECT_NE(events.events[0].find(" child " + std::to_string(row)), std::string::npos)
                << what << ": " << events.all();
        }
    }
}

// Tab out of a list and Shift+Tab straight back lands on its current row
// again, shown, though leaving scrolled it out of view (the Containers card's
// clean-up buttons lie below a thousand rows); after the wheel moved the
// view in between, on a row in view as ever.
TEST(ListKeyboard, ShiftTabStraightBackLandsOnTheCurrentRow) {
    using Kind = ListUnderTest::Kind;
    for (const bool wheeled : {false, true}) {
        for (Kind kind : {Kind::ports, Kind::agents, Kind::containers, Kind::history}) {
            ListUnderTest tab(kind, 334);
            const std::string what = tab.what + (wheeled ? ", the wheel turned meanwhile" : "");
            tab.tabIn();
            ASSERT_EQ(QApplication::focusWidget(), tab.list) << what;
            const int row = tab.current();
            ASSERT_EQ(row, 0) << what;
            // Out of the list: through the row's buttons, then on.
            for (int i = 0; i < 5 && (QApplication::focusWidget() == tab.list ||
                                      tab.list->isAncestorOf(QApplication::focusWidget()));
                 ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QWidget* out = QApplication::focusWidget();
            ASSERT_NE(out, nullptr) << what;
            ASSERT_FALSE(out == tab.list || tab.list->isAncestorOf(out)) << what;
            if (kind == Kind::containers) {
                EXPECT_EQ(out->objectName(), "removeStopped") << what;
                EXPECT_FALSE(tab.wholeInView(row)) << what << ": the page scrolled to the button";
            }
            if (wheeled) wheel(tab.wheeled, kind == Kind::containers ? -30 : 3);
            QTest::keyClick(out, Qt::Key_Backtab);
            QApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), tab.list) << what;
            if (!wheeled) {
                EXPECT_EQ(tab.current(), row) << what;
                EXPECT_TRUE(tab.wholeInView(tab.current())) << what;
            } else if (kind == Kind::containers) {
                EXPECT_NE(tab.current(), row) << what << ": on a row in view";
                EXPECT_TRUE(tab.wholeInView(tab.current())) << what;
            }
        }
    }
}

// The only row goes (the one listener a search showed was stopped), the
// keyboard on its "Stop…" or on the list: the keyboard stays in the window,
// never on a part of the row that went, and the list does not pass it round
// in a loop.
TEST(ListKeyboard, WhenTheOnlyRowGoesWithTheKeyboardOnItsButtonTheKeyboardStaysInTheWindow) {
    for (const bool onButton : {true, false}) {
        PortsTab tab(portRows(1));
        if (onButton) tab.key(Qt::Key_Tab);
        QWidget* before = QApplication::focusWidget();
        ASSERT_NE(before, nullptr);
        tab.rows.clear();
        tab.refresh();
        tab.refresh();
        QWidget* after = QApplication::focusWidget();
        EXPECT_TRUE(after == nullptr || (after->window() == &tab.view && !tab.list()->isAncestorOf(after)))
            << (onButton ? "from the button" : "from the list") << ": "
            << (after ? after->objectName().toStdString() : std::string("nothing"));
        EXPECT_EQ(tab.list()->currentRow(), -1);
    }
}

// ---- A row's button pressed as a refresh replaces the rows ----

namespace {

// A key on the window, as the X server gives it: a press and a release; or
// as a screen reader's bridge gives it, a copy posted before the refresh
// and delivered after it (the server's press came to the program first).
void press(QWidget& window, Qt::Key key) { QTest::keyPress(window.windowHandle(), key); }
void release(QWidget& window, Qt::Key key) { QTest::keyRelease(window.windowHandle(), key); }
void serverPress(quint32 code) {
    static quint32 time = 5'000'000;
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS;
    press.detail = static_cast<xcb_keycode_t>(code);
    press.time = time += 1000;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
}
void postKey(QWidget& window, Qt::Key key) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    const quint32 code = key == Qt::Key_Space ? 65 : 36;
    serverPress(code);
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QCoreApplication::postEvent(window.windowHandle(), new QKeyEvent(type, key, Qt::NoModifier, code, 0, 0, text));
    }
}

} // namespace

// Return and Space on a row's "Stop…" act on that row, exactly once, however
// the refresh that lands between the key's press and release (or, for a key
// a screen reader's bridge held back, before it is delivered) replaces the
// rows: the row made anew, moved, every row made anew, the cards made anew;
// on the Containers and the Ports tabs. A key held as its row goes presses
// nothing: the keyboard is on the neighbour's "Stop…", and assistive
// technology is told so.
TEST(ListKeyboardRefresh, AKeyOnARowsStopActsOnThatRowWhateverTheRefreshReplaces) {
    enum class Change { none, rowMadeAnew, movedAndMadeAnew, allMadeAnew, cardsMadeAnew, rowGoes };
    enum class Key { spaceAcross, returnHeldBack, spaceHeldBack };
    struct Case {
        const char* what;
        Change change;
    };
    const Case containerCases[] = {
        {"nothing changes", Change::none},
        {"its row made anew (ports listed in another order)", Change::rowMadeAnew},
        {"its row moved and made anew", Change::movedAndMadeAnew},
        {"every row made anew (a wider name column)", Change::allMadeAnew},
        {"the cards made anew (a runtime comes)", Change::cardsMadeAnew},
        {"its row goes", Change::rowGoes},
    };
    const std::pair<Key, const char*> keys[] = {
        {Key::spaceAcross, "Space, the refresh between its press and release"},
        {Key::returnHeldBack, "Return held back by a screen reader's bridge"},
        {Key::spaceHeldBack, "Space held back by a screen reader's bridge"},
    };
    // Changes one container (or all) as the case says; the row's key.
    const auto containerChange = [](std::vector<RuntimeState>& runtimes, Change change) {
        auto& rows = runtimes[1].containers;
        VardleCore::PublishedPort v4{.ip = "0.0.0.0", .privatePort = 80, .publicPort = 8080, .type = "tcp"};
        VardleCore::PublishedPort v6{.ip = "::", .privatePort = 80, .publicPort = 8080, .type = "tcp"};
        switch (change) {
        case Change::none: break;
        case Change::rowMadeAnew: rows[3].ports = {v6, v4}; break;
        case Change::movedAndMadeAnew:
            rows[3].ports = {v6, v4};
            rows.insert(rows.begin(), container("new", "new", "running"));
            break;
        case Change::allMadeAnew:
            rows.push_back(container("wide", "a-container-whose-name-widens-the-column", "running"));
            break;
        case Change::cardsMadeAnew: {
            RuntimeState more = runtime("c", true, "/tmp/c.sock");
            more.containers = {container("c-0", "c-0", "running")};
            runtimes.push_back(more);
            break;
        }
        case Change::rowGoes: rows.erase(rows.begin() + 3); break;
        }
    };
    for (const auto& [how, said] : keys) {
        for (const Case& c : containerCases) {
            SCOPED_TRACE(std::string(said) + "; Containers, " + c.what);
            SpyModel model;
            std::vector<RuntimeState> runtimes{runtime("a", true, "/tmp/a.sock"), runtime("b", true, "/tmp/b.sock")};
            for (int i = 0; i < 20; ++i) {
                const std::string name = "b-" + std::to_string(i);
                runtimes[1].containers.push_back(container(name, name, "running"));
                if (i < 4) runtimes[0].containers.push_back(container("a" + name, "a" + name, "running"));
            }
            runtimes[1].containers[3].ports = {{.ip = "0.0.0.0", .privatePort = 80, .publicPort = 8080, .type = "tcp"},
                                               {.ip = "::", .privatePort = 80, .publicPort = 8080, .type = "tcp"}};
            ContainersView view{model};
            model.setLastRefresh(Clock::now());
            model.setRuntimes(runtimes);
            view.resize(980, 680);
            view.show();
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
            QApplication::processEvents();
            RowList* list = view.cards()[1]->containerRows();
            ASSERT_EQ(view.cards()[1]->runtime().info.displayName, "b");
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentRow(3);
            QTest::keyClick(list, Qt::Key_Tab);
            QApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget()->objectName(), "stop");
            model.calls.clear();
            containerChange(runtimes, c.change);
            const Qt::Key key = how == Key::returnHeldBack ? Qt::Key_Return : Qt::Key_Space;
            FocusEvents events;
            if (how == Key::spaceAcross) {
                press(view, key);
                model.setRuntimes(runtimes);
                QApplication::processEvents();
                release(view, key);
            } else {
                postKey(view, key);
                model.setRuntimes(runtimes);
            }
            QApplication::processEvents();
            QApplication::processEvents();
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            std::erase_if(model.calls, [](const std::string& call) { return call == "loadSizes"; });
            if (c.change != Change::rowGoes) {
                EXPECT_EQ(model.calls.size(), 1u) << "one request";
                EXPECT_EQ(model.pendingRequest().items, std::vector<std::string>{"b-3"});
                EXPECT_EQ(focused->objectName(), "stop") << "the keyboard stays on the row's Stop";
                continue;
            }
            // The row went: the keyboard is on the neighbour's "Stop…" (a
            // card's list grows or shrinks as its rows go), and its new
            // place is told.
            EXPECT_EQ(focused->objectName().toStdString(), "stop") << "the keyboard is on the neighbour's Stop";
            const auto focus = events.focus();
            ASSERT_FALSE(focus.empty()) << "nothing told of the keyboard's new place";
            EXPECT_EQ(focus.back().object, focused) << events.all();
            EXPECT_TRUE(model.calls.empty()) << "the key meant for the row that went presses no other row";
            // A key pressed after the row went is the user's own, for the
            // "Stop…" the keyboard is on now.
            postKey(view, key);
            QApplication::processEvents();
            std::erase_if(model.calls, [](const std::string& call) { return call == "loadSizes"; });
            EXPECT_EQ(model.calls.size(), 1u) << "the next key acts";
            EXPECT_EQ(model.pendingRequest().items, std::vector<std::string>{"b-4"});
        }
    }
}

// The same on the Ports and the Agents tabs, for a Return a screen reader's
// bridge held back across the refresh: on a row the refresh kept (Agents
// makes its rows in view anew at every refresh) it acts on that row; of a
// row that went it acts on nothing, the keyboard is on the neighbour's
// "Stop…", and the next Return acts there.
TEST(ListKeyboardRefresh, ALateReturnOnAPortsOrAgentsRowsStopActsOnThatRowOrOnNone) {
    struct Case {
        const char* what;
        bool agents;
        bool rowGoes;
    };
    const Case cases[] = {
        {"Ports, the row kept", false, false},
        {"Ports, the row goes", false, true},
        {"Agents, the row made anew", true, false},
        {"Agents, the row goes", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpyModel model;
        model.setLastRefresh(Clock::now());
        std::vector<VardleCore::PortRow> ports = portRows(8);
        std::vector<VardleCore::AgentSession> sessions = agentSessions(8);
        std::unique_ptr<QWidget> view;
        RowList* list = nullptr;
        if (c.agents) {
            model.setSessions(sessions);
            auto* agents = new AgentsView(model);
            list = agents->list();
            view.reset(agents);
        } else {
            model.setPorts(ports);
            auto* tab = new PortsView(model);
            list = tab->list();
            view.reset(tab);
        }
        view->resize(980, 680);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(3);
        QTest::keyClick(list, Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget()->property("text").toString().startsWith("Stop"));
        const auto stopOf = [&](int row) {
            return c.agents ? "requestStop(session: " + sessions[static_cast<std::size_t>(row)].id() + ")"
                            : "requestStop(row: " + ports[static_cast<std::size_t>(row)].id() + ")";
        };
        const std::string kept = stopOf(3);
        const std::string neighbour = stopOf(4);
        model.calls.clear();
        postKey(*view, Qt::Key_Return);
        if (c.rowGoes) {
            ports.erase(ports.begin() + 3);
            sessions.erase(sessions.begin() + 3);
        }
        if (c.agents) {
            model.setSessions(sessions);
        } else {
            model.setPorts(ports);
        }
        model.setLastRefresh(Clock::now() + std::chrono::seconds(5));
        QApplication::processEvents();
        QApplication::processEvents();
        ASSERT_TRUE(QApplication::focusWidget()->property("text").toString().startsWith("Stop"))
            << "the keyboard is on a row's Stop";
        if (!c.rowGoes) {
            EXPECT_EQ(model.calls, std::vector<std::string>{kept});
            continue;
        }
        EXPECT_TRUE(model.calls.empty()) << "the Return meant for the row that went presses no other row";
        postKey(*view, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(model.calls, std::vector<std::string>{neighbour}) << "the next Return acts";
    }
}
