// The application's own tray item over a model: its symbol follows the
// model's attention, its menu holds "Open Vardle", "Settings…", the own-icon
// switch, a separator and "Quit", and the switch takes the item out of the
// tray and back. Its label reads on black, dark grey and light panels
// (renders of both symbols over the three, and of the menu, in
// test-artifacts/tray/).

#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppTestFixtures.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "Support/DesktopSession.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>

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
    int settings = 0;
    int quits = 0;
    MenuBarItem::Actions actions;
    actions.openMain = [&] { ++opened; };
    actions.openSettings = [&] { ++settings; };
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
    for (QAction* action : item.menu()->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Open Vardle"), QStringLiteral("Settings\u2026"),
                                  QStringLiteral("Show Icon in Tray"), QStringLiteral("-"), QStringLiteral("Quit")}));
    item.menu()->actions().at(0)->trigger();
    EXPECT_EQ(opened, 1);
    item.menu()->actions().at(1)->trigger();
    EXPECT_EQ(settings, 1);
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

namespace {

QString trayArtifacts() {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/test-artifacts/tray");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// Every fully drawn pixel of either symbol keeps at least 3:1 contrast
// against black, Breeze Dark's #31363B and the light #F6F5F4 panel; the
// render shows both symbols on the three, at tray size and enlarged.
TEST(MenuBarItemLabel, BothSymbolsReadOnDarkAndLightPanels) {
    const auto panels = MenuBarItem::panelColours();
    EXPECT_EQ(panels[0], QColor(0x00, 0x00, 0x00));
    EXPECT_EQ(panels[1], QColor(0x31, 0x36, 0x3b));
    EXPECT_EQ(panels[2], QColor(0xf6, 0xf5, 0xf4));
    EXPECT_NEAR(MenuBarItem::contrast(Qt::black, Qt::white), 21.0, 1e-9);

    const int cell = 56;
    QImage sheet(cell * 4, cell * 3, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < panels.size(); ++row) {
        const QColor panel = panels[row];
        painter.fillRect(QRect(0, static_cast<int>(row) * cell, sheet.width(), cell), panel);
        for (const bool attention : {false, true}) {
            const QImage label = MenuBarItem::labelImage(attention);
            ASSERT_FALSE(label.isNull());
            int inked = 0;
            for (int y = 0; y < label.height(); ++y) {
                for (int x = 0; x < label.width(); ++x) {
                    const QColor pixel = label.pixelColor(x, y);
                    if (pixel.alpha() < 250) continue; // anti-aliased edges
                    ++inked;
                    const QColor opaque(pixel.red(), pixel.green(), pixel.blue());
                    ASSERT_GE(MenuBarItem::contrast(opaque, panel), 3.0)
                        << (attention ? "warning triangle" : "server rack") << " on " << panel.name().toStdString()
                        << " at " << x << "," << y;
                }
            }
            EXPECT_GT(inked, label.width() * label.height() / 5) << "the symbol is drawn, not a speck";
            const int column = attention ? 2 : 0;
            const QPoint origin(column * cell, static_cast<int>(row) * cell);
            // As a tray shows it (22 px) and at its full drawing size.
            painter.drawImage(QRect(origin + QPoint(17, 17), QSize(22, 22)), label);
            painter.drawImage(QRect(origin + QPoint(cell + 6, 6), QSize(44, 44)), label);
        }
    }
    painter.end();
    sheet.save(trayArtifacts() + QStringLiteral("/label-on-panels.png"));
}

// The tray menu as it opens, in the light and the dark appearance.
TEST(MenuBarItemLabel, RendersTheTrayMenu) {
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    MenuBarItem::Actions actions;
    actions.showsOwnIcon = [] { return false; };
    MenuBarItem item(model, actions);
    for (const auto appearance : {QuorvelVardle::Appearance::light, QuorvelVardle::Appearance::dark}) {
        QuorvelVardle::Theme::apply(appearance);
        item.menu()->setPalette(QApplication::palette());
        item.menu()->ensurePolished();
        item.menu()->adjustSize();
        const QImage menu = item.menu()->grab().toImage();
        EXPECT_GT(menu.height(), 4 * 18) << "five rows";
        menu.save(trayArtifacts() + (appearance == QuorvelVardle::Appearance::dark ? QStringLiteral("/menu-dark.png")
                                                                                   : QStringLiteral("/menu-light.png")));
    }
    QuorvelVardle::Theme::apply(QuorvelVardle::Appearance::light);
}
