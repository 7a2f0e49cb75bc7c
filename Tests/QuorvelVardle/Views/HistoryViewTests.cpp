// The History tab over a spy model: the empty state, the day and port lines
// and their counted words; renders of a week and of the empty tab.

#include <QLabel>

#include <gtest/gtest.h>

#include "QuorvelVardle/Views/HistoryView.h"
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

TEST(HistoryView, EmptyUntilASummaryWithDays) {
    SpyModel model;
    HistoryView view(model);
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_TRUE(labelTexts(view).contains("History fills in as Vardle runs."));
    HistorySummary portsOnly = week();
    portsOnly.days.clear();
    model.setHistorySummary(portsOnly);
    EXPECT_TRUE(view.showsEmptyState());
    model.setHistorySummary(week());
    EXPECT_FALSE(view.showsEmptyState());
}

TEST(HistoryView, DayAndPortLines) {
    SpyModel model;
    model.setHistorySummary(week());
    HistoryView view(model);
    const auto days = view.findChildren<QWidget*>("day");
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(labelText(*days[1], "readings"), "1 reading");
    EXPECT_EQ(labelText(*days[1], "sessions"), "up to 1 session");
    EXPECT_EQ(labelText(*days[0], "sessions"), "up to 0 sessions");
    EXPECT_EQ(labelText(*days[0], "ports"), "3 different ports");
    EXPECT_EQ(labelText(*days[0], "date"), HistoryView::dayText(week().days[0].date));

    const auto ports = view.findChildren<QWidget*>("portSeen");
    ASSERT_EQ(ports.size(), 4);
    QStringList keys;
    for (QWidget* port : ports) {
        keys << port->accessibleName();
    }
    EXPECT_EQ(keys, (QStringList{"3000|node", "5432|postgres", "5432|docker-proxy", "8080|python3"}));
    EXPECT_EQ(ports[0]->findChild<Pill*>("allNetworks"), nullptr);
    ASSERT_NE(ports[1]->findChild<Pill*>("allNetworks"), nullptr);
    EXPECT_EQ(ports[1]->findChild<Pill*>("allNetworks")->color(), Theme::attention());
    const QString seen = labelText(*ports[1], "seen");
    EXPECT_TRUE(seen.startsWith(HistoryView::dateTimeText(week().portsSeen[1].firstSeen))) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith(QStringLiteral(" \u2013 ") + HistoryView::timeText(week().portsSeen[1].lastSeen)));
}

TEST(HistoryViewRender, AWeekAndEmpty) {
    renderBoth("history-week", [] {
        auto* model = new SpyModel;
        model->setHistorySummary(week());
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 760);
    renderBoth("history-empty", [] {
        auto* model = new SpyModel;
        auto view = std::make_unique<HistoryView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 760, 300);
}
