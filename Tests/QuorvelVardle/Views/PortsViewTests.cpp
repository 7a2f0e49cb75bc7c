// The Ports tab over a spy model: each role's button calls the model, the
// search field filters through the model, the empty states, the row texts,
// the copy button; renders of the rows of every role and exposure.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <limits>

#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "Ink.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::AddressClass;
using VardleCore::ListenerRole;
using VardleCore::PortRow;

namespace {

// Checks PortsView and PortRowView without a real backend: a test fills a SpyModel with rows and
// runtimes, builds the view or a single row over it, then reads back texts, buttons and colours.
// Clicks and typing travel the other way, from the widget into the model, where they turn up in
// calls, in the pending request or in portSearch. The rows come from ownRow and the small builders
// here, so several tests depend on the same ports, ids and order. The render tests hand a build
// function to renderBoth, which runs it once for each appearance, so each picture gets a fresh
// model and view.
PortRow forwarderRow(bool withContainer) {
    PortRow row = ownRow(5432, "docker-proxy", 700, ListenerRole::containerForwarder("Colima"));
    row.commandLine = std::vector<std::string>{"/usr/bin/docker-proxy", "-proto", "tcp", "-host-port", "5432"};
    row.project.reset();
    if (withContainer) {
        // The id c0ffee is the link to the runtimes: the row gets its Stop container button when a
        // runtime's container list holds this same id.
        row.container = VardleCore::ContainerRef{"c0ffee", "db", "postgres:16", "Colima"};
    }
    return row;
}

// The order is part of the contract. Tests take rows 0 and 1 for the expected stop and quit calls,
// and rows 5 and 6 for the forwarder with and without a container. Those two share port 5432, so
// they can be told apart by position but not by port. Add new rows at the end, and adjust the
// expected count of 7.
std::vector<PortRow> everyRole() {
    PortRow plain = ownRow(3000, "node", 4242);
    PortRow app = ownRow(5000, "ControlCenter", 610, ListenerRole::partOfApp("Figma"));
    app.addressClass = AddressClass::allNetworks;
    app.addresses = {"*"};
    PortRow apple = ownRow(7000, "AirPlayXPCHelper", 320, ListenerRole::appleSystem("Turn off AirPlay Receiver"));
    apple.isOwnedByUser = false;
    PortRow service = ownRow(6379, "redis-server", 900,
                             ListenerRole::backgroundService("homebrew.mxcl.redis", "brew services stop redis", true));
    service.addressClass = AddressClass::oneNetwork;
    service.addresses = {"127.0.0.1", "192.168.1.20"};
    service.cpuPercent.reset();
    PortRow other = ownRow(2024, "init", 1, ListenerRole::otherUser());
    other.isOwnedByUser = false;
    other.project.reset();
    return {plain, app, apple, service, other, forwarderRow(true), forwarderRow(false)};
}

// Gives the first row on the port, or null when there is none. With everyRole's rows this cannot
// reach the second forwarder, as both listen on 5432.
PortRowView* rowOn(PortsView& view, std::uint16_t port) {
    for (PortRowView* row : view.rowViews()) {
        if (row->row().port == port) {
            return row;
        }
    }
    return nullptr;
}

} // namespace

