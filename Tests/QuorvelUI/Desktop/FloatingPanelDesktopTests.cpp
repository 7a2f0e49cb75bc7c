// The floating bar's window on a real X server: where it opens, a drag by
// its background is reported as the new top-left corner, hide and show
// reopen it there, and a resize keeps the edges near the screen's edges.

#include "QuorvelUI/FloatingLayout.h"
#include "QuorvelUI/FloatingPanel.h"

#include "DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

using QuorvelUI::FloatingLayout;
using QuorvelUI::FloatingPanel;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using QuorvelUIDesktop::xdotool;
using QuorvelUIDesktop::drag;

namespace {

const QSizeF barSize(300, 132);
const QSizeF expandedSize(340, 460);

FloatingPanel::ContentFactory content() {
    return [](QWidget* window) {
        auto* body = new QWidget(window);
        body->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(body);
        layout->addWidget(new QLabel(QStringLiteral("Quorvel"), body));
        // The stretch takes the spare height and keeps the label at the top, which leaves bare
        // background lower down for the drag to grip.
        layout->addStretch();
        return body;
    };
}

// The window's frame in suite coordinates.
QRectF frame(const FloatingPanel& panel) {
    return FloatingLayout::fromQt(panel.window()->geometry(), FloatingPanel::mainScreenBottom());
}

} // namespace

// Follows one panel through open, drag, hide and show. The corner read after the drag is the
// reference for the callback, for topLeft() and for the reopened window.
TEST(FloatingPanelDesktop, OpensTopRightMovesByDragAndReopensWhereItStood) {
    QV_REQUIRE_DESKTOP();
    std::vector<QPointF> moves;
    FloatingPanel panel(content(), barSize, expandedSize, std::nullopt, [&](QPointF p) { moves.push_back(p); }, 1.0);
    EXPECT_FALSE(panel.isVisible());
    panel.show();
    ASSERT_TRUE(panel.isVisible());
    ASSERT_TRUE(waitUntil([&] { return panel.window()->isVisible(); }));
    const QRectF visible = FloatingPanel::mainVisibleFrame();
    EXPECT_EQ(frame(panel), FloatingLayout::initialFrame(barSize, visible));
    EXPECT_FALSE(panel.window()->isActiveWindow()) << "the bar never takes the focus";
    // Events from the X server can arrive late; the loop runs on for 300 ms so that a stray report
    // would be in moves before the check.
    spin(300);
    EXPECT_TRUE(moves.empty()) << "opening reports no move";

    const QRect before = panel.window()->geometry();
    const QPoint grip = before.topLeft() + QPoint(150, 100);
    ASSERT_TRUE(xdotool(drag(grip, grip + QPoint(-400, 200))));
    // xdotool may return before the window has moved, so the position is polled. The drag also
    // stops at (-200, 100), which is why only the last entry of moves is compared.
    ASSERT_TRUE(waitUntil([&] { return panel.window()->geometry().topLeft() == before.topLeft() + QPoint(-400, 200); }));
    ASSERT_FALSE(moves.empty());
    const QPointF corner = FloatingLayout::topLeft(frame(panel));
    EXPECT_EQ(moves.back(), corner);
    EXPECT_EQ(panel.topLeft(), corner);

    panel.hide();
    EXPECT_FALSE(panel.isVisible());
    panel.show();
    // window() is asked again after show(), since the earlier window need not be the one now open.
    ASSERT_TRUE(waitUntil([&] { return panel.window()->isVisible(); }));
    EXPECT_EQ(FloatingLayout::topLeft(frame(panel)), corner) << "a new window opens where the last one stood";
    panel.hide();
}

TEST(FloatingPanelDesktop, ResizingKeepsTheRightAndTopEdgesNearTheCorner) {
    QV_REQUIRE_DESKTOP();
    FloatingPanel panel(content(), barSize, expandedSize, std::nullopt, [](QPointF) {}, 0.5);
    panel.setExpanded(true);  // closed: only recorded
    EXPECT_FALSE(panel.isVisible());
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.window()->isVisible(); }));
    const QRectF visible = FloatingPanel::mainVisibleFrame();
    EXPECT_EQ(frame(panel), FloatingLayout::initialFrame(expandedSize, visible)) << "opens at the recorded size";

    panel.setExpanded(false);
    // The expected frame is worked out from the frame the panel opened with, because resized()
    // starts from the old frame. The animation passes other sizes first, hence the wait.
    const QRectF collapsed = FloatingLayout::resized(FloatingLayout::initialFrame(expandedSize, visible), barSize, visible);
    EXPECT_TRUE(waitUntil([&] { return frame(panel) == collapsed; })) << "animated to the collapsed frame";
    // With a visible right edge at 1920 the bar must end at 1904, so its x is 1604.
    EXPECT_EQ(collapsed.x() + collapsed.width(), visible.x() + visible.width() - 16);

    // Hovering raises the idle alpha to 1.
    EXPECT_NEAR(panel.window()->windowOpacity(), 0.5, 0.01);
    // Qt stores opacity in steps of 1/255, so 0.5 comes back slightly off and needs a tolerance
    // while 1.0 is exact. No wait follows these calls, so the change must be immediate.
    panel.setHovering(true);
    EXPECT_DOUBLE_EQ(panel.window()->windowOpacity(), 1.0);
    panel.setHovering(false);
    EXPECT_NEAR(panel.window()->windowOpacity(), 0.5, 0.01);
}

TEST(FloatingPanelDesktop, ARememberedCornerOffTheScreenOpensTheBarInTheCorner) {
    QV_REQUIRE_DESKTOP();
    // The far corner must be dropped: the expected frame is the one a panel with no remembered
    // corner gets.
    FloatingPanel panel(content(), barSize, expandedSize, QPointF(5000, 5000), [](QPointF) {}, 1.0);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.window()->isVisible(); }));
    EXPECT_EQ(frame(panel), FloatingLayout::initialFrame(barSize, FloatingPanel::mainVisibleFrame()));

    FloatingPanel restored(content(), barSize, expandedSize, QPointF(100, 500), [](QPointF) {}, 1.0);
    restored.show();
    ASSERT_TRUE(waitUntil([&] { return restored.window()->isVisible(); }));
    EXPECT_EQ(FloatingLayout::topLeft(frame(restored)), QPointF(100, 500));
}
