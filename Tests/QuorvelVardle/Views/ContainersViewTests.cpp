// The Containers tab over a spy model: the card cases, the clean-up buttons
// and their requests, the sizes task's key, the page's place and the
// keyboard's row across refreshes; renders of every card case.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Pill.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::ContainerAction;
using VardleCore::DiskUsage;

namespace {

// Builds a sizes reading from the few figures a test cares about: one tagged image that a
// container uses, the build cache, the untagged image ids and the unused volumes, which get a
// reference count of zero and keep the order given. The untagged ids are a list of their own and
// do not appear among the images.
VardleCore::CachedSizes sizes(std::int64_t images, std::int64_t cache, std::vector<std::string> dangling,
                              std::vector<std::string> unusedVolumes) {
    VardleCore::CachedSizes cached;
    cached.usage.images = {{.id = "sha256:aa", .tags = {"postgres:16"}, .size = images, .containers = 1}};
    // A cache of zero adds no entries at all, so a card built from it has no button to clear the
    // cache. Otherwise a second entry that is in use goes along with the free one.
    if (cache > 0) {
        cached.usage.buildCache = {{.id = "b1", .size = cache, .inUse = false}, {.id = "b2", .size = 999, .inUse = true}};
    }
    for (const std::string& name : unusedVolumes) {
        cached.usage.volumes.push_back({.name = name, .refCount = 0, .size = 1000});
    }
    // Each reading carries these two volumes besides the ones asked for. A missing reference count
    // means unknown, not zero, so a card must offer to remove neither of them; the tests that
    // count buttons or volume lines rely on that.
    cached.usage.volumes.push_back({.name = "unknown-refs", .refCount = std::nullopt, .size = 5});
    cached.usage.volumes.push_back({.name = "in-use", .refCount = 1, .size = 5});
    cached.danglingImageIDs = std::move(dangling);
    cached.readAt = Clock::now();
    return cached;
}

// A runtime that runs and has a socket, which is what the sizes task counts as measurable. It has
// a disk figure, shown as 12.4 GB, but no sizes until a test adds them.
RuntimeState measurable(std::vector<VardleCore::ContainerInfo> containers) {
    RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
    state.containers = std::move(containers);
    state.macDiskBytes = 12'400'000'000ULL;
    return state;
}

// An image id of full length. Requests show it without its prefix and cut to twelve digits, as
// "0123456789ab", while an id in another form, such as "short", is shown as it is.
const std::string sha = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Shown, so that the container rows in view are built; the sizes reading
// that showing asks for is forgotten.
void showRows(ContainersView& view, SpyModel& model) {
    layOut(view, 980, 1200);
    // Work that showing leaves to the event loop runs here, before the calls are cleared, so that
    // it cannot add to the calls a test counts afterwards.
    QApplication::processEvents();
    model.calls.clear();
}

// Gives null for several cards as well as for none, so a caller that asserts a card also asserts
// that there is exactly one.
RuntimeCard* only(ContainersView& view) {
    const auto cards = view.cards();
    return cards.size() == 1 ? cards[0] : nullptr;
}

} // namespace

TEST(ContainersView, RequestsOfEveryButton) {
    // One container for each state that matters to the buttons: running gets a stop, exited and
    // created both count as stopped, and paused is neither. The names in a request follow the
    // order of this list, so "old" comes before "fresh".
    RuntimeState state = measurable({container("run1", "api", "running", {8080}), container("ex1", "old", "exited"),
                                     container("cr1", "fresh", "created"), container("pa1", "paused", "paused")});
    state.sizes = sizes(2'000'000'000, 750'000'000, {sha, "short"}, {"pgdata", "cache"});
    struct Case {
        const char* button;
        ContainerAction action;
        std::string title;
        std::string detail;
        std::vector<std::string> items;
        bool destructive;
    };
    // What a request lists depends on its action: container names, shortened image ids, or nothing
    // for the build cache. The action itself keeps the full ids, since those are what the engine
    // is asked about. Stopping a container is the one action here that does not count as
    // destructive.
    const Case cases[] = {
        {"Stop\u2026", ContainerAction::stopContainer("run1"), "Stop container api?",
         "Sends the polite stop request (SIGTERM) and waits up to 10 s. It is never forced.", {"api"}, false},
        {"Remove 2 stopped containers\u2026", ContainerAction::removeStoppedContainers({"ex1", "cr1"}),
         "Remove 2 stopped containers?", "Only these stopped containers are removed. Their volumes are kept.",
         {"old", "fresh"}, true},
        {"Remove 2 untagged images\u2026", ContainerAction::removeDanglingImages({sha, "short"}),
         "Remove 2 untagged images?", "Images with no name that nothing refers to.", {"0123456789ab", "short"}, true},
        {"Clear build cache\u2026", ContainerAction::clearBuildCache(), "Clear the build cache?",
         "Clears build cache that nothing is using, up to 750 MB. The command reports what it actually freed; cache "
         "that is still referenced is kept.",
         {}, true},
    };
    for (const Case& c : cases) {
        // Each button gets a model of its own, so a request left pending by the case before cannot
        // pass for the result of this click.
        SpyModel model;
        model.setRuntimes({state});
        ContainersView view(model);
        showRows(view, model);
        const auto buttons = buttonsTitled(view, QString(c.button));
        ASSERT_EQ(buttons.size(), 1u) << c.button;
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        ASSERT_TRUE(model.pending()) << c.button;
        const ContainerRequest r = model.pendingRequest();
        EXPECT_EQ(r.action, c.action) << c.button;
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.items, c.items);
        EXPECT_EQ(r.destructive, c.destructive);
        // The request has to name the runtime whose card the button is on, because the action
        // alone does not say which engine it is meant for.
        EXPECT_EQ(r.runtime, state.info);
        EXPECT_EQ(model.calls.size(), 1u) << "only the pending action, nothing run";
    }
    SpyModel model;
    model.setRuntimes({state});
    ContainersView view(model);
    showRows(view, model);
    const auto removes = buttonsTitled(view, "Remove\u2026");
    ASSERT_EQ(removes.size(), 2u) << "one per unused volume, none for unknown or used ones";
    // The two unused volumes share one button title, so they are told apart by position: the
    // buttons follow the order of the volumes, and index 1 is "cache", not "pgdata".
    QTest::mouseClick(removes[1], Qt::LeftButton);
    const ContainerRequest r = model.pendingRequest();
    EXPECT_EQ(r.action, ContainerAction::removeVolume("cache"));
    EXPECT_EQ(r.title, "Remove volume cache?");
    EXPECT_EQ(r.detail, "The data in this volume is deleted and cannot be brought back.");
    EXPECT_EQ(r.items, std::vector<std::string>{"cache"});
    EXPECT_TRUE(r.destructive);
    // Only the running container offers a stop; the paused one is neither running nor stopped.
    EXPECT_EQ(buttonsTitled(view, "Stop\u2026").size(), 1u);
}

