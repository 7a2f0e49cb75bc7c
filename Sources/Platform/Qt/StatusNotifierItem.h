#pragma once
// A tray icon for StatusNotifierItem trays (KDE Plasma, GNOME with the
// AppIndicator extension, waybar and most panels of today), exported on a
// session-bus connection of its own as org.kde.StatusNotifierItem at
// /StatusNotifierItem, with its menu as com.canonical.dbusmenu at /MenuBar.
//
// Qt's own tray icon decides once per process whether such a tray exists and
// drops the coordinates of a click, so the item is exported here: it
// registers with org.kde.StatusNotifierWatcher whenever a watcher owns that
// name (at start, when one appears later, and again after a restart), says
// whether the watcher took it in, and reports where the panel was clicked.
// The icon travels as the pixmaps it is given, each drawn for its size, so
// that a panel takes the one it needs instead of scaling another.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>

class QMenu;
class QDBusMessage;
class QDBusServiceWatcher;

namespace Platform {

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* watcherPath = "/StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    // The item's state as panels show it: `needsAttention` asks the panel to
    // draw the item as wanting the user's eye.
    enum class Status { active, needsAttention };
    // "Active", "NeedsAttention": the protocol's words.
    static QString rawValue(Status status);

    // `id` is the item's stable name ("quorvel-vardle"); `title` what the
    // panel calls it when it lists its items.
    StatusNotifierItem(QString id, QString title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Set before the watcher reads it (it has no change signal).
    void setId(const QString& id) { id_ = id; }
    void setTitle(const QString& title);
    void setToolTip(const QString& title, const QString& text);
    // The icon: square images, one per size, each drawn for that size.
    void setImages(const QList<QImage>& images);
    // The icon the panel draws while the status is needsAttention
    // (AttentionIconPixmap); none: the plain icon.
    void setAttentionImages(const QList<QImage>& images);
    QList<QImage> attentionImages() const { return attentionImages_; }
    void setStatus(Status status);
    Status status() const { return status_; }
    // The menu the panel shows for the item (not owned; may be null).
    void setMenu(QMenu* menu);

    // The watcher has taken the item in (and has not gone away since).
    bool isRegistered() const { return registered_; }
    // The well-known bus name the item is registered under.
    QString serviceName() const { return service_; }
    // False when the session bus cannot be reached.
    bool isConnected() const;

    // Whether a watcher owns its name on the session bus now.
    static bool watcherPresent();

    // Handles the calls on the item's two objects (public for the exported
    // objects only).
    bool handleItemCall(const QDBusMessage& message);
    bool handleMenuCall(const QDBusMessage& message);

signals:
    // A primary click, at the panel's screen coordinates.
    void activated(QPoint where);
    // The panel asks for the menu at its screen coordinates.
    void contextMenuRequested(QPoint where);
    void registeredChanged(bool registered);

private:
    class Exported;
    void registerWithWatcher();
    void setRegistered(bool registered);
    void emitSignal(const char* path, const char* interface, const char* member, const QVariantList& arguments = {});
    void menuChanged();

    QString id_;
    QString title_;
    QString toolTipTitle_;
    QString toolTipText_;
    QList<QImage> images_;
    QList<QImage> attentionImages_;
    Status status_ = Status::active;
    QPointer<QMenu> menu_;
    unsigned revision_ = 1;
    QString connectionName_;
    QString service_;
    std::unique_ptr<Exported> item_;
    std::unique_ptr<Exported> menuObject_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool registered_ = false;
    int attempt_ = 0;
};

} // namespace Platform
