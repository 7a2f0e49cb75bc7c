// The application's own tray item over a model: its symbol follows the
// model's attention, its menu holds "Open Vardle", "Settings…", the own-icon
// switch, a separator and "Quit", and the switch takes the item out of the
// tray and back. Its label reads on every panel colour (renders of both
// symbols over six panels, and of the menu, in test-artifacts/tray/).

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

#include <array>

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

// Both symbols read on every panel colour: black, white, Breeze Dark's
// #31363B, trayer's default #DCDAD5, waybar's tray blue #2980B9 and its
// needs-attention red #EB4D4B. Measured over the rendered PNG (each symbol
// over each panel, as a tray draws it at 22 px and enlarged): of the
// symbol's fully drawn pixels, those with at least 3:1 contrast against the
// panel (the ink, or on light panels the outline around it) are a good part
// of it and span its whole shape, so the shape shows whatever the panel.
TEST(MenuBarItemLabel, BothSymbolsReadOnEveryPanelColour) {
    const auto panels = MenuBarItem::panelColours();
    const std::array<QColor, 6> expected{QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff), QColor(0x31, 0x36, 0x3b),
                                         QColor(0xdc, 0xda, 0xd5), QColor(0x29, 0x80, 0xb9), QColor(0xeb, 0x4d, 0x4b)};
    EXPECT_EQ(panels, expected);
    EXPECT_NEAR(MenuBarItem::contrast(Qt::black, Qt::white), 21.0, 1e-9);

    // The sheet: one row per panel; the normal symbol, then the warning
    // triangle, each at tray size (22 px) and at its full drawing size.
    const int cell = 56;
    const std::array<bool, 2> symbols{false, true};
    QImage sheet(cell * 4, cell * static_cast<int>(panels.size()), QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < panels.size(); ++row) {
        painter.fillRect(QRect(0, static_cast<int>(row) * cell, sheet.width(), cell), panels[row]);
        for (const bool attention : symbols) {
            const QImage label = MenuBarItem::labelImage(attention);
            ASSERT_EQ(label.size(), QSize(44, 44));
            const QPoint origin((attention ? 2 : 0) * cell, static_cast<int>(row) * cell);
            painter.drawImage(QRect(origin + QPoint(17, 17), QSize(22, 22)), label);
            painter.drawImage(QRect(origin + QPoint(cell + 6, 6), QSize(44, 44)), label);
        }
    }
    painter.end();
    const QString file = trayArtifacts() + QStringLiteral("/label-on-panels.png");
    ASSERT_TRUE(sheet.save(file));
    const QImage drawn(file, "PNG");
    ASSERT_FALSE(drawn.isNull());

    for (std::size_t row = 0; row < panels.size(); ++row) {
        const QColor panel = panels[row];
        for (const bool attention : symbols) {
            SCOPED_TRACE((attention ? "warning triangle on " : "server rack on ") + panel.name().toStdString());
            // Where the label is fully drawn, from the label itself; what the
            // PNG shows there, against the panel.
            const QImage label = MenuBarItem::labelImage(attention);
            const QPoint origin((attention ? 2 : 0) * cell + cell + 6, static_cast<int>(row) * cell + 6);
            int drawnPixels = 0;
            int legible = 0;
            QRect shape;
            QRect legibleShape;
            for (int y = 0; y < label.height(); ++y) {
                for (int x = 0; x < label.width(); ++x) {
                    if (label.pixelColor(x, y).alpha() < 250) continue; // anti-aliased edges
                    ++drawnPixels;
                    shape |= QRect(x, y, 1, 1);
                    const QColor shown = drawn.pixelColor(origin + QPoint(x, y));
                    if (MenuBarItem::contrast(shown, panel) >= 3.0) {
                        ++legible;
                        legibleShape |= QRect(x, y, 1, 1);
                    }
                }
            }
            EXPECT_GT(drawnPixels, label.width() * label.height() / 5) << "the symbol is drawn, not a speck";
            EXPECT_GE(legible * 100, drawnPixels * 15) << legible << " of " << drawnPixels << " pixels reach 3:1";
            EXPECT_GE(legibleShape.width() * 100, shape.width() * 85) << "the legible part spans the shape's width";
            EXPECT_GE(legibleShape.height() * 100, shape.height() * 85) << "and its height";
        }
    }
    // One of the two tones, ink or outline, reaches 3:1 on each panel.
    for (const QColor& panel : panels) {
        for (const bool attention : symbols) {
            EXPECT_GE(std::max(MenuBarItem::contrast(MenuBarItem::labelColor(attention), panel),
                               MenuBarItem::contrast(MenuBarItem::outlineColor(), panel)),
                      3.0)
                << panel.name().toStdString();
        }
    }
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
