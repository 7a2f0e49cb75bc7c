#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/AppModel.h"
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

QColor labelColor(bool attention) { return attention ? Theme::attention() : QColor(0x3c, 0x3c, 0x43); }

} // namespace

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
    tray_->setTitle(tr("Quorvel Vardle"));
    tray_->trayIcon()->setContextMenu(menu_.get());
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
    const QPixmap pixmap = QuorvelUI::Symbols::pixmap(symbol, QSize(22, 22), labelColor(warn), 2.0);
    tray_->setImage(pixmap.toImage());
    tray_->setDescription(warn ? tr("Needs attention") : QString());
}

} // namespace QuorvelVardle