// Every image of a card starts at one x, whatever the name, the state text
// and whether "Stop…" shows.
TEST(ContainersView, ImagesOfACardStartAtOneX) {
    RuntimeState state = measurable({container("r1", "api", "running", {8080}),
                                     container("e1", "a-much-longer-name", "exited"), container("r2", "db", "running"),
                                     container("c1", "x", "created")});
    // These two rows strain the columns in different ways, one with a long state text and the
    // other with a long image name. Together with the long container name and the missing stop
    // buttons they would shift the images if each row laid itself out alone.
    state.containers[1].status = "Exited (137) 2 weeks ago";
    state.containers[2].image = "registry.example.com/team/database-with-a-long-image-name:16.4-bookworm";
    SpyModel model;
    model.setRuntimes({state});
    ContainersView view(model);
    showRows(view, model);
    RuntimeCard* card = only(view);
    ASSERT_NE(card, nullptr);
    std::set<int> starts;
    int images = 0;
    for (QLabel* image : card->findChildren<QLabel*>("image")) {
        // Hidden labels are left out, and the count of four below makes sure that each row took
        // part. Without it a single visible label would agree with itself and the test would pass.
        if (image->isVisible()) {
            // The position is taken in the card's coordinates. A label's own x is relative to its
            // parent inside one row, so it could not be compared between rows.
            starts.insert(image->mapTo(card, QPoint(0, 0)).x());
            ++images;
        }
    }
    EXPECT_EQ(images, 4);
    EXPECT_EQ(starts.size(), 1u) << "images start at " << (starts.empty() ? -1 : *starts.begin()) << " and "
                                 << (starts.empty() ? -1 : *starts.rbegin());
}

TEST(ContainersView, CleanUpLabelsSingularAndPluralTitlesAlwaysPlural) {
    RuntimeState one = measurable({container("ex1", "old", "exited")});
    one.sizes = sizes(0, 0, {sha}, {});
    SpyModel model;
    model.setRuntimes({one});
    ContainersView view(model);
    // The list is exact, so it also proves what is absent: no button for the build cache, which is
    // zero here, and none for the two volumes that are in use or of unknown use.
    EXPECT_EQ(buttonTitles(view), (QStringList{"Measure sizes", "Remove 1 stopped container\u2026",
                                               "Remove 1 untagged image\u2026"}));
    // The second click replaces the pending request of the first, so each title is read right
    // after its own click.
    QTest::mouseClick(buttonsTitled(view, "Remove 1 stopped container\u2026")[0], Qt::LeftButton);
    EXPECT_EQ(model.pendingRequest().title, "Remove 1 stopped containers?");
    QTest::mouseClick(buttonsTitled(view, "Remove 1 untagged image\u2026")[0], Qt::LeftButton);
    EXPECT_EQ(model.pendingRequest().title, "Remove 1 untagged images?");
}

TEST(ContainersView, CardCasesAndStatusLines) {
    RuntimeState remote = runtime("ci-remote", false, std::nullopt);
    remote.info.remoteEndpoint = "tcp://10.0.0.5:2376";
    RuntimeState stopped = runtime("OrbStack", false, std::nullopt);
    // Differs from the stopped runtime in having been measured: a disk size of zero reads "0
    // bytes", while a missing one reads as a dash. The two must not be confused.
    RuntimeState measuredZero = stopped;
    measuredZero.info.kind = VardleCore::RuntimeKind::dockerDesktop();
    measuredZero.macDiskBytes = 0;
    // The running flag alone is not enough. Without a socket there is nothing to ask, and the card
    // looks like that of a stopped runtime.
    RuntimeState runningNoSocket = runtime("Odd", true, std::nullopt);
    RuntimeState fresh = measurable({});
    RuntimeState clean = measurable({container("run1", "api", "running")});
    clean.sizes = sizes(10, 0, {}, {});
    RuntimeState failed = measurable({});
    failed.error = "transport(timedOut)";

    struct Case {
        const char* what;
        RuntimeState state;
        QString pill;
        QStringList texts; // labels that must be there
        QStringList absent;
    };
    // The remote context is not running either, yet its pill says Remote, so the endpoint is
    // looked at before the running state. In the case with nothing to clean, the reading still
    // holds an image in use and two volumes, and none of them may lead to an offer.
    const Case cases[] = {
        {"remote", remote, "Remote",
         {"Remote context (tcp://10.0.0.5:2376). Listed only; Vardle does not measure or change it."},
         {"Clean up", "Running", "Measure sizes"}},
        {"not running", stopped, "Not running",
         {"Not running. Vardle never starts a runtime.", "Disk image on this computer: \u2014"}, {"Clean up"}},
        {"not running, measured", measuredZero, "Not running", {"Disk image on this computer: 0 bytes"}, {}},
        {"running without socket", runningNoSocket, "Not running", {"Not running. Vardle never starts a runtime."}, {}},
        {"before sizes", fresh, "Running",
         {"Running", "Stopped", "On this computer", "12.4 GB", "Clean up",
          "Measure sizes to see what can be cleaned up."},
         {"Images", "Unused build cache"}},
        {"nothing to clean", clean, "Running", {"Images", "Unused build cache", "Nothing to clean up."}, {}},
        {"query failed", failed, "Running", {"transport(timedOut)", "Clean up"}, {}},
    };
    for (const Case& c : cases) {
        SpyModel model;
        model.setRuntimes({c.state});
        ContainersView view(model);
        RuntimeCard* card = only(view);
        ASSERT_NE(card, nullptr) << c.what;
        EXPECT_EQ(card->findChild<Pill*>("status")->text(), c.pill) << c.what;
        const QStringList texts = labelTexts(*card);
        for (const QString& text : c.texts) {
            EXPECT_TRUE(texts.contains(text)) << c.what << ": " << text.toStdString();
        }
        // Button titles are searched too, since a text that must be absent can be either: "Clean
        // up" is a label, "Measure sizes" a button.
        for (const QString& text : c.absent) {
            EXPECT_FALSE(texts.contains(text) || buttonTitles(*card).contains(text)) << c.what << ": " << text.toStdString();
        }
    }
}

