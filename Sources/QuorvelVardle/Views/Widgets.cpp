#include "QuorvelVardle/Views/Widgets.h"

#include <QApplication>
#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "Platform/Qt/KeyGate.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

SymbolView::SymbolView(QString name, QColor color, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(color), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(name_);
}

void SymbolView::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    QuorvelUI::Symbols::paint(painter, name_, QRectF(rect()), Theme::current(color_));
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Loading"));
}

void Spinner::showEvent(QShowEvent*) {
    if (timer_ == 0) {
        timer_ = startTimer(80);
    }
}

void Spinner::hideEvent(QHideEvent*) {
    if (timer_ != 0) {
        killTimer(timer_);
        timer_ = 0;
    }
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_) {
        step_ = (step_ + 1) % 8;
        update();
    }
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = size_ / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen;
    pen.setWidthF(std::max(1.5, size_ / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 8; ++i) {
        QColor colour = Theme::secondary();
        const int age = (i - step_ + 8) % 8;
        colour.setAlphaF(colour.alphaF() * static_cast<float>(1.0 - age / 9.0));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.translate(centre);
        painter.rotate(-45.0 * i);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF()));
        painter.restore();
    }
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor colour = Theme::primary();
    colour.setAlphaF(0.12f);
    painter.fillRect(rect(), colour);
}

RoundedBox::RoundedBox(QColor fill, qreal radius, QWidget* parent) : QFrame(parent), fill_(fill), radius_(radius) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(shape, Theme::current(fill_));
}

ProminentButton::ProminentButton(const QString& text, QColor tint, QWidget* parent)
    : QPushButton(text, parent), tint_(std::move(tint)) {
    setAttribute(Qt::WA_Hover);
    // As wide as its title where there is room, narrower where there is not.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

DestructiveButton::DestructiveButton(const QString& text, QWidget* parent)
    : ProminentButton(text, Theme::attention(), parent) {
    Platform::KeyGate::refuseReturn(*this);
    setAccessibleDescription(QStringLiteral("Press Space to run it; Return does not."));
}

QSize ProminentButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The style's push-button height, so it lines up with "Cancel" beside it.
    const int height = std::max(QPushButton::sizeHint().height(), metrics.height() + 10);
    return {metrics.horizontalAdvance(text()) + 2 * 14, height};
}

QSize ProminentButton::minimumSizeHint() const {
    const QSize full = sizeHint();
    const int least = QFontMetrics(font()).horizontalAdvance(QStringLiteral("MMMM\u2026MMMM")) + 2 * 14;
    return {std::min(full.width(), least), full.height()};
}

QString ProminentButton::shownText() const {
    // The padding of sizeHint() less a little room, so a title that fits is never cut.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, std::max(width() - 2 * 10, 1));
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    if (isDown()) {
        fill = fill.darker(118);
    } else if (underMouse()) {
        fill = fill.lighter(106);
    }
    if (!isEnabled()) {
        fill.setAlphaF(0.45f);
    }
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 5, 5);
    if (hasFocus()) {
        QColor ring = tint_;
        ring.setAlphaF(0.55f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    painter.setPen(QColor(Qt::white));
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter | Qt::TextShowMnemonic, shownText());
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    return QuorvelUI::Symbols::icon(name, [color] { return Theme::current(color); });
}

QWidget* makeCentred(QWidget* item) {
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addStretch(1);
    stack->addWidget(item, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return box;
}

namespace {

class FirstLineByKeyboard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shown now (the toolkit tells assistive technology of a current
        // line only in a menu that shows). No mouse button is down as a key
        // or a reader opens it; a click opens it on the press.
        if (event->type() == QEvent::Show && QGuiApplication::mouseButtons() == Qt::NoButton) {
            auto* menu = static_cast<QMenu*>(watched);
            const QList<QAction*> actions = menu->actions();
            const auto first = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
                return action->isVisible() && action->isEnabled() && !action->isSeparator();
            });
            // The toolkit's own way to a current line: it draws it and
            // sends the line's focus event.
            if (first != actions.end()) menu->setActiveAction(*first);
        }
        return false;
    }
};

} // namespace

void opensOnFirstLineByKeyboard(QMenu& menu) { menu.installEventFilter(new FirstLineByKeyboard(&menu)); }

QWidget* makePlainBox(QVBoxLayout*& stack, int spacing) {
    auto* box = new QWidget;
    stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return box;
}

QScrollArea* makeListScroll() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of the Tab order: the page follows the keyboard through
    // what it holds, and a stop with nothing to name is noise to a screen
    // reader.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