TEST(PortsView, EachRoleOffersItsOneActionAndTheButtonOnlyCallsTheModel) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    RuntimeState colima = runtime("Colima", true, "/run/colima.sock");
    // Carries the id the forwarder row refers to; without this entry row 5 would have no Stop
    // container button and the index below would fail.
    colima.containers = {container("c0ffee", "db", "running", {5432})};
    model.setRuntimes({colima});
    // Kept after being handed to the model, so that the expected call texts take their ids from
    // the same rows the view was given.
    const std::vector<PortRow> rowsShown = everyRole();
    model.setPorts(rowsShown);
    PortsView view(model);
    // QTest clicks the centre of a widget, so the rows need their size and place before the clicks
    // below.
    layOut(view, 980, 1200);

    struct Case {
        std::uint16_t port;
        QStringList buttons;
    };
    // The forwarder without a container (the last row, also on 5432) has no button.
    for (const Case& c : {Case{3000, {"Stop\u2026"}}, Case{5000, {"Quit Figma\u2026"}}, Case{7000, {}},
                          Case{6379, {}}, Case{2024, {}}}) {
        PortRowView* row = rowOn(view, c.port);
        ASSERT_NE(row, nullptr) << c.port;
        QStringList titles;
        // A QToolButton is not a QPushButton, so the copy button of the service row on 6379 does
        // not count here and its expected list is empty.
        for (QPushButton* button : row->findChildren<QPushButton*>()) {
            titles << button->text();
        }
        // Compares the whole list, so an additional button fails as surely as a missing or renamed
        // one.
        EXPECT_EQ(titles, c.buttons) << c.port;
    }
    const auto rows = view.rowViews();
    // Stops the test here if a row is missing, before rows[5] and rows[6] are read.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(buttonsTitled(*rows[5], "Stop container\u2026").size(), 1u);
    EXPECT_TRUE(rows[6]->findChildren<QPushButton*>().empty());

    QTest::mouseClick(buttonsTitled(*rowOn(view, 3000), "Stop\u2026")[0], Qt::LeftButton);
    QTest::mouseClick(buttonsTitled(*rowOn(view, 5000), "Quit Figma\u2026")[0], Qt::LeftButton);
    // Exactly two: building and laying out the view must not have called the model by itself.
    ASSERT_EQ(model.calls.size(), 2u);
    EXPECT_EQ(model.calls[0], "requestStop(row: " + rowsShown[0].id() + ")");
    EXPECT_EQ(model.calls[1], "requestQuit(row: " + rowsShown[1].id() + ", appName: Figma)");

    // Stopping a container goes another way than stop and quit: the click leaves a request pending
    // in the model, to be confirmed, and the test reads its fields from there.
    QTest::mouseClick(buttonsTitled(*rows[5], "Stop container\u2026")[0], Qt::LeftButton);
    ASSERT_TRUE(model.pending());
    const ContainerRequest request = model.pendingRequest();
    EXPECT_EQ(request.title, "Stop container db?");
    EXPECT_EQ(request.detail,
              "Sends the polite stop request (SIGTERM) to the container and waits up to 10 s. It is never forced.");
    EXPECT_EQ(request.items, std::vector<std::string>{"db"});
    EXPECT_FALSE(request.destructive);
    // The action names the container by its id, c0ffee, while the title and the items show the
    // name db.
    EXPECT_EQ(request.action, VardleCore::ContainerAction::stopContainer("c0ffee"));
    EXPECT_EQ(request.runtime, colima.info);
}

