// The seven-day history the History tab receives, and the export files: what
// they hold, how they are named and how they are saved.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "Common/Calendar.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "Support/TempDir.h"
#include "VardleCore/Reports/ExportSnapshot.h"
#include "VardleCore/Reports/HistoryRecord.h"
#include "Support/FileContents.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::RuntimeState;

namespace {

// Drives a real model over the fake environment and compares its exports and weekly summary with
// what the library's own renderer, store and summary code give for the same input. Tests set the
// environment's zone and clock directly, then call the model, so each result follows from those
// two values and the data handed in. Exports are checked straight after the call; history loads
// finish in the background, so those tests run the event loop before they look. Time literals must
// be well-formed ISO 8601, because the parse result is dereferenced unchecked.
Clock::time_point at(const char* iso) { return *Common::parseISO8601(iso); }

// An unknown zone name marks the test as failed but still returns a usable calendar, UTC, so the
// caller can run on to its other checks.
Common::Calendar zone(const char* name) {
    auto calendar = Common::Calendar::named(name);
    EXPECT_TRUE(calendar) << name;
    return calendar.value_or(Common::Calendar::utc());
}

class HistoryExport : public ::testing::Test {
protected:
    // Declared before the model because the model's initialiser uses it. The test keeps its own
    // share, so it can change clock and zone after the model has been made.
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::unique_ptr<AppModel> model =
        std::make_unique<AppModel>(environment, std::make_shared<FakeNotifier>(), LaunchOptions{});
    // Members are destroyed only after TearDown, so events still queued are delivered here while
    // the model exists.
    void TearDown() override { spin(); }
};

TEST_F(HistoryExport, TheFileNameIsTheDayInUTCWhateverTheUsersZone) {
    const struct {
        const char* zone;
        const char* time;
        const char* day;
    } cases[] = {
        // Fourteen hours ahead: already the next day there.
        {"Pacific/Kiritimati", "2026-12-13T12:00:00Z", "2026-12-13"},
        {"Pacific/Kiritimati", "2026-12-13T23:59:59Z", "2026-12-13"},
        {"Pacific/Kiritimati", "2026-12-14T00:00:00Z", "2026-12-14"},
        // Eleven hours behind: still the day before there.
        {"Pacific/Pago_Pago", "2026-12-14T05:00:00Z", "2026-12-14"},
        // Two hours ahead: 23:30 there is 21:30 UTC the same day, 01:30 there the day before in UTC.
        {"Africa/Cairo", "2026-12-13T21:30:00Z", "2026-12-13"},
        {"Africa/Cairo", "2026-12-13T23:30:00Z", "2026-12-13"},
    };
    // One model serves all the cases: the fake returns its current clock and zone at each call, so
    // changing them between exports is enough.
    for (const auto& c : cases) {
        environment->zone = zone(c.zone);
        environment->clock = at(c.time);
        const auto markdown = model->exportFile(AppModel::ExportFormat::markdown);
        const auto json = model->exportFile(AppModel::ExportFormat::json);
        ASSERT_TRUE(markdown && json) << c.time;
        EXPECT_EQ(markdown->name, std::string("vardle-") + c.day + ".md") << c.zone << " " << c.time;
        EXPECT_EQ(json->name, std::string("vardle-") + c.day + ".json") << c.zone << " " << c.time;
    }
    // The cases mean something: in the first zone the local day is another one.
    EXPECT_EQ(zone("Pacific/Kiritimati").civilDate(at("2026-12-13T12:00:00Z")), (Common::CivilDate{2026, 12, 14}));
    // Eleven hours behind, 05:00 UTC on the 14th is 18:00 on the 13th, so a name taken from the
    // local day would differ here too.
    EXPECT_EQ(zone("Pacific/Pago_Pago").civilDate(at("2026-12-14T05:00:00Z")), (Common::CivilDate{2026, 12, 13}));
}

TEST_F(HistoryExport, TheBytesAreTheExportDocumentsOfWhatRunsNow) {
    environment->zone = zone("Pacific/Kiritimati");
    environment->clock = at("2026-12-13T10:00:00Z");
    model->setPorts({row(3000, 500, "node", "~/code/shop"),
                     row(5432, 600, "postgres", std::nullopt, VardleCore::AddressClass::allNetworks)});
    auto stopped = runtime("Stopped", "/tmp/stopped.sock", false);
    auto remote = runtime("Remote", std::nullopt, true);
    auto running = runtime("Running", "/tmp/running.sock", true);
    auto unread = runtime("Unread", "/tmp/unread.sock", true);
    // The stopped runtime is given a container on purpose: it must be left out because it is not
    // running, not because it has nothing to show. The remote one is running but has no socket
    // path. The unread one carries an error and no containers, and still has to appear, with an
    // empty list.
    model->setRuntimes({RuntimeState{stopped, {container("old", "running", 9000)}, 1, std::nullopt, std::nullopt},
                        RuntimeState{remote, {}, std::nullopt, std::nullopt, std::nullopt},
                        RuntimeState{running, {container("abc", "running", 8080), container("def", "exited", {})},
                                     4'096'000, std::nullopt, std::nullopt},
                        RuntimeState{unread, {}, std::nullopt, std::nullopt,
                                     std::string("Could not read the runtime.")}});
    const auto agent = session(700, VardleCore::AgentTool::codex, "1.2");
    model->setSessions({agent});
    model->setStatuses({{agent.id(), VardleCore::AgentStatus{12.5, 10.0, true, std::nullopt}}});

    // Only running runtimes with a socket, one whose containers could not be
    // read among them.
    const std::vector<VardleCore::RuntimeSummary> expected{
        {"Running", {container("abc", "running", 8080), container("def", "exited", {})}, 4'096'000},
        {"Unread", {}, std::nullopt}};
    // Ports, sessions and statuses are taken back from the model, so the comparison holds in
    // whatever order it keeps them. Only the runtimes are written out by hand, as choosing them is
    // what is tested.
    const auto snapshot = VardleCore::ExportSnapshot::make(model->ports(), expected, model->sessions(),
                                                           model->statuses(), environment->clock);
    const auto json = model->exportFile(AppModel::ExportFormat::json);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->data, VardleCore::ExportRenderer::json(snapshot).value());
    // The JSON time stays in UTC: in the zone set above, the same moment is already midnight at
    // the start of the 14th.
    EXPECT_NE(json->data.find("\"generatedAt\" : \"2026-12-13T10:00:00Z\""), std::string::npos) << json->data;