FittingScroll::FittingScroll(QWidget* content, int leastHeight, QWidget* parent)
    : QScrollArea(parent), least_(std::max(leastHeight, 0)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    setWidget(content);
    holdMinimum();
    // The content laid out anew may want another height: so does the area.
    content->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now)) ensureWidgetVisible(now, 0, 8);
    });
}

bool FittingScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        holdMinimum();
        updateGeometry();
        settleBar();
    }
    return QScrollArea::eventFilter(watched, event);
}

void FittingScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    settleBar();
}

void FittingScroll::settleBar() {
    // The bar shows exactly when the content at the area's whole width is
    // higher than the area. Left to itself, a bar shown once narrows the
    // content, whose texts then wrap onto more lines and keep it shown.
    if (widget() == nullptr || !testAttribute(Qt::WA_Resized)) return;
    const QMargins frame = contentsMargins();
    const bool needed = wholeHeight() > height() - frame.top() - frame.bottom();
    const Qt::ScrollBarPolicy policy = needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() == policy) return;
    // A little room between what scrolls and its bar.
    setViewportMargins(0, 0, needed ? 4 : 0, 0);
    setVerticalScrollBarPolicy(policy);
    // The content takes the viewport's new width at once.
    QEvent request(QEvent::LayoutRequest);
    QScrollArea::event(&request);
}

void FittingScroll::holdMinimum() {
    // Content that wraps its texts needs, at the width it has, the height
    // its layout gives for that width; its least height (every text at its
    // narrowest) would have the area scroll with room to spare.
    QWidget* content = widget();
    if (content == nullptr) return;
    const int least = content->hasHeightForWidth() ? 1 : 0;
    if (content->minimumHeight() != least) content->setMinimumHeight(least);
}

int FittingScroll::wholeHeight() const {
    const QWidget* content = widget();
    if (content == nullptr) return 0;
    if (!content->hasHeightForWidth()) return content->sizeHint().expandedTo(content->minimumSizeHint()).height();
    // At the width the content has, or will have: the area's own once it is
    // laid out or fixed.
    const QMargins frame = contentsMargins();
    const bool known = testAttribute(Qt::WA_Resized) || minimumWidth() == maximumWidth();
    const int width = known ? this->width() - frame.left() - frame.right() : content->sizeHint().width();
    return content->heightForWidth(std::max(width, 1));
}

QSize FittingScroll::sizeHint() const {
    const QWidget* content = widget();
    if (content == nullptr) return QScrollArea::sizeHint();
    const QMargins frame = contentsMargins();
    return {content->sizeHint().expandedTo(content->minimumSizeHint()).width() + frame.left() + frame.right(),
            std::max(wholeHeight(), least_) + frame.top() + frame.bottom()};
}

QSize FittingScroll::minimumSizeHint() const {
    const QWidget* content = widget();
    const QMargins frame = contentsMargins();
    const int width = content != nullptr ? content->minimumSizeHint().width() : 0;
    return {width + frame.left() + frame.right(), std::min(least_, wholeHeight()) + frame.top() + frame.bottom()};
}

namespace {

void collectTabStops(QWidget* widget, QList<QWidget*>& stops);

void collectTabStops(QLayout* layout, QList<QWidget*>& stops) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            collectTabStops(widget, stops);
        } else if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
        }
    }
}

void collectTabStops(QWidget* widget, QList<QWidget*>& stops) {
    if (widget->isWindow()) return;
    if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr) {
        stops << widget;
        return;
    }
    if (QLayout* layout = widget->layout()) {
        collectTabStops(layout, stops);
        return;
    }
    for (QObject* child : widget->children()) {
        if (auto* inner = qobject_cast<QWidget*>(child)) collectTabStops(inner, stops);
    }
}

} // namespace

void orderTabStops(QWidget* page) {
    QList<QWidget*> stops;
    if (QLayout* layout = page->layout()) {
        collectTabStops(layout, stops);
    } else {
        for (QObject* child : page->children()) {
            if (auto* inner = qobject_cast<QWidget*>(child)) collectTabStops(inner, stops);
        }
    }
    for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void showOnPage(QWidget* widget, const QRect& rect, int margin) {
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* page = qobject_cast<QScrollArea*>(ancestor); page && page->widget()) {
            const QPoint centre = widget->mapTo(page->widget(), rect.center());
            page->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + margin);
            return;
        }
    }
}

void paintFocusRing(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius) {
    QColor ring = palette.color(QPalette::Highlight);
    ring.setAlphaF(0.85f);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
}

} // namespace QuorvelVardle