// Goes through three states of the same view: no runtime lists the container, two list it, and
// then an unrelated container is added. The row itself stays the same throughout, so what changes
// on screen comes from the runtimes alone.
TEST(PortsView, ContainerStopOnlyWhileARuntimeListsTheContainer) {
    SpyModel model;
    model.setLastRefresh(Clock::now());
    model.setPorts({forwarderRow(true)});
    RuntimeState other = runtime("OrbStack", true, "/run/orb.sock");
    // A running container under another id must not be enough to offer the button, although the
    // row carries a container of its own.
    other.containers = {container("another", "web", "running")};
    model.setRuntimes({other});
    PortsView view(model);
    layOut(view, 980, 680);
    EXPECT_TRUE(buttonsTitled(view, "Stop container\u2026").empty());

    RuntimeState colima = runtime("Colima", true, "/run/colima.sock");
    colima.containers = {container("c0ffee", "db", "running")};
    RuntimeState second = runtime("Second", true, "/run/second.sock");
    second.containers = {container("c0ffee", "db", "running")};
    model.setRuntimes({other, colima, second});
    // One button although both Colima and Second list c0ffee. No events are processed after
    // setRuntimes, so the view has to follow the model's change at once.
    ASSERT_EQ(buttonsTitled(view, "Stop container\u2026").size(), 1u);
    QTest::mouseClick(buttonsTitled(view, "Stop container\u2026")[0], Qt::LeftButton);
    // The first runtime in model order that lists it.
    EXPECT_EQ(model.pendingRequest().runtime.displayName, "Colima");

    // A change of the runtimes that leaves the row's button as it is leaves
    // the row's widget as it is: nothing is made again.
    const std::vector<PortRowView*> shown = view.rowViews();
    // Makes the new runtimes truly differ from the old ones, so the view has a change to handle
    // and the comparison below means something.
    other.containers.push_back(container("more", "cache", "running"));
    model.setRuntimes({other, colima, second});
    // Lets queued updates run first, so that a rebuild put off to the event loop would be noticed
    // too.
    QApplication::processEvents();
    // Compares the pointers, not the contents: equal lists mean the same widgets in the same
    // order.
    EXPECT_EQ(view.rowViews(), shown);
    ASSERT_EQ(buttonsTitled(view, "Stop container\u2026").size(), 1u);
}

TEST(PortsView, ExposureTexts) {
    struct Case {
        AddressClass cls;
        std::vector<std::string> addresses;
        const char* text;
    };
    const Case cases[] = {
        {AddressClass::thisMacOnly, {"127.0.0.1", "::1"}, "This computer only"},
        {AddressClass::allNetworks, {"*"}, "All networks"},
        {AddressClass::oneNetwork, {"127.0.0.1", "192.168.1.20"}, "Network 192.168.1.20"},
        {AddressClass::oneNetwork, {"*", "0.0.0.0", "::", "::1", "fe80::1"}, "Network fe80::1"},
        {AddressClass::oneNetwork, {"127.0.0.1", "::1", "*", "0.0.0.0", "::"}, "One network"},
        {AddressClass::oneNetwork, {}, "One network"},
    };
    for (const Case& c : cases) {
        PortRow row = ownRow(80, "web", 1);
        row.addressClass = c.cls;
        row.addresses = c.addresses;
        EXPECT_EQ(PortRowView::exposure(row), c.text);
    }
    SpyModel model;
    PortRow open = ownRow(80, "web", 1);
    open.addressClass = AddressClass::allNetworks;
    PortRowView openRow(model, open);
    // The pill is found by its type and object name. These names (exposure, stats, detail,
    // stopCommand, copyCommand and others) tie the view to the tests, so renaming one in the view
    // breaks the lookup here.
    EXPECT_EQ(openRow.findChild<Pill*>("exposure")->color(), Theme::attention());
    PortRowView localRow(model, ownRow(81, "web", 1));
    EXPECT_EQ(localRow.findChild<Pill*>("exposure")->color(), Theme::secondary());
}

