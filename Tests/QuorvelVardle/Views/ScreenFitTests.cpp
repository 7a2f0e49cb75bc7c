// Every window on the screen it opens on, over the spy model: the main window
// on each tab, the settings window and the tray popover (with 1 and with 15
// runaway sessions) on screens of 1280 x 800, 1024 x 600, 800 x 600 and
// 800 x 480. Each frame lies inside the work area with its buttons and header
// controls on the screen; the page, the form and the popover's lines scroll
// where there is no room. Tab on the Containers tab follows the page from its
// top. Renders of the main window and Settings on 800 x 600 and of the popover
// with 15 runaway sessions on 1024 x 600.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/Desktop/Windows.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/PopoverView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/SettingsView.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) return screen;
    }
    return nullptr;
}

const QStringList screenNames{QStringLiteral("tall"), QStringLiteral("short"), QStringLiteral("small"),
                              QStringLiteral("tiny")};

std::string describe(const QScreen& screen) {
    const QRect area = screen.availableGeometry();
    return std::to_string(area.width()) + "x" + std::to_string(area.height());
}

void spin(int ms = 30) {
    QTest::qWait(ms);
    QApplication::processEvents();
}

// Whether a widget shows whole and lies on the work area: visible, not cut by
// what holds it, on the screen.
bool showsOnScreen(QWidget& widget, const QRect& area) {
    return widget.isVisible() && widget.visibleRegion().boundingRect() == widget.rect() &&
           area.contains(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

VardleCore::AgentSession agentSession(std::int32_t pid, std::string project) {
    VardleCore::AgentSession session;
    session.tool = VardleCore::AgentTool::codex;
    session.root.identity = {pid, 5000 + static_cast<std::uint64_t>(pid)};
    session.root.name = "agent";
    session.startTime = session.root.identity.startTime;
    session.project = VardleCore::ProjectInfo{std::move(project), true};
    return session;
}

// A runtime with `running` running and `stopped` stopped containers.
RuntimeState busyRuntime(int running, int stopped) {
    RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
    for (int i = 0; i < running + stopped; ++i) {
        const bool runs = i < running;
        state.containers.push_back(container("c" + std::to_string(100000 + i), "svc-" + std::to_string(i),
                                             runs ? "running" : "exited",
                                             runs ? std::vector<std::uint16_t>{static_cast<std::uint16_t>(20000 + i)}
                                                  : std::vector<std::uint16_t>{}));
    }
    return state;
}

// Something on every tab: listeners, a runtime with 200 running and 100
// stopped containers, and agent sessions of which `runaways` run away.
void fill(SpyModel& model, int runaways) {
    std::vector<VardleCore::PortRow> ports;
    for (int i = 0; i < 40; ++i) ports.push_back(ownRow(static_cast<std::uint16_t>(3000 + i), "node", 4000 + i));
    model.setPorts(std::move(ports));
    model.setRuntimes({busyRuntime(200, 100)});
    std::vector<VardleCore::AgentSession> sessions;
    ViewModel::StatusMap statuses;
    for (int i = 0; i < std::max(runaways, 1); ++i) {
        sessions.push_back(agentSession(700 + i, "~/code/engine-" + std::to_string(i)));
        statuses[sessions.back().id()] = VardleCore::AgentStatus{
            99, 97, false, i < runaways ? std::optional(VardleCore::RunawayReason::cpu(97)) : std::nullopt};
    }
    model.setSessions(std::move(sessions));
    model.setStatuses(std::move(statuses));
    model.setLastRefresh(std::chrono::system_clock::now());
}

std::unique_ptr<AppWindow> mainWindow(SpyModel& model) {
    return std::make_unique<AppWindow>(QString::fromLatin1(AppWindow::mainTitle), AppWindow::mainMinimum(),
                                       AppWindow::mainDefault(), [&model] { return new RootView(model); });
}

// A stand-in for the suite's own section of the form: a switch and its caption.
QWidget* suiteSection() {
    auto* section = new QWidget;
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new QCheckBox(QStringLiteral("Show its own icon in the menu bar")));
    auto* caption = new QLabel(QStringLiteral("Otherwise it shows in the suite's shared icon, beside the other "
                                              "members of the suite, with one menu for all of them."));
    caption->setWordWrap(true);
    stack->addWidget(caption);
    return section;
}

// The settings window, with the suite's section when asked for.
std::unique_ptr<AppWindow> settingsWindow(SpyModel& model, bool suite = false) {
    return std::make_unique<AppWindow>(QString::fromLatin1(AppWindow::settingsTitle), QSize(), QSize(),
                                       [&model, suite] { return new SettingsView(model, suite ? suiteSection() : nullptr); });
}

// The tray popover with its content over the model, as the application makes it.
std::unique_ptr<QuorvelUI::TrayPopupItem> popoverItem(SpyModel& model) {
    return std::make_unique<QuorvelUI::TrayPopupItem>(
        [&model](QWidget* popup) { return new PopoverView(model, nullptr, nullptr, popup); });
}

// Where a widget lies on its page, from the window's top: scrolled pages
// count from their own top, so that a page scrolled down does not make what
// lies further down seem higher.
int pageY(const QWidget& widget) {
    int y = widget.mapTo(widget.window(), QPoint(0, 0)).y();
    for (const QWidget* ancestor = widget.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(ancestor)) y += area->verticalScrollBar()->value();
    }
    return y;
}

} // namespace

