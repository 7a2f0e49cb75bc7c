/*
 * Shows a square symbol for a level or hides itself: setLevel stores the level, takes visibility
 * from whether the theme has a glyph for it, then asks for a new layout and a repaint, which
 * sizeHint and paintEvent answer.
 */
#include "QuorvelUI/LevelGlyph.h"

#include "QuorvelUI/SuiteFormat.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/Theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace QuorvelUI {

LevelGlyph::LevelGlyph(QuorvelSuite::GlanceLevel level, QWidget* parent) : QWidget(parent), level_(level) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLevel(level);
}

void LevelGlyph::setLevel(QuorvelSuite::GlanceLevel level) {
    level_ = level;
    const bool shows = Theme::glyph(level).has_value();
    // An ok mark is absent: hidden widgets take no room in a layout.
    setVisible(shows);
    setAccessibleName(shows ? SuiteFormat::levelWord(level) : QString());
    updateGeometry();
    update();
}

QSize LevelGlyph::sizeHint() const {
    // The side follows this widget's own font, so a caller that sets a smaller font gets a smaller
    // mark.
    const int side = QFontMetrics(font()).height();
    return {side, side};
}

void LevelGlyph::paintEvent(QPaintEvent*) {
    const auto glyph = Theme::glyph(level_);
    if (!glyph) return;
    QPainter painter(this);
    Symbols::paint(painter, *glyph, QRectF(rect()).adjusted(1, 1, -1, -1), Theme::color(level_));
}

} // namespace QuorvelUI
