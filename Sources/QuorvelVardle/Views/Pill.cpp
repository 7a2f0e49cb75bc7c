/*
 * Draws one line of text centred on a capsule. The size hint and the painting share the font and
 * both paddings, so the text fits the fixed size the widget asks for.
 */
#include "QuorvelVardle/Views/Pill.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

namespace {
constexpr int horizontalPadding = 7;
constexpr int verticalPadding = 2;
} // namespace

Pill::Pill(QString text, QColor color, QWidget* parent) : QWidget(parent), text_(std::move(text)), color_(color) {
    setFont(Theme::font(11, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

// Resolved at each call, so a repaint picks up a changed appearance.
QColor Pill::color() const { return Theme::current(color_); }

QColor Pill::capsuleColor() const {
    QColor fill = color();
    // Scales the alpha the colour already has: one at 0.5 gives a fill at 0.07.
    fill.setAlphaF(fill.alphaF() * 0.14f);
    return fill;
}

QSize Pill::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    QPainterPath shape;
    // Half the height rounds the ends fully: 9 at a height of 18.
    const double radius = capsule.height() / 2;
    shape.addRoundedRect(capsule, radius, radius);
    painter.fillPath(shape, capsuleColor());
    painter.setPen(color());
    painter.setFont(font());
    painter.drawText(rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
                     Qt::AlignCenter, text_);
}

} // namespace QuorvelVardle
