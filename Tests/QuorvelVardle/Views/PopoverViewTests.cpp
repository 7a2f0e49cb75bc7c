// The tray popover over the spy model: counts, the Ports note, the runaway
// block, the tab a click opens, the keyboard on its lines, the visibility it
// tells the model, and its renders before the first refresh and with a
// runaway session.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "QuorvelVardle/Views/PopoverView.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "AssistiveTechnology.h"
#include "Render.h"
#include "SpyModel.h"

using namespace QuorvelVardle;
using VardleCore::AddressClass;

namespace {

VardleCore::PortRow portRow(std::uint16_t port, AddressClass addressClass) {
    VardleCore::PortRow row;
    row.port = port;
    row.pid = 4000 + port;
    row.startTime = 1000;
    row.processName = "node";
    row.addresses = {addressClass == AddressClass::allNetworks ? "0.0.0.0" : "127.0.0.1"};
    row.addressClass = addressClass;
    return row;
}

VardleCore::AgentSession agentSession(std::int32_t pid, VardleCore::AgentTool tool,
                                      std::optional<std::string> project) {
    VardleCore::AgentSession session;
    session.tool = tool;
    session.root.identity = {pid, 5000 + static_cast<std::uint64_t>(pid)};
    session.root.name = "agent";
    session.startTime = session.root.identity.startTime;
    if (project) session.project = VardleCore::ProjectInfo{*project, true};
    return session;
}

std::unique_ptr<ViewsTest::SpyModel> makeModel() { return std::make_unique<ViewsTest::SpyModel>(); }

// Three rows (one open to all networks), two sessions (one busy, one a
// runaway of codex in a project, one more runaway without a project).
void fill(ViewsTest::SpyModel& model) {
    model.setPorts({portRow(3000, AddressClass::thisMacOnly), portRow(5432, AddressClass::thisMacOnly),
                    portRow(8080, AddressClass::allNetworks)});
    auto busy = agentSession(71, VardleCore::AgentTool::claudeCode, "~/code/site");
    auto runaway = agentSession(72, VardleCore::AgentTool::codex, "~/code/engine");
    auto homeless = agentSession(73, VardleCore::AgentTool::aider, std::nullopt);
    model.setSessions({busy, runaway, homeless});
    ViewModel::StatusMap statuses;
    statuses[busy.id()] = VardleCore::AgentStatus{50, 40, true, std::nullopt};
    statuses[runaway.id()] = VardleCore::AgentStatus{99, 97, false, VardleCore::RunawayReason::cpu(97)};
    statuses[homeless.id()] =
        VardleCore::AgentStatus{1, 1, false, VardleCore::RunawayReason::memory(6'000'000'000ULL)};
    model.setStatuses(statuses);
    model.setLastRefresh(std::chrono::system_clock::now());
}

struct Opened {
    std::vector<QString> identifiers;
    PopoverView::OpenWindow action() {
        return [this](const QString& identifier) { identifiers.push_back(identifier); };
    }
};

} // namespace

TEST(PopoverView, BeforeTheFirstRefreshShowsTheSpinnerAndZeros) {
    auto model = makeModel();
    PopoverView view(*model, nullptr, nullptr);
    ViewsTest::layOut(view, PopoverView::popoverWidth);
    EXPECT_TRUE(view.spinner()->isVisible());
    EXPECT_EQ(view.line(Tab::ports)->value(), "0 listening");
    EXPECT_EQ(view.line(Tab::ports)->note(), std::nullopt);
    EXPECT_EQ(view.line(Tab::containers)->value(), "0 running");
    EXPECT_EQ(view.line(Tab::agents)->value(), "0 busy of 0");
    EXPECT_FALSE(view.showsRunawayBlock());
    EXPECT_EQ(view.width(), 300);
}

TEST(PopoverView, CountsNoteAndRunawaysFollowTheModel) {
    auto model = makeModel();
    PopoverView view(*model, nullptr, nullptr);
    fill(*model);
    ViewsTest::layOut(view, PopoverView::popoverWidth);
    EXPECT_FALSE(view.spinner()->isVisible());
    EXPECT_EQ(view.line(Tab::ports)->value(), "3 listening");
    EXPECT_EQ(view.line(Tab::ports)->note(), std::optional<QString>("1 on all networks"));
    EXPECT_EQ(view.line(Tab::ports)->noteLabel()->font().pixelSize(), Theme::size(Theme::TextStyle::caption));
    EXPECT_EQ(view.line(Tab::agents)->value(), "1 busy of 3");
    EXPECT_EQ(view.runawayTexts(),
              (QStringList{"Codex in engine is using a lot", QString::fromUtf8("Aider in \u2014 is using a lot")}));

    // Without a row open to all networks the note goes; without a runaway
    // the block and its divider go.
    model->setPorts({portRow(3000, AddressClass::thisMacOnly)});
    model->setStatuses({});
    EXPECT_EQ(view.line(Tab::ports)->value(), "1 listening");
    EXPECT_EQ(view.line(Tab::ports)->note(), std::nullopt);
    EXPECT_FALSE(view.showsRunawayBlock());
    EXPECT_TRUE(view.runawayTexts().isEmpty());
    EXPECT_EQ(view.line(Tab::agents)->value(), "0 busy of 3");
}

TEST(PopoverView, LinesAndOpenButtonOpenTheMainWindowOnTheirTab) {
    auto model = makeModel();
    Opened opened;
    PopoverView view(*model, opened.action(), nullptr);
    ViewsTest::layOut(view, PopoverView::popoverWidth);

    model->setTab(Tab::history);
    int tabAssignments = 0;
    QObject::connect(model.get(), &ViewModel::tabChanged, [&] { ++tabAssignments; });

    // A click anywhere on the line acts, the gap between title and value too.
    SummaryLine* containers = view.line(Tab::containers);
    QTest::mouseClick(containers, Qt::LeftButton, {}, QPoint(containers->width() / 2, containers->height() / 2));
    EXPECT_EQ(model->tab(), Tab::containers);
    EXPECT_EQ(tabAssignments, 1);
    ASSERT_EQ(opened.identifiers.size(), 1U);
    EXPECT_EQ(opened.identifiers.back(), "main");

    QTest::mouseClick(view.openButton(), Qt::LeftButton);
    EXPECT_EQ(model->tab(), Tab::ports);
    EXPECT_EQ(tabAssignments, 2);

    // The tab already shown is not assigned again, the window still opens.
    QTest::mouseClick(view.line(Tab::ports), Qt::LeftButton);
    EXPECT_EQ(tabAssignments, 2);
    EXPECT_EQ(opened.identifiers.size(), 3U);
}

TEST(PopoverView, QuitAsksTheApplicationToTerminate) {
    auto model = makeModel();
    int terminations = 0;
    PopoverView view(*model, nullptr, [&] { ++terminations; });
    ViewsTest::layOut(view, PopoverView::popoverWidth);
    QTest::mouseClick(view.quitButton(), Qt::LeftButton);
    EXPECT_EQ(terminations, 1);
}

TEST(PopoverView, ShowingAndHidingTellsTheModel) {
    struct Case {
        bool windowOpen;
        bool visibleAfterHide;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        auto model = makeModel();
        model->setIsWindowOpen(c.windowOpen);
        model->setIsVisible(false);
        PopoverView view(*model, nullptr, nullptr);
        ViewsTest::layOut(view, PopoverView::popoverWidth);
        EXPECT_TRUE(model->isVisible);
        view.hide();
        EXPECT_EQ(model->isVisible, c.visibleAfterHide) << "window open " << c.windowOpen;
    }
}

TEST(PopoverView, Renders) {
    // The popover within the smallest screen, its three lines whole.
    const auto whole = [](QWidget& widget, const QImage&, Appearance) {
        auto& view = static_cast<PopoverView&>(widget);
        EXPECT_TRUE(ViewsTest::fitsEveryScreen(view.size())) << view.width() << " x " << view.height();
        for (Tab tab : {Tab::ports, Tab::containers, Tab::agents}) {
            ASSERT_NE(view.line(tab), nullptr);
            EXPECT_TRUE(ViewsTest::liesWithin(view, *view.line(tab))) << view.line(tab)->title().toStdString();
        }
    };
    auto empty = makeModel();
    ViewsTest::renderBoth(
        "popover-before-refresh", [&] { return std::make_unique<PopoverView>(*empty, nullptr, nullptr); },
        PopoverView::popoverWidth, 0, whole);
    auto full = makeModel();
    fill(*full);
    ViewsTest::renderBoth(
        "popover-runaway", [&] { return std::make_unique<PopoverView>(*full, nullptr, nullptr); },
        PopoverView::popoverWidth, 0, whole);
}

// Every line is a stop of the Tab order, in page order; Up and Down also move
// between the lines (never out of them), Enter opens the line's tab, and the
// line with the focus shows its ring and is named by what it shows.
TEST(PopoverView, TheKeyboardWalksTheLines) {
    auto model = makeModel();
    fill(*model);
    Opened opened;
    PopoverView view(*model, opened.action(), nullptr);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    SummaryLine* ports = view.line(Tab::ports);
    ports->setFocus(Qt::TabFocusReason);
    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view.line(Tab::containers));
    for (int i = 0; i < 5; ++i) key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view.line(Tab::agents)) << "the last line holds";
    key(Qt::Key_Home);
    EXPECT_EQ(QApplication::focusWidget(), ports);
    key(Qt::Key_End);
    key(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), view.line(Tab::containers));
    // Tab walks the page from the Ports line to "Quit" and round again;
    // Shift+Tab walks back.
    ports->setFocus(Qt::TabFocusReason);
    QStringList walked{QAccessible::queryAccessibleInterface(ports)->text(QAccessible::Name)};
    for (int press = 0; press < 7; ++press) {
        key(Qt::Key_Tab);
        walked << QAccessible::queryAccessibleInterface(QApplication::focusWidget())->text(QAccessible::Name);
    }
    EXPECT_EQ(walked, (QStringList{"Ports, 3 listening, 1 on all networks", "Containers, 0 running",
                                   "Agents, 1 busy of 3", "Codex in engine is using a lot",
                                   QString::fromUtf8("Aider in \u2014 is using a lot"), "Open Vardle", "Quit",
                                   "Ports, 3 listening, 1 on all networks"}));
    key(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), view.quitButton());
    for (int press = 0; press < 5; ++press) key(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), view.line(Tab::containers));
    model->calls.clear();
    key(Qt::Key_Return);
    EXPECT_EQ(model->tab(), Tab::containers);
    EXPECT_EQ(opened.identifiers.size(), 1U);
    EXPECT_EQ(view.line(Tab::ports)->accessibleName(), "Ports, 3 listening, 1 on all networks");
    EXPECT_EQ(view.line(Tab::agents)->accessibleName(), "Agents, 1 busy of 3");
}

