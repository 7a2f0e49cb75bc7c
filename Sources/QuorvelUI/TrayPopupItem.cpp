#include "QuorvelUI/TrayPopupItem.h"

#include "Platform/Qt/AccessibleEvents.h"
#include "Platform/Qt/DesktopTray.h"
#include "Platform/Qt/StatusNotifierItem.h"
#include "Platform/Qt/WindowFocus.h"
#include "Platform/Qt/X11Window.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace QuorvelUI {

namespace {

// The popup window: tells its item when it closes. Without a window
// manager's frame or shadow a popup over a window of the same colour would
// have no visible edge: it draws one, a pixel wide, in its text colour at
// low opacity (contents keep a padding clear of it, as both popovers do).
class PopupWindow final : public QWidget {
public:
    explicit PopupWindow(std::function<void()> onHide)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), onHide_(std::move(onHide)) {
        setObjectName(QStringLiteral("QuorvelTrayPopup"));
        setAutoFillBackground(true);
    }

    static constexpr qreal edgeOpacity = 0.28;

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (onHide_) onHide_();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(static_cast<float>(edgeOpacity));
        painter.setPen(QPen(edge, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    std::function<void()> onHide_;
};

// An image of any aspect fitted into a square of `side` pixels, centred.
QImage fitted(QImage image, int side) {
    image.setDevicePixelRatio(1.0);
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (image.isNull()) return canvas;
    const QSize size = image.size().scaled(side, side, Qt::KeepAspectRatio);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(QPoint((side - size.width()) / 2, (side - size.height()) / 2), size), image);
    painter.end();
    return canvas;
}

// Qt's tray icon takes the image of the size the tray asks for.
QIcon iconOf(const QList<QImage>& images) {
    QIcon icon;
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace

TrayPopupItem::TrayPopupItem(ContentFactory content, QObject* parent)
    : QObject(parent), id_(QCoreApplication::applicationName()), factory_(std::move(content)) {
    auto* popup = new PopupWindow([this] { closedAt_.start(); });
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    popup_ = popup;
    // While it shows it has the keyboard: for assistive technology the
    // program's only active window.
    Platform::AccessibleEvents::addPopover(*popup);
    // Another program's window becoming the active one closes it, as a
    // click elsewhere does.
    Platform::WindowFocus::closeWhenLeft(*popup);
    makeContent();
    // Its size changes while it is shown: it is placed again.
    popup->installEventFilter(this);
    // A transparent icon until the first image, so that the icon can show.
    setImage(QImage());
    connect(&Platform::DesktopTray::shared(), &Platform::DesktopTray::kindChanged, this, [this] { attach(); });
    attach();
}

QWidget* TrayPopupItem::content() const { return content_.data(); }

void TrayPopupItem::makeContent() {
    QWidget* popup = popup_;
    if (popup == nullptr || !factory_) return;
    delete content_.data();
    QWidget* made = factory_(popup);
    content_ = made;
    if (made == nullptr) return;
    limitContent();
    popup->layout()->addWidget(made);
    if (popup->isVisible()) {
        made->show();
        popup->adjustSize();
    }
}

bool TrayPopupItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popup_ && event->type() == QEvent::Resize && !withdrawn_ && popup_->isVisible()) {
        placePopup();
        return QObject::eventFilter(watched, event);
    }
    return QObject::eventFilter(watched, event);
}

void TrayPopupItem::attach() {
    // Once in a tray the item stays there: a StatusNotifierItem registers
    // again with a restarted watcher by itself, and Qt's XEmbed icon docks
    // again into a restarted tray.
    if (withdrawn_ || icon_ || sni_) return;
    const auto kind = Platform::DesktopTray::shared().kind();
    if (kind == Platform::DesktopTray::Kind::statusNotifier) {
        sni_ = std::make_unique<Platform::StatusNotifierItem>(id_, name_.isEmpty() ? title_.trimmed() : name_);
        sni_->setImages(shownImages());
        sni_->setAttentionImages(attentionImages_);
        sni_->setStatus(needsAttention_ ? Platform::StatusNotifierItem::Status::needsAttention
                                        : Platform::StatusNotifierItem::Status::active);
        sni_->setMenu(menu_);
        connect(sni_.get(), &Platform::StatusNotifierItem::activated, this, [this](QPoint where) {
            QWidget* popup = popup_;
            if (popup != nullptr && popup->isVisible()) {
                closePopup();
                return;
            }
            // The click on the panel that closed the popup closes, it does not reopen.
            if (closedAt_.isValid() && closedAt_.elapsed() < 250) return;
            // The panel's coordinates, where they lie on a screen; else the pointer.
            const bool onScreen = !where.isNull() && QGuiApplication::screenAt(where) != nullptr;
            openPopup(QRect(onScreen ? where : QCursor::pos(), QSize(1, 1)));
        });
        connect(sni_.get(), &Platform::StatusNotifierItem::contextMenuRequested, this, [this](QPoint where) {
            if (menu_ == nullptr) return;
            const bool onScreen = !where.isNull() && QGuiApplication::screenAt(where) != nullptr;
            menu_->popup(onScreen ? where : QCursor::pos());
        });
        connect(sni_.get(), &Platform::StatusNotifierItem::registeredChanged, this, &TrayPopupItem::visibilityChanged);
    } else if (kind == Platform::DesktopTray::Kind::xembed) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        icon_->setIcon(iconOf(shownImages()));
        if (menu_ != nullptr) icon_->setContextMenu(menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) togglePopup();
        });
        icon_->show();
    } else {
        return;
    }
    updateToolTip();
    emit visibilityChanged();
}

