#pragma once
// A tray icon with a popup under it: the desktop form of a menu-bar item
// with a popover.
//
// A tray icon has no text title: the title and the spoken description go to
// the tooltip (title() keeps the title readable). A click on the icon
// toggles the popup, a frameless Qt::Popup window placed against the inner
// edge of the panel that holds the icon (its geometry, or the point a
// StatusNotifierItem panel reports, or the pointer, when the tray gives no
// geometry) and always inside the screen's available area; a click elsewhere
// closes it. It is placed with the size it has when shown, and placed again
// against the same icon and panel whenever its size changes while shown (its
// content grew or shrank), so that it never reaches over the panel; its
// content is held to the height there is room for (popupRoom). The popup has a one-pixel edge, so that it stands out from a
// window of its own colour behind it. Its content is made once, with the
// item; a change of the application's palette restyles it where it stands.
//
// The icon goes to the tray the desktop offers (Platform::DesktopTray): a
// StatusNotifierItem of its own where a watcher runs, else Qt's XEmbed icon.
// Without any tray nothing is made until one appears.

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace Platform {
class StatusNotifierItem;
}

namespace QuorvelUI {

class TrayPopupItem : public QObject {
    Q_OBJECT
public:
    // Makes the popup's content as a child of `popup`.
    using ContentFactory = std::function<QWidget*(QWidget* popup)>;

    explicit TrayPopupItem(ContentFactory content, QObject* parent = nullptr);
    ~TrayPopupItem() override;

    // The square sizes, in pixels, that trays and panels ask an icon for:
    // 16 (small panels draw icons at 14 to 16), 22 and 24 (the common
    // panel sizes), 32 and 48 (large panels and doubled pixels).
    static constexpr std::array<int, 5> iconSides{16, 22, 24, 32, 48};

    // The icon: one square image per size of iconSides, each drawn for
    // that size, so no tray scales one to another size.
    void setImages(const QList<QImage>& images);
    // The icon from one transparent image of any aspect, fitted into each
    // square of iconSides.
    void setImage(const QImage& image);
    QList<QImage> images() const { return images_; }
    // The icon while the item wants the user's eye (same sizes as the
    // icon's); none: the plain icon.
    void setAttentionImages(const QList<QImage>& images);
    QList<QImage> attentionImages() const { return attentionImages_; }
    // The item wants the user's eye: a StatusNotifierItem panel shows it in
    // its needs-attention style with the attention icon (Status and
    // AttentionIconPixmap, and its IconPixmap too, for panels that draw the
    // state without the attention icon); an XEmbed tray, which has no such
    // state, shows the attention icon in place of the plain one.
    void setNeedsAttention(bool needsAttention);
    // The images the tray shows now.
    QList<QImage> shownImages() const;
    bool needsAttention() const { return needsAttention_; }
    void setTitle(const QString& title);
    void setDescription(const QString& description);
    QString title() const { return title_; }
    QString description() const { return description_; }
    QString toolTip() const;
    // The item's stable id and its name in the panel's list of items (for a
    // StatusNotifierItem tray).
    void setIdentity(const QString& id, const QString& name);
    // The menu of a secondary click (not owned).
    void setContextMenu(QMenu* menu);

    // The icon really stands in a tray: for an XEmbed tray, the icon is
    // shown and the tray gave it a non-empty geometry; for a
    // StatusNotifierItem tray, the watcher has taken the item in.
    bool isVisible() const;
    // The icon's geometry on screen (empty when the tray gives none).
    QRect geometry() const;

    bool isPopupShown() const;
    QWidget* popup() const { return popup_; }
    // The popup's content as made last (null when the factory made none).
    QWidget* content() const;
    // Opens the popup under the icon, or closes it when it is open.
    void togglePopup();
    // Opens the popup against an icon at `anchor` (or the 1-by-1 point a
    // panel reports) in the panel `panel` (empty when unknown), as
    // popupFrame places it; while it stays open it keeps that place as its
    // size changes.
    void openPopup(QRect anchor, QRect panel = {});
    // What the popup's first showing waits for: the gate runs `open` once
    // the popup may show (at once, or later on the main thread). Until it
    // has, opening only notes where to open.
    using FirstShowGate = std::function<void(std::function<void()> open)>;
    void setFirstShowGate(FirstShowGate gate);
    void closePopup();

    // Closes the popup and removes the icon; the item is not used afterwards.
    void withdraw();

    // Where a popup of `size` opens for an icon at `icon` (or the 1-by-1
    // point a panel reports) on a screen of geometry `screen` whose area
    // left free by panels is `available`. An icon outside that area stands
    // in a panel that reserves its edge: the popup opens against the panel's
    // inner edge, below a top panel, above a bottom one and beside a side
    // one, centred on the icon along that edge. An icon inside it (a panel
    // that reserves nothing) gets the popup under it, or over it where there
    // is no room below. The frame always lies inside the available area.
    static QRect popupFrame(QRect icon, QSize size, QRect screen, QRect available);
    // The same where the panel that holds the icon is known (an XEmbed
    // tray's window). A panel that reserves no room is kept clear of as a
    // whole, not only the icon in it: the popup opens under a wide panel, or
    // over it where there is no room below; beside a tall one, on its right
    // or where there is no room there on its left; centred on the icon along
    // the panel. An empty panel, or one that does not hold the icon, changes
    // nothing.
    static QRect popupFrame(QRect icon, QRect panel, QSize size, QRect screen, QRect available);
    // The greatest height a popup opened as popupFrame places it can have
    // without reaching over the panel or past the free area: the free area's
    // height beside a panel along an edge or a tall one, else the larger of
    // the room under and over the panel (or the icon). The content is never
    // made higher than this: content taller than that scrolls inside.
    static int popupRoom(QRect icon, QRect panel, QRect screen, QRect available);
    // The frame of the panel that holds the XEmbed icon (empty when unknown).
    QRect panelGeometry() const;

    // The XEmbed icon or the StatusNotifierItem, while the item uses one.
    QSystemTrayIcon* trayIcon() const { return icon_.get(); }
    Platform::StatusNotifierItem* statusNotifierItem() const { return sni_.get(); }

signals:
    // isVisible() may have changed: the item went into a tray or left it.
    void visibilityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeContent();
    void updateToolTip();
    void attach();
    void placePopup();
    // Holds the content to the room the popup has against its anchor.
    void limitContent();
    void openAfterGate();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<Platform::StatusNotifierItem> sni_;
    QList<QImage> images_;
    QList<QImage> attentionImages_;
    bool needsAttention_ = false;
    QMenu* menu_ = nullptr;
    QString id_;
    QString name_;
    ContentFactory factory_;
    QWidget* popup_ = nullptr;  // owned until withdraw()
    QPointer<QWidget> content_;
    QString title_;
    QString description_;
    QElapsedTimer closedAt_;
    // What the shown popup is placed against.
    std::optional<QRect> anchor_;
    QRect panel_;
    bool placing_ = false;
    bool withdrawn_ = false;
    FirstShowGate gate_;
    // False while the first showing waits at the gate.
    bool gateOpen_ = true;
};

} // namespace QuorvelUI
