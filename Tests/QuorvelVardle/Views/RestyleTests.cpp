// A change of appearance restyles the live views where they stand: the same
// widgets, drawn exactly as views built in the new appearance are drawn,
// with the keyboard, the text typed, the current row and the scroll
// position kept, and nothing told to assistive technology about the focus.

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelUI/SuiteFloatingBar.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/SuiteSettingsSection.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SpySuite.h"
#include "QuorvelUI/Theme.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/PopoverView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/SettingsView.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"
#include "Support/ScopedVariable.h"
#include "Support/TempDir.h"
#include "ViewFixtures.h"

using namespace ViewsTest;
using namespace QuorvelVardle;

namespace {

constexpr int windowWidth = 980;
constexpr int windowHeight = 680;

Appearance other(Appearance appearance) {
    return appearance == Appearance::dark ? Appearance::light : Appearance::dark;
}

const char* nameOf(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

// A model with something on every tab.
void fill(SpyModel& model, int ports) {
    std::vector<VardleCore::PortRow> rows;
    for (int i = 0; i < ports; ++i) {
        rows.push_back(ownRow(static_cast<std::uint16_t>(3000 + i), "node-" + std::to_string(i), 4000 + i));
    }
    model.setPorts(rows);
    auto engine = runtime("Docker", true, "/tmp/docker.sock");
    engine.containers = {container("c0ffee012345", "db", "running", {5432}),
                         container("deadbeef0000", "cache", "exited")};
    model.setRuntimes({engine});
    VardleCore::AgentSession agent;
    agent.tool = VardleCore::AgentTool::claudeCode;
    agent.version = "2.0.1";
    agent.root = VardleCore::ProcessRef{{5150, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node", "cli.js"}};
    agent.project = VardleCore::ProjectInfo{"~/Projects/shop", true};
    agent.startTime = startedAgo(4'000);
    agent.footprint = 612'000'000;
    model.setSessions({agent});
    VardleCore::HistorySummary history;
    const auto hoursBefore = [](int hours) { return Clock::from_time_t(1'765'802'096 - hours * 3600); };
    for (int day = 0; day < 4; ++day) {
        history.days.push_back({.date = hoursBefore(24 * day + 1), .samples = 40 + day, .distinctPorts = 3 + day,
                                .mostSessions = day % 3});
    }
    history.portsSeen = {{.port = 3000, .process = "node", .firstSeen = hoursBefore(50), .lastSeen = hoursBefore(1),
                          .samples = 90, .everOnAllNetworks = false},
                         {.port = 5432, .process = "postgres", .firstSeen = hoursBefore(140), .lastSeen = hoursBefore(2),
                          .samples = 300, .everOnAllNetworks = true}};
    model.setHistorySummary(history);
    model.setLastRefresh(Clock::from_time_t(1'765'802'096));
}

// The stop of a node server on port 3000.
VardleCore::StopPlan stopPlan() {
    VardleCore::StopPlan plan;
    plan.target = VardleCore::ProcessRef{{4242, 1'700'000'000'000'000ULL}, "node", "/usr/bin/node", {"node", "server.js"}};
    plan.port = 3000;
    return plan;
}

// A picture as it shows over a fixed backdrop: where a surface leaves
// pixels clear (the floating bar's rounded corners) the backdrop shows,
// never what the clear pixels happen to hold.
QImage flattened(const QImage& image) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(QColor(128, 128, 128));
    QPainter painter(&flat);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    return flat;
}

// Pixels that differ between two images of the same size by more than a
// rounding step in any channel; a marked copy is kept beside the renders.
int differingPixels(const QImage& a, const QImage& b, const QString& name) {
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage left = flattened(a);
    const QImage right = flattened(b);
    QImage marked = left;
    int count = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2) {
                ++count;
                marked.setPixel(x, y, qRgb(255, 0, 255));
            }
        }
    }
    if (count > 0) marked.save(renderFolder() + QStringLiteral("/restyle-") + name + QStringLiteral("-differs.png"));
    return count;
}

// What assistive technology is told of the focus while it listens: every
// focus event the toolkit sends, caught where a screen reader's bridge would
// take it. Made only while assistive technology is on (the toolkit sends
// nothing otherwise); a test fails at once when it cannot be switched on.
struct FocusEventCount {
    static inline int* heard = nullptr;
    int count = 0;
    QAccessible::UpdateHandler before;

    FocusEventCount() {
        heard = &count;
        before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            const bool focusState = event->type() == QAccessible::StateChanged &&
                                    static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().focused;
            if (heard != nullptr && (event->type() == QAccessible::Focus || focusState)) ++*heard;
        });
        setAssistiveTechnologyActive(true);
        EXPECT_TRUE(QAccessible::isActive()) << "assistive technology could not be switched on: no event would be heard";
    }
    ~FocusEventCount() {
        setAssistiveTechnologyActive(false);
        QAccessible::installUpdateHandler(before);
        heard = nullptr;
    }
    FocusEventCount(const FocusEventCount&) = delete;
    FocusEventCount& operator=(const FocusEventCount&) = delete;
};

// The main window on Ports with `ports` rows, shown as a real (off-screen)
// window and active, so that focus is given as on a desktop.
struct ShownMain {
    SpyModel model;
    std::unique_ptr<RootView> view;
    PortsView* ports = nullptr;

    explicit ShownMain(int rows) {
        Theme::apply(Appearance::light);
        fill(model, rows);
        view = std::make_unique<RootView>(model);
        view->resize(windowWidth, windowHeight);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ports = qobject_cast<PortsView*>(view->page(Tab::ports));
    }
};

} // namespace

// Every surface the program shows, restyled from one appearance into the
// other, is drawn as the same surface built in that appearance, pixel for
// pixel: no colour stays behind in a label, a row, a pill, a card, an icon, a
// link or a sheet. The suite's popover is hosted as the tray hosts it (a
// window in the suite's palette of the appearance in force); the floating
// bar keeps its own dark look in both.
TEST(Restyle, RestyledViewsLookAsViewsBuiltInTheAppearance) {
    // One installed suite app, so that the suite popover lists a link.
    TestSupport::TempDir data("qv-restyle-data-");
    data.write("applications/com.quorvel.vardle.desktop",
               "[Desktop Entry]\nType=Application\nName=Quorvel Vardle\nExec=/bin/true\n");
    const TestSupport::ScopedVariable dataDirs("XDG_DATA_DIRS", data.path().c_str());
    QuorvelUITest::SpySuite suite;
    suite.rowsValue = QuorvelUITest::sampleRows();

    // The suite's popover in the window the tray gives it.
    const auto suitePopover = [&suite](SpyModel&) {
        auto frame = std::make_unique<QWidget>();
        QuorvelUI::Theme::apply(*frame, QuorvelUI::Theme::appearance(QGuiApplication::palette()));
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QuorvelUI::SuitePopover(suite, frame.get(), [] { return std::optional<QString>(); }));
        return frame;
    };
    // The floating bar over a desktop of a colour of neither appearance
    // (it leaves its rounded corners clear).
    const auto floatingBar = [&suite](bool expanded) {
        return [&suite, expanded](SpyModel&) -> std::unique_ptr<QWidget> {
            suite.settingsValue.floatingExpanded = expanded;
            auto desktop = std::make_unique<QWidget>();
            QPalette backdrop = desktop->palette();
            backdrop.setColor(QPalette::Window, QColor(0x33, 0x66, 0x99));
            desktop->setPalette(backdrop);
            auto* layout = new QVBoxLayout(desktop.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new QuorvelUI::SuiteFloatingBar(suite, desktop.get()));
            return desktop;
        };
    };
    const auto onTab = [](Tab tab) {
        return [tab](SpyModel& model) -> std::unique_ptr<QWidget> {
            model.setTab(tab);
            return std::make_unique<RootView>(model);
        };
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>(SpyModel&)> build;
        int width;
        int height;
    };
    const Case cases[] = {
        {"main-ports", onTab(Tab::ports), windowWidth, windowHeight},
        {"main-containers", onTab(Tab::containers), windowWidth, windowHeight},
        {"main-agents", onTab(Tab::agents), windowWidth, windowHeight},
        {"main-history", onTab(Tab::history), windowWidth, windowHeight},
        {"settings", [](SpyModel& model) { return std::make_unique<SettingsView>(model); }, 560, 0},
        {"settings-with-suite",
         [&suite](SpyModel& model) {
             return std::make_unique<SettingsView>(
                 model, new QuorvelUI::SuiteSettingsSection(suite, nullptr, [] { return std::optional<QString>(); }));
         },
         560, 0},
        {"popover", [](SpyModel& model) { return std::make_unique<PopoverView>(model, nullptr, nullptr); }, 300, 0},
        {"stop-sheet",
         [](SpyModel& model) { return std::make_unique<ConfirmSheet>(model, PendingAction::stop(stopPlan(), false)); },
         560, 0},
        {"notice",
         [](SpyModel& model) {
             return std::make_unique<NoticeSheet>(
                 model, Notice::make("node is still running", "It did not stop in time.", "Process 4242 ignored the request.",
                                     {stopPlan().target}));
         },
         560, 0},
        {"suite-popover", suitePopover, 300, 0},
        {"floating-bar", floatingBar(false), QuorvelUI::SystemSuiteHost::barSize().toSize().width(),
         QuorvelUI::SystemSuiteHost::barSize().toSize().height()},
        {"floating-bar-expanded", floatingBar(true), QuorvelUI::SystemSuiteHost::expandedSize().toSize().width(),
         QuorvelUI::SystemSuiteHost::expandedSize().toSize().height()},
    };
    for (const Case& c : cases) {
        for (const Appearance start : {Appearance::light, Appearance::dark}) {
            const Appearance end = other(start);
            const std::string what = std::string(c.name) + " " + nameOf(start) + " to " + nameOf(end);
            SpyModel restyledModel;
            fill(restyledModel, 6);
            Theme::apply(start);
            std::unique_ptr<QWidget> restyled = c.build(restyledModel);
            restyled->setAutoFillBackground(true);
            layOut(*restyled, c.width, c.height);
            const QPointer<QWidget> same = restyled.get();
            Theme::apply(end);
            QApplication::processEvents();
            const QImage after = restyled->grab().toImage();

            SpyModel builtModel;
            fill(builtModel, 6);
            std::unique_ptr<QWidget> built = c.build(builtModel);
            built->setAutoFillBackground(true);
            layOut(*built, c.width, c.height);
            const QImage fresh = built->grab().toImage();
            const QString file = QString::fromLatin1(c.name) + QLatin1Char('-') + QLatin1String(nameOf(start)) +
                                 QStringLiteral("-to-") + QLatin1String(nameOf(end));
            after.save(renderFolder() + QStringLiteral("/restyle-") + file + QStringLiteral(".png"));
            EXPECT_EQ(same.data(), restyled.get()) << what;
            EXPECT_EQ(differingPixels(after, fresh, file), 0) << what << ": see ViewsRenders/restyle-" << file.toStdString()
                                                              << "-differs.png";
        }
    }
    Theme::apply(Appearance::light);
}

// A window made in one appearance and first shown after a change, in the
// same turn of the event loop (the tray's popup is made at start and opens
// as soon as the desktop has said dark): it draws its first frame as the
// same window built in the new appearance, not in the colours it was made in.
TEST(Restyle, AWindowNotShownYetDrawsItsFirstFrameInTheNewAppearance) {
    const auto popup = [](SpyModel& model) {
        auto window = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new PopoverView(model, nullptr, nullptr, window.get()));
        return window;
    };
    for (const Appearance start : {Appearance::light, Appearance::dark}) {
        const Appearance end = other(start);
        const QString file = QStringLiteral("unshown-popup-") + QLatin1String(nameOf(start)) + QStringLiteral("-to-") +
                             QLatin1String(nameOf(end));
        SpyModel builtModel;
        fill(builtModel, 6);
        Theme::apply(end);
        std::unique_ptr<QWidget> built = popup(builtModel);
        built->show();
        QApplication::processEvents();
        const QImage fresh = built->grab().toImage();

        SpyModel madeModel;
        fill(madeModel, 6);
        Theme::apply(start);
        std::unique_ptr<QWidget> made = popup(madeModel);
        // Made a while before the change: what it was sent meanwhile is in.
        QApplication::processEvents();
        ASSERT_EQ(made->windowHandle(), nullptr) << "never shown";
        Theme::apply(end);
        made->show();
        const QImage first = made->grab().toImage();
        first.save(renderFolder() + QStringLiteral("/restyle-") + file + QStringLiteral(".png"));
        EXPECT_EQ(made->palette().color(QPalette::Window).name().toStdString(), Theme::page().name().toStdString()) << file.toStdString();
        EXPECT_EQ(differingPixels(first, fresh, file), 0) << file.toStdString();
    }
    Theme::apply(Appearance::light);
}

// Text typed into the search field, the keyboard on it, the current row and
// the scroll position of a long list: all kept through two changes, and what
// is typed next still reaches the field.
TEST(Restyle, AChangeKeepsTheSearchTheFocusTheCurrentRowAndTheScroll) {
    ShownMain main(300);
    RootView& view = *main.view;
    PortsView* ports = main.ports;
    ASSERT_NE(ports, nullptr);
    QLineEdit* search = ports->searchField();
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(search, QStringLiteral("node"));
    QApplication::processEvents();
    RowList* list = ports->list();
    list->setCurrentRow(120);
    QApplication::processEvents();
    search->setFocus(Qt::TabFocusReason);
    const int scrolled = list->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    ASSERT_TRUE(search->hasFocus());
    const std::vector<PortRowView*> rowsBefore = ports->rowViews();
    view.grab().save(renderFolder() + QStringLiteral("/restyle-search-light.png"));

    FocusEventCount focusEvents;
    Theme::apply(Appearance::dark);
    QApplication::processEvents();
    view.grab().save(renderFolder() + QStringLiteral("/restyle-search-dark.png"));
    Theme::apply(Appearance::light);
    QApplication::processEvents();
    Theme::apply(Appearance::dark);
    QApplication::processEvents();

    EXPECT_EQ(focusEvents.count, 0) << "nothing tells of a focus change";
    EXPECT_TRUE(view.isActiveWindow());
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), search);
    EXPECT_EQ(search->text(), QStringLiteral("node"));
    EXPECT_EQ(ports->rowViews(), rowsBefore) << "the same rows";
    EXPECT_EQ(list->currentRow(), 120);
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-1"));
    EXPECT_EQ(search->text(), QStringLiteral("node-1"));

