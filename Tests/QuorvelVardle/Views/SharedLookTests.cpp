// The shared look: fixed and appearance colours, the card's header, the
// capsule label's colours, the age texts, the cut labels.

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "Render.h"

using namespace QuorvelVardle;

namespace {

std::chrono::system_clock::time_point at(double secondsSince1970) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(secondsSince1970)));
}

} // namespace

TEST(Format, AgeTexts) {
    const std::uint64_t start = 1'700'000'000ULL * 1'000'000ULL;
    struct Case {
        double elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 s"},         {59, "59 s"},           {59.9, "59 s"},         {60, "1 min"},
        {3'599, "59 min"},  {3'600, "1 h 0 min"},   {86'399, "23 h 59 min"}, {86'400, "1 d 0 h"},
        {90'061, "1 d 1 h"}, {-30, "0 s"},          {-0.5, "0 s"},          {40 * 86'400.0 + 7'300, "40 d 2 h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format::age(start, at(1'700'000'000.0 + c.elapsed)), c.text) << c.elapsed;
    }
    // A start time after the largest clock reading is a start in the future.
    EXPECT_EQ(Format::age(UINT64_MAX, at(1'700'000'000.0)), "0 s");
}

TEST(Format, PercentIsWholeWithoutGrouping) {
    EXPECT_EQ(Format::percent(0), "0%");
    EXPECT_EQ(Format::percent(12.4), "12%");
    EXPECT_EQ(Format::percent(99.6), "100%");
    EXPECT_EQ(Format::percent(1234.2), "1234%");
}

TEST(Theme, FixedColoursStayAndAppearanceColoursFollow) {
    Theme::apply(Appearance::light);
    const QColor lightPage = Theme::page();
    const QColor lightCard = Theme::card();
    const QColor accent = Theme::accent();
    Theme::apply(Appearance::dark);
    EXPECT_NE(Theme::page(), lightPage);
    EXPECT_NE(Theme::card(), lightCard);
    EXPECT_EQ(Theme::accent(), accent);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::page());
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    Theme::apply(Appearance::light);
    EXPECT_EQ(Theme::page(), lightPage);

    EXPECT_EQ(Theme::accent(), QColor::fromRgbF(0.42f, 0.36f, 0.91f));
    EXPECT_EQ(Theme::attention(), QColor::fromRgbF(0.86f, 0.55f, 0.10f));
    EXPECT_EQ(Theme::good(), QColor::fromRgbF(0.20f, 0.60f, 0.40f));
    EXPECT_NEAR(Theme::hairline().alphaF(), 0.08, 0.005);
    EXPECT_EQ(Theme::font(Theme::TextStyle::callout).family(), "DejaVu Sans");
    EXPECT_EQ(Theme::font(Theme::TextStyle::caption, QFont::Normal, Theme::Design::monospaced).family(),
              "DejaVu Sans Mono");
}

TEST(Card, HeaderOnlyWithTitleOrTrailing) {
    Card bare(std::nullopt, nullptr, new QLabel("content"));
    EXPECT_FALSE(bare.hasHeader());
    EXPECT_EQ(bare.layout()->count(), 1);

    Card trailingOnly(std::nullopt, new Pill("Running", Theme::good()), new QLabel("content"));
    EXPECT_TRUE(trailingOnly.hasHeader());
    EXPECT_EQ(trailingOnly.titleLabel(), nullptr);

    Card titled(QString("Last 7 days"), nullptr, new QLabel("content"));
    ASSERT_NE(titled.titleLabel(), nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), "Last 7 days");
    EXPECT_EQ(titled.layout()->count(), 2);
}

TEST(Pill, CapsuleIsTheTextColourAtFourteenPercent) {
    for (const QColor& colour : {Theme::attention(), Theme::accent(), Theme::secondary()}) {
        Pill pill("All networks", colour);
        EXPECT_EQ(pill.color(), colour);
        EXPECT_EQ(pill.capsuleColor().rgb(), colour.rgb());
        EXPECT_NEAR(pill.capsuleColor().alphaF(), colour.alphaF() * 0.14, 0.01);
    }
}

TEST(ElidedLabel, CutsInTheMiddleKeepingBothEnds) {
    const QFont font = Theme::font(Theme::TextStyle::callout);
    const QString path = "~/Projects/a-rather-long-folder-name/with/many/levels/below/it/the-project";
    const QString one = ElidedLabel::fit(path, font, 160, 1, Qt::ElideMiddle);
    EXPECT_TRUE(one.startsWith("~/")) << one.toStdString();
    EXPECT_TRUE(one.endsWith("project")) << one.toStdString();
    EXPECT_TRUE(one.contains(QChar(0x2026)));
    EXPECT_EQ(ElidedLabel::fit("short", font, 160, 1, Qt::ElideMiddle), "short");

    QString words;
    for (int i = 0; i < 60; ++i) {
        words += QString("word%1 ").arg(i);
    }
    const QString three = ElidedLabel::fit(words.trimmed(), font, 200, 3, Qt::ElideMiddle);
    EXPECT_LE(three.count('\n'), 2);
    EXPECT_TRUE(three.startsWith("word0"));
    EXPECT_TRUE(three.endsWith("word59"));
    EXPECT_TRUE(three.contains(QChar(0x2026)));
}

TEST(SharedLookRender, CardsAndPills) {
    ViewsTest::renderBoth(
        "shared-look",
        [] {
            auto page = std::make_unique<QWidget>();
            auto* stack = new QVBoxLayout(page.get());
            stack->setContentsMargins(20, 20, 20, 20);
            stack->setSpacing(16);
            auto* pills = new QWidget;
            auto* row = new QHBoxLayout(pills);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new Pill("All networks", Theme::attention()));
            row->addWidget(new Pill("This Mac only", Theme::secondary()));
            row->addWidget(new Pill("Busy", Theme::accent()));
            row->addWidget(new Pill("Running", Theme::good()));
            row->addStretch();
            stack->addWidget(new Card(QString("Titled card"), new Pill("Running", Theme::good()), pills));
            stack->addWidget(new Card(std::nullopt, nullptr,
                                      makeLabel("A card without a header", Theme::font(Theme::TextStyle::body))));
            stack->addWidget(new Card(std::nullopt, new Pill("Remote", Theme::secondary()),
                                      new ElidedLabel("~/Projects/a-rather-long-folder-name/with/many/levels/"
                                                      "below/it/and/more/and/more/the-project")));
            stack->addStretch();
            return page;
        },
        420);
    SUCCEED();
}
