// The shared look: fixed and appearance colours, the card's header, the
// capsule label's colours, the age texts, the cut labels.

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include <unicode/timezone.h>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "Ink.h"
#include "Render.h"

using namespace QuorvelVardle;

namespace {

// The double keeps a fraction of a second, so 1'700'000'059.9 stays 59.9 s after the start to
// within a microsecond. The explicit cast is needed because the clock counts in whole ticks and
// takes no floating-point duration by itself.
std::chrono::system_clock::time_point at(double secondsSince1970) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(secondsSince1970)));
}

} // namespace

TEST(Format, AgeTexts) {
    // The start is in microseconds, while at() takes seconds. Both are built from the same second,
    // so each case's elapsed value is exactly the age put to the test.
    const std::uint64_t start = 1'700'000'000ULL * 1'000'000ULL;
    struct Case {
        double elapsed;
        const char* text;
    };
    // Ages are cut down, never rounded up, and show at most two units. 90'061 s is one day, one
    // hour and 61 s, and the 61 s are dropped. In the last case 7'300 s is two hours and 100 s,
    // which gives "40 d 2 h". A start ahead of the clock counts as zero.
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

// Byte counts above the largest signed 64-bit value are shown as that value.
TEST(Format, BytesCappedAtTheLargestSignedValue) {
    const std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Format::bytes(0), "0 bytes");
    // The units are decimal: 48'200'000 / 1'000'000 gives 48.2, where units of 1'048'576 bytes
    // would give about 46.
    EXPECT_EQ(Format::bytes(48'200'000), "48.2 MB");
    EXPECT_EQ(Format::bytes(largest), "9.22 EB");
    // The sum is unsigned, so it is exactly 2^63, the first value a signed 64-bit integer cannot
    // hold. Converted without a cap it would turn negative.
    EXPECT_EQ(Format::bytes(largest + 1), "9.22 EB");
    EXPECT_EQ(Format::bytes(std::numeric_limits<std::uint64_t>::max()), "9.22 EB") << "not the formatter's 18.45 EB";
}

// One formatter for every clock text: the short style is the medium one
// without its seconds, in each locale, including the one C.UTF-8 gives.
TEST(Format, ClockStylesOfOneFormatter) {
    // The default time zone belongs to the whole process, so it is kept here and given back on the
    // last line. The checks in between are EXPECT and not ASSERT, so a failed one does not return
    // early and leave later tests in UTC.
    std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    // Past the last midnight this leaves 45'296 s, which is 12 * 3'600 + 34 * 60 + 56.
    const auto time = at(1'765'802'096); // 12:34:56 UTC
    struct Case {
        const char* locale;
        const char* medium;
        const char* shortened;
    };
    const Case cases[] = {
        {"de_DE", "12:34:56", "12:34"},
        {"en_GB", "12:34:56", "12:34"},
        {"en_US", "12:34:56\u202fPM", "12:34\u202fPM"},
        {"en_US_POSIX", "12:34:56\u202fPM", "12:34\u202fPM"}, // LANG=C.UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format::clock(time, Format::Clock::medium, c.locale), QString::fromUtf8(c.medium)) << c.locale;
        EXPECT_EQ(Format::clock(time, Format::Clock::short_, c.locale), QString::fromUtf8(c.shortened)) << c.locale;
    }
    // The locale of this run: the two styles agree.
    QString medium = Format::clock(time, Format::Clock::medium);
    // This must hold before the next line, which takes ":56" out of medium in place: with no such
    // part, remove() would change nothing and the comparison would say little about the seconds.
    EXPECT_TRUE(medium.contains(":56")) << medium.toStdString();
    EXPECT_EQ(medium.remove(QStringLiteral(":56")), Format::clock(time, Format::Clock::short_));
    icu::TimeZone::adoptDefault(saved.release());
}

// The argument is already in percent, not a fraction of one. It is rounded to the nearest whole
// number, so 99.6 gives 100, and values above 100 are not capped.
TEST(Format, PercentIsWholeWithoutGrouping) {
    EXPECT_EQ(Format::percent(0), "0%");
    EXPECT_EQ(Format::percent(12.4), "12%");
    EXPECT_EQ(Format::percent(99.6), "100%");
    EXPECT_EQ(Format::percent(1234.2), "1234%");
}

// Theme::apply changes state shared by the whole program, so the light colours are copied before
// the switch to dark. The test goes back to light both to see the same page colour return and to
// leave light in place for what runs next.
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

    // QColor compares its 16-bit components exactly, so the expected colours are built with
    // fromRgbF as well. 0.42 becomes 27'525 that way, while the 8-bit value 107 widens to 27'499
    // and would not be equal.
    EXPECT_EQ(Theme::accent(), QColor::fromRgbF(0.42f, 0.36f, 0.91f));
    EXPECT_EQ(Theme::attention(), QColor::fromRgbF(0.86f, 0.55f, 0.10f));
    EXPECT_EQ(Theme::good(), QColor::fromRgbF(0.20f, 0.60f, 0.40f));
    // Alpha gets a tolerance a little above one 8-bit step (1/255, about 0.004), so 20/255 = 0.078
    // still passes for 0.08.
    EXPECT_NEAR(Theme::hairline().alphaF(), 0.08, 0.005);
    // family() gives the name that was asked for, not the font the system matched, so these checks
    // do not show that the fonts are installed.
    EXPECT_EQ(Theme::font(Theme::TextStyle::callout).family(), "DejaVu Sans");
    EXPECT_EQ(Theme::font(Theme::TextStyle::caption, QFont::Normal, Theme::Design::monospaced).family(),
              "DejaVu Sans Mono");
}

