// The History tab over a spy model: the empty state, the day and port lines
// and their counted words; renders of a week and of the empty tab.

#include <QAccessible>
#include <QLabel>
#include <QScreen>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/Calendar.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "Support/TempDir.h"
#include "VardleCore/Reports/HistoryStore.h"
#include "QuorvelVardle/Views/Pill.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::HistorySummary;

namespace {

Clock::time_point hoursAgo(double hours) {
    return Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hours * 3600));
}

HistorySummary week() {
    HistorySummary summary;
    for (int day = 0; day < 7; ++day) {
        summary.days.push_back({.date = hoursAgo(24.0 * day + 1), .samples = day == 1 ? 1 : 40 + day,
                                .distinctPorts = 3 + day, .mostSessions = day == 1 ? 1 : day % 3});
    }
    summary.portsSeen = {
        {.port = 3000, .process = "node", .firstSeen = hoursAgo(50), .lastSeen = hoursAgo(0.1), .samples = 90,
         .everOnAllNetworks = false},
        {.port = 5432, .process = "postgres", .firstSeen = hoursAgo(140), .lastSeen = hoursAgo(1), .samples = 300,
         .everOnAllNetworks = true},
        {.port = 5432, .process = "docker-proxy", .firstSeen = hoursAgo(30), .lastSeen = hoursAgo(2), .samples = 12,
         .everOnAllNetworks = true},
        {.port = 8080, .process = "python3", .firstSeen = hoursAgo(5), .lastSeen = hoursAgo(4), .samples = 3,
         .everOnAllNetworks = false},
    };
    return summary;
}

} // namespace

TEST(HistoryView, CountedWords) {
    EXPECT_EQ(HistoryView::readingsText(1), "1 reading");
    EXPECT_EQ(HistoryView::readingsText(2), "2 readings");
    EXPECT_EQ(HistoryView::sessionsText(0), "up to 0 sessions");
    EXPECT_EQ(HistoryView::sessionsText(1), "up to 1 session");
    EXPECT_EQ(HistoryView::portsText(1), "1 different ports");
    EXPECT_EQ(HistoryView::portsText(12345), "12345 different ports");
    EXPECT_EQ(HistoryView::key({.port = 80, .process = "web", .firstSeen = {}, .lastSeen = {}, .samples = 1,
                                .everOnAllNetworks = false}),
              "80|web");
}

// Before the first load nothing is known (days may well exist): a spinner,
// never the empty-history text. A summary without days is the empty state.
TEST(HistoryView, LoadingThenEmptyUntilASummaryWithDays) {
    SpyModel model;
    HistoryView view(model);
    EXPECT_TRUE(view.showsLoading());
    EXPECT_NE(view.findChild<QWidget*>("loading"), nullptr);
    EXPECT_FALSE(labelTexts(view).contains("History fills in as Vardle runs."));
    HistorySummary portsOnly = week();
    portsOnly.days.clear();
    model.setHistorySummary(portsOnly);
    EXPECT_FALSE(view.showsLoading());
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_TRUE(labelTexts(view).contains("History fills in as Vardle runs."));
    model.setHistorySummary(week());
    EXPECT_FALSE(view.showsEmptyState());
    EXPECT_FALSE(labelTexts(view).contains("History fills in as Vardle runs."));
}

