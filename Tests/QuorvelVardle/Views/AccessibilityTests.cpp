// What assistive technology is told, read through the toolkit's accessible
// interfaces over a spy model: each list named by what it lists, the tab
// picker a page-tab list whose current tab is selected, no Tab stop without a
// name, a sheet named by its title with the keyboard on its first control,
// the keyboard back on the clean-up button (made anew by a refresh under the
// sheet) after Escape, and the tray's popover among the application's
// windows while it shows.

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/ListTab.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;

namespace {

QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(none)");
}

bool showActive(QWidget& view) {
    view.resize(980, 680);
    view.show();
    view.activateWindow();
    return QTest::qWaitForWindowActive(&view);
}

// A running runtime with three containers, one of them stopped.
RuntimeState engine() {
    RuntimeState state = runtime("Engine", true, "/run/engine.sock");
    state.containers = {container("a1", "web", "running"), container("b2", "db", "running"),
                        container("c3", "old", "exited")};
    return state;
}

VardleCore::HistorySummary portsSeen() {
    VardleCore::HistorySummary summary;
    summary.days.push_back({.date = Clock::now(), .samples = 3, .distinctPorts = 1, .mostSessions = 0});
    summary.portsSeen = {{.port = 3000, .process = "node", .firstSeen = Clock::now() - std::chrono::hours(2),
                          .lastSeen = Clock::now(), .samples = 3, .everOnAllNetworks = false}};
    return summary;
}

} // namespace

TEST(Accessibility, EveryListIsNamedByWhatItLists) {
    SpyModel model;
    model.setRuntimes({engine()});
    model.setHistorySummary(portsSeen());
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    for (Tab tab : allTabs) {
        model.setTab(tab);
        QApplication::processEvents();
    }
    EXPECT_EQ(accessibleName(qobject_cast<ListTab*>(view.page(Tab::ports))->list()), "Ports");
    EXPECT_EQ(accessibleName(qobject_cast<ListTab*>(view.page(Tab::agents))->list()), "Agents");
    auto* containers = qobject_cast<ContainersView*>(view.page(Tab::containers));
    ASSERT_EQ(containers->cards().size(), 1U);
    ASSERT_NE(containers->cards().front()->containerRows(), nullptr);
    EXPECT_EQ(accessibleName(containers->cards().front()->containerRows()), "Containers of Engine");
    auto* history = qobject_cast<HistoryView*>(view.page(Tab::history));
    ASSERT_NE(history->portsSeenList(), nullptr);
    EXPECT_EQ(accessibleName(history->portsSeenList()), "History");
}

TEST(Accessibility, TheTabPickerIsAPageTabListWithTheCurrentTabSelected) {
    SpyModel model;
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(view.segment(Tab::ports)->parentWidget());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->role(), QAccessible::PageTabList);
    ASSERT_EQ(picker->childCount(), 4);
    for (Tab current : {Tab::containers, Tab::history, Tab::ports}) {
        model.setTab(current);
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface* tab = picker->child(i);
            SCOPED_TRACE(i);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->text(QAccessible::Name), RootView::title(allTabs[static_cast<std::size_t>(i)]));
            EXPECT_TRUE(tab->state().selectable);
            EXPECT_EQ(static_cast<bool>(tab->state().selected), allTabs[static_cast<std::size_t>(i)] == current);
        }
    }
    // Pressing a page tab chooses it.
    QAccessibleInterface* agents = picker->child(2);
    ASSERT_NE(agents->actionInterface(), nullptr);
    agents->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model.tab(), Tab::agents);
}