void TrayPopupItem::setIdentity(const QString& id, const QString& name) {
    id_ = id;
    name_ = name;
    if (sni_) {
        sni_->setId(id_);
        sni_->setTitle(name_);
    }
}

void TrayPopupItem::setContextMenu(QMenu* menu) {
    menu_ = menu;
    if (withdrawn_) return;
    if (icon_) icon_->setContextMenu(menu);
    if (sni_) sni_->setMenu(menu);
}

TrayPopupItem::~TrayPopupItem() { withdraw(); }

void TrayPopupItem::setImages(const QList<QImage>& images) {
    if (withdrawn_) return;
    images_ = images;
    if (icon_) icon_->setIcon(iconOf(shownImages()));
    if (sni_) sni_->setImages(shownImages());
}

void TrayPopupItem::setAttentionImages(const QList<QImage>& images) {
    if (withdrawn_) return;
    attentionImages_ = images;
    if (icon_ && needsAttention_) icon_->setIcon(iconOf(shownImages()));
    if (sni_) {
        sni_->setAttentionImages(attentionImages_);
        if (needsAttention_) sni_->setImages(shownImages());
    }
}

QList<QImage> TrayPopupItem::shownImages() const {
    return needsAttention_ && !attentionImages_.isEmpty() ? attentionImages_ : images_;
}

void TrayPopupItem::setImage(const QImage& image) {
    QList<QImage> images;
    for (const int side : iconSides) images.append(fitted(image, side));
    setImages(images);
}

void TrayPopupItem::setNeedsAttention(bool needsAttention) {
    const bool changed = needsAttention != needsAttention_;
    needsAttention_ = needsAttention;
    if (withdrawn_) return;
    // An XEmbed tray knows no attention state: the icon itself changes. So
    // does the StatusNotifierItem's own icon, for the panels that draw the
    // attention state without its icon (xfce4-panel).
    if (icon_ && changed && !attentionImages_.isEmpty()) icon_->setIcon(iconOf(shownImages()));
    if (!sni_) return;
    if (changed && !attentionImages_.isEmpty()) sni_->setImages(shownImages());
    sni_->setStatus(needsAttention ? Platform::StatusNotifierItem::Status::needsAttention
                                   : Platform::StatusNotifierItem::Status::active);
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
    if (withdrawn_) return;
    if (icon_) icon_->setToolTip(toolTip());
    if (sni_) {
        const QString title = title_.trimmed();
        sni_->setToolTip(title.isEmpty() ? description_ : title, title.isEmpty() ? QString() : description_);
        if (name_.isEmpty()) sni_->setTitle(title);
    }
}

bool TrayPopupItem::isVisible() const {
    if (withdrawn_) return false;
    if (sni_) return sni_->isRegistered();
    if (!icon_ || !icon_->isVisible()) return false;
    return !geometry().isEmpty();
}