// "Sizes read" and the header's "Updated" come from one clock formatter:
// hours and minutes here, hours, minutes and seconds there.
TEST(ContainersView, SizesReadInTheShortClockStyle) {
    SpyModel model;
    RuntimeState state = measurable({});
    state.sizes = sizes(10, 0, {}, {});
    // This moment lies 56 seconds into a minute: 1'765'802'096 is 29'430'034 minutes and 56
    // seconds. Time zones shift it by whole minutes, so the longer clock style contains ":56"
    // wherever the test runs, and removing that leaves the short style.
    state.sizes->readAt = Clock::from_time_t(1'765'802'096);
    model.setRuntimes({state});
    ContainersView view(model);
    const QString text = labelText(view, "sizesRead");
    EXPECT_EQ(text, "Sizes read " + Format::clock(state.sizes->readAt, Format::Clock::short_));
    QString updated = Format::clock(state.sizes->readAt, Format::Clock::medium);
    EXPECT_EQ("Sizes read " + updated.remove(":56"), text) << "the same style without the seconds";
}

TEST(ContainersView, PortsTextIsDistinctAscendingPublicPorts) {
    // Port 8080 is published once for IPv4 and once for IPv6 and must appear a single time. Port
    // 5432 comes later in the list but first in the text, and the private port 9000 has no public
    // side, so it is left out.
    VardleCore::ContainerInfo info = container("c", "web", "running");
    info.ports = {{.ip = "0.0.0.0", .privatePort = 80, .publicPort = 8080, .type = "tcp"},
                  {.ip = "::", .privatePort = 80, .publicPort = 8080, .type = "tcp"},
                  {.ip = "0.0.0.0", .privatePort = 5432, .publicPort = 5432, .type = "tcp"},
                  {.ip = std::nullopt, .privatePort = 9000, .publicPort = std::nullopt, .type = "tcp"}};
    EXPECT_EQ(RuntimeCard::portsText(info), ":5432 :8080");
    info.ports.resize(0);
    EXPECT_EQ(RuntimeCard::portsText(info), "");
}

TEST(ContainersView, EmptyStates) {
    SpyModel model;
    ContainersView view(model);
    showRows(view, model);
    EXPECT_TRUE(labelTexts(view).contains("Looking for container runtimes\u2026"));
    EXPECT_TRUE(labelTexts(view).contains("Vardle looks for the Docker engine, rootless Docker, and Podman or any "
                                          "other engine that DOCKER_HOST or a docker context names. It never starts "
                                          "one."));
    // The same view goes on: with still no runtime, the time of a refresh is what turns the
    // searching text into the statement that none was found.
    model.setLastRefresh(Clock::now());
    EXPECT_TRUE(labelTexts(view).contains("No container runtime found"));
}

TEST(ContainersView, SizesTaskRunsOnShowAndWhenTheNumberOfMeasurableRuntimesChanges) {
    SpyModel model;
    RuntimeState a = measurable({});
    model.setRuntimes({a});
    ContainersView view(model);
    EXPECT_TRUE(model.calls.empty()) << "not before the tab is shown";
    // This attribute lets show() go through with its show event without a window appearing, and
    // that event is what starts the sizes task.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    EXPECT_EQ(model.calls, std::vector<std::string>{"loadSizes"});

    // Containers come and go within the same runtimes: no new run.
    a.containers = {container("x", "x", "running")};
    model.setRuntimes({a});
    EXPECT_EQ(model.calls.size(), 1u);
    // A stopped runtime joins: still one measurable.
    model.setRuntimes({a, runtime("OrbStack", false, std::nullopt)});
    EXPECT_EQ(model.calls.size(), 1u);
    // A second runtime starts: 1 → 2.
    RuntimeState b = runtime("OrbStack", true, "/tmp/orb.sock");
    // This runtime has no containers, which shows that the key counts runtimes that run and have a
    // socket, not what is in them.
    model.setRuntimes({a, b});
    EXPECT_EQ(model.calls.size(), 2u);
    // Both stop: 2 → 0.
    model.setRuntimes({});
    EXPECT_EQ(model.calls.size(), 3u);
    // Hidden: nothing; shown again: once.
    view.hide();
    // The number of measurable runtimes goes from none to one while the view is hidden. That
    // change must not start a reading by itself; the next show does, and once, not twice.
    model.setRuntimes({a});
    EXPECT_EQ(model.calls.size(), 3u);
    view.show();
    EXPECT_EQ(model.calls.size(), 4u);
    // The button asks again, whatever the key.
    QTest::mouseClick(buttonsTitled(view, "Measure sizes")[0], Qt::LeftButton);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"loadSizes", "loadSizes", "loadSizes", "loadSizes", "loadSizes"}));
}

