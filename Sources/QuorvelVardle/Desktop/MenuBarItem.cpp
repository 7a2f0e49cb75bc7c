#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include "Platform/Qt/WindowFocus.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "QuorvelVardle/Views/PopoverView.h"

namespace QuorvelVardle {

namespace {

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The outline's width in pixels: one pixel up to 23, then one more for
// every 16.
int outlineWidth(int side) { return std::max(1, static_cast<int>(std::lround(side / 16.0))); }

// Three stacked server units across the whole square, each a bar of ink
// inside the outline with a status light (a hole showing the outline's
// colour) at its left. Every edge lies on a pixel boundary, so even at
// 16 pixels each unit is four rows of ink between rows of outline.
void paintRack(QPainter& painter, int side) {
    const int outline = outlineWidth(side);
    const int unit = (side - 4 * outline) / 3;
    const int height = 4 * outline + 3 * unit;
    const int top = (side - height) / 2;
    const qreal corner = outline * 1.5;
    QPainterPath body;
    body.addRoundedRect(QRectF(0, top, side, height), corner, corner);
    painter.fillPath(body, MenuBarItem::outlineColor());
    // The light: about two fifths of the unit, as even or odd as the unit so
    // that it sits in its middle, and as far from the unit's left end as
    // from its top.
    int light = std::max(1, static_cast<int>(std::lround(unit * 0.4)));
    if ((unit - light) % 2 != 0) light += light + 1 <= unit - 2 ? 1 : -1;
    light = std::max(light, 1);
    const int inset = std::max(1, (unit - light) / 2);
    for (int index = 0; index < 3; ++index) {
        const int unitTop = top + outline + index * (unit + outline);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(outline, unitTop, side - 2 * outline, unit), corner - outline, corner - outline);
        QPainterPath hole;
        hole.addRect(QRectF(outline + inset, unitTop + (unit - light) / 2, light, light));
        painter.fillPath(bar.subtracted(hole), MenuBarItem::labelColor(false));
    }
}

// A triangle shrunk towards its incentre so that each side moves `by`
// pixels inwards.
QPolygonF inset(const QPolygonF& triangle, qreal by) {
    const QPointF a = triangle[0];
    const QPointF b = triangle[1];
    const QPointF c = triangle[2];
    const auto length = [](QPointF p, QPointF q) { return std::hypot(p.x() - q.x(), p.y() - q.y()); };
    const qreal ea = length(b, c);
    const qreal eb = length(c, a);
    const qreal ec = length(a, b);
    const qreal perimeter = ea + eb + ec;
    const QPointF centre = (a * ea + b * eb + c * ec) / perimeter;
    const qreal twiceArea = std::abs((b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y()));
    const qreal inradius = twiceArea / perimeter;
    const qreal scale = std::max(0.0, (inradius - by) / inradius);
    QPolygonF smaller;
    for (const QPointF& corner : triangle) smaller << centre + (corner - centre) * scale;
    return smaller;
}

// The triangle with its corners rounded by `radius`, within its edges.
QPainterPath rounded(const QPolygonF& triangle, qreal radius) {
    const QPolygonF core = inset(triangle, radius);
    QPainterPath path;
    path.addPolygon(core);
    path.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(2 * radius);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).united(path).simplified();
}

// The warning triangle across the square: the ink inside the outline, and
// the exclamation mark in the outline's colour. At 16 pixels the mark's bar
// is two pixels wide on whole pixels, with a row of ink between bar and
// dot and between dot and the base.
void paintWarning(QPainter& painter, int side) {
    const int outline = outlineWidth(side);
    const qreal height = std::round(side * 0.875);
    const qreal top = std::floor((side - height) / 2);
    const QPolygonF outer{QPointF(side / 2.0, top), QPointF(side, top + height), QPointF(0, top + height)};
    painter.fillPath(rounded(outer, outline), MenuBarItem::outlineColor());
    painter.fillPath(rounded(inset(outer, outline), outline * 0.5), MenuBarItem::labelColor(true));
    const qreal width = side / 8.0;
    const qreal left = side / 2.0 - width / 2;
    const auto at = [&](qreal fourteenths) { return top + height * fourteenths / 14.0; };
    // Rounded ends only where there are pixels enough to show them.
    const qreal corner = width >= 3 ? width * 0.25 : 0;
    QPainterPath mark;
    mark.addRoundedRect(QRectF(left, at(5), width, at(9) - at(5)), corner, corner);
    mark.addRoundedRect(QRectF(left, at(10), width, at(12) - at(10)), corner, corner);
    painter.fillPath(mark, MenuBarItem::outlineColor());
}

} // namespace

// A tray gives no reliable word on its panel's colour (a StatusNotifierItem
// host tells nothing at all), and panels come in every colour: black, grey,
// near-white, blue, red while they flag attention. No single ink reads on all
// of them, so each symbol is drawn in a light ink inside a dark outline:
// against any panel one of the two keeps at least 3:1, and the shape shows.
// The rack's ink is white; the warning triangle keeps the attention colour,
// and its dark outline and mark carry it on light, blue and red panels.
QColor MenuBarItem::labelColor(bool attention) { return attention ? Theme::attention() : QColor(0xff, 0xff, 0xff); }

