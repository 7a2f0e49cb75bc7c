/*
 * Turns the suite's rows into widgets and keeps them current. The constructor and each rowsChanged
 * signal lead to rebuild(), which compares a signature of the apps and metric ids with the stored
 * one. On a match updateEntry() writes new values into the existing widgets; otherwise new entries
 * are built and the keyboard is handed over before the old ones are deleted. Object names tie
 * these paths together: an entry carries its app's raw value, a line its metric id, and the inner
 * parts fixed words such as "level", so building and lookup must agree on them.
 */
#include "QuorvelUI/SuiteRowsView.h"

#include "QuorvelUI/KeyboardPlace.h"
#include "QuorvelUI/LevelGlyph.h"
#include "QuorvelUI/SuiteFormat.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace QuorvelUI {

using QuorvelSuite::GlanceMetric;
using QuorvelSuite::GlanceRecord;
using QuorvelSuite::SuiteApp;

namespace {

// A string view need not end in a null character, so its length is passed along.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QLabel* secondaryLabel(const QString& words, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SuiteRowsView::secondaryColor(parent->palette()));
    label->setPalette(palette);
    return label;
}

} // namespace

QFont SuiteRowsView::resized(const QFont& base, double points, double minimumPoints) {
    QFont font = base;
    // A font sized in pixels reports no point size (-1): grow or shrink it in
    // pixels then, a point being 4/3 of a pixel at the reference 96 dpi.
    if (base.pointSizeF() <= 0 && base.pixelSize() > 0) {
        // The floor is converted as well as the change: 13 pixels grown by 1 point give 14.33,
        // rounded to 14, while 9 pixels shrunk by 1.5 points would give 7 and are held at a floor
        // of 6 points, which is 8 pixels.
        const double pixels = std::max(minimumPoints * 4 / 3, base.pixelSize() + points * 4 / 3);
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    } else if (base.pointSizeF() > 0) {
        // With neither size positive, no branch runs and the copy goes back unchanged.
        font.setPointSizeF(std::max(minimumPoints, base.pointSizeF() + points));
    }
    return font;
}