    // In the new colours: the page, the count beside the field, a pill.
    const QImage dark = view.grab().toImage();
    EXPECT_EQ(dark.pixelColor(4, 4), Theme::page());
    EXPECT_EQ(Theme::page(), Theme::palette(Appearance::dark).color(QPalette::Window));
    const auto* count = view.findChild<QLabel*>(QStringLiteral("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->palette().color(QPalette::WindowText), Theme::secondary());
    const auto* pill = view.findChild<Pill*>(QStringLiteral("exposure"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->color(), Theme::secondary());
    Theme::apply(Appearance::light);
}

// The keyboard on a row's button: it stays there, and assistive technology
// hears of no focus change.
TEST(Restyle, AChangeKeepsTheFocusOnARowsButtonWithoutAFocusEvent) {
    ShownMain main(20);
    RootView& view = *main.view;
    PortsView* ports = main.ports;
    ASSERT_NE(ports, nullptr);
    const std::vector<QAbstractButton*> stops = buttonsTitled(*ports, QStringLiteral("Stop\u2026"));
    ASSERT_GT(stops.size(), 3U);
    QPointer<QAbstractButton> stop = stops[3];
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stop->hasFocus());

    FocusEventCount focusEvents;
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        Theme::apply(appearance);
        QApplication::processEvents();
        ASSERT_FALSE(stop.isNull()) << "the same button";
        EXPECT_TRUE(stop->hasFocus()) << nameOf(appearance);
        EXPECT_EQ(QApplication::focusWidget(), stop.data()) << nameOf(appearance);
    }
    EXPECT_EQ(focusEvents.count, 0);
    EXPECT_TRUE(view.isActiveWindow());
    // What the count hears: the keyboard moved to the next row's button.
    stops[4]->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_GT(focusEvents.count, 0) << "a move of the keyboard is told";
}