TEST(PortsView, DetailLinesByRole) {
    struct Case {
        PortRow row;
        QString detail;
    };
    // With no advice given, the text must end after "Part of the system", without a dangling dash.
    PortRow appleWithout = ownRow(5000, "x", 1, ListenerRole::appleSystem());
    // nullopt stands for not knowing whether the service restarts, which is different from knowing
    // that it does not.
    PortRow serviceUnknown = ownRow(1, "x", 1, ListenerRole::backgroundService("l", "launchctl bootout gui/501/l", std::nullopt));
    // The two forwarder cases differ only in the container: with one, the line gives its name,
    // image and runtime; without one, it explains why there is nothing to stop. A row with no
    // special role has an empty detail.
    const Case cases[] = {
        {ownRow(7000, "x", 1, ListenerRole::appleSystem("Turn off AirPlay Receiver")),
         "Part of the system \u2014 Turn off AirPlay Receiver"},
        {appleWithout, "Part of the system"},
        {forwarderRow(true), "Container db (postgres:16) in Colima"},
        {forwarderRow(false),
         "Part of the Colima runtime, not a container\u2019s published port. Vardle does not stop runtimes."},
        {ownRow(1, "x", 1, ListenerRole::partOfApp("Figma")), "Part of Figma"},
        {ownRow(1, "x", 1, ListenerRole::otherUser()), "Belongs to the system or another user"},
        {ownRow(1, "x", 1), ""},
    };
    SpyModel model;
    for (const Case& c : cases) {
        PortRowView row(model, c.row);
        EXPECT_EQ(labelText(row, "detail"), c.detail) << c.row.role.description();
    }
    PortRowView kept(model, ownRow(1, "x", 1, ListenerRole::backgroundService("l", "brew services stop x", true)));
    EXPECT_TRUE(labelTexts(kept).contains("Background service \u2014 restarts automatically"));
    PortRowView unknown(model, serviceUnknown);
    // contains() on a string list matches whole entries, so the longer text about restarting would
    // not pass here: an unknown restart must not be claimed.
    EXPECT_TRUE(labelTexts(unknown).contains("Background service"));
    EXPECT_EQ(labelText(unknown, "stopCommand"), "launchctl bootout gui/501/l");
}

TEST(PortsView, StatsLineShowsOnlyWhatIsKnownAndOnlyForOwnRows) {
    SpyModel model;
    PortRow full = ownRow(80, "web", 1);
    // Over 100 is valid and must not be capped; 112.6 rounds to 113.
    full.cpuPercent = 112.6;
    // 90,061 s is 86,400 + 3,600 + 61, that is 1 d 1 h 1 min 1 s; the text keeps the two largest
    // units, "1 d 1 h".
    full.startTime = startedAgo(90'061);
    PortRowView fullRow(model, full);
    const QStringList texts = labelTexts(*fullRow.findChild<QWidget*>("stats"));
    EXPECT_EQ(texts, (QStringList{"CPU 113%", "Memory 48.2 MB", "Running 1 d 1 h"}));

    PortRow firstSample = full;
    firstSample.cpuPercent.reset();
    PortRowView firstRow(model, firstSample);
    // An unknown CPU value drops its label instead of showing 0%, which leaves memory and running
    // time.
    EXPECT_EQ(labelTexts(*firstRow.findChild<QWidget*>("stats")).size(), 2);

    PortRow nothing = full;
    nothing.cpuPercent.reset();
    nothing.footprint.reset();
    nothing.startTime.reset();
    PortRowView emptyStats(model, nothing);
    // With no value known the stats widget still exists but holds no texts. For another user's
    // row, below, the widget is not made at all, even though the values are there.
    ASSERT_NE(emptyStats.findChild<QWidget*>("stats"), nullptr);
    EXPECT_TRUE(labelTexts(*emptyStats.findChild<QWidget*>("stats")).isEmpty());

    PortRow other = full;
    other.isOwnedByUser = false;
    other.role = ListenerRole::otherUser();
    PortRowView otherRow(model, other);
    EXPECT_EQ(otherRow.findChild<QWidget*>("stats"), nullptr);
}

// The memory text stops at the largest signed 64-bit value.
TEST(PortsView, MemoryCappedAtTheLargestSignedValue) {
    SpyModel model;
    PortRow huge = ownRow(80, "web", 1);
    // Uncapped, this value would read about 18.4 EB; the cap of 9,223,372,036,854,775,807 bytes
    // gives 9.22 EB in decimal units.
    huge.footprint = std::numeric_limits<std::uint64_t>::max();
    PortRowView row(model, huge);
    EXPECT_TRUE(labelTexts(*row.findChild<QWidget*>("stats")).contains("Memory 9.22 EB"));
}

// Underscores and descenders show whole in every text of a row (the
// process name, the command line, the project, the detail).
TEST(PortsView, RowTextsKeepEveryGlyphWhole) {
    SpyModel model;
    PortRow row = ownRow(5432, "process_api_gjpqy", 4242, ListenerRole::containerForwarder("Colima_gjpqy"));
    row.commandLine = std::vector<std::string>{"postgres", "-c", "shared_buffers=128MB", "_gjpqy|"};
    row.project = VardleCore::ProjectInfo{"~/Projects/jpqy_gjpqy|", true};
    row.container = VardleCore::ContainerRef{"c0ffee012345", "db_gjpqy", "postgres:16_gjpqy", "Colima_gjpqy"};
    PortsView view(model);
    // Set after the view is built, so the row arrives through the model's change and not through
    // the constructor.
    model.setPorts({row});
    layOut(view, 980, 400);
    const auto rows = view.rowViews();
    ASSERT_EQ(rows.size(), 1U);
    int checked = 0;
    for (QLabel* label : rows.front()->findChildren<QLabel*>()) {
        // Hidden labels, empty ones and those showing a pixmap have no text to measure.
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) {
            continue;
        }
        const auto ink = compareInk(*label);
        EXPECT_EQ(ink.shown, ink.whole) << label->objectName().toStdString() << ": " << label->text().toStdString();
        ++checked;
    }
    // Without this, a loop that skipped each label would pass having compared nothing.
    EXPECT_GE(checked, 5);
    EXPECT_EQ(labelText(*rows.front(), "processName"), "process_api_gjpqy");
}

