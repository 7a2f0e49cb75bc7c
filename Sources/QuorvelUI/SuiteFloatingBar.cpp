/*
 * Builds a fixed header once in the constructor and the body below it anew in rebuild, as a
 * scrolling SuiteRowsView or as one compact line per row. A click on the button does not touch the
 * body: it assigns changed settings to the model, whose settingsChanged signal then leads to
 * rebuild. shownExpanded_ records which form is on screen, so that other settings changes can be
 * told apart and passed over.
 */
#include "QuorvelUI/SuiteFloatingBar.h"

#include "QuorvelUI/LevelGlyph.h"
#include "QuorvelUI/SuiteFormat.h"
#include "QuorvelUI/SuiteRowsView.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

namespace QuorvelUI {

namespace {

// A string_view need not end in a null character, so its size is passed along.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Dark, white text, whatever the desktop's appearance.
QPalette barPalette() {
    QPalette palette = Theme::palette(Appearance::dark);
    // The disabled group is left out and keeps the text colours of the dark theme.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    palette.setColor(QPalette::Window, Theme::ink());
    palette.setColor(QPalette::Base, Theme::ink());
    return palette;
}

} // namespace

SuiteFloatingBar::SuiteFloatingBar(SuiteModel& suite, QWidget* parent)
    : QWidget(parent), suite_(suite), button_(new QToolButton(this)), layout_(new QVBoxLayout(this)) {
    setPalette(barPalette());
    setProperty(Theme::fixedAppearanceProperty, true);
    // Leaves the corners outside the rounded shape of paintEvent see-through; they would otherwise
    // be filled as a plain rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* mark = new QLabel(this);
    const int side = QFontMetrics(font()).height();
    mark->setPixmap(Symbols::pixmap(Symbols::hexagonGrid, QSize(side, side), Qt::white, devicePixelRatioF()));
    header->addWidget(mark);
    auto* title = new QLabel(tr("Quorvel"), this);
    title->setFont(SuiteRowsView::captionFont(font(), QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    button_->setAutoRaise(true);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setIconSize(QSize(side, side));
    button_->setObjectName(QStringLiteral("expand"));
    connect(button_, &QToolButton::clicked, this, [this] {
        QuorvelSuite::SuiteSettings settings = suite_.settings();
        // While this app does not host, the model ignores the assignment; no signal follows and
        // the bar keeps its form.
        settings.floatingExpanded = !settings.floatingExpanded;
        suite_.setSettings(settings);
    });
    header->addWidget(button_);
    layout_->addLayout(header);

    connect(&suite_, &SuiteModel::rowsChanged, this, &SuiteFloatingBar::rebuild);
    // Of the settings only the expanded state shows here: a move of the bar
    // (which changes its saved corner on every step of a drag) rebuilds nothing.
    connect(&suite_, &SuiteModel::settingsChanged, this, [this] {
        if (suite_.settings().floatingExpanded != shownExpanded_) rebuild();
    });
    // The signals report only later changes, so the first body has to be built here.
    rebuild();
}

QString SuiteFloatingBar::compactValues(const QuorvelSuite::GlanceRecord& record, const QLocale& locale) {
    QStringList values;
    // No metrics give an empty string, one metric gives no separator, and from the third on
    // metrics are dropped.
    for (std::size_t i = 0; i < record.metrics.size() && i < 2; ++i) {
        values.append(SuiteFormat::text(record.metrics[i], locale));
    }
    return values.join(QStringLiteral("  "));
}

void SuiteFloatingBar::rebuild() {
    const bool expanded = suite_.settings().floatingExpanded;
    shownExpanded_ = expanded;
    const int side = QFontMetrics(font()).height();
    button_->setIcon(Symbols::icon(expanded ? Symbols::chevronUp : Symbols::chevronDown, Qt::white));
    button_->setAccessibleName(expanded ? tr("Collapse floating bar") : tr("Expand floating bar"));
    button_->setIconSize(QSize(side, side));

    // body_ is null on the first call, which delete accepts. Deleting a widget also takes it out
    // of its layout and destroys its children. The button lies outside the body, so a click on it
    // that leads here does not delete its own sender.
    delete body_;
    if (expanded) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        // The list takes the viewport's width, so that only its height needs scrolling.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* rows = new SuiteRowsView(suite_, true, scroll);
        rows->setAutoFillBackground(false);
        scroll->setWidget(rows);
        body_ = scroll;
        layout_->addWidget(body_, 1);
    } else {
        body_ = new QWidget(this);
        auto* lines = new QVBoxLayout(body_);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        for (const QuorvelSuite::SuiteRow& row : suite_.rows()) lines->addWidget(compactLine(row, body_));
        // Takes up spare height, so that a few lines stay together at the top of a tall body.
        lines->addStretch(1);
        layout_->addWidget(body_, 1);
    }
    body_->setObjectName(QStringLiteral("body"));
}

QWidget* SuiteFloatingBar::compactLine(const QuorvelSuite::SuiteRow& row, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(text(QuorvelSuite::rawValue(row.app())));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(text(QuorvelSuite::shortName(row.app())), line);
    name->setFont(SuiteRowsView::captionFont(font(), QFont::Medium));
    layout->addWidget(name);
    // A row without a record is shown as an app that is not running, with neither glyph nor
    // values.
    if (const QuorvelSuite::GlanceRecord* record = row.record()) {
        layout->setSpacing(6);
        auto* glyph = new LevelGlyph(record->level, line);
        // LevelGlyph takes its side from its font; with the name's font it is as high as the name
        // beside it.
        glyph->setFont(name->font());
        layout->addWidget(glyph);
        layout->addStretch(1);
        auto* values = new QLabel(compactValues(*record, QLocale()), line);
        values->setObjectName(QStringLiteral("values"));
        values->setFont(SuiteRowsView::captionFont(font()));
        layout->addWidget(values);
        line->setAccessibleName(name->text() + QLatin1Char(' ') + values->text());
    } else {
        layout->addStretch(1);
        auto* words = new QLabel(tr("not running"), line);
        words->setFont(SuiteRowsView::captionFont(font()));
        QPalette palette = words->palette();
        // The local variable hides the widget's palette(), hence this->. The secondary colour
        // comes from the bar's palette, the rest from the label's.
        palette.setColor(QPalette::WindowText, SuiteRowsView::secondaryColor(this->palette()));
        words->setPalette(palette);
        layout->addWidget(words);
        line->setAccessibleName(name->text() + QLatin1Char(' ') + words->text());
    }
    return line;
}

void SuiteFloatingBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Theme::cardRadius, Theme::cardRadius);
    painter.fillPath(shape, Theme::ink());
}

} // namespace QuorvelUI
