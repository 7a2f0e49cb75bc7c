// The row lists of the Ports, Agents and Containers tabs: a model keyed by
// identity that changes by difference (rows kept keep their persistent index
// and their selection), and a list that paints and builds only the rows in
// view, also over 1,000 rows.

#include <QAccessible>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

struct Item {
    std::string key;
    int value = 0;
    bool operator==(const Item&) const = default;
};
std::string keyOf(const Item& item) { return item.key; }
using Items = KeyedRowsModel<Item, &keyOf>;

std::vector<Item> items(const std::string& keys, int value = 0) {
    std::vector<Item> list;
    for (char key : keys) list.push_back({std::string(1, key), value});
    return list;
}

std::string keysOf(const Items& model) {
    std::string keys;
    for (const Item& item : model.rows()) keys += item.key;
    return keys;
}

// Counts what it is asked: heights, widgets made, rows painted.
class SpyDelegate : public RowDelegate {
public:
    int rowHeight(const QModelIndex&, int) override { return 30; }
    QWidget* createRow(const QModelIndex& index, QWidget* parent) override {
        ++made;
        auto* label = new QLabel(index.data().toString(), parent);
        return label;
    }
    void paint(QPainter&, const QRect&, const QModelIndex& index) override { painted.insert(index.row()); }

    int made = 0;
    std::set<int> painted;
};

} // namespace

TEST(KeyedRowsModel, UpdateByDifferenceKeepsIdentityAndSelection) {
    struct Case {
        const char* before;
        const char* after;
        const char* selected; // a key kept in both
    };
    const Case cases[] = {
        {"abcde", "abcde", "c"},   // nothing changes
        {"abcde", "abde", "d"},    // one gone
        {"abcde", "xabcdey", "c"}, // new at both ends
        {"abcde", "aebcd", "b"},   // one moved up
        {"abcde", "edcba", "c"},   // reversed
        {"abcde", "bxdzq", "d"},   // gone, new and kept mixed
        {"", "abc", nullptr},      // from nothing
        {"abc", "", nullptr},      // to nothing
    };
    for (const Case& c : cases) {
        Items model;
        model.update(items(c.before));
        QItemSelectionModel selection(&model);
        std::vector<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row) kept.emplace_back(model.index(row));
        if (c.selected) selection.select(model.index(model.indexOf(c.selected)), QItemSelectionModel::Select);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.update(items(c.after));
        EXPECT_EQ(keysOf(model), c.after) << c.before << " -> " << c.after;
        EXPECT_EQ(resets.count(), 0) << c.after;
        EXPECT_EQ(changed.count(), 0) << "no value changed: " << c.after;
        // Every kept row's persistent index follows it; gone rows' are invalid.
        const std::string after = c.after;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::string key(1, c.before[i]);
            if (after.find(key) == std::string::npos) {
                EXPECT_FALSE(kept[i].isValid()) << key;
            } else {
                ASSERT_TRUE(kept[i].isValid()) << key;
                EXPECT_EQ(kept[i].data().toString().toStdString(), key);
            }
        }
        if (c.selected) {
            const QModelIndexList rows = selection.selectedIndexes();
            ASSERT_EQ(rows.size(), 1) << c.after;
            EXPECT_EQ(rows[0].data().toString().toStdString(), c.selected) << c.after;
        }
    }
}