// The main window on every tab: at 980 x 680 where that fits, else the work
// area's size, inside the work area; the header's controls whole and on the
// screen; every page within the window (what it holds scrolls), and the
// keyboard's place on the Containers page (its clean-up button) on the screen.
TEST(ScreenFit, TheMainWindowOnEveryTabAndScreen) {
    for (const QString& name : screenNames) {
        QScreen* screen = screenNamed(name);
        ASSERT_NE(screen, nullptr) << name.toStdString();
        const QRect area = screen->availableGeometry();
        SCOPED_TRACE("screen " + describe(*screen));
        SpyModel model;
        fill(model, 15);
        std::unique_ptr<AppWindow> window = mainWindow(model);
        window->open(screen);
        QWidget* frame = window->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        spin();
        EXPECT_TRUE(area.contains(frame->frameGeometry())) << "frame " << frame->frameGeometry().width() << "x"
                                                             << frame->frameGeometry().height();
        // Whatever the window manager draws around it (here a 2-pixel edge).
        const QSize decoration = frame->frameGeometry().size() - frame->size();
        EXPECT_EQ(frame->size(), AppWindow::mainDefault().boundedTo(area.size() - decoration));
        auto* view = static_cast<RootView*>(frame);
        for (Tab tab : allTabs) {
            SCOPED_TRACE(rawValue(tab));
            model.setTab(tab);
            spin();
            std::vector<QWidget*> controls{view->exportButton(), view->refreshButton(), view->menuButton(),
                                           view->updatedLabel()};
            for (Tab each : allTabs) controls.push_back(view->segment(each));
            for (QWidget* control : controls) {
                EXPECT_TRUE(showsOnScreen(*control, area)) << control->objectName().toStdString() << " "
                                                           << control->accessibleName().toStdString();
            }
            // The page takes the rest of the window; what it holds scrolls.
            QWidget* page = view->currentPage();
            EXPECT_LE(view->layout()->totalMinimumSize().height(), view->height());
            EXPECT_TRUE(page->isVisible());
            EXPECT_TRUE(area.contains(QRect(page->mapToGlobal(QPoint(0, 0)), page->size())))
                << "page " << page->geometry().y() << "+" << page->height() << " in " << view->height();
        }
        // Tab from the picker to the Containers page's clean-up: the
        // focused button shows on the screen.
        model.setTab(Tab::containers);
        spin();
        view->segment(Tab::containers)->setFocus(Qt::TabFocusReason);
        QWidget* cleanup = nullptr;
        for (int i = 0; i < 20 && cleanup == nullptr; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            spin(5);
            if (QApplication::focusWidget()->objectName() == QLatin1String("removeStopped"))
                cleanup = QApplication::focusWidget();
        }
        ASSERT_NE(cleanup, nullptr) << "Tab reaches the clean-up";
        EXPECT_TRUE(showsOnScreen(*cleanup, area)) << "at y " << cleanup->mapToGlobal(QPoint(0, 0)).y();
    }
}