// Each runaway line is a notification that assistive technology hears of as
// the popover shows, and a stop of the Tab order after the summary lines,
// named by its text; the line the keyboard is on stays through refreshes
// while its session runs away, and when it goes the keyboard moves to its
// neighbour.
TEST(PopoverView, RunawayLinesAreHeardAsItOpensAndTabReachesEach) {
    static QStringList* shown = nullptr;
    QStringList notifications;
    shown = &notifications;
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        QAccessibleInterface* face = event->accessibleInterface();
        if (shown && event->type() == QAccessible::ObjectShow && face && face->role() == QAccessible::Notification) {
            *shown << face->text(QAccessible::Name);
        }
    });
    ViewsTest::setAssistiveTechnologyActive(true);
    auto model = makeModel();
    fill(*model);
    PopoverView view(*model, nullptr, nullptr);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const QStringList runaways{"Codex in engine is using a lot", QString::fromUtf8("Aider in \u2014 is using a lot")};
    EXPECT_EQ(notifications, runaways);
    view.line(Tab::agents)->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops << QAccessible::queryAccessibleInterface(QApplication::focusWidget())->text(QAccessible::Name);
    }
    EXPECT_EQ(stops, (QStringList{runaways[0], runaways[1], "Open Vardle"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QWidget* aider = QApplication::focusWidget();
    ASSERT_EQ(aider->accessibleName(), runaways[1]);
    EXPECT_EQ(aider->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(aider)->role(), QAccessible::Notification);

    // Refreshes that keep the session a runaway keep its line and the keyboard.
    const ViewModel::StatusMap statuses = model->statuses();
    for (int refresh = 0; refresh < 3; ++refresh) {
        model->setPorts({portRow(static_cast<std::uint16_t>(3000 + refresh), AddressClass::thisMacOnly)});
        model->setStatuses(statuses);
    }
    EXPECT_EQ(QApplication::focusWidget(), aider);

    // The session is no longer a runaway: its line goes, the keyboard moves
    // to the line before it.
    ViewModel::StatusMap calmer = statuses;
    calmer.erase(model->sessions()[2].id());
    model->setStatuses(calmer);
    EXPECT_EQ(view.runawayTexts(), QStringList{"Codex in engine is using a lot"});
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), runaways[0]);
    // Only a line that comes is heard of again while the popover is open.
    notifications.clear();
    model->setStatuses(statuses);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notifications.isEmpty(); }, 2000));
    EXPECT_EQ(notifications, QStringList{runaways[1]});

    ViewsTest::setAssistiveTechnologyActive(false);
    QAccessible::installUpdateHandler(before);
    shown = nullptr;
}