TEST(KeyedRowsModel, AChangedValueIsOneDataChangeOnItsRow) {
    Items model;
    model.update(items("abc"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    std::vector<Item> next = items("abc");
    next[1].value = 7;
    model.update(next);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.row(1).value, 7);
    // Two rows with one key have no identity: the model starts over.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.update({{"a", 0}, {"a", 1}});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
}

TEST(RowList, PaintsAndBuildsOnlyTheRowsInViewOfAThousand) {
    Items model;
    std::string keys;
    std::vector<Item> thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back({std::to_string(i), i});
    model.update(thousand);
    RowList list;
    auto* delegate = new SpyDelegate;
    delegate->setParent(&list);
    list.setDelegate(delegate);
    list.setModel(&model);
    layOut(list, 600, 620);
    list.syncNow();
    (void)list.grab();

    // 31 px a row (30 and a divider) in 620 px: 20 or 21 rows.
    const auto [first, last] = list.rowsInView();
    EXPECT_EQ(first, 0);
    EXPECT_LE(last, 20);
    EXPECT_EQ(list.rowWidgets().size(), static_cast<std::size_t>(last - first + 1));
    // The widgets of the rows laid out at other widths go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(list.viewport()->findChildren<QLabel*>().size(), 21);
    ASSERT_FALSE(delegate->painted.empty());
    EXPECT_LE(*delegate->painted.rbegin(), last);

    // Scrolled to the middle: the rows there are built and painted, the first ones dropped.
    delegate->painted.clear();
    const int before = delegate->made;
    list.scrollToRow(500);
    QApplication::processEvents();
    (void)list.grab();
    EXPECT_LE(delegate->made - before, 21);
    ASSERT_FALSE(delegate->painted.empty());
    EXPECT_GE(*delegate->painted.begin(), 500);
    EXPECT_LE(*delegate->painted.rbegin(), 521);
    EXPECT_LE(list.rowWidgets().size(), 21u);
    EXPECT_EQ(list.rowWidget(0), nullptr);
    ASSERT_NE(list.rowWidget(500), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(list.rowWidget(500))->text(), "500");
    EXPECT_EQ(list.contentHeight(), 1000 * 31 - 1);

    // A refresh that changes rows out of view builds nothing.
    const int settled = delegate->made;
    thousand[10].value = -1;
    thousand.erase(thousand.begin() + 900);
    model.update(thousand);
    list.syncNow();
    EXPECT_EQ(delegate->made, settled);
}

TEST(RowList, ThePortsTabKeepsWidgetsForTheRowsInViewOnly) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    std::vector<VardleCore::PortRow> rows;
    for (int i = 0; i < 1000; ++i) rows.push_back(ownRow(static_cast<std::uint16_t>(10000 + i), "node", 5000 + i));
    model.setPorts(rows);
    PortsView view(model);
    layOut(view, 980, 680);
    EXPECT_EQ(view.rows().rowCount(), 1000);
    EXPECT_EQ(view.countText(), "1000 of 1000 listening");
    const std::size_t inView = view.rowViews().size();
    EXPECT_GE(inView, 3u);
    EXPECT_LE(inView, 12u);
    EXPECT_LE(view.findChildren<PortRowView*>().size(), inView + 1) << "one sample row at most besides them";

    // A row kept across a refresh keeps its place; a new row is inserted.
    const QPersistentModelIndex tenth = view.rows().index(10);
    rows.insert(rows.begin(), ownRow(80, "nginx", 42));
    rows[11].cpuPercent = 50;
    model.setPorts(rows);
    EXPECT_EQ(tenth.row(), 11);
    EXPECT_EQ(view.rows().row(tenth.row()).id(), rows[11].id());
    EXPECT_EQ(view.rowViews().front()->row().port, 80);
}

TEST(RowList, ARowChangedByARefreshKeepsTheKeyboardFocusOnItsButton) {
    // A refresh that changes more of a row than its usage figures (here the
    // project folder) makes its widget anew: the button that had the focus
    // must have it again, or such a refresh would throw the keyboard user
    // out of the list.
    SpyModel model;
    model.setLastRefresh(Clock::now());
    std::vector<VardleCore::PortRow> rows{ownRow(3000, "node", 10), ownRow(5432, "postgres", 11),
                                          ownRow(8080, "python3", 12)};
    model.setPorts(rows);
    PortsView view(model);
    view.resize(980, 680);
    view.show(); // a real off-screen window, so that focus is given as on a desktop
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QPushButton* stop = view.rowViews().at(1)->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stop->hasFocus());

    rows[1].project = VardleCore::ProjectInfo{"~/Projects/billing", true};
    model.setPorts(rows);
    QApplication::processEvents();
    QWidget* row = view.rowViews().at(1);
    ASSERT_FALSE(row->isAncestorOf(stop)) << "made anew";
    ASSERT_EQ(static_cast<PortRowView*>(row)->row().port, 5432);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(row->isAncestorOf(QApplication::focusWidget())) << "the focus left the changed row";
    EXPECT_EQ(QApplication::focusWidget(), row->findChild<QPushButton*>());
}