TEST(HistoryView, DayAndPortLines) {
    SpyModel model;
    // One summary for the model and the expected texts, so a minute that
    // turns between two readings of the clock changes neither.
    const HistorySummary summary = week();
    model.setHistorySummary(summary);
    HistoryView view(model);
    const auto days = view.findChildren<QWidget*>("day");
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(labelText(*days[1], "readings"), "1 reading");
    EXPECT_EQ(labelText(*days[1], "sessions"), "up to 1 session");
    EXPECT_EQ(labelText(*days[0], "sessions"), "up to 0 sessions");
    EXPECT_EQ(labelText(*days[0], "ports"), "3 different ports");
    EXPECT_EQ(labelText(*days[0], "date"), HistoryView::dayText(summary.days[0].date));

    const PortsSeenModel& ports = view.portsSeen();
    ASSERT_EQ(ports.rowCount(), 4);
    QStringList keys;
    for (int row = 0; row < ports.rowCount(); ++row) {
        keys << ports.index(row).data(PortsSeenModel::keyRole).toString();
    }
    EXPECT_EQ(keys, (QStringList{"3000|node", "5432|postgres", "5432|docker-proxy", "8080|python3"}));
    EXPECT_EQ(ports.index(1).data(PortsSeenModel::portRole).toString(), "5432");
    EXPECT_EQ(ports.index(1).data(PortsSeenModel::processRole).toString(), "postgres");
    EXPECT_FALSE(ports.index(0).data(PortsSeenModel::allNetworksRole).toBool());
    EXPECT_TRUE(ports.index(1).data(PortsSeenModel::allNetworksRole).toBool());
    const QString seen = ports.index(1).data(PortsSeenModel::seenRole).toString();
    EXPECT_TRUE(seen.startsWith(HistoryView::dateTimeText(summary.portsSeen[1].firstSeen))) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith(QStringLiteral(" \u2013 ") + HistoryView::timeText(summary.portsSeen[1].lastSeen)));
}