// The settings window: as high as its form where that fits, else the work
// area's height, with the form scrolling to its last section; every Tab stop
// named, and shown as the keyboard reaches it.
TEST(ScreenFit, TheSettingsWindowOnEveryScreen) {
    for (const QString& name : screenNames) {
        QScreen* screen = screenNamed(name);
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        SCOPED_TRACE("screen " + describe(*screen));
        SpyModel model;
        std::unique_ptr<AppWindow> window = settingsWindow(model, true);
        window->open(screen);
        auto* view = static_cast<SettingsView*>(window->window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        spin();
        EXPECT_TRUE(area.contains(view->frameGeometry()));
        QScrollArea* form = view->formScroll();
        const int whole = form->widget()->heightForWidth(SettingsView::formWidth);
        const int room = area.height() - (view->frameGeometry().height() - view->height());
        EXPECT_EQ(view->height(), std::min(whole, room)) << "as high as the form, within the screen";
        QScrollBar* bar = form->verticalScrollBar();
        EXPECT_EQ(bar->maximum() > 0, whole > room);
        // Scrolled to its end, the About section shows whole.
        bar->setValue(bar->maximum());
        spin();
        EXPECT_TRUE(showsOnScreen(*view->versionLabel(), area));
        bar->setValue(0);
        // Tab through the form: each stop named, shown on the screen.
        view->runawaySwitch()->setFocus(Qt::TabFocusReason);
        QWidget* first = QApplication::focusWidget();
        ASSERT_EQ(first, static_cast<QWidget*>(view->runawaySwitch()));
        int stops = 0;
        do {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            const auto* button = qobject_cast<QAbstractButton*>(focused);
            EXPECT_FALSE(focused->accessibleName().isEmpty() && (button == nullptr || button->text().isEmpty()))
                << "an unnamed stop: " << focused->metaObject()->className();
            EXPECT_TRUE(showsOnScreen(*focused, area)) << focused->accessibleName().toStdString();
            QTest::keyClick(focused, Qt::Key_Tab);
            spin(5);
        } while (QApplication::focusWidget() != first && ++stops < 30);
        // Three switches, two steppers, the suite's switch, "Open Settings".
        EXPECT_EQ(stops, 6) << "a stepper is one stop";
    }
}

// The popover against a tray at the bottom and at the top of each screen,
// with one and with fifteen runaway sessions: inside the screen, clear of the
// panel, "Open Vardle" and "Quit" on the screen; the lines scroll only where
// the screen is too low for them.
TEST(ScreenFit, ThePopoverOnEveryScreen) {
    for (const QString& name : screenNames) {
        QScreen* screen = screenNamed(name);
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        for (const int runaways : {1, 15}) {
            SpyModel model;
            fill(model, runaways);
            std::unique_ptr<QuorvelUI::TrayPopupItem> item = popoverItem(model);
            auto* content = static_cast<PopoverView*>(item->content());
            ASSERT_NE(content, nullptr);
            const int whole = content->sizeHint().height();
            for (const bool bottom : {true, false}) {
                SCOPED_TRACE("screen " + describe(*screen) + ", " + std::to_string(runaways) + " runaways, " +
                             (bottom ? "bottom" : "top") + " panel");
                // A tray that reserves no room, as trayer's.
                const QRect panel(area.right() - 199, bottom ? area.bottom() - 23 : area.top(), 200, 24);
                item->openPopup(QRect(panel.left() + 1, panel.top() + 1, 22, 22), panel);
                spin();
                ASSERT_TRUE(item->isPopupShown());
                const QRect frame = item->popup()->frameGeometry();
                EXPECT_TRUE(area.contains(frame)) << frame.y() << "+" << frame.height();
                EXPECT_FALSE(frame.intersects(panel)) << "clear of the panel";
                EXPECT_TRUE(showsOnScreen(*content->openButton(), area));
                EXPECT_TRUE(showsOnScreen(*content->quitButton(), area));
                const int room = area.height() - panel.height();
                EXPECT_EQ(frame.height(), std::min(whole, room));
                EXPECT_EQ(content->linesScroll()->verticalScrollBar()->maximum() > 0, whole > room);
                // The lines keep to the room beside the scroll bar.
                QScrollArea* lines = content->linesScroll();
                EXPECT_LE(lines->widget()->width(), lines->viewport()->width());
                QWidget* agents = content->line(Tab::agents);
                EXPECT_LE(agents->mapTo(lines->viewport(), QPoint(agents->width(), 0)).x(), lines->viewport()->width())
                    << "line " << agents->width() << " min " << agents->minimumSizeHint().width() << " body "
                    << lines->widget()->width() << " vp " << lines->viewport()->width();
                item->closePopup();
                spin();
            }
            item->withdraw();
        }
    }
}

// The Tab stops from the chosen segment of the picker round to it again,
// with where each lies on the page and what it says.
struct TabWalk {
    std::vector<int> ys;
    QStringList names;
    bool cameRound = false;
};

TabWalk walkTabs(RootView& view, Tab tab) {
    TabWalk walk;
    QWidget* first = view.segment(tab);
    first->setFocus(Qt::TabFocusReason);
    walk.ys.push_back(pageY(*first));
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        spin(5);
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) break;
        if (focused == first) {
            walk.cameRound = true;
            break;
        }
        walk.ys.push_back(pageY(*focused));
        const auto* button = qobject_cast<QAbstractButton*>(focused);
        walk.names << (button && !button->text().isEmpty() ? button->text() : focused->objectName());
    }
    return walk;
}