TEST(Card, HeaderOnlyWithTitleOrTrailing) {
    Card bare(std::nullopt, nullptr, new QLabel("content"));
    EXPECT_FALSE(bare.hasHeader());
    // The layout holds the content alone; a header adds a second item, as the titled card shows
    // below.
    EXPECT_EQ(bare.layout()->count(), 1);

    Card trailingOnly(std::nullopt, new Pill("Running", Theme::good()), new QLabel("content"));
    EXPECT_TRUE(trailingOnly.hasHeader());
    // A header may exist without a title, so hasHeader() does not promise a title label: check the
    // pointer itself.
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
        // rgb() leaves the alpha out, so this compares the hue alone and the next line checks the
        // strength.
        EXPECT_EQ(pill.capsuleColor().rgb(), colour.rgb());
        // The 14 percent is taken of the colour's own alpha, so a text colour that is itself
        // translucent gets a fainter capsule than an opaque one.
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
    // Lines are joined by '\n', so three lines have at most two. The 409 characters have only 3 *
    // 200 pixels, which forces the cut checked below.
    EXPECT_LE(three.count('\n'), 2);
    EXPECT_TRUE(three.startsWith("word0"));
    EXPECT_TRUE(three.endsWith("word59"));
    EXPECT_TRUE(three.contains(QChar(0x2026)));
}

