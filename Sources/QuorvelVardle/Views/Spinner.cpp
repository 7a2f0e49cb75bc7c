/*
 * Draws a turning ring of fading spokes. Showing the widget starts a timer whose ticks advance the
 * phase and request a repaint, which derives each spoke's opacity from it. Hiding stops the timer
 * but keeps the phase.
 */
#include "QuorvelVardle/Views/Spinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

namespace {
constexpr int spokes = 12;
constexpr int stepMilliseconds = 83; // one turn a second
} // namespace

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

QSize Spinner::sizeHint() const { return {diameter_, diameter_}; }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = diameter_ / 2.0;
    const qreal inner = outer * 0.45;
    const QColor base = Theme::secondary();
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the phase is the brightest; the ones behind it fade.
        const int behind = (phase_ - i + spokes) % spokes;
        QColor color = base;
        // Falls from 1.0 at the phase to 0.2 eleven spokes behind, replacing the base colour's own
        // alpha.
        color.setAlphaF(1.0 - 0.8 * behind / (spokes - 1));
        QPen pen(color, std::max(1.5, diameter_ / 9.0));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        // The round cap adds half the pen's width, so the line ends that much short of the edge.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.restore();
    }
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    phase_ = (phase_ + 1) % spokes;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starting a running QBasicTimer restarts it, so two never tick at once.
    timer_.start(stepMilliseconds, this);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace QuorvelVardle
