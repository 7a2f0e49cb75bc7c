#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <vector>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/PopoverView.h"

namespace QuorvelVardle {

namespace {

// Three stacked server units, each with a status light at its left.
void paintServerRack(QPainter& painter, const QColor& color) {
    QPainterPath units;
    for (int index = 0; index < 3; ++index) {
        const qreal top = 3.0 + index * 6.4;
        QPainterPath unit;
        unit.addRoundedRect(QRectF(3, top, 18, 5.2), 1.4, 1.4);
        QPainterPath light;
        light.addEllipse(QPointF(6.6, top + 2.6), 1.1, 1.1);
        units.addPath(unit.subtracted(light));
    }
    painter.fillPath(units, color);
}

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

// A tray gives no reliable word on its panel's colour (a StatusNotifierItem
// host tells nothing at all), and panels come in every colour: black, grey,
// near-white, blue, red while they flag attention. No single ink reads on all
// of them, so the symbol is drawn in a light ink inside a thin dark outline:
// against any panel one of the two keeps at least 3:1, and the shape shows.
QColor MenuBarItem::labelColor(bool attention) {
    return attention ? Theme::attention() : QColor(0xda, 0xdc, 0xe0);
}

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

QImage MenuBarItem::labelImage(bool attention) {
    registerSymbol();
    const QString symbol = QString::fromLatin1(attention ? attentionSymbol : normalSymbol);
    constexpr qreal scale = 2.0;
    constexpr int side = 22;     // logical pixels, the tray's usual square
    constexpr int radius = 2;    // the outline's width in device pixels (one logical pixel)
    constexpr int inset = 1;     // logical room on each side for the outline
    QImage ink = QuorvelUI::Symbols::pixmap(symbol, QSize(side - 2 * inset, side - 2 * inset), labelColor(attention),
                                            scale)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Worked on pixel for pixel below.
    ink.setDevicePixelRatio(1.0);
    const int size = static_cast<int>(side * scale);
    const int offset = static_cast<int>(inset * scale);
    // The ink's coverage grown by the radius (a round brush): the outline.
    std::vector<int> coverage(static_cast<std::size_t>(size * size), 0);
    for (int y = 0; y < ink.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(ink.constScanLine(y));
        for (int x = 0; x < ink.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0) continue;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    if (dx * dx + dy * dy > radius * radius + 1) continue;
                    const int tx = x + offset + dx;
                    const int ty = y + offset + dy;
                    if (tx < 0 || ty < 0 || tx >= size || ty >= size) continue;
                    int& cell = coverage[static_cast<std::size_t>(ty * size + tx)];
                    cell = std::max(cell, alpha);
                }
            }
        }
    }
    QImage label(size, size, QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    const QColor outline = outlineColor();
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(label.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int alpha = coverage[static_cast<std::size_t>(y * size + x)];
            line[x] = qPremultiply(qRgba(outline.red(), outline.green(), outline.blue(), alpha));
        }
    }
    QPainter painter(&label);
    painter.drawImage(QPoint(offset, offset), ink);
    painter.end();
    label.setDevicePixelRatio(scale);
    return label;
}

void MenuBarItem::registerSymbol() {
    const QString name = QString::fromLatin1(normalSymbol);
    if (!QuorvelUI::Symbols::contains(name)) QuorvelUI::Symbols::add(name, paintServerRack);
}

bool MenuBarItem::attention(const AppModel& model) { return model.hasRunaway() || model.unseenAlerts() > 0; }

MenuBarItem::MenuBarItem(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), model_(model), views_(std::make_unique<AppModelViews>(model)), actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()) {
    registerSymbol();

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
        popup->setWindowTitle(tr("Vardle"));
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
    tray_->setIdentity(QStringLiteral("quorvel-vardle"), tr("Quorvel Vardle"));
    tray_->setTitle(tr("Quorvel Vardle"));
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QuorvelUI::TrayPopupItem::visibilityChanged, this, &MenuBarItem::inTrayChanged);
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
    tray_->setImage(labelImage(warn));
    tray_->setDescription(warn ? tr("Needs attention") : QString());
}

} // namespace QuorvelVardle