TEST(PortsView, CopyPutsExactlyTheCommandOnTheClipboard) {
    SpyModel model;
    // Puts a known other text there first, so that a command left on the clipboard earlier cannot
    // make the test pass.
    QApplication::clipboard()->setText("something else");
    PortRowView row(model, ownRow(6379, "redis-server", 9,
                                  ListenerRole::backgroundService("homebrew.mxcl.redis", "brew services stop redis", false)));
    auto* copy = row.findChild<QToolButton*>("copyCommand");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), "Copy the command");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "brew services stop redis");
    // Copying is the row's own work: it must not reach the model as a request to stop something.
    EXPECT_TRUE(model.calls.empty());
}

TEST(PortsView, SearchFiltersThroughTheModelAndTheEmptyStatesFollow) {
    SpyModel model;
    PortsView view(model);
    layOut(view, 980, 680);
    // Before the first refresh: zero of zero and a spinner; a number still names itself.
    EXPECT_EQ(view.countText(), "0 of 0 listening");
    EXPECT_TRUE(view.showsSpinner());
    // The model receives the text exactly as typed, spaces included; the number is taken out of it
    // only for matching and for the message.
    QTest::keyClicks(view.searchField(), " 8080 ");
    EXPECT_EQ(model.portSearch(), " 8080 ");
    EXPECT_EQ(view.emptyText(), "Nothing is listening on 8080");
    // keyClicks adds to what the field already holds, so it is emptied before each new search.
    view.searchField()->clear();
    QTest::keyClicks(view.searchField(), "node");
    EXPECT_TRUE(view.showsSpinner());

    model.setLastRefresh(Clock::now());
    EXPECT_EQ(view.emptyText(), "No match");
    // The other direction: a search changed in the model has to show up in the field as well.
    model.setPortSearch("");
    EXPECT_EQ(view.searchField()->text(), "");
    EXPECT_EQ(view.emptyText(), "Nothing is listening on this computer");

    // Ports 80, 8080 and 8081 all contain the digits 80, so a search that matched parts of a
    // number would show too many rows.
    PortRow shop = ownRow(80, "nginx", 10);
    PortRow api = ownRow(8080, "node", 11);
    api.project = VardleCore::ProjectInfo{"~/Projects/API", false};
    PortRow other = ownRow(8081, "python3", 12);
    other.project.reset();
    model.setPorts({shop, api, other});
    EXPECT_EQ(view.countText(), "3 of 3 listening");

    struct Case {
        const char* search;
        std::vector<std::uint16_t> ports;
        const char* empty;
    };
    // A search that reads as a port is compared as a number: "0080" and "+80" both find 80 alone.
    // Other text is matched without regard to case, as with NODE in the process name and api in
    // the project path. 70000 lies above 65535, the highest port, so it gets the plain "No match",
    // while 9090 could be a port and is named.
    const Case cases[] = {
        {"0080", {80}, ""},
        {"+80", {80}, ""},
        {"8080", {8080}, ""},
        {"NODE", {8080}, ""},
        {"api", {8080}, ""},
        {"70000", {}, "No match"},
        {"9090", {}, "Nothing is listening on 9090"},
        {"\t0080 ", {80}, ""},
    };
    for (const Case& c : cases) {
        view.searchField()->clear();
        QTest::keyClicks(view.searchField(), c.search);
        std::vector<std::uint16_t> shown;
        for (PortRowView* row : view.rowViews()) {
            shown.push_back(row->row().port);
        }
        EXPECT_EQ(shown, c.ports) << c.search;
        EXPECT_EQ(view.emptyText(), c.empty) << c.search;
        // The first number follows the filter; the second stays at the model's total of 3.
        EXPECT_EQ(view.countText(), QString("%1 of 3 listening").arg(c.ports.size())) << c.search;
    }
    // The field keeps the text as given, leading zeros included, while the message below names the
    // parsed number, 80.
    model.setPortSearch("0080");
    EXPECT_EQ(view.searchField()->text(), "0080");
    model.setPorts({});
    EXPECT_EQ(view.emptyText(), "Nothing is listening on 80");
    // Typing and filtering must leave no recorded action behind.
    EXPECT_TRUE(model.calls.empty());
}