QColor MenuBarItem::outlineColor() { return {0x14, 0x14, 0x14}; }

std::array<QColor, 6> MenuBarItem::panelColours() {
    return {QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff), QColor(0x31, 0x36, 0x3b),
            QColor(0xdc, 0xda, 0xd5), QColor(0x29, 0x80, 0xb9), QColor(0xeb, 0x4d, 0x4b)};
}

double MenuBarItem::contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage MenuBarItem::labelImage(bool attention, int side) {
    QImage label(side, side, QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    if (side <= 0) return label;
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (attention) {
        paintWarning(painter, side);
    } else {
        paintRack(painter, side);
    }
    painter.end();
    return label;
}

QList<QImage> MenuBarItem::labelImages(bool attention) {
    QList<QImage> images;
    for (const int side : QuorvelUI::TrayPopupItem::iconSides) images.append(labelImage(attention, side));
    return images;
}

bool MenuBarItem::attention(const AppModel& model) { return model.hasRunaway() || model.unseenAlerts() > 0; }

MenuBarItem::MenuBarItem(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), model_(model), views_(std::make_unique<AppModelViews>(model)), actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()) {
    QAction* open = menu_->addAction(tr("Open Vardle"));
    connect(open, &QAction::triggered, this, [this] {
        if (actions_.openMain) actions_.openMain();
    });
    QAction* settings = menu_->addAction(QStringLiteral("Settings\u2026"));
    connect(settings, &QAction::triggered, this, [this] {
        if (actions_.openSettings) actions_.openSettings();
    });
    ownIcon_ = menu_->addAction(tr("Show Icon in Tray"));
    ownIcon_->setCheckable(true);
    ownIcon_->setChecked(true);
    // Turning it off is the user removing the item: the application keeps
    // running without it until the own-icon setting brings it back.
    connect(ownIcon_, &QAction::toggled, this, [this](bool on) {
        if (actions_.setShowsOwnIcon) actions_.setShowsOwnIcon(on);
        updateInserted();
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    for (auto signal : {&AppModel::sessionsChanged, &AppModel::statusesChanged, &AppModel::monitorChanged,
                        &AppModel::unseenAlertsChanged}) {
        connect(&model_, signal, this, [this] { updateLabel(); });
    }
    updateInserted();
}

MenuBarItem::~MenuBarItem() {
    if (tray_) tray_->withdraw();
}

bool MenuBarItem::isInTray() const { return tray_ != nullptr && tray_->isVisible(); }

void MenuBarItem::updateInserted() {
    const bool shows = !actions_.showsOwnIcon || actions_.showsOwnIcon();
    if (ownIcon_->isChecked() != shows) {
        const QSignalBlocker blocker(ownIcon_);
        ownIcon_->setChecked(shows);
    }
    if (!shows) {
        if (tray_) {
            tray_->withdraw();
            tray_.reset();
            emit inTrayChanged();
        }
        return;
    }
    if (tray_) return;
    tray_ = std::make_unique<QuorvelUI::TrayPopupItem>([this](QWidget* popup) -> QWidget* {
        // Named apart from the main window, whose title is the program's name.
        popup->setWindowTitle(tr("Quorvel Vardle menu"));
        AccessibleWindows::exposePopup(popup);
        return new PopoverView(
            *views_,
            [this](const QString&) {
                if (tray_) tray_->closePopup();
                if (actions_.openMain) actions_.openMain();
            },
            [this] {
                if (tray_) tray_->closePopup();
                if (actions_.quit) actions_.quit();
            },
            popup);
    });
    if (actions_.whenPopoverMayShow) tray_->setFirstShowGate(actions_.whenPopoverMayShow);
    tray_->setIdentity(QStringLiteral("quorvel-vardle"), tr("Quorvel Vardle"));
    tray_->setTitle(tr("Quorvel Vardle"));
    tray_->setContextMenu(menu_.get());
    // While it wants the user's eye the tray shows the warning triangle: an
    // XEmbed tray in place of the rack, a StatusNotifierItem panel as the
    // item's attention icon.
    tray_->setAttentionImages(labelImages(true));
    connect(tray_.get(), &QuorvelUI::TrayPopupItem::visibilityChanged, this, &MenuBarItem::inTrayChanged);
    // A window of ours that waits for the user without the focus (a late
    // notice) puts the item in its attention state as well.
    connect(&Platform::WindowFocus::Attention::shared(), &Platform::WindowFocus::Attention::changed, tray_.get(),
            [this](bool wanted) {
                if (tray_) tray_->setNeedsAttention(attention(model_) || wanted);
            });
    symbol_.clear();
    updateLabel();
}

void MenuBarItem::updateLabel() {
    const bool warn = attention(model_);
    const QString symbol = QString::fromLatin1(warn ? attentionSymbol : normalSymbol);
    if (!tray_) {
        symbol_ = symbol;
        return;
    }
    if (symbol == symbol_) return;
    symbol_ = symbol;
    tray_->setImages(labelImages(warn));
    tray_->setNeedsAttention(warn || Platform::WindowFocus::attentionWanted());
    tray_->setDescription(warn ? tr("Needs attention") : QString());
}

} // namespace QuorvelVardle