// The keyboard on a runaway line whose session calms down moves to its
// neighbour, as in every list: the first line after it that stays, else the
// last before it; the Agents line after the only one.
TEST(PopoverView, TheKeyboardOnARunawayLineThatGoesMovesToItsNeighbour) {
    const std::vector<VardleCore::AgentSession> sessions{
        agentSession(81, VardleCore::AgentTool::codex, "~/code/engine"),
        agentSession(82, VardleCore::AgentTool::aider, "~/code/site"),
        agentSession(83, VardleCore::AgentTool::cursor, "~/code/tools")};
    const QStringList texts{"Codex in engine is using a lot", "Aider in site is using a lot",
                            "Cursor in tools is using a lot"};
    struct Case {
        const char* what;
        std::size_t lines; // runaway sessions, the first ones
        std::size_t going;
        QString heir;      // its text; empty: the Agents line
    };
    const std::vector<Case> cases = {
        {"the first: the next", 3, 0, texts[1]},
        {"a middle one: the next", 3, 1, texts[2]},
        {"the last: the one before", 3, 2, texts[1]},
        {"the only one: the Agents line", 1, 0, QString()},
    };
    for (const Case& c : cases) {
        auto model = makeModel();
        model->setSessions(sessions);
        ViewModel::StatusMap statuses;
        for (std::size_t i = 0; i < c.lines; ++i) {
            statuses[sessions[i].id()] = VardleCore::AgentStatus{99, 97, false, VardleCore::RunawayReason::cpu(97)};
        }
        model->setStatuses(statuses);
        PopoverView view(*model, nullptr, nullptr);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view)) << c.what;
        ASSERT_EQ(view.runawayTexts(), texts.mid(0, static_cast<qsizetype>(c.lines))) << c.what;
        QWidget* going = nullptr;
        for (QWidget* each : view.findChildren<QWidget*>()) {
            if (each->accessibleName() == texts[static_cast<qsizetype>(c.going)]) going = each;
        }
        ASSERT_NE(going, nullptr) << c.what;
        going->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(going->hasFocus()) << c.what;

        statuses.erase(sessions[c.going].id());
        model->setStatuses(statuses);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr) << c.what;
        if (c.heir.isEmpty()) {
            EXPECT_EQ(now, view.line(Tab::agents)) << c.what;
        } else {
            EXPECT_EQ(now->accessibleName().toStdString(), c.heir.toStdString()) << c.what;
        }
    }
}