QRect TrayPopupItem::geometry() const {
    if (withdrawn_ || !icon_) return {};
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

QRect TrayPopupItem::popupFrame(QRect icon, QSize size, QRect screen, QRect available) {
    return popupFrame(icon, QRect(), size, screen, available);
}

QRect TrayPopupItem::popupFrame(QRect icon, QRect panel, QSize size, QRect screen, QRect available) {
    if (available.isEmpty()) available = screen;
    const QPoint centre = icon.center();
    int x = centre.x() - size.width() / 2;
    int y = icon.bottom() + 1;
    if (centre.y() < available.top()) {
        // A panel along the top edge: under its lower edge.
        y = available.top();
    } else if (centre.y() > available.bottom()) {
        // Along the bottom edge: over its upper edge.
        y = available.bottom() + 1 - size.height();
    } else if (centre.x() < available.left()) {
        // Along the left edge: beside it.
        x = available.left();
        y = centre.y() - size.height() / 2;
    } else if (centre.x() > available.right()) {
        x = available.right() + 1 - size.width();
        y = centre.y() - size.height() / 2;
    } else if (!panel.isEmpty() && panel.contains(centre) && panel.height() > panel.width()) {
        // A tall panel inside the free area: beside it.
        y = centre.y() - size.height() / 2;
        x = panel.right() + 1;
        if (x + size.width() > available.right() + 1 && panel.left() - size.width() >= available.left())
            x = panel.left() - size.width();
    } else if (!panel.isEmpty() && panel.contains(centre)) {
        // A wide panel inside the free area: under it, or over it.
        y = panel.bottom() + 1;
        if (y + size.height() > available.bottom() + 1 && panel.top() - size.height() >= available.top())
            y = panel.top() - size.height();
    } else if (y + size.height() > available.bottom() + 1 && icon.top() - size.height() >= available.top()) {
        // A tray inside the free area (its panel reserves no room): under
        // the icon, or over it where there is no room below.
        y = icon.top() - size.height();
    }
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

int TrayPopupItem::popupRoom(QRect icon, QRect panel, QRect screen, QRect available) {
    if (available.isEmpty()) available = screen;
    const QPoint centre = icon.center();
    // A panel along an edge (outside the free area), or a tall one inside
    // it: the popup may take the free area's height.
    if (!available.contains(centre)) return available.height();
    if (!panel.isEmpty() && panel.contains(centre)) {
        if (panel.height() > panel.width()) return available.height();
        // A wide panel inside the free area: under it, or over it.
        return std::max({available.bottom() - panel.bottom(), panel.top() - available.top(), 1});
    }
    // An icon inside the free area: under it, or over it.
    return std::max({available.bottom() - icon.bottom(), icon.top() - available.top(), 1});
}

void TrayPopupItem::limitContent() {
    QWidget* content = content_.data();
    if (withdrawn_ || content == nullptr || !anchor_) return;
    const QScreen* screen = QGuiApplication::screenAt(anchor_->center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The popup has no margins of its own: its content is as high as it.
    const int room = popupRoom(*anchor_, panel_, screen->geometry(), screen->availableGeometry());
    if (content->maximumHeight() != room) content->setMaximumHeight(room);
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
    QRect anchor = geometry();
    const QRect panel = anchor.isEmpty() ? QRect() : panelGeometry();
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    openPopup(anchor, panel);
}

QRect TrayPopupItem::panelGeometry() const {
    if (withdrawn_ || !icon_) return {};
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0 || !widget->isVisible()) continue;
        QWindow* handle = widget->windowHandle();
        if (handle == nullptr) continue;
        if (const auto frame = Platform::X11Window::topLevelFrameOnRoot(*handle)) return *frame;
    }
    return {};
}

void TrayPopupItem::setFirstShowGate(FirstShowGate gate) { gate_ = std::move(gate); }

void TrayPopupItem::openPopup(QRect anchor, QRect panel) {
    QWidget* popup = popup_;
    if (withdrawn_ || popup == nullptr) return;
    anchor_ = anchor;
    panel_ = panel;
    if (gate_) {
        // The first showing waits at the gate; a click meanwhile changes
        // only where it opens.
        FirstShowGate gate = std::exchange(gate_, nullptr);
        gateOpen_ = false;
        gate([item = QPointer<TrayPopupItem>(this)] {
            if (TrayPopupItem* self = item.data(); self != nullptr) self->openAfterGate();
        });
        return;
    }
    if (!gateOpen_) return;
    limitContent();
    popup->adjustSize();
    placePopup();
    // Opened by the user's click on the icon (or a key of his).
    Platform::WindowFocus::showAsked(*popup);
}

void TrayPopupItem::openAfterGate() {
    gateOpen_ = true;
    if (!withdrawn_ && anchor_) openPopup(*anchor_, panel_);
}

void TrayPopupItem::placePopup() {
    QWidget* popup = popup_;
    if (withdrawn_ || popup == nullptr || placing_) return;
    placing_ = true;
    const QRect anchor = anchor_.value_or(QRect(QCursor::pos(), QSize(1, 1)));
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // The area panels leave free (from the window manager's _NET_WORKAREA
    // on X11), read afresh each time: the popup never covers a panel.
    const QRect whole = screen != nullptr ? screen->geometry() : QRect(0, 0, 1440, 900);
    const QRect area = screen != nullptr ? screen->availableGeometry() : whole;
    // Shown, the popup has the size its layout gave it; before it is shown,
    // the size its content asks for.
    const QSize size =
        popup->isVisible() ? popup->size() : popup->sizeHint().expandedTo(popup->minimumSizeHint());
    const QRect frame = popupFrame(anchor, panel_, size, whole, area);
    if (popup->isVisible()) {
        if (popup->pos() != frame.topLeft()) popup->move(frame.topLeft());
    } else {
        popup->setGeometry(frame);
    }
    placing_ = false;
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
    if (icon_) icon_->hide();
    sni_.reset();
}

} // namespace QuorvelUI