TEST(RowList, APortRowWhoseFiguresAloneChangedIsUpdatedInPlace) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    std::vector<VardleCore::PortRow> rows{ownRow(3000, "node", 10), ownRow(5432, "postgres", 11)};
    model.setPorts(rows);
    PortsView view(model);
    layOut(view, 980, 680);
    const QPointer<PortRowView> before = view.rowViews().at(1);
    const auto texts = [&view] {
        QStringList shown;
        for (const QLabel* label : view.rowViews().at(1)->findChild<QWidget*>(QStringLiteral("stats"))
                                       ->findChildren<QLabel*>()) {
            shown << label->text();
        }
        return shown;
    };
    EXPECT_EQ(texts(), (QStringList{"CPU 3%", "Memory 48.2 MB", "Running 1 h 2 min"}));

    struct Case {
        const char* change;
        std::function<void(VardleCore::PortRow&)> apply;
        bool inPlace;
    };
    const Case cases[] = {
        {"processor and memory", [](auto& row) { row.cpuPercent = 51.5; row.footprint = 1'200'000'000; }, true},
        {"no processor figure any more", [](auto& row) { row.cpuPercent.reset(); }, false},
        {"another command line", [](auto& row) { row.commandLine = std::vector<std::string>{"prog"}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const QPointer<PortRowView> shown = view.rowViews().at(1);
        c.apply(rows[1]);
        model.setPorts(rows);
        QApplication::processEvents();
        EXPECT_EQ(view.rowViews().at(1) == shown.data() && !shown.isNull(), c.inPlace);
        EXPECT_EQ(view.rowViews().at(1)->row(), rows[1]);
        if (c.inPlace) {
            EXPECT_EQ(texts(), (QStringList{"CPU 52%", "Memory 1.2 GB", "Running 1 h 2 min"}));
        }
    }
    EXPECT_TRUE(before.isNull() || view.rowViews().at(1) != before.data());

    // A refresh that changes no row shows the ages anew in the same widgets.
    const std::vector<PortRowView*> shown = view.rowViews();
    model.setLastRefresh(Clock::now() + std::chrono::seconds(5));
    QApplication::processEvents();
    EXPECT_EQ(view.rowViews(), shown);
}

TEST(RowList, AHiddenTabFollowsTheModelOnlyWhenShown) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    PortsView ports(model);
    AgentsView agents(model);
    layOut(ports, 980, 680);
    layOut(agents, 980, 680);
    ports.hide();
    agents.hide();
    model.setPorts({ownRow(80, "nginx", 42)});
    VardleCore::AgentSession session{};
    session.root.identity = {7, 8};
    model.setSessions({session});
    EXPECT_EQ(ports.rows().rowCount(), 0) << "hidden: not brought up to date";
    EXPECT_EQ(agents.rows().rowCount(), 0);
    ports.show();
    agents.show();
    QApplication::processEvents();
    EXPECT_EQ(ports.rows().rowCount(), 1);
    EXPECT_EQ(ports.countText(), "1 of 1 listening");
    EXPECT_EQ(agents.rows().rowCount(), 1);
    EXPECT_EQ(agents.countText(), "1 session");
}


// A list's items for assistive technology: one per row, the same item for
// the same row whatever comes and goes around it, dropped when its row goes,
// and freed with the list (run under the address sanitizer, a leak fails).
TEST(RowList, ItsAccessibleItemsFollowTheirRowsAndGoWithTheList) {
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    setAssistiveTechnologyActive(true);
    Items model;
    model.update(items("abcdefghij"));
    auto list = std::make_unique<RowList>();
    auto* delegate = new SpyDelegate;
    delegate->setParent(list.get());
    list->setDelegate(delegate);
    list->setModel(&model);
    layOut(*list, 600, 400);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list.get());
    ASSERT_NE(accessible, nullptr);
    ASSERT_EQ(accessible->childCount(), 10);
    std::map<std::string, QAccessible::Id> ids;
    for (int row = 0; row < 10; ++row) {
        QAccessibleInterface* item = accessible->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::Row);
        EXPECT_EQ(accessible->indexOfChild(item), row);
        ids[item->text(QAccessible::Name).toStdString()] = QAccessible::uniqueId(item);
    }
    // "c" and "h" go, "x" comes first, "e" moves to the end.
    model.update(items("xabdfgije"));
    ASSERT_EQ(accessible->childCount(), 9);
    for (int row = 0; row < 9; ++row) {
        QAccessibleInterface* item = accessible->child(row);
        const std::string name = item->text(QAccessible::Name).toStdString();
        EXPECT_EQ(name, std::string(1, "xabdfgije"[row]));
        if (name != "x") {
            EXPECT_EQ(QAccessible::uniqueId(item), ids[name]) << name << ": the same item";
        }
        EXPECT_EQ(accessible->indexOfChild(item), row);
    }
    EXPECT_EQ(QAccessible::accessibleInterface(ids["c"]), nullptr) << "the item of a row gone goes";
    EXPECT_EQ(QAccessible::accessibleInterface(ids["h"]), nullptr);

    list.reset();
    for (const auto& [name, id] : ids) EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << name;
    setAssistiveTechnologyActive(false);
    QAccessible::installUpdateHandler(before);
}
