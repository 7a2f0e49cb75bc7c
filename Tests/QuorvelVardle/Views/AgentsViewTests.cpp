// The Agents tab over a spy model: the status pills, the header texts, the
// stop button and the managed sessions, the empty states; renders.

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::AgentSession;
using VardleCore::AgentStatus;
using VardleCore::AgentTool;
using VardleCore::RunawayReason;

namespace {

// Builds a running session with fixed figures that a test then bends to its case. The pid is the
// one part of the process reference that differs between sessions, so each session in a test needs
// its own. Expected texts rest on these numbers: 612'000'000 bytes read as 612 MB, and a start
// 4'000 seconds ago as 1 h 6 min.
AgentSession session(AgentTool tool, std::int32_t pid, std::optional<std::string> version = "2.0.1") {
    AgentSession s;
    s.tool = tool;
    s.version = std::move(version);
    s.root = VardleCore::ProcessRef{{pid, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node", "cli.js"}};
    s.project = VardleCore::ProjectInfo{"~/Projects/shop", true};
    s.startTime = startedAgo(4'000);
    s.footprint = 612'000'000;
    // Here only the number of children counts; their contents stay default. The Processes figure
    // adds the root process, so two children show as 3 and a cleared list as 1.
    s.children.resize(2);
    return s;
}

// The value of the statistic with this label.
QString statValue(const QWidget& row, const QString& label) {
    // The statistic is found by the accessible name of its widget, so a figure that loses the name
    // a screen reader would speak is not found either. The text "(none)" differs from the dash a
    // row shows for an unknown figure, which keeps a missing statistic apart from an unknown one.
    for (QWidget* stat : row.findChildren<QWidget*>("stat")) {
        if (stat->accessibleName() == label) {
            return stat->findChild<QLabel*>("value")->text();
        }
    }
    return "(none)";
}

} // namespace

TEST(AgentsView, StatusPills) {
    struct Case {
        std::optional<AgentStatus> status;
        const char* text;
        QColor colour;
    };
    // The cases fix an order of precedence: both runaway sessions are also busy, yet their pill
    // names the runaway. A session without a status looks the same as one known to be idle, in
    // text and in colour.
    const Case cases[] = {
        {std::nullopt, "Idle", Theme::secondary()},
        {AgentStatus{.cpuNow = 95, .cpuLastFiveMinutes = 94, .isBusy = true, .runaway = RunawayReason::cpu(95)},
         "Runaway \u00b7 CPU", Theme::attention()},
        {AgentStatus{.cpuNow = 40, .cpuLastFiveMinutes = 30, .isBusy = true, .runaway = RunawayReason::memory(5e9)},
         "Runaway \u00b7 memory", Theme::attention()},
        {AgentStatus{.cpuNow = 40, .cpuLastFiveMinutes = 30, .isBusy = true, .runaway = std::nullopt}, "Busy",
         Theme::accent()},
        {AgentStatus{.cpuNow = 1, .cpuLastFiveMinutes = 1, .isBusy = false, .runaway = std::nullopt}, "Idle",
         Theme::secondary()},
    };
    for (const Case& c : cases) {
        const auto [text, colour] = AgentRowView::statusPill(c.status);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(colour, c.colour) << c.text;
    }
}

TEST(AgentsView, HeaderCountAndRunawayNote) {
    EXPECT_EQ(AgentsView::countText(0), "0 sessions");
    EXPECT_EQ(AgentsView::countText(1), "1 session");
    EXPECT_EQ(AgentsView::countText(2), "2 sessions");
    EXPECT_EQ(AgentsView::runawayNote(4), "Runaway: 90% of one core for 10 minutes, or over 4 GB");
    // The threshold is cut to whole gigabytes, not rounded: 4.9 gives 4, and 8.5 further down
    // gives 8. A value such as 1e300 fits no 64-bit integer, and converting it directly would be
    // undefined in C++, so the text stops at the largest signed value.
    EXPECT_EQ(AgentsView::runawayNote(4.9), "Runaway: 90% of one core for 10 minutes, or over 4 GB");
    EXPECT_EQ(AgentsView::runawayNote(64), "Runaway: 90% of one core for 10 minutes, or over 64 GB");
    EXPECT_EQ(AgentsView::runawayNote(1e300), "Runaway: 90% of one core for 10 minutes, or over 9223372036854775807 GB");

    SpyModel model;
    AgentsView view(model);
    layOut(view, 980, 680);
    EXPECT_EQ(view.countText(), "0 sessions");
    EXPECT_TRUE(view.showsSpinner());
    model.setLastRefresh(Clock::now());
    EXPECT_FALSE(view.showsSpinner());
    EXPECT_EQ(view.emptyText(), "No agent sessions are running");
    model.setMemoryThresholdGB(8.5);
    EXPECT_EQ(view.runawayNote(), "Runaway: 90% of one core for 10 minutes, or over 8 GB");
}

TEST(AgentsView, RowsTheirStatsAndTheStopButton) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    AgentSession free = session(AgentTool::claudeCode, 100);
    AgentSession managed = session(AgentTool::codex, 200, std::nullopt);
    managed.managedBy = "Codex";
    managed.children.clear();
    // The orphan and the bare session both lack a project, and the flag alone decides what stands
    // in its place: an explanation for the first, a dash for the second.
    AgentSession orphan = session(AgentTool::cursor, 300);
    orphan.project.reset();
    orphan.isOrphanDaemon = true;
    AgentSession bare = session(AgentTool::aider, 400);
    bare.project.reset();
    model.setSessions({free, managed, orphan, bare});
    // Only the first session gets a status, so the other three rows have to do without one. The
    // percentages are rounded to the nearest whole number, 12.4 to 12% and 7.6 to 8%, unlike the
    // memory threshold, which is cut.
    model.setStatuses({{free.id(), AgentStatus{.cpuNow = 12.4, .cpuLastFiveMinutes = 7.6, .isBusy = true, .runaway = std::nullopt}}});
    AgentsView view(model);
    layOut(view, 980, 680);
    EXPECT_EQ(view.countText(), "4 sessions");
    const auto rows = view.rowViews();
    ASSERT_EQ(rows.size(), 4u);

    EXPECT_EQ(labelText(*rows[0], "tool"), "Claude Code");
    EXPECT_EQ(labelText(*rows[0], "version"), "2.0.1");
    EXPECT_EQ(rows[0]->findChild<Pill*>("status")->text(), "Busy");
    EXPECT_EQ(statValue(*rows[0], "CPU"), "12%");
    EXPECT_EQ(statValue(*rows[0], "5 min"), "8%");
    EXPECT_EQ(statValue(*rows[0], "Memory"), "612 MB");
    // Beyond the signed range the memory text stops at its largest value.
    AgentSession huge = free;
    // The largest unsigned value is about 18.4 EB, twice what a signed 64-bit number holds, and
    // the signed maximum reads as 9.22 EB. A plain conversion to signed would give -1 instead.
    huge.footprint = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(statValue(AgentRowView(model, huge, std::nullopt), "Memory"), "9.22 EB");
    EXPECT_EQ(statValue(*rows[0], "Processes"), "3");
    // 4'000 seconds are 66 minutes and 40 seconds, and the seconds are dropped. That leaves 20
    // seconds before the text would change, room enough for the time the test itself takes.
    EXPECT_EQ(statValue(*rows[0], "Running"), "1 h 6 min");
    EXPECT_EQ(static_cast<ElidedLabel*>(rows[0]->findChild<QLabel*>("project"))->fullText(), "~/Projects/shop");

    // No status: Idle and dashes; one process; managed: no button.
    EXPECT_EQ(rows[1]->findChild<Pill*>("status")->text(), "Idle");
    EXPECT_EQ(labelText(*rows[1], "version"), "");
    EXPECT_EQ(statValue(*rows[1], "CPU"), "\u2014");
    EXPECT_EQ(statValue(*rows[1], "5 min"), "\u2014");
    EXPECT_EQ(statValue(*rows[1], "Processes"), "1");
    EXPECT_EQ(labelText(*rows[1], "managedBy"), "Managed by the Codex app");
    EXPECT_TRUE(buttonsTitled(*rows[1], "Stop session\u2026").empty());

    EXPECT_EQ(static_cast<ElidedLabel*>(rows[2]->findChild<QLabel*>("project"))->fullText(),
              "App server without its command-line tool");
    EXPECT_EQ(static_cast<ElidedLabel*>(rows[3]->findChild<QLabel*>("project"))->fullText(), "\u2014");

    // The last row is clicked before the first, so the expected calls run against the order of the
    // rows. That shows that each of these buttons carries the id of its own session.
    QTest::mouseClick(buttonsTitled(*rows[3], "Stop session\u2026")[0], Qt::LeftButton);
    QTest::mouseClick(buttonsTitled(*rows[0], "Stop session\u2026")[0], Qt::LeftButton);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"requestStop(session: " + bare.id() + ")",
                                                     "requestStop(session: " + free.id() + ")"}));
}