QFont SuiteRowsView::headlineFont(const QFont& base) {
    QFont font = resized(base, 1, 1);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont SuiteRowsView::captionFont(const QFont& base, int weight) {
    // A 10 point base gives 8.5 points; below 7.5 points the floor of 6 takes over.
    QFont font = resized(base, -1.5, 6);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QColor SuiteRowsView::secondaryColor(const QPalette& palette) {
    QColor colour = palette.color(QPalette::WindowText);
    // Derived from the palette's own text colour, so it follows both light and dark palettes.
    colour.setAlphaF(0.6f);
    return colour;
}

SuiteRowsView::SuiteRowsView(SuiteModel& suite, bool showsOpen, QWidget* parent)
    : QWidget(parent), suite_(suite), showsOpen_(showsOpen), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    connect(&suite_, &SuiteModel::rowsChanged, this, &SuiteRowsView::rebuild);
    // The signal reports later changes only, so the first filling is done here; it needs layout_
    // and showsOpen_ already set.
    rebuild();
}

// A running app "a" with metrics "x" and "y" followed by a stopped "b" gives "a:x,y,;b". The colon
// keeps a running app without metrics ("a:") apart from a stopped one ("a"). Labels, values and
// levels are left out because updateEntry() can change them in place.
QString SuiteRowsView::shapeOf(const std::vector<QuorvelSuite::SuiteRow>& rows) {
    // What decides the entries' widgets: the apps in order, running or not,
    // and the ids of their metrics.
    QStringList parts;
    for (const QuorvelSuite::SuiteRow& row : rows) {
        QString part = text(QuorvelSuite::rawValue(row.app()));
        if (const GlanceRecord* record = row.record()) {
            part += QLatin1Char(':');
            for (const GlanceMetric& metric : record->metrics) part += QString::fromStdString(metric.id) + QLatin1Char(',');
        }
        parts << part;
    }
    return parts.join(QLatin1Char(';'));
}

void SuiteRowsView::rebuild() {
    const std::vector<QuorvelSuite::SuiteRow> rows = suite_.rows();
    const QString shape = shapeOf(rows);
    // An empty list has an empty signature, equal to the initial shape_, so the count makes the
    // first call build. Afterwards the stretch at the end keeps the count above zero, even with no
    // rows.
    if (shape == shape_ && layout_->count() > 0) {
        // The same entries with new values: they change where they stand, so
        // the keyboard (on an "Open") stays and assistive technology hears
        // only what changed.
        for (const QuorvelSuite::SuiteRow& row : rows) {
            auto* entry = findChild<QWidget*>(text(QuorvelSuite::rawValue(row.app())), Qt::FindDirectChildrenOnly);
            if (entry != nullptr && row.record() != nullptr) updateEntry(*entry, *row.record());
        }
        return;
    }
    shape_ = shape;
    // The entries are made anew. The keyboard on an app's "Open" stays on
    // that app's new one; where the app has none now (it stopped, or left
    // the suite), on its neighbour's, as in every list (KeyboardPlace): the
    // first app after it with an "Open", else the last before it; where none
    // has one, on the next stop after the rows.
    QStringList before;
    std::optional<std::size_t> focusedAt;
    std::vector<QWidget*> old;
    // The layout gives up its items here, but the widgets remain children of this view until the
    // end of the method.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && widget->isAncestorOf(focus) &&
                                                              focus->objectName() == QLatin1String("open")) {
                // Taken before the name is appended, so it is the entry's own index in `before`: 2
                // for the third entry.
                focusedAt = static_cast<std::size_t>(before.size());
            }
            before << widget->objectName();
            old.push_back(widget);
        }
        delete item;
    }
    std::vector<QWidget*> entries;
    for (const QuorvelSuite::SuiteRow& row : rows) {
        QWidget* entry = row.record() != nullptr ? runningEntry(*row.record()) : notRunningEntry(row.app());
        entry->setObjectName(text(QuorvelSuite::rawValue(row.app())));
        layout_->addWidget(entry);
        entries.push_back(entry);
    }
    layout_->addStretch(1);
    updateGeometry();
    if (focusedAt) {
        // Searches the new entries only, since the old ones still exist under the same names. It
        // gives null both for an app that has left and for an entry without a button.
        const auto open = [&](const QString& name) -> QWidget* {
            const auto found = std::find_if(entries.begin(), entries.end(),
                                            [&name](const QWidget* entry) { return entry->objectName() == name; });
            return found != entries.end() ? (*found)->findChild<QPushButton*>(QStringLiteral("open")) : nullptr;
        };
        QWidget* heir = KeyboardPlace::heirOf(before, *focusedAt, open);
        if (heir != nullptr) {
            // Shown now (the layout would show it later), so that it can take the keyboard.
            if (isVisible()) heir->parentWidget()->show();
            heir->setFocus(Qt::OtherFocusReason);
        } else if (QWidget* next = nextStop()) {
            next->setFocus(Qt::OtherFocusReason);
        }
    }
    // Gone once the keyboard has its new place, so that the toolkit moves it
    // nowhere else first.
    for (QWidget* widget : old) delete widget;
}

// The focus chain is a ring, so coming back to this view ends the walk. isAncestorOf() passes over
// old and new entries alike, and isVisibleTo() judges visibility as if the window were shown, so a
// hidden window still yields a stop.
QWidget* SuiteRowsView::nextStop() {
    // The first control after the rows that the Tab key reaches.
    for (QWidget* next = nextInFocusChain(); next != nullptr && next != this; next = next->nextInFocusChain()) {
        if (!isAncestorOf(next) && next->window() == window() && (next->focusPolicy() & Qt::TabFocus) != 0 &&
            next->isVisibleTo(window()) && next->isEnabled()) {
            return next;
        }
    }
    return nullptr;
}