TEST(ContainersViewRender, EveryCardCase) {
    renderBoth("containers-cards", [] {
        auto* model = new SpyModel;
        model->setLastRefresh(Clock::now());
        RuntimeState full = measurable({container("run1", "api", "running", {8080, 5432}),
                                        container("run2", "worker", "running"), container("ex1", "old-api", "exited"),
                                        container("ex2", "migrations", "exited"), container("pa1", "paused", "paused")});
        // The second id is the first with one more digit, so both shorten to the same twelve
        // digits while remaining two different images.
        full.sizes = sizes(3'210'000'000, 750'000'000, {sha, sha + "1"}, {"pgdata", "node_modules_cache"});
        RuntimeState single = measurable({container("ex1", "old-api", "exited")});
        single.info.kind = VardleCore::RuntimeKind::colima("work");
        single.info.displayName = "Colima (work)";
        single.sizes = sizes(10, 0, {sha}, {});
        RuntimeState fresh = measurable({container("run1", "api", "running")});
        fresh.info.kind = VardleCore::RuntimeKind::colima("fresh");
        fresh.info.displayName = "Colima (fresh)";
        // Without a disk size and without sizes this card shows the state before anything has been
        // measured.
        fresh.macDiskBytes.reset();
        RuntimeState clean = measurable({});
        clean.info.kind = VardleCore::RuntimeKind::colima("clean");
        clean.info.displayName = "Colima (clean)";
        clean.sizes = sizes(0, 0, {}, {});
        // A reading and an error at once: the card has to fit the error line next to its figures
        // and the clean-up part.
        clean.error = "transport(timedOut)";
        RuntimeState remote = runtime("ci-remote", false, std::nullopt);
        remote.info.kind = VardleCore::RuntimeKind::context("ci-remote");
        remote.info.remoteEndpoint = "tcp://10.0.0.5:2376";
        RuntimeState stopped = runtime("OrbStack", false, std::nullopt);
        stopped.info.kind = VardleCore::RuntimeKind::orbstack();
        stopped.macDiskBytes = 8'100'000'000ULL;
        model->setRuntimes({full, single, fresh, clean, remote, stopped});
        auto view = std::make_unique<ContainersView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 1700);
    renderBoth("containers-empty", [] {
        auto* model = new SpyModel;
        auto view = std::make_unique<ContainersView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 760, 240);
}

// A refresh that changes k of 1,000 rows makes at most k rows (and no more
// than the rows in view) and measures at most k names; a state text that
// alone changed is shown in place.
TEST(ContainersView, ARefreshChangingKRowsBuildsAndMeasuresOnlyThose) {
    // Even rows run and odd rows have exited, and each third row publishes a port, so neighbouring
    // rows differ in what they show and rows reused for another container would have to be filled
    // anew.
    std::vector<VardleCore::ContainerInfo> containers;
    for (int i = 0; i < 1000; ++i) {
        containers.push_back(container("c" + std::to_string(i), "service-" + std::to_string(i),
                                       i % 2 == 0 ? "running" : "exited", i % 3 == 0 ? std::vector<std::uint16_t>{8080}
                                                                                     : std::vector<std::uint16_t>{}));
    }
    enum class Change { status, state, name, added, removed };
    struct Case {
        const char* what;
        Change change;
        int k;
    };
    const Case cases[] = {
        {"one state text", Change::status, 1},      {"ten state texts", Change::status, 10},
        {"every state text", Change::status, 1000}, {"ten containers stop", Change::state, 10},
        {"every container's state", Change::state, 1000}, {"ten names, none wider", Change::name, 10},
        {"ten new containers", Change::added, 10},  {"ten containers gone", Change::removed, 10},
    };
    for (const Case& c : cases) {
        SpyModel model;
        model.setRuntimes({measurable(containers)});
        ContainersView view(model);
        showRows(view, model);
        RuntimeCard* card = only(view);
        ASSERT_NE(card, nullptr);
        // The list is kept to be compared after the refresh. The card is looked up again then,
        // because the card may be made anew while the list has to move over into it.
        RowList* list = card->containerRows();
        ASSERT_NE(list, nullptr);
        auto* delegate = qobject_cast<ContainerRowDelegate*>(list->delegate());
        ASSERT_NE(delegate, nullptr);
        // Both ends are rows in view, hence the one added. More than ten rows must fit, or the
        // limit of ten changed rows would be no stricter than the number of rows in view.
        const auto [first, last] = list->rowsInView();
        const int inView = last - first + 1;
        ASSERT_GT(inView, 10) << c.what;
        // The delegate's counters run on from the first build, so the refresh is measured by the
        // difference to these two values.
        const int made = delegate->rowsMade();
        const int measured = delegate->namesMeasured();

        std::vector<VardleCore::ContainerInfo> changed = containers;
        // The rows changed are spread over the list, from its top.
        const int step = 1000 / c.k;
        for (int n = 0; n < c.k; ++n) {
            VardleCore::ContainerInfo& row = changed[static_cast<std::size_t>(n * step)];
            switch (c.change) {
            case Change::status: row.status = "Up 3 hours"; break;
            case Change::state: row.state = row.isRunning() ? "exited" : "running"; break;
            // The new names, such as "renamed-0", are shorter than "service-999", so the name
            // column keeps its width. A wider name would move the column in all rows and allow no
            // such small bound.
            case Change::name: row.names = {"/renamed-" + std::to_string(n)}; break;
            case Change::added:
                // Inserting may move the whole vector, which leaves the reference above dangling;
                // nothing uses it after this point. Later positions stay valid because the vector
                // only grows.
                changed.insert(changed.begin() + n * step,
                               container("new" + std::to_string(n), "new-" + std::to_string(n), "running"));
                break;
            // The row is only marked here and erased after the loop. Erasing at once would shift
            // the rows behind it, and the next step would hit a different container than intended.
            case Change::removed: row.id.clear(); break;
            }
        }
        std::erase_if(changed, [](const VardleCore::ContainerInfo& row) { return row.id.empty(); });
        model.setRuntimes({measurable(changed)});
        // The second turn is for work that the first one puts off again, such as a layout that
        // asks for another; counting before it is done would miss rows.
        QApplication::processEvents();
        QApplication::processEvents();

        const int rowsMade = delegate->rowsMade() - made;
        const int namesMeasured = delegate->namesMeasured() - measured;
        const bool names = c.change == Change::name || c.change == Change::added;
        if (c.change == Change::status) {
            EXPECT_EQ(rowsMade, 0) << c.what << ": shown in place";
        } else if (c.change == Change::removed) {
            // The rows below move up into view.
            EXPECT_LE(rowsMade, c.k) << c.what;
        } else {
            EXPECT_LE(rowsMade, std::min(c.k, inView)) << c.what;
        }
        // Names are measured for changed rows out of view as well, since the column has to be wide
        // enough for all of them. That is why the number is exactly k here and not limited by the
        // rows in view.
        EXPECT_EQ(namesMeasured, names ? c.k : 0) << c.what;
        card = only(view);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->containerRows(), list) << c.what << ": the rows stay, in the card made anew";
        // A row kept or reused must still be filled: counters alone would not notice a widget that
        // was left blank.
        for (QWidget* row : list->rowWidgets()) {
            const QString name = row->findChild<QLabel*>("name")->text();
            EXPECT_FALSE(name.isEmpty()) << c.what;
        }
    }
}

// The first 1,000 rows, whether they come with the view or after it shows,
// make widgets only for the rows in view (made again at most once, when the
// first layout or the name column changes them, and one sample row for the
// height) and measure each name once.
TEST(ContainersView, TheFirstRowsBuildOnlyThoseInView) {
    std::vector<VardleCore::ContainerInfo> containers;
    for (int i = 0; i < 1000; ++i) {
        containers.push_back(container("c" + std::to_string(i), "service-" + std::to_string(i),
                                       i % 2 == 0 ? "running" : "exited"));
    }
    // The two rounds reach the same state by different ways: rows present when the view is built,
    // or rows that arrive in a view already showing. The second needs its own event turns, since
    // showRows ran before there was anything to lay out.
    for (const bool afterShowing : {false, true}) {
        SpyModel model;
        if (!afterShowing) model.setRuntimes({measurable(containers)});
        ContainersView view(model);
        showRows(view, model);
        if (afterShowing) {
            model.setRuntimes({measurable(containers)});
            QApplication::processEvents();
            QApplication::processEvents();
        }
        RuntimeCard* card = only(view);
        ASSERT_NE(card, nullptr) << afterShowing;
        RowList* list = card->containerRows();
        ASSERT_NE(list, nullptr) << afterShowing;
        auto* delegate = qobject_cast<ContainerRowDelegate*>(list->delegate());
        ASSERT_NE(delegate, nullptr);
        const auto [first, last] = list->rowsInView();
        const int inView = last - first + 1;
        ASSERT_GT(inView, 10) << afterShowing;
        EXPECT_EQ(static_cast<int>(list->rowWidgets().size()), inView) << afterShowing;
        // With 30 rows in view, for example, at most 61 may be made: 30 first, 30 once more after
        // the layout settles, and the sample. The number of names measured has no such slack.
        EXPECT_LE(delegate->rowsMade(), 2 * inView + 1) << afterShowing;
        EXPECT_EQ(delegate->namesMeasured(), 1000) << afterShowing;
    }
}

// Every container row has the height of a row with "Stop…", whatever it shows.
TEST(ContainersView, ContainerRowsOfOneHeight) {
    RuntimeState state = measurable({container("r1", "api", "running", {8080}), container("e1", "old", "exited"),
                                     container("r2", "db", "running"), container("c1", "x", "created", {5432})});
    SpyModel model;
    model.setRuntimes({state});
    ContainersView view(model);
    showRows(view, model);
    RowList* list = only(view)->containerRows();
    std::set<int> heights;
    // The rectangles come from the list, not from widgets, so the heights are those used to place
    // and scroll the rows. A set with one entry means that all four agree.
    for (int row = 0; row < 4; ++row) heights.insert(list->rowRect(row).height());
    EXPECT_EQ(heights.size(), 1u);
    QWidget* running = list->rowWidget(0);
    ASSERT_NE(running, nullptr);
    // Equal heights alone could still be too small, so the common height is held against what the
    // stop button asks for. Row 0 is running and therefore has that button.
    EXPECT_GE(*heights.begin(), running->findChild<QPushButton*>("stop")->sizeHint().height());
    EXPECT_EQ(running->accessibleName(), "api, postgres:16, running, Up 2 hours, :8080")
        << "named by what it shows, not the id";
}

namespace {

// Makes containers numbered from first, each with its name as its id, so a row can be recognised
// after a refresh. Numbers that leave 2 when divided by 3 have exited: of 80 these are 2, 5, up to
// 77, which makes 26 stopped ones. Rows 10, 40 and 60 of such a list are running, and the tests
// below depend on that.
std::vector<VardleCore::ContainerInfo> containersNamed(const std::string& prefix, int count, int first = 0) {
    std::vector<VardleCore::ContainerInfo> containers;
    for (int i = first; i < first + count; ++i) {
        const std::string name = prefix + "-" + std::to_string(i);
        containers.push_back(container(name, name, i % 3 == 2 ? "exited" : "running"));
    }
    return containers;
}

// The socket path is made from the name, so engines with different names never share one. No sizes
// are set, and a test that needs more than the stopped containers in the clean-up part adds them.
RuntimeState engine(const std::string& name, std::vector<VardleCore::ContainerInfo> containers) {
    RuntimeState state = runtime(name, true, "/tmp/" + name + ".sock");
    state.containers = std::move(containers);
    return state;
}

// The Containers page in a real off-screen window, three runtimes with their
// rows: a (30), b (80), c (40).
struct Page {
    // The order of the members matters: the view is built on the model, so the model comes first
    // and is destroyed last. The runtimes are the test's own copy; a test edits them freely, and
    // nothing reaches the page before refresh() hands the whole list to the model.
    SpyModel model;
    std::vector<RuntimeState> runtimes{engine("a", containersNamed("a", 30)), engine("b", containersNamed("b", 80)),
                                       engine("c", containersNamed("c", 40))};
    ContainersView view{model};

    Page() {
        model.setLastRefresh(Clock::now());
        model.setRuntimes(runtimes);
        view.resize(980, 680);
        view.show();
        view.activateWindow();
        // The keyboard focus needs an active window, otherwise QApplication reports no focus
        // widget and the keyboard tests fail. It is an EXPECT because gtest's fatal assertions
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        QApplication::processEvents();
    }
    QScrollBar* bar() const { return view.findChild<QScrollArea*>()->verticalScrollBar(); }
    QWidget* body() const { return view.findChild<QScrollArea*>()->widget(); }
    // Searches the current cards each time, because a refresh may make them anew. A test that
    // keeps the pointer across a refresh does so to compare it.
    RuntimeCard* card(const std::string& name) const {
        for (RuntimeCard* card : view.cards()) {
            if (card->runtime().info.displayName == name) return card;
        }
        return nullptr;
    }
    RowList* rows(const std::string& name) const {
        RuntimeCard* found = card(name);
        return found != nullptr ? found->containerRows() : nullptr;
    }
    // A row's top on the page.
    int rowTop(const std::string& name, int row) const {
        // The result is in the coordinates of the scrolled body, the same as the scroll bar's
        // value, so setting the bar to it puts that row at the top of the page. A card without a
        // list gives -1.
        RowList* list = rows(name);
        return list != nullptr ? list->mapTo(body(), QPoint(0, 0)).y() + list->rowRect(row).top() : -1;
    }
    // The container row at the page's top, and how far the page is scrolled past its top.
    std::pair<std::string, int> top() const {
        const int y = bar()->value();
        for (RuntimeCard* card : view.cards()) {
            RowList* list = card->containerRows();
            if (list == nullptr) continue;
            const int listTop = list->mapTo(body(), QPoint(0, 0)).y();
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QRect rect = list->rowRect(row).translated(0, listTop);
                // QRect::bottom() is the last pixel inside, so the one added takes in the pixel
                // just below the row. With a top of 100 and a height of 30, 130 still belongs to
                // this row with an offset of 30, even if the next row starts there, because the
                // first match wins.
                if (y >= rect.top() && y <= rect.bottom() + 1) {
                    return {list->model()->index(row, 0).data().toString().toStdString(), y - rect.top()};
                }
            }
        }
        // No row lies at the top, for instance over a card's header. The empty name then keeps the
        // plain scroll value from being taken for an offset into a row.
        return {"", y};
    }
    void refresh() {
        model.setRuntimes(runtimes);
        QApplication::processEvents();
    }
    bool inView(const std::string& name, int row) const {
        RowList* list = rows(name);
        if (list == nullptr) return false;
        // The whole row has to be visible, not a part. With the bar at 1'000 and a page step of
        // 640, a row from 1'610 to 1'650 does not count, since the page ends at 1'640.
        const int top = rowTop(name, row);
        return top >= bar()->value() && top + list->rowRect(row).height() <= bar()->value() + bar()->pageStep();
    }
};

} // namespace

// The page stays on the row at its top whatever comes and goes above it, as
// the lists do: containers and runtimes gone and new, and cards that grow.
TEST(ContainersView, ThePageStaysOnTheRowAtItsTopUnderChurn) {
    enum class Change {
        goneAboveInItsCard, newAboveInItsCard, goneInACardAbove, newInACardAbove, aCardAboveGrows,
        aRuntimeAboveGoes, aRuntimeAboveComes, belowChanges, itselfGoes
    };
    struct Case {
        const char* what;
        Change change;
        std::string top; // the row at the top afterwards
        int offset;      // how far past its top
    };
    const Case cases[] = {
        {"containers above it in its card go", Change::goneAboveInItsCard, "b-40", 7},
        {"containers come above it in its card", Change::newAboveInItsCard, "b-40", 7},
        {"containers of the card above go", Change::goneInACardAbove, "b-40", 7},
        {"containers come in the card above", Change::newInACardAbove, "b-40", 7},
        {"the card above grows (sizes read, an error line)", Change::aCardAboveGrows, "b-40", 7},
        {"the runtime above goes", Change::aRuntimeAboveGoes, "b-40", 7},
        {"a runtime comes above", Change::aRuntimeAboveComes, "b-40", 7},
        {"rows below change", Change::belowChanges, "b-40", 7},
        {"the row itself goes: its neighbour, in its place", Change::itselfGoes, "b-41", 7},
    };
    for (const Case& c : cases) {
        Page page;
        // Seven pixels into the row instead of at its edge, so that a page which merely snaps to
        // the start of a row is caught.
        page.bar()->setValue(page.rowTop("b", 40) + 7);
        ASSERT_EQ(page.top(), std::make_pair(std::string("b-40"), 7)) << c.what;
        // Both references point into the vector of runtimes. The two cases that erase or insert a
        // runtime make them invalid, so those cases must not touch them afterwards.
        auto& a = page.runtimes[0].containers;
        auto& b = page.runtimes[1].containers;
        switch (c.change) {
        // Ten rows above it go, so b-40 moves from row 40 to row 30. The page has to follow the
        // container, not the row number.
        case Change::goneAboveInItsCard: b.erase(b.begin() + 5, b.begin() + 15); break;
        case Change::newAboveInItsCard: {
            const auto fresh = containersNamed("new", 12);
            b.insert(b.begin() + 3, fresh.begin(), fresh.end());
            break;
        }
        case Change::goneInACardAbove: a.erase(a.begin(), a.begin() + 20); break;
        case Change::newInACardAbove: {
            const auto fresh = containersNamed("new", 25);
            a.insert(a.begin() + 10, fresh.begin(), fresh.end());
            break;
        }
        case Change::aCardAboveGrows:
            page.runtimes[0].sizes = sizes(2'000'000'000, 750'000'000, {sha}, {"pgdata", "cache", "logs", "tmp"});
            page.runtimes[0].error = "transport(timedOut)";
            break;
        case Change::aRuntimeAboveGoes: page.runtimes.erase(page.runtimes.begin()); break;
        case Change::aRuntimeAboveComes:
            page.runtimes.insert(page.runtimes.begin(), engine("new", containersNamed("new", 15)));
            break;
        case Change::belowChanges:
            // Cuts the end of the second card and replaces all rows of the third, everything below
            // the top row, so the scroll value need not change.
            b.erase(b.begin() + 70, b.end());
            page.runtimes[2].containers = containersNamed("c", 60, 100);
            break;
        // The container at the top is the one that goes. Its neighbour b-41 moves up into row 40,
        // so the same scroll value now shows b-41 with the same offset of seven.
        case Change::itselfGoes: b.erase(b.begin() + 40); break;
        }
        const int before = page.bar()->value();
        page.refresh();
        EXPECT_EQ(page.top(), std::make_pair(c.top, c.offset)) << c.what;
        // Guards the test itself: if the value had not moved, the change above would have had no
        // effect on the layout and the check before would prove nothing.
        if (c.change != Change::belowChanges && c.change != Change::itselfGoes) {
            EXPECT_NE(page.bar()->value(), before) << c.what << ": the change moves what lies below it";
        }
        // And again, with nothing changed: the page stays.
        const int after = page.bar()->value();
        page.refresh();
        EXPECT_EQ(page.bar()->value(), after) << c.what;
    }
}

// Scrolled to the end, the page stays at the end while rows and cards come,
// go and grow; above the cards it stays where it is.
TEST(ContainersView, ThePageScrolledToTheEndStaysAtTheEnd) {
    Page page;
    page.bar()->setValue(page.bar()->maximum());
    // Each round takes one row from the first card and adds three to the second, so the page grows
    // by two rows and its end moves; the fourth round adds clean-up lines as well. Staying on the
    // old value would leave the page short of the new maximum.
    for (int round = 0; round < 6; ++round) {
        auto& a = page.runtimes[0].containers;
        a.erase(a.begin());
        const auto fresh = containersNamed("new" + std::to_string(round), 3);
        page.runtimes[1].containers.insert(page.runtimes[1].containers.begin() + 2, fresh.begin(), fresh.end());
        if (round == 3) page.runtimes[0].sizes = sizes(10, 750'000'000, {sha}, {"pgdata", "cache"});
        page.refresh();
        EXPECT_EQ(page.bar()->value(), page.bar()->maximum()) << "round " << round;
    }
    // At this place there is no row or card to hold on to, so the value itself stays although a
    // row below goes.
    page.bar()->setValue(5);
    page.runtimes[0].containers.erase(page.runtimes[0].containers.begin());
    page.refresh();
    EXPECT_EQ(page.bar()->value(), 5) << "in the padding above the first card";
}

// The keyboard's row stays in view and keeps the focus across refreshes;
// when its container goes, its neighbour takes its place.
TEST(ContainersView, TheFocusedRowStaysInViewAndGoesToItsNeighbour) {
    enum class Change { figures, goneAbove, itselfGoes, cardAboveGrows };
    struct Case {
        const char* what;
        Change change;
        std::string current;
    };
    const Case cases[] = {
        {"state texts change", Change::figures, "b-40"},
        {"rows above go", Change::goneAbove, "b-40"},
        {"its container goes", Change::itselfGoes, "b-41"},
        {"the card above grows", Change::cardAboveGrows, "b-40"},
    };
    for (const Case& c : cases) {
        Page page;
        RowList* list = page.rows("b");
        list->setFocus(Qt::TabFocusReason);
        // Row 40 of the second card lies far below the first screen, behind the 30 rows of the
        // first card. Making it current has to scroll the page, which the assertion after it
        // confirms.
        list->setCurrentRow(40);
        QApplication::processEvents();
        ASSERT_TRUE(page.inView("b", 40)) << c.what;
        auto& b = page.runtimes[1].containers;
        switch (c.change) {
        case Change::figures:
            for (auto& info : b) info.status = "Up 3 hours";
            break;
        // The thirty rows before it go, so the current row has to change its number from 40 to 10
        // while it stays on b-40. This is why the row is read back below and checked by name.
        case Change::goneAbove: b.erase(b.begin(), b.begin() + 30); break;
        case Change::itselfGoes: b.erase(b.begin() + 40); break;
        case Change::cardAboveGrows:
            page.runtimes[0].sizes = sizes(10, 750'000'000, {sha}, {"pgdata", "cache", "logs", "tmp", "more"});
            break;
        }
        page.refresh();
        ASSERT_EQ(page.rows("b"), list) << c.what;
        EXPECT_EQ(QApplication::focusWidget(), list) << c.what;
        const int row = list->currentRow();
        ASSERT_GE(row, 0) << c.what;
        EXPECT_EQ(list->model()->index(row, 0).data().toString().toStdString(), c.current) << c.what;
        EXPECT_TRUE(page.inView("b", row)) << c.what;
    }
}

// Above or below a card's rows, the page stays on the same place of the card
// while the rows of that card and of the card above come and go.
TEST(ContainersView, ThePageStaysOnTheSamePlaceOfACard) {
    enum class Place { cardTop, belowRows };
    struct Case {
        const char* what;
        std::string card;
        Place place;
        int offset;
    };
    const Case cases[] = {
        {"the header of the second card", "b", Place::cardTop, 10},
        {"the clean-up of the first card", "a", Place::belowRows, 20},
    };
    for (const Case& c : cases) {
        Page page;
        // Called before and after the refresh, and it looks up the card and its list anew each
        // time, so the second call gives the place where the same spot of the card has moved to.
        const auto placeOf = [&] {
            if (c.place == Place::cardTop) return page.card(c.card)->y() + c.offset;
            RowList* list = page.rows(c.card);
            return list->mapTo(page.body(), QPoint(0, 0)).y() + list->height() + c.offset;
        };
        page.bar()->setValue(placeOf());
        const int before = page.bar()->value();
        auto& a = page.runtimes[0].containers;
        // Eight rows go and twenty come, so the first card is twelve rows taller and both places
        // move down by that much. The row taken from the second card lies below both of them.
        a.erase(a.begin(), a.begin() + 8);
        const auto fresh = containersNamed("new", 20);
        a.insert(a.begin() + 2, fresh.begin(), fresh.end());
        page.runtimes[1].containers.erase(page.runtimes[1].containers.begin());
        page.refresh();
        EXPECT_NE(page.bar()->value(), before) << c.what;
        EXPECT_EQ(page.bar()->value(), placeOf()) << c.what;
    }
}

// A refresh changes the cards in place: the same cards and lists, the figures
// and clean-ups anew where they changed, and the keyboard on the button it
// was on. A runtime that comes makes the cards anew: the keyboard stays on
// the row's button, or the same clean-up button, even so.
TEST(ContainersView, ARefreshKeepsTheCardsAndTheKeyboardsButton) {
    enum class Change { oneStops, runtimeComes };
    enum class On { rowStop, removeStopped };
    struct Case {
        const char* what;
        Change change;
        On on;
    };
    const Case cases[] = {
        {"a container stops, on a row's stop", Change::oneStops, On::rowStop},
        {"a container stops, on the clean-up", Change::oneStops, On::removeStopped},
        {"a runtime comes, on a row's stop", Change::runtimeComes, On::rowStop},
        {"a runtime comes, on the clean-up", Change::runtimeComes, On::removeStopped},
    };
    for (const Case& c : cases) {
        Page page;
        RuntimeCard* b = page.card("b");
        RowList* list = page.rows("b");
        QWidget* button = nullptr;
        if (c.on == On::rowStop) {
            // The keyboard enters the list, goes to row 10 and then by Tab into that row.
            // Container b-10 is running, so the row has a stop button to receive it; in an exited
            // row there would be none.
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentRow(10);
            QTest::keyClick(list, Qt::Key_Tab);
            button = QApplication::focusWidget();
            ASSERT_TRUE(button != nullptr && list->rowWidget(10)->isAncestorOf(button)) << c.what;
        } else {
            button = b->findChild<QPushButton*>("removeStopped");
            ASSERT_NE(button, nullptr);
            button->setFocus(Qt::TabFocusReason);
        }
        // The name is noted before the refresh, because cards made anew may have deleted the
        // button itself. After that the old pointers are only compared, and the old card is read
        // only in the case where it is known to stay.
        const QString name = button->objectName();
        const int value = page.bar()->value();
        if (c.change == Change::oneStops) {
            // Container b-60 is running at first, so the number of stopped ones rises from 26 to
            // 27. It also lies well below row 10, whose button has the keyboard.
            page.runtimes[1].containers[60].state = "exited";
            page.runtimes[1].containers[60].status = "Exited (0)";
        } else {
            // The new runtime goes to the end, below all that is in view, so the scroll value has
            // to stay the same even though the cards are made anew.
            page.runtimes.push_back(engine("d", containersNamed("d", 3)));
        }
        const std::size_t stopped = page.runtimes[1].stopped();
        page.refresh();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << c.what;
        EXPECT_EQ(focused->objectName(), name) << c.what;
        EXPECT_EQ(page.rows("b"), list) << c.what;
        EXPECT_EQ(page.bar()->value(), value) << c.what;
        if (c.on == On::rowStop) {
            // In place, the same button; in a card made anew, the row's.
            if (c.change == Change::oneStops) {
                EXPECT_EQ(focused, button) << c.what << ": the same button";
            }
            EXPECT_EQ(list->currentRow(), 10) << c.what;
            EXPECT_TRUE(list->rowWidget(10)->isAncestorOf(focused)) << c.what;
        } else {
            EXPECT_TRUE(page.card("b")->isAncestorOf(focused)) << c.what;
            EXPECT_EQ(static_cast<QPushButton*>(focused)->text(),
                      QStringLiteral("Remove %1 stopped containers\u2026").arg(stopped))
                << c.what;
        }
        if (c.change == Change::oneStops) {
            EXPECT_EQ(page.card("b"), b) << c.what << ": the same card";
            EXPECT_TRUE(labelTexts(*b).contains(QString::number(stopped))) << c.what;
        }
    }
}

// A clean-up line keeps its widget while its count or text changes, as the
// rows do: through ten refreshes that change the counts, the button the
// keyboard is on (the one whose count changes, or another) stays the same
// widget with the keyboard, Space acts on the count it shows, and Tab goes
// on to the next button. A volume line that goes hands the keyboard to the
// line in its place.
TEST(ContainersView, CleanUpLinesKeepTheirWidgetsAndTheKeyboardThroughCountChanges) {
    struct Case {
        const char* what;
        const char* on;
        const char* next; // the button Tab goes on to
    };
    const Case cases[] = {
        {"on the line whose count changes", "removeStopped", "removeUntagged"},
        {"on another line", "removeUntagged", "clearBuildCache"},
    };
    for (const Case& c : cases) {
        Page page;
        // The reading is what brings the other clean-up lines: one untagged image and a build
        // cache, which gives Tab a next button in both cases.
        page.runtimes[1].sizes = sizes(2'000'000'000, 750'000'000, {sha}, {"pgdata", "cache"});
        page.refresh();
        RuntimeCard* card = page.card("b");
        auto* button = card->findChild<QPushButton*>(c.on);
        ASSERT_NE(button, nullptr) << c.what;
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        std::vector<std::string> log;
        for (int change = 0; change < 10; ++change) {
            // One more container stops each time.
            auto& containers = page.runtimes[1].containers;
            // Takes the first container still running, which is b-0, then b-1, then b-3, since b-2
            // has exited already. Ten changes raise the count from 26 to 36.
            const auto running = std::find_if(containers.begin(), containers.end(),
                                              [](const auto& each) { return each.state == "running"; });
            ASSERT_NE(running, containers.end());
            running->state = "exited";
            running->status = "Exited (0)";
            page.refresh();
            const QString wanted =
                QStringLiteral("Remove %1 stopped containers\u2026").arg(page.runtimes[1].stopped());
            // The button is looked up anew to read the count actually on screen, while the focus
            // is held against the pointer from before the loop. A new button with the right text
            // would pass the first check and fail the second.
            auto* stopped = page.card("b")->findChild<QPushButton*>("removeStopped");
            QWidget* focused = QApplication::focusWidget();
            log.push_back(stopped->text().toStdString() + ", keyboard on " +
                          (focused ? focused->objectName().toStdString() : "nothing"));
            EXPECT_EQ(page.card("b"), card) << c.what;
            EXPECT_EQ(stopped->text(), wanted) << c.what;
            EXPECT_EQ(focused, button) << c.what << " at change " << change << ": the same widget";
        }
        for (const std::string& line : log) std::printf("    %s: %s\n", c.what, line.c_str());
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(page.model.pending()) << c.what << ": Space acts";
        if (std::string(c.on) == "removeStopped") {
            // The request has to hold all 36 containers, not the 26 there were when the button was
            // made: the widget stays, but what it acts on must follow the refreshes.
            EXPECT_EQ(page.model.pendingRequest().items.size(), page.runtimes[1].stopped()) << c.what;
        }
        page.model.setPendingAction(std::nullopt);
        QApplication::processEvents();
        // The focus is set again after the request is withdrawn, so that the Tab check starts from
        // the button wherever the request left the keyboard.
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.next) << c.what << ": Tab goes on in the card";
    }

}

// A volume line that goes with the keyboard on its "Remove…" hands the
// keyboard to the line that takes its place: the next line that stays (not
// the last), else the one before it; with lines going and coming around it.
TEST(ContainersView, AVolumeLineThatGoesHandsTheKeyboardToTheLineInItsPlace) {
    struct Case {
        const char* what;
        std::vector<std::string> after;
        // The volume whose button has the keyboard afterwards. Only lines that were there before
        // are candidates, searched from beta downwards first: "zeta" is new and is passed over
        // although it stands first, and "alpha" is chosen only when nothing after beta is left.
        const char* takes;
    };
    // Before: alpha, beta, gamma, delta, epsilon; the keyboard on beta's.
    const Case cases[] = {
        {"beta goes", {"alpha", "gamma", "delta", "epsilon"}, "gamma"},
        {"beta and gamma go", {"alpha", "delta", "epsilon"}, "delta"},
        {"alpha and beta go", {"gamma", "delta", "epsilon"}, "gamma"},
        {"beta goes, a new line comes first", {"zeta", "alpha", "gamma", "delta", "epsilon"}, "gamma"},
        {"beta and all after it go", {"alpha"}, "alpha"},
    };
    for (const Case& c : cases) {
        Page page;
        page.runtimes[1].sizes = sizes(2'000'000'000, 0, {}, {"alpha", "beta", "gamma", "delta", "epsilon"});
        page.refresh();
        // Names the volume line a button sits in, asking the current card each time so that it
        // also works after the refresh. A focus that has gone elsewhere gives "(none)", which
        // matches no case.
        const auto nameOf = [&](QWidget* button) {
            for (QWidget* line : page.card("b")->findChildren<QWidget*>("volume")) {
                if (line->isAncestorOf(button)) return line->accessibleName().toStdString();
            }
            return std::string("(none)");
        };
        const auto removes = page.card("b")->findChildren<QPushButton*>("removeVolume");
        // Five lines have the button, one for each unused volume; the two further volumes in the
        // reading have none.
        ASSERT_EQ(removes.size(), 5);
        QPushButton* beta = nullptr;
        for (QPushButton* remove : removes) beta = nameOf(remove) == "beta" ? remove : beta;
        ASSERT_NE(beta, nullptr);
        beta->setFocus(Qt::TabFocusReason);
        // The whole reading is replaced, so the lines have to be matched by volume name, not by
        // position: in the fourth case each remaining line has a different neighbour than before.
        page.runtimes[1].sizes = sizes(2'000'000'000, 0, {}, c.after);
        page.refresh();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << c.what;
        EXPECT_EQ(focused->objectName(), "removeVolume") << c.what;
        EXPECT_EQ(nameOf(focused), c.takes) << c.what;
        int lines = 0;
        // Counts visible lines, since the widget of a volume that went may still exist while it is
        // no longer shown.
        for (QWidget* line : page.card("b")->findChildren<QWidget*>("volume")) lines += line->isVisible() ? 1 : 0;
        EXPECT_EQ(lines, static_cast<int>(c.after.size())) << c.what;
    }
}
