/*
 * Lays out a card once, in the constructor, as a header row above the content, and paints its
 * background and border itself. Later width adjustments change only margins, so the widgets stay
 * in place in the layout.
 */
#include "QuorvelVardle/Views/Card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Labels.h"

namespace QuorvelVardle {

namespace {
constexpr int padding = 20;
} // namespace

Card::Card(std::optional<QString> title, QWidget* trailing, QWidget* content, QWidget* parent)
    : QFrame(parent), content_(content) {
    setObjectName(QStringLiteral("Card"));
    // Maximum makes the height hint an upper limit, so spare page height does not stretch the
    // card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(14);
    stack_ = stack;
    hasHeader_ = title.has_value() || trailing != nullptr;
    if (hasHeader_) {
        auto* header = new QHBoxLayout;
        header->setSpacing(0);
        if (title) {
            titleLabel_ = makeNameLabel(*title, Theme::font(13, QFont::DemiBold), Tone::secondary);
            header->addWidget(titleLabel_, 0, Qt::AlignBaseline);
        }
        header->addSpacing(8);
        // The stretch pushes the trailing widget to the far end, even without a title.
        header->addStretch(1);
        if (trailing) {
            header->addWidget(trailing, 0, Qt::AlignVCenter);
        }
        stack->addLayout(header);
        header_ = header;
    }
    if (content) {
        stack->addWidget(content);
    }
}

void Card::setContentBleed(int bleed) {
    bleed = std::clamp(bleed, 0, padding);
    // A bleed of 6 leaves side margins of 14; the header adds the 6 back and still starts at 20.
    stack_->setContentsMargins(padding - bleed, padding, padding - bleed, padding);
    if (header_ != nullptr) header_->setContentsMargins(bleed, 0, bleed, 0);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-wide border, centred on its path, inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 14, 14);
    painter.fillPath(shape, Theme::card());
    painter.setPen(QPen(Theme::hairline(), 1));
    painter.drawPath(shape);
}

} // namespace QuorvelVardle