    const auto markdown = model->exportFile(AppModel::ExportFormat::markdown);
    ASSERT_TRUE(markdown);
    // The document's time is shown in the user's zone.
    EXPECT_EQ(markdown->data, VardleCore::ExportRenderer::markdown(snapshot, environment->zone, {}));
    EXPECT_TRUE(markdown->data.starts_with("# What is running\n")) << markdown->data;
    // These two searches do not depend on the hand-written list above, so a mistake there could
    // not hide an excluded runtime.
    EXPECT_EQ(markdown->data.find("Stopped"), std::string::npos);
    EXPECT_EQ(markdown->data.find("Remote"), std::string::npos);
}

TEST_F(HistoryExport, AProcessorValueThatIsNotANumberGivesNoJSONDocument) {
    const auto agent = session(700);
    model->setSessions({agent});
    model->setStatuses({{agent.id(), VardleCore::AgentStatus{std::numeric_limits<double>::infinity(),
                                                             std::numeric_limits<double>::infinity(), true,
                                                             std::nullopt}}});
    // JSON has no way to write an infinite number, so there is no file at all rather than a broken
    // one. Markdown is plain text and is still produced.
    EXPECT_FALSE(model->exportFile(AppModel::ExportFormat::json));
    EXPECT_TRUE(model->exportFile(AppModel::ExportFormat::markdown));
}