void expectDownThePage(const TabWalk& walk) {
    EXPECT_TRUE(walk.cameRound) << "Tab comes round: " << walk.names.join(", ").toStdString();
    for (std::size_t i = 1; i < walk.ys.size(); ++i) {
        EXPECT_GE(walk.ys[i], walk.ys[i - 1]) << "up from " << walk.names.value(static_cast<int>(i) - 2).toStdString()
                                              << " to " << walk.names.value(static_cast<int>(i) - 1).toStdString();
    }
}

// On every tab Tab goes down the page, from the picker through the header
// and the page, and never back up until it comes round to the picker. On the
// Containers tab with many rows, after a refresh that made the summary and
// the clean-up again: "Measure sizes", the list's row and its "Stop…", then
// the clean-up.
TEST(ScreenFit, TabFollowsThePageFromItsTop) {
    SpyModel model;
    fill(model, 3);
    std::unique_ptr<AppWindow> window = mainWindow(model);
    window->open(screenNamed(QStringLiteral("tall")));
    auto* view = static_cast<RootView*>(window->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    for (Tab tab : {Tab::ports, Tab::agents, Tab::history}) {
        SCOPED_TRACE(rawValue(tab));
        model.setTab(tab);
        spin();
        expectDownThePage(walkTabs(*view, tab));
    }
    model.setTab(Tab::containers);
    spin();
    // A refresh with one more stopped container: the summary and the
    // clean-up are made again, in place.
    model.setRuntimes({busyRuntime(200, 101)});
    spin();
    const TabWalk walk = walkTabs(*view, Tab::containers);
    expectDownThePage(walk);
    const qsizetype measure = walk.names.indexOf(QStringLiteral("Measure sizes"));
    const qsizetype stop = walk.names.indexOf(QStringLiteral("Stop\u2026"));
    const qsizetype remove = walk.names.indexOf(QStringLiteral("Remove 101 stopped containers\u2026"));
    EXPECT_TRUE(measure >= 0 && measure < stop && stop < remove) << walk.names.join(", ").toStdString();
}

// The main window and Settings on an 800 x 600 screen, the popover with 15
// runaway sessions on a 1024 x 600 one, light and dark.
TEST(ScreenFitRender, MainWindowSettingsAndPopoverOnLowScreens) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        const QString suffix = appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
        SpyModel model;
        fill(model, 15);
        QScreen* small = screenNamed(QStringLiteral("small"));
        std::unique_ptr<AppWindow> main = mainWindow(model);
        main->open(small);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
        for (Tab tab : allTabs) {
            model.setTab(tab);
            spin(50);
            main->window()->grab().save(renderFolder() + QStringLiteral("/fit-main-800x600-") +
                                        QString::fromUtf8(rawValue(tab).data()) + suffix);
        }
        std::unique_ptr<AppWindow> settings = settingsWindow(model, true);
        settings->open(small);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings->window()));
        spin(50);
        settings->window()->grab().save(renderFolder() + QStringLiteral("/fit-settings-800x600") + suffix);

        std::unique_ptr<QuorvelUI::TrayPopupItem> item = popoverItem(model);
        const QRect area = screenNamed(QStringLiteral("short"))->availableGeometry();
        const QRect panel(area.right() - 199, area.top(), 200, 24);
        item->openPopup(QRect(panel.left() + 1, panel.top() + 1, 22, 22), panel);
        spin(50);
        item->popup()->grab().save(renderFolder() + QStringLiteral("/fit-popover-15-1024x600") + suffix);
        item->withdraw();
    }
    Theme::apply(Appearance::light);
}
