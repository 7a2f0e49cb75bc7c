// The application's own tray item over a model: its symbol follows the
// model's attention, its menu holds "Open Vardle", the own-icon switch and
// "Quit", and the switch takes the item out of the tray and back.

#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppTestFixtures.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelVardle/AppModel.h"
#include "Support/DesktopSession.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using QuorvelUIDesktop::waitUntil;
using QuorvelVardle::AppModel;
using QuorvelVardle::MenuBarItem;

TEST(MenuBarItemDesktop, TheSymbolFollowsAttentionAndTheOwnIconSwitchTakesTheItemOut) {
    QV_REQUIRE_DESKTOP();
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    bool ownIcon = true;
    int opened = 0;
    int quits = 0;
    MenuBarItem::Actions actions;
    actions.openMain = [&] { ++opened; };
    actions.quit = [&] { ++quits; };
    actions.showsOwnIcon = [&] { return ownIcon; };
    actions.setShowsOwnIcon = [&](bool shows) { ownIcon = shows; };
    MenuBarItem item(model, actions);

    ASSERT_NE(item.tray(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return item.tray()->isVisible(); })) << "the icon stands in the tray";
    EXPECT_EQ(item.symbol(), QStringLiteral("server.rack"));
    EXPECT_EQ(item.tray()->title(), QStringLiteral("Quorvel Vardle"));

    // Unseen alerts turn the symbol into the warning triangle, and back.
    model.setUnseenAlerts(2);
    EXPECT_EQ(item.symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    model.setUnseenAlerts(0);
    EXPECT_EQ(item.symbol(), QStringLiteral("server.rack"));

    // The menu, in order, and its actions.
    QStringList texts;
    for (QAction* action : item.menu()->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], QStringLiteral("Open Vardle"));
    EXPECT_EQ(texts[2], QStringLiteral("Quit"));
    item.menu()->actions().first()->trigger();
    EXPECT_EQ(opened, 1);
    item.menu()->actions().last()->trigger();
    EXPECT_EQ(quits, 1);

    // Switching the own icon off takes the item out of the tray.
    ASSERT_TRUE(item.ownIconAction()->isChecked());
    item.ownIconAction()->trigger();
    EXPECT_FALSE(ownIcon);
    EXPECT_EQ(item.tray(), nullptr);
    // The setting brings it back.
    ownIcon = true;
    item.updateInserted();
    ASSERT_NE(item.tray(), nullptr);
    EXPECT_TRUE(item.ownIconAction()->isChecked());
    EXPECT_TRUE(waitUntil([&] { return item.tray()->isVisible(); }));
}