// The focus ring round a summary line and round a runaway line, light and dark.
TEST(PopoverView, RendersTheFocusRing) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        for (const char* focused : {"line", "runaway"}) {
            Theme::apply(appearance);
            auto model = makeModel();
            fill(*model);
            PopoverView view(*model, nullptr, nullptr);
            view.setAutoFillBackground(true);
            view.show();
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
            QWidget* target = view.line(Tab::containers);
            if (std::string(focused) == "runaway") {
                for (QWidget* each : view.findChildren<QWidget*>()) {
                    if (each->accessibleName() == QLatin1String("Codex in engine is using a lot")) target = each;
                }
            }
            target->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage image = view.grab().toImage();
            const std::string file = std::string(std::string(focused) == "runaway" ? "popover-runaway-focused"
                                                                                    : "popover-focused") +
                                     (appearance == Appearance::dark ? "-dark.png" : "-light.png");
            EXPECT_TRUE(image.save(ViewsTest::renderFolder() + QLatin1Char('/') + QString::fromStdString(file)));
            SCOPED_TRACE(file);
            ViewsTest::expectAppearance(image, appearance, file);
            EXPECT_EQ(ViewsTest::clippedTexts(view).join(QStringLiteral("; ")).toStdString(), "");
            // The ring in the highlight colour round the focused line (at
            // least once along its outline); round the others, only what
            // reaches over from its ring where they touch.
            const QColor ring = target->palette().color(QPalette::Highlight);
            const auto around = [&](QWidget* widget) {
                return ViewsTest::ringPixels(image, QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()), ring, 3);
            };
            const int drawn = around(target);
            EXPECT_GT(drawn, 2 * (target->width() + target->height())) << "a ring drawn round the line";
            for (Tab tab : {Tab::ports, Tab::containers, Tab::agents}) {
                if (view.line(tab) != target) {
                    EXPECT_LT(around(view.line(tab)), drawn / 20);
                }
            }
        }
    }
    Theme::apply(Appearance::light);
}
