#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include <QAction>

#include <algorithm>
#include <cmath>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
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
// host tells nothing at all), so the label is drawn in mid tones that read on
// black, dark grey and light panels alike: relative luminance between about
// 0.21 and 0.27 keeps 3:1 against all three.
QColor MenuBarItem::labelColor(bool attention) {
    return attention ? QColor(0xd8, 0x68, 0x00) : QColor(0x85, 0x88, 0x8c);
}

std::array<QColor, 3> MenuBarItem::panelColours() {
    return {QColor(0x00, 0x00, 0x00), QColor(0x31, 0x36, 0x3b), QColor(0xf6, 0xf5, 0xf4)};
}

double MenuBarItem::contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage MenuBarItem::labelImage(bool attention) {
    registerSymbol();
    const QString symbol = QString::fromLatin1(attention ? attentionSymbol : normalSymbol);
    return QuorvelUI::Symbols::pixmap(symbol, QSize(22, 22), labelColor(attention), 2.0).toImage();
}

void MenuBarItem::registerSymbol() {
    const QString name = QString::fromLatin1(normalSymbol);
    if (!QuorvelUI::Symbols::contains(name)) QuorvelUI::Symbols::add(name, paintServerRack);
}

bool MenuBarItem::attention(const AppModel& model) { return model.hasRunaway() || model.unseenAlerts() > 0; }

MenuBarItem::MenuBarItem(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), model_(model), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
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
            model_,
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