TEST(PortsViewRender, RowsOfEveryRoleAndExposure) {
    renderBoth("ports-rows", [] {
        // On the heap because the view refers to it after this function has returned. Once it is
        // the view's child, Qt deletes it with the view, after PortsView's own destructor has run.
        auto model = new SpyModel;
        model->setLastRefresh(Clock::now());
        RuntimeState colima = runtime("Colima", true, "/run/colima.sock");
        colima.containers = {container("c0ffee", "db", "running", {5432})};
        model->setRuntimes({colima});
        std::vector<PortRow> rows = everyRole();
        // The width of 980 matters for this path: renderBoth also reports an ElidedLabel whose
        // full text is more than a pixel wider than its room, so a narrower picture can fail
        // there.
        rows[0].project = VardleCore::ProjectInfo{"~/Projects/a-very-long-client-name/with/a/deep/folder/structure/"
                                                  "that/does/not/fit/the-shop-frontend", true};
        model->setPorts(rows);
        auto view = std::make_unique<PortsView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 980, 1200, [](QWidget& widget, const QImage&, Appearance) {
        // Every row in the picture, whole, with its reach; the long project
        // path's end shown.
        auto& view = static_cast<PortsView&>(widget);
        const std::vector<PortRowView*> rows = view.rowViews();
        EXPECT_EQ(rows.size(), everyRole().size());
        for (PortRowView* row : rows) {
            SCOPED_TRACE(row->row().port);
            // A row pushed below the 1200 pixel height would be missing from the picture, and
            // fails here.
            EXPECT_TRUE(liesWithin(view, *row));
            EXPECT_NE(row->findChild<Pill*>("exposure"), nullptr);
        }
        ASSERT_FALSE(rows.empty());
        const auto* project = rows.front()->findChild<ElidedLabel*>("project");
        ASSERT_NE(project, nullptr);
        // The end of the path names the project itself, so that is the part that has to stay
        // readable.
        EXPECT_TRUE(project->shownText().endsWith("the-shop-frontend")) << project->shownText().toStdString();
    });
}

TEST(PortsViewRender, RowWithUnderscoresAndDescenders) {
    renderBoth("ports-row-gjpqy", [] {
        auto model = new SpyModel;
        model->setLastRefresh(Clock::now());
        PortRow row = ownRow(5432, "process_api_gjpqy", 4242);
        row.commandLine = std::vector<std::string>{"postgres", "-c", "shared_buffers=128MB", "-c", "log_line_prefix=_gjpqy|"};
        row.project = VardleCore::ProjectInfo{"~/Projects/jpqy_gjpqy|", true};
        PortRow other = ownRow(8080, "gunicorn_gjpqy", 977, ListenerRole::partOfApp("Typography_gjpqy"));
        model->setPorts({row, other});
        auto view = std::make_unique<PortsView>(*model);
        model->setParent(view.get());
        return std::unique_ptr<QWidget>(std::move(view));
    }, 760, 360, [](QWidget& widget, const QImage&, Appearance) {
        // Underscores and descenders drawn whole: each text's ink as it
        // shows equals its ink drawn with room to spare. (Measured after
        // the picture: the measurement repaints the labels.)
        auto& view = static_cast<PortsView&>(widget);
        ASSERT_EQ(view.rowViews().size(), 2U);
        for (PortRowView* row : view.rowViews()) {
            for (const char* name : {"processName", "project", "commandLine", "detail"}) {
                auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
                // Not each row has all four labels filled: the plain row has no detail text, for
                // one. Labels without an underscore have nothing to show for this check.
                if (label == nullptr || !label->text().contains(QLatin1Char('_'))) continue;
                SCOPED_TRACE(label->text().toStdString());
                const InkComparison ink = compareInk(*label);
                // Two blank drawings would also compare equal, so there must be some ink before
                // the comparison counts.
                EXPECT_GT(ink.whole, 0);
                EXPECT_EQ(ink.shown, ink.whole);
            }
        }
    });
}

TEST(PortsViewRender, EmptyStates) {
    struct State {
        const char* name;
        bool refreshed;
        const char* search;
    };
    // Before the first refresh a spinner, after it the words that suit.
    for (const State& state : {State{"ports-empty-loading", false, ""}, State{"ports-empty-nothing", true, ""},
                               State{"ports-empty-number", true, "0080"}, State{"ports-empty-nomatch", true, "node"}}) {
        // Capturing state by reference is fine, as renderBoth runs both functions before it
        // returns.
        renderBoth(state.name, [&] {
            auto model = new SpyModel;
            if (state.refreshed) {
                model->setLastRefresh(Clock::now());
            }
            // Set before the view exists, so the view has to take its first state from the model
            // when it is built, not just from later changes.
            model->setPortSearch(state.search);
            auto view = std::make_unique<PortsView>(*model);
            model->setParent(view.get());
            return std::unique_ptr<QWidget>(std::move(view));
        }, 760, 360, [&](QWidget& widget, const QImage&, Appearance) {
            auto& view = static_cast<PortsView&>(widget);
            EXPECT_EQ(view.showsSpinner(), !state.refreshed);
            // Spinner and words exclude each other in these four states. The loading state has an
            // empty search; a port number typed before the first refresh would bring up words, as
            // the search test shows.
            EXPECT_EQ(view.emptyText().isEmpty(), !state.refreshed) << view.emptyText().toStdString();
            for (QWidget* shown : view.findChildren<QWidget*>()) {
                const auto* label = qobject_cast<QLabel*>(shown);
                // The test of state.refreshed is needed: while loading, emptyText() is empty and
                // would equal the text of each blank label in the view.
                const bool empty = (label != nullptr && label->text() == view.emptyText() && state.refreshed) ||
                                   (qobject_cast<Spinner*>(shown) != nullptr && !state.refreshed);
                if (empty && shown->isVisibleTo(&view)) {
                    EXPECT_TRUE(liesWithin(view, *shown));
                }
            }
        });
    }
}