TEST_F(HistoryExport, SavingReplacesTheTargetInOneStepOrGivesTheNotSavedNotice) {
    TestSupport::TempDir dir;
    const AppModel::ExportFile file{"vardle-2026-12-13.md", "# What is running\n"};
    dir.write("old.md", "old");
    EXPECT_TRUE(model->saveExport(file, dir.file("old.md")));
    EXPECT_EQ(TestSupport::fileContents(dir.file("old.md")), file.data);
    EXPECT_TRUE(model->saveExport(file, dir.file("new.md")));
    EXPECT_EQ(TestSupport::fileContents(dir.file("new.md")), file.data);
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file is left";

    // Places where even root cannot write.
    dir.makeDirectory("folder");
    dir.write("plain", "x");
    // Each target fails on the shape of the path, not on permissions, which root would bypass. The
    // reasons are the system's texts for ENOENT, EISDIR and ENOTDIR.
    const struct {
        const char* what;
        std::string target;
        const char* reason;
    } cases[] = {
        {"a missing folder", dir.file("missing/x.md"), "No such file or directory"},
        {"a folder in the way", dir.file("folder"), "Is a directory"},
        {"a file as folder", dir.file("plain/x.md"), "Not a directory"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, or the notice of the case before would satisfy the checks below.
        model->setNotice(std::nullopt);
        EXPECT_FALSE(model->saveExport(file, c.target)) << c.what;
        ASSERT_TRUE(model->notice()) << c.what;
        EXPECT_EQ(model->notice()->title, "The file was not saved") << c.what;
        EXPECT_NE(model->notice()->message.find(c.reason), std::string::npos) << model->notice()->message;
        EXPECT_NE(model->notice()->message.find(c.target), std::string::npos) << model->notice()->message;
        EXPECT_FALSE(model->notice()->detail);
        EXPECT_TRUE(model->notice()->survivors.empty());
    }
    EXPECT_EQ(TestSupport::fileContents(dir.file("plain")), "x");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    // The four are old.md, new.md, folder and plain: the failed saves left no temporary file and
    // did not create the missing folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST_F(HistoryExport, LoadingSummarisesTheWeekByTheUsersCalendarAndRepeatsWithoutAChange) {
    // The model prunes the history in the background when it is made, by the
    // fake clock's start, which lies after the days written below: let that
    // finish first, or it may remove them.
    QThreadPool::globalInstance()->waitForDone();
    // Watching starts before the first load, so the counts below cover every change from absent
    // onwards.
    QSignalSpy changes(model.get(), &AppModel::historySummaryChanged);
    EXPECT_FALSE(model->historySummary()) << "absent until the first load";

    // No history files at all: an empty summary.
    model->loadHistory();
    ASSERT_TRUE(spinUntil([&] { return model->historySummary().has_value(); }));
    EXPECT_TRUE(model->historySummary()->days.empty());
    EXPECT_TRUE(model->historySummary()->portsSeen.empty());
    EXPECT_EQ(changes.count(), 1);

    environment->zone = zone("Pacific/Kiritimati");
    environment->clock = at("2026-12-14T12:00:00Z");
    // Every store the fake makes lies over the same folder, so entries appended through this one
    // are there for the model's next load.
    const auto store = environment->historyStore();
    // Fourteen hours ahead, the last three fall at 23:00 on the 13th, 02:00 on the 14th and 01:00
    // on the 15th: three local days, but only two in UTC.
    const std::vector<std::pair<const char*, std::uint16_t>> written{
        {"2026-12-01T12:00:00Z", 1111}, // more than a week ago: not read
        {"2026-12-13T09:00:00Z", 3000},
        {"2026-12-13T12:00:00Z", 3000}, // another day in the user's zone
        {"2026-12-14T11:00:00Z", 5432},
    };
    for (const auto& [time, port] : written) {
        ASSERT_TRUE(store.append(VardleCore::HistoryEntry::make(at(time), {row(port, 500, "node")}, {}, {})));
    }
    // An entry without ports, at 01:30 on the 15th there: it adds neither a day nor a port to the
    // totals below.
    ASSERT_TRUE(store.append(VardleCore::HistoryEntry::make(at("2026-12-14T11:30:00Z"), {}, {}, {})));
    // The temporary stream closes at the end of this statement, so the bad line is on disk before
    // the load, which must get past it.
    std::ofstream(store.fileURL(at("2026-12-14T11:00:00Z")), std::ios::app) << "not a record\n";

    model->loadHistory();
    // A summary is already present from the first load, so its presence proves nothing now; the
    // second signal does.
    ASSERT_TRUE(spinUntil([&] { return changes.count() == 2; }));
    const auto expected = VardleCore::HistorySummary::make(store.read(environment->clock), environment->zone);
    EXPECT_EQ(*model->historySummary(), expected);
    EXPECT_NE(expected, VardleCore::HistorySummary::make(store.read(environment->clock), Common::Calendar::utc()));
    // The expected summary comes from the same store and summary code, so these fixed sizes check
    // it independently. Port 3000 was written twice and counts once; 1111 is too old, which leaves
    // 3000 and 5432.
    ASSERT_EQ(model->historySummary()->portsSeen.size(), 2u);
    EXPECT_EQ(model->historySummary()->days.size(), 3u) << "the 13th, 14th and 15th there";

    // Two loads with nothing new: both finish, neither is a change.
    model->loadHistory();
    model->loadHistory();
    // No signal will come to wait for. The first spin lets queued work start, the wait keeps the
    // event loop running until the pool is idle, and the last spin delivers the results. Without
    // it the count could be checked too early and pass for the wrong reason.
    spin(20);
    ASSERT_TRUE(spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    spin(20);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(*model->historySummary(), expected);
}

} // namespace