QWidget* SuiteRowsView::runningEntry(const GlanceRecord& record) {
    auto* entry = new QWidget(this);
    auto* lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);

    auto* header = new QHBoxLayout;
    auto* name = new QLabel(text(QuorvelSuite::shortName(record.app)), entry);
    name->setFont(headlineFont(font()));
    header->addWidget(name);
    auto* level = new LevelGlyph(record.level, entry);
    level->setObjectName(QStringLiteral("level"));
    header->addWidget(level);
    header->addStretch(1);
    header->addSpacing(8);
    if (showsOpen_) {
        auto* open = new QPushButton(tr("Open"), entry);
        open->setObjectName(QStringLiteral("open"));
        // The visible word is the same on each button; the app's name tells them apart for
        // assistive technology.
        open->setAccessibleName(tr("Open ") + text(QuorvelSuite::displayName(record.app)));
        open->setFont(captionFont(font()));
        open->setFocusPolicy(Qt::StrongFocus);
        // Copied for the click handler, because `record` belongs to the row list local to
        // rebuild(), which is gone by the time of a click.
        const SuiteApp app = record.app;
        connect(open, &QPushButton::clicked, this, [this, app] { suite_.requestOpen(app); });
        header->addWidget(open);
    }
    lines->addLayout(header);

    const QLocale locale;
    for (const GlanceMetric& metric : record.metrics) {
        auto* line = new QWidget(entry);
        // updateEntry() finds the line again by this id.
        line->setObjectName(QString::fromStdString(metric.id));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        QLabel* label = secondaryLabel(QString::fromStdString(metric.label), line);
        label->setObjectName(QStringLiteral("label"));
        row->addWidget(label);
        row->addStretch(1);
        row->addSpacing(8);
        auto* glyph = new LevelGlyph(metric.level, line);
        glyph->setObjectName(QStringLiteral("level"));
        row->addWidget(glyph);
        auto* value = new QLabel(SuiteFormat::text(metric, locale), line);
        value->setObjectName(QStringLiteral("value"));
        row->addWidget(value);
        // updateEntry() composes the name in the same form, label, space, value; if the two
        // differed, the first update would rename each line without any change in value.
        line->setAccessibleName(QString::fromStdString(metric.label) + QLatin1Char(' ') + value->text());
        lines->addWidget(line);
    }
    return entry;
}

void SuiteRowsView::updateEntry(QWidget& entry, const GlanceRecord& record) {
    // Direct children only, because each metric line has a "level" glyph of its own deeper down.
    // The header's glyph is a direct child of the entry, as a layout is not a parent widget.
    if (auto* level = entry.findChild<LevelGlyph*>(QStringLiteral("level"), Qt::FindDirectChildrenOnly)) {
        level->setLevel(record.level);
    }
    const QLocale locale;
    for (const GlanceMetric& metric : record.metrics) {
        auto* line = entry.findChild<QWidget*>(QString::fromStdString(metric.id), Qt::FindDirectChildrenOnly);
        if (line == nullptr) continue;
        // A label can change while the metric's id, and so the signature, stays the same.
        const QString label = QString::fromStdString(metric.label);
        const QString value = SuiteFormat::text(metric, locale);
        if (auto* shown = line->findChild<QLabel*>(QStringLiteral("label")); shown != nullptr && shown->text() != label) {
            shown->setText(label);
        }
        if (auto* shown = line->findChild<QLabel*>(QStringLiteral("value")); shown != nullptr && shown->text() != value) {
            shown->setText(value);
        }
        if (auto* glyph = line->findChild<LevelGlyph*>(QStringLiteral("level"))) glyph->setLevel(metric.level);
        const QString name = label + QLatin1Char(' ') + value;
        if (line->accessibleName() != name) line->setAccessibleName(name);
    }
}

// Has no child named "open", so rebuild() passes over it when it looks for the keyboard's new
// place.
QWidget* SuiteRowsView::notRunningEntry(SuiteApp app) {
    auto* entry = new QWidget(this);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(text(QuorvelSuite::shortName(app)), entry);
    name->setFont(headlineFont(font()));
    row->addWidget(name);
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(secondaryLabel(tr("not running"), entry));
    entry->setAccessibleName(name->text() + QLatin1Char(' ') + tr("not running"));
    return entry;
}

} // namespace QuorvelUI