// Tens of thousands of listeners make no widget each: the tab builds the
// same few widgets, and the list is as tall as its lines so the page scrolls.
TEST(HistoryView, ManyPortLinesBuildNoWidgetPerLine) {
    SpyModel model;
    HistorySummary many = week();
    many.portsSeen.clear();
    for (int i = 0; i < 20'000; ++i) {
        many.portsSeen.push_back({.port = i, .process = "server", .firstSeen = hoursAgo(3), .lastSeen = hoursAgo(1),
                                  .samples = 1, .everOnAllNetworks = i % 2 == 0});
    }
    HistoryView view(model);
    model.setHistorySummary(week());
    const auto fewWidgets = view.findChildren<QWidget*>().size();
    model.setHistorySummary(many);
    EXPECT_EQ(view.findChildren<QWidget*>().size(), fewWidgets);
    EXPECT_EQ(view.portsSeen().rowCount(), 20'000);
    ASSERT_NE(view.portsSeenList(), nullptr);
    EXPECT_GT(view.portsSeenList()->height(), 20'000 * 20);
}

// However long the list, scrolled to the end the page shows the last line,
// the "Ports seen" card's bottom edge and the page's padding below it.
TEST(HistoryView, TheEndOfALongListComesIntoView) {
    for (const int count : {40, 5'000, 20'000, 60'000}) {
        SCOPED_TRACE(count);
        SpyModel model;
        HistorySummary many = week();
        many.portsSeen.clear();
        for (int i = 0; i < count; ++i) {
            many.portsSeen.push_back({.port = i, .process = "server", .firstSeen = hoursAgo(3), .lastSeen = hoursAgo(1),
                                      .samples = 1, .everOnAllNetworks = false});
        }
        // As in the window: the tab is shown first, its summary arrives later.
        HistoryView view(model);
        layOut(view, 980, 680);
        model.setHistorySummary(many);
        QApplication::processEvents();
        QListView* list = view.portsSeenList();
        ASSERT_NE(list, nullptr);
        const QRect lastLine = list->visualRect(list->model()->index(count - 1, 0));
        // The last line and its divider (the gap after it is left out).
        EXPECT_EQ(lastLine.bottom() + 1 - 8, list->height()) << "the list holds its last line";
        auto* scroll = view.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QApplication::processEvents();
        QWidget* card = list->parentWidget();
        while (card != nullptr && qobject_cast<Card*>(card) == nullptr) card = card->parentWidget();
        ASSERT_NE(card, nullptr);
        QWidget* viewport = scroll->viewport();
        const QPoint cardBottom = card->mapTo(viewport, QPoint(0, card->height()));
        const QPoint listBottom = list->mapTo(viewport, QPoint(0, list->height()));
        EXPECT_LE(listBottom.y(), cardBottom.y());
        EXPECT_GE(listBottom.y(), 0) << "the last line is in view";
        // The card's bottom edge and the page's 20-point padding are in view.
        EXPECT_EQ(cardBottom.y() + 20, viewport->height());
        EXPECT_GE(card->height(), list->height() + 40) << "the card holds the whole list inside its padding";
    }
}

// The History tab's days are those of the day files: with TZ in a zone whose
// date differs from UTC's, the record of a late evening goes to that local
// day's file and the tab names that same day.
TEST(HistoryView, DayFilesAndTheTabShareTheLiveZone) {
    const char* previous = std::getenv("TZ");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "America/Adak", 1);
    {
        TestSupport::TempDir temp("qv-history-view-");
        const Common::Calendar calendar = Common::Calendar::current();
        const VardleCore::HistoryStore store(temp.path(), calendar);
        // 22:30 on Monday, Dec 14 in Adak; already Dec 15 in UTC.
        const auto time = *Common::parseISO8601("2026-12-15T08:30:00Z");
        ASSERT_TRUE(store.append(VardleCore::HistoryEntry{time, {{80, "web", "One network", std::nullopt}}, {}}));
        EXPECT_TRUE(std::filesystem::exists(temp.file("2026-12-14.jsonl")));
        EXPECT_FALSE(std::filesystem::exists(temp.file("2026-12-15.jsonl")));

        SpyModel model;
        model.setHistorySummary(VardleCore::HistorySummary::make(store.read(time), calendar));
        HistoryView view(model);
        const auto days = view.findChildren<QWidget*>("day");
        ASSERT_EQ(days.size(), 1);
        const QString day = labelText(*days[0], "date");
        EXPECT_TRUE(day.contains("Monday") && day.contains("14") && day.contains("Dec")) << day.toStdString();
        const QString seen = view.portsSeen().index(0).data(PortsSeenModel::seenRole).toString();
        EXPECT_TRUE(seen.contains("Dec 14") && seen.contains("10:30")) << seen.toStdString();
    }
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    (void)Common::Calendar::current();
}

// A TZ that the zone database does not name but that is a valid POSIX rule
// is the zone of the day files and of the tab alike.
TEST(HistoryView, APosixRuleInTZNamesTheDayFileAndTheTabsDay) {
    const char* previous = std::getenv("TZ");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    struct Case {
        const char* tz;
        const char* time;
        const char* file;
        const char* day; // weekday, day of the month and month in the tab
        const char* seen;
        const char* clock;
    };
    const Case cases[] = {
        // 13:45 UTC on Tuesday the 15th is 02:45 on Wednesday the 16th.
        {"XYZ-13", "2026-12-15T13:45:00Z", "2026-12-16.jsonl", "Wednesday 16 Dec", "Dec 16", "2:45"},
        // Daylight saving in summer (UTC-4), standard time in winter (UTC-5).
        {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01T03:30:00Z", "2026-06-30.jsonl", "Tuesday 30 Jun", "Jun 30", "11:30"},
        {"EST5EDT,M3.2.0,M11.1.0", "2026-12-15T04:20:00Z", "2026-12-14.jsonl", "Monday 14 Dec", "Dec 14", "11:20"},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        TestSupport::TempDir temp("qv-history-view-");
        const Common::Calendar calendar = Common::Calendar::current();
        EXPECT_EQ(calendar.zoneName(), c.tz);
        const VardleCore::HistoryStore store(temp.path(), calendar);
        const auto time = *Common::parseISO8601(c.time);
        ASSERT_TRUE(store.append(VardleCore::HistoryEntry{time, {{80, "web", "One network", std::nullopt}}, {}}));
        EXPECT_TRUE(std::filesystem::exists(temp.file(c.file))) << c.tz;

        SpyModel model;
        model.setHistorySummary(VardleCore::HistorySummary::make(store.read(time), calendar));
        HistoryView view(model);
        const auto days = view.findChildren<QWidget*>("day");
        ASSERT_EQ(days.size(), 1);
        const QString day = labelText(*days[0], "date");
        for (const QString& part : QString(c.day).split(' ')) EXPECT_TRUE(day.contains(part)) << day.toStdString();
        const QString seen = view.portsSeen().index(0).data(PortsSeenModel::seenRole).toString();
        EXPECT_TRUE(seen.contains(c.seen) && seen.contains(c.clock)) << c.tz << ": " << seen.toStdString();
    }
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    (void)Common::Calendar::current();
}

TEST(HistoryViewRender, AWeekAndEmpty) {
    // A week: seven days, and the lines of the ports seen below them.
    const auto aWeek = [](QWidget& view, const QImage&, Appearance) {
        EXPECT_EQ(view.findChildren<QWidget*>("day").size(), 7);
        QListView* list = static_cast<HistoryView&>(view).portsSeenList();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisibleTo(&view));
        EXPECT_GT(list->model()->rowCount(), 0);
    };
    renderBoth("history-week", [] {
        auto* model = new SpyModel;
        model->setHistorySummary(week());
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 760, aWeek);
    renderBoth("history-many", [] {
        auto* model = new SpyModel;
        HistorySummary many = week();
        for (int i = 0; i < 20'000; ++i) {
            many.portsSeen.push_back({.port = 10'000 + i, .process = i % 3 ? "server-" + std::to_string(i) : "node",
                                      .firstSeen = hoursAgo(100), .lastSeen = hoursAgo(5), .samples = 1,
                                      .everOnAllNetworks = i % 4 == 0});
        }
        model->setHistorySummary(many);
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 760, aWeek);
    // Before the first summary a spinner, with none of a week's parts.
    renderBoth("history-loading", [] {
        auto* model = new SpyModel;
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 760, 300, [](QWidget& view, const QImage&, Appearance) {
        auto* spinner = view.findChild<Spinner*>();
        ASSERT_NE(spinner, nullptr);
        EXPECT_TRUE(liesWithin(view, *spinner));
        EXPECT_TRUE(view.findChildren<QWidget*>("day").isEmpty());
    });
    // An empty history says so, in view.
    renderBoth("history-empty", [] {
        auto* model = new SpyModel;
        model->setHistorySummary(HistorySummary{});
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 760, 300, [](QWidget& view, const QImage&, Appearance) {
        auto* empty = view.findChild<QLabel*>("empty");
        ASSERT_NE(empty, nullptr);
        EXPECT_FALSE(empty->text().isEmpty());
        EXPECT_TRUE(liesWithin(view, *empty));
        EXPECT_TRUE(view.findChildren<QWidget*>("day").isEmpty());
    });
}

// The "Ports seen" lines for the keyboard: one Tab stop, the keys walk the
// lines and the page follows; each line is an item named by what it shows.
TEST(HistoryView, TheKeyboardWalksThePortLinesAndThePageFollows) {
    SpyModel model;
    HistorySummary many = week();
    many.portsSeen.clear();
    for (int i = 0; i < 300; ++i) {
        many.portsSeen.push_back({.port = 1000 + i, .process = "server", .firstSeen = hoursAgo(3),
                                  .lastSeen = hoursAgo(1), .samples = 1, .everOnAllNetworks = i == 40});
    }
    HistoryView view(model);
    view.resize(980, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    model.setHistorySummary(many);
    QApplication::processEvents();
    QListView* list = view.portsSeenList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, 0));
    auto* scroll = view.findChild<QScrollArea*>();
    const auto lineInView = [&](int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const QPoint top = list->viewport()->mapTo(scroll->viewport(), rect.topLeft());
        return top.y() >= 0 && top.y() + rect.height() <= scroll->viewport()->height();
    };
    struct Step {
        Qt::Key key;
        int times;
        int row;
    };
    for (const Step& step : {Step{Qt::Key_Down, 40, 40}, Step{Qt::Key_End, 1, 299}, Step{Qt::Key_Home, 1, 0},
                             Step{Qt::Key_PageDown, 2, -1}, Step{Qt::Key_Up, 300, 0}}) {
        for (int i = 0; i < step.times; ++i) QTest::keyClick(list, step.key);
        QApplication::processEvents();
        if (step.row >= 0) EXPECT_EQ(list->currentIndex().row(), step.row) << step.key;
        else EXPECT_GT(list->currentIndex().row(), 10) << "two pages";
        EXPECT_TRUE(lineInView(list->currentIndex().row())) << step.key;
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
    const QString name = list->model()->index(40, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(name.startsWith("1040, server, All networks, ")) << name.toStdString();
}

namespace {

// A week with the port lines 1000 + n for each n, each its own process.
HistorySummary weekWithPorts(const std::vector<int>& ns) {
    HistorySummary summary = week();
    summary.portsSeen.clear();
    for (const int n : ns) {
        summary.portsSeen.push_back({.port = 1000 + n, .process = "server", .firstSeen = hoursAgo(3),
                                     .lastSeen = hoursAgo(1), .samples = 1, .everOnAllNetworks = n % 7 == 0});
    }
    return summary;
}

std::vector<int> span(int first, int last) {
    std::vector<int> ns;
    for (int n = first; n <= last; ++n) ns.push_back(n);
    return ns;
}

// The port line at the page's top and how far the page's top lies past it.
std::pair<QString, int> topLine(HistoryView& view) {
    auto* scroll = view.findChild<QScrollArea*>();
    QListView* list = view.portsSeenList();
    const int y = scroll->verticalScrollBar()->value() - list->mapTo(scroll->widget(), QPoint(0, 0)).y();
    const QModelIndex index = list->indexAt(QPoint(list->viewport()->width() / 2, y));
    return {index.data(PortsSeenModel::keyRole).toString(), y - list->visualRect(index).top()};
}

} // namespace

// A new summary keeps the page on the port line at its top, whatever lines
// come and go above it; scrolled to the end, the page stays at the end.
TEST(HistoryView, ANewSummaryKeepsThePageOnItsLine) {
    struct Case {
        const char* what;
        bool atEnd;
        std::vector<int> fresh; // the lines of the new summary (of 0...299 before)
        QString top;            // the line at the top after, when not at the end
    };
    std::vector<int> gone = span(0, 299);
    gone.erase(gone.begin() + 150); // the line at the top goes: the next takes its place
    std::vector<int> addedBoth = span(-40, 339);
    const Case cases[] = {
        {"lines added above", false, span(-40, 299), "1150|server"},
        {"lines gone above", false, span(30, 299), "1150|server"},
        {"the top line gone", false, gone, "1151|server"},
        {"at the end, lines added above and below", true, addedBoth, {}},
        {"at the end, lines gone", true, span(0, 249), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpyModel model;
        HistoryView view(model);
        layOut(view, 980, 680);
        model.setHistorySummary(weekWithPorts(span(0, 299)));
        QApplication::processEvents();
        QListView* list = view.portsSeenList();
        ASSERT_NE(list, nullptr);
        QScrollBar* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
        if (c.atEnd) {
            bar->setValue(bar->maximum());
        } else {
            const int listTop = list->mapTo(view.findChild<QScrollArea*>()->widget(), QPoint(0, 0)).y();
            bar->setValue(listTop + list->visualRect(list->model()->index(150, 0)).top() + 7);
            ASSERT_EQ(topLine(view), std::make_pair(QString("1150|server"), 7));
        }
        model.setHistorySummary(weekWithPorts(c.fresh));
        QApplication::processEvents();
        ASSERT_NE(view.portsSeenList(), nullptr);
        if (c.atEnd) {
            EXPECT_GT(bar->maximum(), 0);
            EXPECT_EQ(bar->value(), bar->maximum());
        } else {
            EXPECT_EQ(topLine(view), std::make_pair(c.top, 7));
        }
    }
}

// Of tens of thousands of port lines, only those on the page's screen show to
// assistive technology; the others are there, named, and not showing.
TEST(HistoryView, OnlyThePortLinesOnScreenShow) {
    SpyModel model;
    std::vector<int> ns = span(0, 9999);
    model.setHistorySummary(weekWithPorts(ns));
    HistoryView view(model);
    view.resize(980, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* scroll = view.findChild<QScrollArea*>();
    QListView* list = view.portsSeenList();
    scroll->verticalScrollBar()->setValue(list->mapTo(scroll->widget(), QPoint(0, 0)).y() + 200 * list->sizeHintForRow(0));
    QApplication::processEvents();
    QAccessibleInterface* lines = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->role(), QAccessible::Table);
    ASSERT_EQ(lines->childCount(), 10000);
    ASSERT_NE(lines->tableInterface(), nullptr);
    EXPECT_EQ(lines->tableInterface()->rowCount(), 10000) << "how many lines, in one answer";
    EXPECT_EQ(lines->tableInterface()->columnCount(), 1);
    const QRect screen(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    int showing = 0;
    for (int row = 0; row < lines->childCount(); ++row) {
        QAccessibleInterface* line = lines->child(row);
        ASSERT_NE(line, nullptr);
        const bool onScreen = screen.intersects(line->rect());
        EXPECT_EQ(line->state().invisible, !onScreen) << "line " << row;
        EXPECT_EQ(line->state().offscreen, !onScreen) << "line " << row;
        showing += onScreen ? 1 : 0;
        if (row == 210) {
            EXPECT_EQ(line->role(), QAccessible::Row);
            EXPECT_TRUE(line->text(QAccessible::Name).startsWith("1210, server, ")) << line->text(QAccessible::Name).toStdString();
            EXPECT_EQ(lines->indexOfChild(line), 210);
            EXPECT_EQ(lines->tableInterface()->cellAt(210, 0), line);
            ASSERT_NE(line->tableCellInterface(), nullptr);
            EXPECT_EQ(line->tableCellInterface()->rowIndex(), 210);
            EXPECT_EQ(line->parent(), lines);
        }
    }
    EXPECT_GT(showing, 5);
    EXPECT_LT(showing, 30);
    EXPECT_TRUE(lines->child(205)->state().invisible == false);
    EXPECT_TRUE(lines->child(0)->state().invisible);
    EXPECT_TRUE(lines->child(9999)->state().invisible);
    // A new summary: the items stand for the lines as they are now.
    model.setHistorySummary(weekWithPorts(span(5, 20)));
    QApplication::processEvents();
    lines = QAccessible::queryAccessibleInterface(view.portsSeenList());
    ASSERT_EQ(lines->childCount(), 16);
    EXPECT_TRUE(lines->child(0)->text(QAccessible::Name).startsWith("1005, ")) << lines->child(0)->text(QAccessible::Name).toStdString();
}

namespace {

// What the window shows now (its backing store) against the list painted
// afresh: a ring left behind shows as a difference.
int leftOverPixels(QWidget& window, QListView& list) {
    QTest::qWait(30);
    QApplication::processEvents();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = QRect(list.mapTo(&window, QPoint(0, 0)), list.size()).intersected(window.rect());
    int differ = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (shown.pixel(x, y) != fresh.pixel(x, y)) ++differ;
        }
    }
    return differ;
}

} // namespace

// The focus ring of a port line reaches into the gap above it: it is drawn
// whole when the line takes the focus, and wiped whole when it leaves.
TEST(HistoryView, TheFocusRingLeavesNothingBehind) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        SpyModel model;
        model.setHistorySummary(weekWithPorts(span(0, 40)));
        HistoryView view(model);
        view.setAutoFillBackground(true);
        view.resize(980, 680);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QListView* list = view.portsSeenList();
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(list->model()->index(3, 0));
        EXPECT_EQ(leftOverPixels(view, *list), 0) << "the ring on its line, whole";
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Tab}) {
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_EQ(leftOverPixels(view, *list), 0) << "after key " << key;
        }
        // The screen as it is, for a person to look at: the lines, no ring
        // (the keyboard left the list), nothing left of the rings it had.
        const QString file = renderFolder() + QStringLiteral("/history-rings-gone") +
                             (appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        view.screen()->grabWindow(view.winId()).save(file);
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Down);
        const QString focused = renderFolder() + QStringLiteral("/history-ring-moved") +
                                (appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        EXPECT_EQ(leftOverPixels(view, *list), 0);
        view.screen()->grabWindow(view.winId()).save(focused);
    }
    Theme::apply(Appearance::light);
}