// Every glyph whole, descenders and underscores too, in every font the views
// use: plain labels, one-line and three-line cut labels, with and without a
// top margin (the sheet's value column has one).
TEST(Labels, EveryGlyphWholeInEveryFont) {
    using TS = Theme::TextStyle;
    using D = Theme::Design;
    std::vector<QFont> fonts;
    for (TS style : {TS::body, TS::callout, TS::caption, TS::caption2, TS::title3}) {
        for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
            for (D design : {D::proportional, D::monospaced}) {
                fonts.push_back(Theme::font(style, weight, design));
            }
        }
    }
    for (int size : {11, 13, 20, 22}) {
        fonts.push_back(Theme::font(size, QFont::DemiBold));
    }
    const QString sample = QStringLiteral("_gjpqy|");
    const QString longer = QStringLiteral("postgres -c shared_buffers=128MB -c process_api_gjpqy|=1 --log_line_prefix=_gjpqy|"
                                          " --data_directory=/var/lib/postgresql/jpqy_data");
    for (const QFont& font : fonts) {
        const std::string what = font.family().toStdString() + " " + std::to_string(font.pixelSize()) + "px w" +
                                 std::to_string(font.weight());
        for (int top : {0, 1}) {
            QLabel* plain = makeLabel(sample, font);
            // Only the top margin is replaced. The bottom one that makeLabel chose stays, as it is
            // part of the height being tested.
            plain->setContentsMargins(0, top, 0, plain->contentsMargins().bottom());
            auto* single = new ElidedLabel(sample);
            single->setFont(font);
            single->setContentsMargins(0, top, 0, 0);
            auto* three = new ElidedLabel(longer, 3);
            three->setFont(font);
            three->setContentsMargins(0, top, 0, 0);
            for (QLabel* label : {plain, static_cast<QLabel*>(single), static_cast<QLabel*>(three)}) {
                // Adding the label to the layout makes it a child of this window, which deletes it
                // at the end of the pass. The labels are therefore made anew for each font and
                // margin.
                QWidget window;
                auto* stack = new QVBoxLayout(&window);
                stack->setContentsMargins(0, 0, 0, 0);
                stack->addWidget(label);
                stack->addStretch(1);
                // 240 pixels force the long text to wrap. The others get their hinted width and 4
                // pixels more, so that missing ink points to the height and not to a narrow box.
                const int width = label == three ? 240 : label->sizeHint().width() + 4;
                ViewsTest::layOut(window, width, label->hasHeightForWidth() ? label->heightForWidth(width)
                                                                            : label->sizeHint().height());
                if (label == three) {
                    EXPECT_GE(label->text().count('\n'), 1) << what << ": wraps";
                }
                const auto ink = ViewsTest::compareInk(*label);
                // Without this, a label that drew nothing would pass the next check with zero
                // equal to zero.
                EXPECT_GT(ink.whole, 0) << what;
                EXPECT_EQ(ink.shown, ink.whole) << what << " top " << top << ": " << label->text().toStdString();
            }
        }
    }
}

TEST(SharedLookRender, CardsAndPills) {
    ViewsTest::renderBoth(
        "shared-look",
        [] {
            // The page is built inside the function, so the theme's colours are read when it is
            // called and not when the test starts.
            auto page = std::make_unique<QWidget>();
            auto* stack = new QVBoxLayout(page.get());
            stack->setContentsMargins(20, 20, 20, 20);
            stack->setSpacing(16);
            auto* pills = new QWidget;
            auto* row = new QHBoxLayout(pills);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new Pill("All networks", Theme::attention()));
            row->addWidget(new Pill("This computer only", Theme::secondary()));
            row->addWidget(new Pill("Busy", Theme::accent()));
            row->addWidget(new Pill("Running", Theme::good()));
            row->addStretch();
            // The four pills in the row, this card's trailing one and "Remote" below make the six
            // counted in the check.
            stack->addWidget(new Card(QString("Titled card"), new Pill("Running", Theme::good()), pills));
            stack->addWidget(new Card(std::nullopt, nullptr,
                                      makeLabel("A card without a header", Theme::font(Theme::TextStyle::body))));
            stack->addWidget(new Card(std::nullopt, new Pill("Remote", Theme::secondary()),
                                      new ElidedLabel("~/Projects/a-rather-long-folder-name/with/many/levels/"
                                                      "below/it/and/more/and/more/the-project")));
            stack->addStretch();
            return page;
        },
        420, 0,
        [](QWidget& page, const QImage&, Appearance) {
            // Every pill whole; the long path cut in the middle, both its
            // ends kept, inside its card.
            EXPECT_EQ(page.findChildren<Pill*>().size(), 6);
            ElidedLabel* path = nullptr;
            for (ElidedLabel* label : page.findChildren<ElidedLabel*>()) {
                // The label is found by its full text, since the shown text may be cut.
                if (label->fullText().startsWith("~/Projects/")) path = label;
            }
            ASSERT_NE(path, nullptr);
            // An uncut path would also pass the two checks of its ends, so this one makes sure
            // that a cut took place.
            EXPECT_NE(path->shownText(), path->fullText());
            EXPECT_TRUE(path->shownText().startsWith("~/Projects/")) << path->shownText().toStdString();
            EXPECT_TRUE(path->shownText().endsWith("the-project")) << path->shownText().toStdString();
            EXPECT_TRUE(ViewsTest::liesWithin(page, *path));
        });
}
