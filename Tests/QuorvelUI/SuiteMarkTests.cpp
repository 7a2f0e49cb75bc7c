/*
 * Checks the colours of the theme and the two drawings that carry a level: the suite's mark and
 * the small glyph beside a row. The drawings are rendered to images and judged by counting pixels
 * near the expected colour within a region, with bounds loose enough for smoothed edges. Each
 * drawing test also saves its image as a snapshot for a person to look at.
 */
#include "QuorvelUI/LevelGlyph.h"
#include "QuorvelUI/SuiteMark.h"
#include "QuorvelUI/Theme.h"

#include "SnapshotSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

using QuorvelSuite::GlanceLevel;
using QuorvelUI::Appearance;
using QuorvelUI::LevelGlyph;
using QuorvelUI::SuiteMark;
using QuorvelUI::Theme;

TEST(Theme, LevelColoursAndSymbols) {
    EXPECT_EQ(Theme::color(GlanceLevel::ok), QColor::fromRgbF(0.13f, 0.66f, 0.42f));
    EXPECT_EQ(Theme::color(GlanceLevel::notice), QColor::fromRgbF(0.93f, 0.62f, 0.10f));
    EXPECT_EQ(Theme::color(GlanceLevel::alert), QColor::fromRgbF(0.86f, 0.24f, 0.22f));
    // Ok has no symbol at all, which callers see as an empty optional and not as an empty name.
    EXPECT_FALSE(Theme::glyph(GlanceLevel::ok).has_value());
    EXPECT_EQ(Theme::glyph(GlanceLevel::notice), QStringLiteral("exclamationmark.circle"));
    EXPECT_EQ(Theme::glyph(GlanceLevel::alert), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(Theme::ink(), QColor::fromRgbF(0.11f, 0.10f, 0.20f));
    EXPECT_EQ(Theme::cardRadius, 14.0);
    EXPECT_EQ(Theme::cardPadding, 20.0);
}

TEST(Theme, PageAndCardFollowTheAppearanceTheOtherColoursDoNot) {
    EXPECT_NE(Theme::page(Appearance::light), Theme::page(Appearance::dark));
    EXPECT_NE(Theme::card(Appearance::light), Theme::card(Appearance::dark));
    EXPECT_GT(Theme::page(Appearance::light).lightnessF(), 0.5);
    EXPECT_LT(Theme::page(Appearance::dark).lightnessF(), 0.5);
    // The appearance can be read back from a palette made for it, so a widget's palette is enough
    // to tell light from dark.
    EXPECT_EQ(Theme::appearance(Theme::palette(Appearance::light)), Appearance::light);
    EXPECT_EQ(Theme::appearance(Theme::palette(Appearance::dark)), Appearance::dark);
    EXPECT_NEAR(Theme::hairline(Appearance::dark).alphaF(), 0.08, 0.01);
}

TEST(SuiteMark, TheRingAloneForOkAndWithTheLevelsBadgeInItsColour) {
    const QColor plain(30, 30, 30);
    // The sheet is 400 by 80 pixels. The marks are 64, 120 and 120 wide with gaps of 16, so from x
    // = 8 the last one ends at 344.
    QImage sheet(3 * 30 * 4 + 40, 16 * 4 + 16, QImage::Format_ARGB32);
    sheet.fill(QColor(0xec, 0xec, 0xee));
    QPainter painter(&sheet);
    int x = 8;
    for (const GlanceLevel level : {GlanceLevel::ok, GlanceLevel::notice, GlanceLevel::alert}) {
        const QImage image = SuiteMark::image(level, plain, 4.0);
        // Sizes are in points and the image is drawn at scale 4: ok gives 64 by 64 pixels, and a
        // mark with a badge 120 by 64.
        const QSize points = level == GlanceLevel::ok ? QSize(16, 16) : QSize(30, 16);
        EXPECT_EQ(SuiteMark::size(level), points);
        EXPECT_EQ(image.size(), points * 4);
        const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
        const QColor colour = level == GlanceLevel::ok ? plain : Theme::color(level);
        EXPECT_EQ(SuiteMark::tint(level, plain), colour);
        // The ring (left 16 points) and, for a badge, the right part are inked
        // in the level's colour; the gaps between the arcs stay clear.
        const int ring = QuorvelUITest::countNear(pixels.copy(0, 0, 64, 64), colour);
        // The lower bound shows that the arcs were drawn; the upper one, 2048 of the 4096 pixels,
        // fails if the ring is filled in.
        EXPECT_GT(ring, 400);
        EXPECT_LT(ring, 64 * 64 / 2);
        EXPECT_EQ(pixels.pixelColor(32, 32).alpha(), 0) << "the ring's middle is empty";
        if (level != GlanceLevel::ok) {
            // The region starts at pixel 72, which is point 18 and so to the right of the ring's
            // 16 points. Ink from the ring can't be mistaken for the badge.
            EXPECT_GT(QuorvelUITest::countNear(pixels.copy(72, 8, 44, 48), colour), 300) << "the badge";
        }
        QImage actualPixels = image;
        // With a ratio of 1 the painter copies pixel for pixel. An image that kept a higher ratio
        // would be drawn smaller and not fit the positions worked out here.
        actualPixels.setDevicePixelRatio(1.0);
        painter.drawImage(QPoint(x, 8), actualPixels);
        x += image.width() + 16;
    }
    painter.end();
    EXPECT_TRUE(QuorvelUITest::saveSnapshot(sheet, QStringLiteral("suite-mark-levels")));
}

TEST(LevelGlyph, OkTakesNoRoomNoticeAndAlertShowInTheirColours) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget row;
        Theme::apply(row, appearance);
        auto* layout = new QHBoxLayout(&row);
        // Plain pointers suffice because the row is the parent of the glyphs and deletes them.
        std::vector<LevelGlyph*> glyphs;
        for (const GlanceLevel level : {GlanceLevel::ok, GlanceLevel::notice, GlanceLevel::alert}) {
            layout->addWidget(new QLabel(QString::fromUtf8(QuorvelSuite::rawValue(level)), &row));
            glyphs.push_back(new LevelGlyph(level, &row));
            layout->addWidget(glyphs.back());
        }
        const QImage image = QuorvelUITest::render(row);
        // isVisibleTo() asks whether the glyph would show if the row did, so the answer doesn't
        // depend on a window being open.
        EXPECT_FALSE(glyphs[0]->isVisibleTo(&row));
        EXPECT_TRUE(glyphs[1]->isVisibleTo(&row));
        EXPECT_EQ(glyphs[1]->accessibleName(), QStringLiteral("notice"));
        EXPECT_EQ(glyphs[2]->accessibleName(), QStringLiteral("alert"));
        // A hidden glyph has no name either, so ok is not announced through it.
        EXPECT_TRUE(glyphs[0]->accessibleName().isEmpty());
        EXPECT_GT(QuorvelUITest::countNear(image, Theme::color(GlanceLevel::notice), 60), 8);
        EXPECT_GT(QuorvelUITest::countNear(image, Theme::color(GlanceLevel::alert), 60), 20);
        EXPECT_TRUE(QuorvelUITest::saveSnapshot(
            image, appearance == Appearance::light ? QStringLiteral("level-glyphs-light") : QStringLiteral("level-glyphs-dark")));
    }
}
