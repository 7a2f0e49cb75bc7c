#include "QuorvelUI/TrayPopupItem.h"

#include "Platform/Qt/X11Window.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace QuorvelUI {

namespace {

// The popup window: tells its item when it closes.
class PopupWindow final : public QWidget {
public:
    explicit PopupWindow(std::function<void()> onHide)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), onHide_(std::move(onHide)) {
        setObjectName(QStringLiteral("QuorvelTrayPopup"));
        setAutoFillBackground(true);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onHide_) onHide_();
    }

private:
    std::function<void()> onHide_;
};

// Fits an image of any aspect into a square, centred, for the tray.
QPixmap squared(QImage image) {
    image.setDevicePixelRatio(1.0);
    const int side = std::max(image.width(), image.height());
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(QPoint((side - image.width()) / 2, (side - image.height()) / 2), image);
    painter.end();
    return QPixmap::fromImage(canvas);
}

} // namespace

TrayPopupItem::TrayPopupItem(ContentFactory content, QObject* parent)
    : QObject(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    auto* popup = new PopupWindow([this] { closedAt_.start(); });
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (content) {
        if (QWidget* made = content(popup)) layout->addWidget(made);
    }
    popup_ = popup;
    // A transparent icon until the first image, so that the icon can show.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    icon_->setIcon(QIcon(blank));
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) togglePopup();
    });
    icon_->show();
}

TrayPopupItem::~TrayPopupItem() { withdraw(); }

void TrayPopupItem::setImage(const QImage& image) {
    if (withdrawn_) return;
    icon_->setIcon(QIcon(squared(image)));
}

void TrayPopupItem::setTitle(const QString& title) {
    title_ = title;
    updateToolTip();
}

void TrayPopupItem::setDescription(const QString& description) {
    description_ = description;
    updateToolTip();
}

QString TrayPopupItem::toolTip() const {
    const QString title = title_.trimmed();
    if (title.isEmpty()) return description_;
    if (description_.isEmpty()) return title;
    return title + QLatin1Char('\n') + description_;
}

void TrayPopupItem::updateToolTip() {
    if (!withdrawn_) icon_->setToolTip(toolTip());
}

bool TrayPopupItem::isVisible() const {
    if (withdrawn_ || !QSystemTrayIcon::isSystemTrayAvailable() || !icon_->isVisible()) return false;
    return !geometry().isEmpty();
}

QRect TrayPopupItem::geometry() const {
    if (withdrawn_) return {};
    const QRect reported = icon_->geometry();
    if (reported.isEmpty()) return reported;
    // Qt places an icon embedded by an X11 tray inside the tray's window;
    // ask the server where the icon's own window really is. Qt has no public
    // handle on that window: its private widget class is matched by name, and
    // where none exists (another Qt, a StatusNotifierItem tray) Qt's own
    // answer stands.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0 || !widget->isVisible()) continue;
        QWindow* handle = widget->windowHandle();
        if (handle == nullptr) continue;
        if (const auto position = Platform::X11Window::positionOnRoot(*handle)) {
            return {*position, widget->size()};
        }
    }
    return reported;
}

bool TrayPopupItem::isPopupShown() const {
    const QWidget* popup = popup_;
    return popup != nullptr && popup->isVisible();
}

QRect TrayPopupItem::popupFrame(QRect icon, QSize size, QRect screen) {
    int x = icon.center().x() - size.width() / 2;
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    int y = icon.bottom() + 1;
    if (y + size.height() > screen.bottom() + 1 && icon.top() - size.height() >= screen.top()) {
        y = icon.top() - size.height();
    }
    return {QPoint(x, y), size};
}

void TrayPopupItem::togglePopup() {
    QWidget* popup = popup_;
    if (withdrawn_ || popup == nullptr) return;
    if (popup->isVisible()) {
        closePopup();
        return;
    }
    // The click on the icon that closed the popup (a click outside it)
    // arrives here too: it closes, it does not reopen.
    if (closedAt_.isValid() && closedAt_.elapsed() < 250) return;
    popup->adjustSize();
    QRect anchor = geometry();
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1440, 875);
    popup->setGeometry(popupFrame(anchor, popup->sizeHint().expandedTo(popup->minimumSizeHint()), area));
    popup->show();
    popup->raise();
    popup->activateWindow();
}

void TrayPopupItem::closePopup() {
    QWidget* popup = popup_;
    if (popup != nullptr && popup->isVisible()) popup->hide();
}

void TrayPopupItem::withdraw() {
    if (withdrawn_) return;
    withdrawn_ = true;
    closePopup();
    QWidget* popup = popup_;
    popup_ = nullptr;
    delete popup;
    icon_->hide();
}

} // namespace QuorvelUI