// Tab from the picker round the window: every stop has a name, on every tab.
TEST(Accessibility, NoTabStopWithoutAName) {
    SpyModel model;
    model.setPorts({ownRow(3000, "node", 4242)});
    model.setRuntimes({engine()});
    model.setHistorySummary(portsSeen());
    model.setLastRefresh(Clock::now());
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    for (Tab tab : allTabs) {
        SCOPED_TRACE(RootView::title(tab).toStdString());
        model.setTab(tab);
        QApplication::processEvents();
        view.segment(tab)->setFocus(Qt::TabFocusReason);
        QStringList stops;
        for (int press = 0; press < 16; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (focused == view.segment(tab)) break;
            const QString name = accessibleName(focused);
            stops << QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') + name;
            EXPECT_FALSE(name.isEmpty()) << "a stop without a name: " << focused->metaObject()->className()
                                         << " after " << stops.join(QStringLiteral(", ")).toStdString();
        }
    }
}

TEST(Accessibility, ASheetIsNamedByItsTitleWithTheKeyboardOnItsFirstControl) {
    SpyModel model;
    model.setRuntimes({engine()});
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    struct Case {
        ContainerRequest request;
        const char* firstControl;
    };
    const RuntimeState state = engine();
    for (const Case& each : {Case{RuntimeCard::stopRequest(state, state.containers[0]), "Cancel"},
                             Case{RuntimeCard::removeStoppedRequest(state), "Cancel"}}) {
        SCOPED_TRACE(each.request.title);
        model.setPendingAction(PendingAction::container(each.request));
        QDialog* sheet = view.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(sheet);
        EXPECT_EQ(window->text(QAccessible::Name).toStdString(), each.request.title);
        EXPECT_EQ(window->text(QAccessible::Description).toStdString(), each.request.detail);
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->text(), QLatin1String(each.firstControl));
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_EQ(view.sheet(), nullptr);
    }
    // A notice: OK first.
    model.setNotice(Notice::make("Stopped node", "The process ended."));
    QDialog* notice = view.sheet();
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isActiveWindow(); }, 2000));
    EXPECT_EQ(accessibleName(notice), "Stopped node");
    EXPECT_EQ(QApplication::focusWidget(), static_cast<NoticeSheet*>(notice)->okButton());
}

// The clean-up button that opened the sheet is made anew by the refresh
// under it: Escape puts the keyboard on the one in its place.
TEST(Accessibility, EscapeFromTheCleanUpSheetReturnsToItsButton) {
    SpyModel model;
    model.setRuntimes({engine()});
    model.setTab(Tab::containers);
    RootView view(model);
    ASSERT_TRUE(showActive(view));
    const auto removes = buttonsTitled(view, QStringLiteral("Remove 1 stopped container\u2026"));
    ASSERT_EQ(removes.size(), 1U);
    QAbstractButton* remove = removes.front();
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    QDialog* sheet = view.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isActiveWindow(); }, 2000));
    model.setRuntimes({engine()});
    QApplication::processEvents();
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_EQ(view.sheet(), nullptr);
    QApplication::processEvents();
    const auto now = buttonsTitled(view, QStringLiteral("Remove 1 stopped container\u2026"));
    ASSERT_EQ(now.size(), 1U);
    EXPECT_EQ(view.focusWidget(), now.front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == now.front(); }, 2000));
}

// The toolkit leaves popups out of the application's children; an exposed
// one is among them, as a frame named by its title, while it shows.
TEST(Accessibility, AnExposedPopupIsAmongTheApplicationsWindowsWhileItShows) {
    AccessibleWindows::install();
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.setWindowTitle(QStringLiteral("Quorvel Vardle"));
    AccessibleWindows::exposePopup(&popup);
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    const auto listed = [&] {
        for (int i = 0; i < application->childCount(); ++i) {
            if (QAccessibleInterface* child = application->child(i); child && child->object() == &popup) return true;
        }
        return false;
    };
    EXPECT_FALSE(listed());
    popup.resize(300, 200);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_TRUE(listed());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&popup);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), "Quorvel Vardle");
    EXPECT_EQ(application->indexOfChild(face), application->childCount() - 1);
    popup.hide();
    EXPECT_FALSE(listed());
}