TEST(AgentsViewRender, EveryStatusPillAndTheEmptyStates) {
    renderBoth("agents-rows", [] {
        auto* model = new SpyModel;
        model->setLastRefresh(Clock::now());
        AgentSession busy = session(AgentTool::claudeCode, 100);
        AgentSession cpu = session(AgentTool::codex, 200, "0.46.0");
        cpu.project = VardleCore::ProjectInfo{"~/Projects/a-very-long-client-name/with/a/deep/folder/structure/that/"
                                              "does/not/fit/into/the/row/at/all/agent-sandbox", false};
        AgentSession memory = session(AgentTool::geminiCLI, 300);
        memory.footprint = 5'400'000'000ULL;
        AgentSession idle = session(AgentTool::aider, 400, std::nullopt);
        idle.project.reset();
        AgentSession managed = session(AgentTool::cursor, 500);
        managed.managedBy = "Cursor";
        managed.project.reset();
        managed.isOrphanDaemon = true;
        model->setSessions({busy, cpu, memory, idle, managed});
        model->setStatuses({
            {busy.id(), AgentStatus{.cpuNow = 34, .cpuLastFiveMinutes = 21, .isBusy = true, .runaway = std::nullopt}},
            {cpu.id(), AgentStatus{.cpuNow = 99.6, .cpuLastFiveMinutes = 97.2, .isBusy = true,
                                   .runaway = RunawayReason::cpu(97)}},
            {memory.id(), AgentStatus{.cpuNow = 3, .cpuLastFiveMinutes = std::nullopt, .isBusy = false,
                                      .runaway = RunawayReason::memory(5'400'000'000ULL)}},
        });
        auto view = std::make_unique<AgentsView>(*model);
        // The view works on this model for its whole life, so the model must not go first. As the
        // view's child it is deleted along with it, after the view's own destructor has run.
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 620, [](QWidget& widget, const QImage&, Appearance) {
        // Every session in the picture, whole, with its pill: each status
        // once (a runaway for the processor and one for memory).
        auto& view = static_cast<AgentsView&>(widget);
        QStringList pills;
        for (AgentRowView* row : view.rowViews()) {
            EXPECT_TRUE(liesWithin(view, *row));
            pills << row->findChild<Pill*>("status")->text();
        }
        // Sorting takes the order of the rows out of the comparison. Two of the five sessions have
        // no status, the idle one and the managed one, which is why Idle stands in the list twice.
        pills.sort();
        EXPECT_EQ(pills, (QStringList{"Busy", "Idle", "Idle", "Runaway \u00b7 CPU", "Runaway \u00b7 memory"}));
    });
    for (bool refreshed : {false, true}) {
        renderBoth(refreshed ? "agents-empty" : "agents-loading", [refreshed] {
            auto* model = new SpyModel;
            if (refreshed) {
                model->setLastRefresh(Clock::now());
            }
            auto view = std::make_unique<AgentsView>(*model);
            model->setParent(view.get());
            return std::unique_ptr<QWidget>(std::move(view));
        }, 760, 300, [refreshed](QWidget& widget, const QImage&, Appearance) {
            auto& view = static_cast<AgentsView&>(widget);
            EXPECT_EQ(view.showsSpinner(), !refreshed);
            EXPECT_EQ(view.emptyText(), refreshed ? "No agent sessions are running" : "");
        });
    }
}
