/*
 * Puts a tray icon and its menu on the session bus and answers what a panel asks about them. The
 * constructor opens a connection, exports two objects whose calls end in handleItemCall and
 * handleMenuCall, claims a bus name and announces it to the watcher. The setters store a value and
 * then emit a change signal, and the panel fetches the new value with a property or layout call.
 * Clicks come in as calls, are answered first, and reach the application from the event loop.
 * item_ being null means the bus was not reached, and nothing is sent then.
 */
#include "Platform/Qt/StatusNotifierItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <optional>

namespace Platform {

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// An icon as the protocol carries it: ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    // Four bytes per pixel, row after row without padding: a 24 x 24 icon takes 2304 bytes.
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;

// Travels as (sa(iiay)ss), so the stream operators must keep this order of fields.
struct SniToolTip {
    QString icon;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// One node of the menu's layout; the children travel as variants.
struct MenuNode {
    // 0 is the root; an action's id is its position in the menu plus one.
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;
};

// One entry of the GetGroupProperties reply, (ia{sv}): a node without its children.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// One entry of the EventGroup argument, (isvu). The data and the timestamp are read because they
// are part of the structure; handleMenuCall acts on the id and the eventId.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

} // namespace
} // namespace Platform

// The macro specialises a Qt template and has to stand at global scope, which is why both
// namespaces are closed here and opened again below. The QList types need no line of their own,
// since Qt derives them from their element type.
Q_DECLARE_METATYPE(Platform::SniPixmap)
Q_DECLARE_METATYPE(Platform::SniToolTip)
Q_DECLARE_METATYPE(Platform::MenuNode)
Q_DECLARE_METATYPE(Platform::MenuItemProperties)
Q_DECLARE_METATYPE(Platform::MenuEvent)

namespace Platform {

namespace {

// Writes (iiay). The begin and end calls make the three values one structure; without them they
// would go out as three separate arguments.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.bytes;
    out.endStructure();
    return out;
}

// Reading mirrors writing field by field; qDBusRegisterMetaType needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.bytes;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
    out.beginStructure();
    out << tip.icon << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
    in.beginStructure();
    in >> tip.icon >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

// Writes (ia{sv}av). A child is wrapped in a variant, and marshalling that variant comes back to
// this operator, so the recursion ends at nodes without children.
QDBusArgument& operator<<(QDBusArgument& out, const MenuNode& node) {
    out.beginStructure();
    out << node.id << node.properties;
    // The element type is named up front because an empty array, as in a leaf, must still carry
    // its signature.
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuNode& child : node.children) out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MenuNode& node) {
    // Only ever sent; read for the type system's sake.
    in.beginStructure();
    in >> node.id >> node.properties;
    in.beginArray();
    while (!in.atEnd()) {
        // Reading the child moves the argument forward, which is what lets atEnd end the loop; the
        // value itself is dropped and node.children stays as it was.
        QDBusVariant child;
        in >> child;
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuItemProperties& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MenuItemProperties& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

// Has to run before any of these types is marshalled, so the constructor calls it first. The
// initializer of the static local runs once per process, however many items are made.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuNode>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        return true;
    }();
    (void)done;
}

// Converts to ARGB32 first, so that each pixel is one quint32 of the form 0xAARRGGBB whatever
// format the image came in. Big-endian order then puts alpha first: 0x80FF0000, a half transparent
// red, becomes the bytes 80 FF 00 00 on any machine.
SniPixmap sniPixmap(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap{image.width(), image.height(), QByteArray()};
    // The cast comes before the multiplications so that the product is computed as qsizetype and
    // not as int.
    pixmap.bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
        // Rows are looked up one at a time, leaving the image's line length to QImage, while out
        // runs on without a gap.
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian<quint32>(line[x]);
    }
    return pixmap;
}

// The icon as the panel receives it: every image as it was drawn.
SniPixmaps sniPixmaps(const QList<QImage>& images) {
    SniPixmaps pixmaps;
    for (const QImage& image : images) {
        // A null image has no pixels and would go out as an entry of size 0 x 0, so it is left
        // out.
        if (!image.isNull()) pixmaps.append(sniPixmap(image));
    }
    return pixmaps;
}

// Mnemonics are written with an underscore in the menu protocol.
QString menuLabel(QString text) {
    // The order matters. Literal underscores are doubled before any mnemonic underscore is made,
    // and "&&" is parked as \x01 before single ampersands are replaced. "a_b && &Quit" becomes
    // "a__b && &Quit", then "a__b \x01 &Quit", then "a__b \x01 _Quit", and at last "a__b & _Quit".
    text.replace(QLatin1Char('_'), QStringLiteral("__"));
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.replace(QLatin1Char('&'), QLatin1Char('_'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Reads the action's state afresh for every request, so nothing has to be kept in step with it. A
// separator gets a type in place of a label and check state, but still says whether it is enabled
// and visible.
QVariantMap actionProperties(const QAction* action) {
    QVariantMap properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), menuLabel(action->text()));
        if (action->isCheckable()) {
            properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            // The state is sent as an int, 1 or 0, not as a bool. An action that cannot be checked
            // has neither toggle key.
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
    }
    properties.insert(QStringLiteral("enabled"), action->isEnabled());
    properties.insert(QStringLiteral("visible"), action->isVisible());
    return properties;
}

// True yields the item's interface, false the menu's. The types declared here are what the two
// call handlers must put into their replies, so a change on one side needs the same change on the
// other.
QString introspection(bool item) {
    if (item) {
        return QString::fromLatin1(R"xml(<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewMenu"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
)xml");
    }
    return QString::fromLatin1(R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="a(ia{sv})" name="properties" direction="out"/></method>
  <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/><arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface>
)xml");
}

// Counts the items made, not those alive, so a number is not used again after an item is destroyed
// and names within the process stay distinct.
std::atomic<int> itemCount{0};

} // namespace

// One of the item's two exported objects; calls go back to the item.
class StatusNotifierItem::Exported final : public QDBusVirtualObject {
public:
    Exported(StatusNotifierItem& owner, bool item) : owner_(owner), item_(item) {}
    QString introspect(const QString&) const override { return introspection(item_); }
    // A false result tells QtDBus that the message was not handled; on true the handler has
    // already sent the reply itself.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        return item_ ? owner_.handleItemCall(message) : owner_.handleMenuCall(message);
    }

private:
    // The item holds this object in a unique_ptr, so the reference lasts as long as the object
    // does.
    StatusNotifierItem& owner_;
    // True for the object at itemPath, false for the one at menuPath.
    bool item_;
};

// The order counts: types first, then both objects, then the bus name, and the watcher last,
// because a panel may start asking as soon as it hears of the item and must find everything in
// place.
StatusNotifierItem::StatusNotifierItem(QString id, QString title, QObject* parent)
    : QObject(parent), id_(std::move(id)), title_(std::move(title)) {
    registerTypes();
    const int number = ++itemCount;
    const qint64 pid = QCoreApplication::applicationPid();
    connectionName_ = QStringLiteral("quorvel-status-notifier-item-%1").arg(number);
    // The pid keeps processes apart and the number keeps items within one apart: the first item of
    // process 4321 is org.kde.StatusNotifierItem-4321-1.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(number);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    // Leaves item_ null, the sign by which the other methods know that there is no bus to talk to.
    if (!bus.isConnected()) return;
    item_ = std::make_unique<Exported>(*this, true);
    menuObject_ = std::make_unique<Exported>(*this, false);
    bus.registerVirtualObject(QString::fromLatin1(itemPath), item_.get());
    bus.registerVirtualObject(QString::fromLatin1(menuPath), menuObject_.get());
    bus.registerService(service_);
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // Gone: nothing shows the item until a watcher comes back.
                setRegistered(false);
                // An empty owner means that the name was given up. A new owner knows nothing of
                // the item, even when it takes over directly from another, so the item registers
                // again.
                if (!newOwner.isEmpty()) registerWithWatcher();
            });
    // The watcher may have been there before this item, in which case no owner change would
    // announce it. If there is none, the call ends in an error and registered_ stays false.
    registerWithWatcher();
}

// Withdraws the objects while they still exist: item_ and menuObject_ are destroyed after this
// body, and by then QtDBus no longer refers to them. The connection is closed last because the
// steps before it need it.
StatusNotifierItem::~StatusNotifierItem() {
    if (!item_) return;
    QDBusConnection bus(connectionName_);
    bus.unregisterObject(QString::fromLatin1(itemPath));
    bus.unregisterObject(QString::fromLatin1(menuPath));
    bus.unregisterService(service_);
    QDBusConnection::disconnectFromBus(connectionName_);
}

// item_ tells that the connection was made at construction; the second test notices one that was
// lost since.
bool StatusNotifierItem::isConnected() const { return item_ != nullptr && QDBusConnection(connectionName_).isConnected(); }

// Being static, it has no item's connection to use and asks over the shared session bus. The call
// waits for the bus to answer, and a failed reply counts as false.
bool StatusNotifierItem::watcherPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value();
}

// Asks without waiting, so a slow watcher does not hold up the event loop; the answer arrives in
// the lambda below. The watcher's interface bears the same name as its service, hence the repeated
// constant.
void StatusNotifierItem::registerWithWatcher() {
    if (!item_) return;
    QDBusConnection bus(connectionName_);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                       QString::fromLatin1(watcherService),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Numbers the calls so that a late answer can be told apart. If the watcher restarts while
    // call 1 is open, call 2 goes out and attempt_ is 2; the answer to call 1 then finds 1 != 2
    // and changes nothing.
    const int attempt = ++attempt_;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // A later attempt (a watcher restarted meanwhile) decides.
        if (attempt != attempt_) return;
        setRegistered(!done->isError());
    });
}

// Emits on a real change alone: a first attempt that fails leaves false at false and is not
// reported. The field is set before the signal, so a slot that asks isRegistered gets the new
// answer.
void StatusNotifierItem::setRegistered(bool registered) {
    if (registered_ == registered) return;
    registered_ = registered;
    emit registeredChanged(registered);
}

// Callers store the new value before they come here, because the panel reacts by reading it back.
// Without a bus this does nothing, and the stored value simply stays.
void StatusNotifierItem::emitSignal(const char* path, const char* interface, const char* member,
                                    const QVariantList& arguments) {
    if (!item_) return;
    QDBusMessage message =
        QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(member));
    message.setArguments(arguments);
    QDBusConnection(connectionName_).send(message);
}

// An unchanged title is not announced, which spares the panel a needless read.
void StatusNotifierItem::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emitSignal(itemPath, itemInterface, "NewTitle");
}

// Both strings belong to the one ToolTip property, so a change in either sends a single signal.
void StatusNotifierItem::setToolTip(const QString& title, const QString& text) {
    if (title == toolTipTitle_ && text == toolTipText_) return;
    toolTipTitle_ = title;
    toolTipText_ = text;
    emitSignal(itemPath, itemInterface, "NewToolTip");
}

QString StatusNotifierItem::rawValue(Status status) {
    return status == Status::needsAttention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

// Images are not compared with the old ones; every call makes the panel fetch the pixmaps again,
// so call it when the icon has really changed.
void StatusNotifierItem::setImages(const QList<QImage>& images) {
    images_ = images;
    emitSignal(itemPath, itemInterface, "NewIcon");
}

// An empty list is allowed and brings back the plain icon, which handleItemCall puts in its place.
void StatusNotifierItem::setAttentionImages(const QList<QImage>& images) {
    attentionImages_ = images;
    emitSignal(itemPath, itemInterface, "NewAttentionIcon");
}

// Unlike the title and icon signals, NewStatus carries the new value with it.
void StatusNotifierItem::setStatus(Status status) {
    if (status == status_) return;
    status_ = status;
    emitSignal(itemPath, itemInterface, "NewStatus", {rawValue(status_)});
}

// The menu is held by a QPointer, so one that is deleted elsewhere reads as null later on and
// handleMenuCall then shows an empty menu. Passing null takes the menu away and is announced like
// any other change.
void StatusNotifierItem::setMenu(QMenu* menu) {
    if (menu_ == menu) return;
    menu_ = menu;
    if (menu_) {
        // Actions added, removed or changed (a switch turned) change the layout.
        for (QAction* action : menu_->actions()) connect(action, &QAction::changed, this, [this] { menuChanged(); });
    }
    menuChanged();
}

// The revision goes up before it is sent, so the signal and the next GetLayout reply agree. It
// starts at 1, so the first menu set is announced as revision 2. Parent 0 is the root: the whole
// layout is to be read again.
void StatusNotifierItem::menuChanged() {
    ++revision_;
    emitSignal(menuPath, menuInterface, "LayoutUpdated", {QVariant::fromValue(revision_), QVariant::fromValue(0)});
}

// Answers property reads and the panel's clicks. True means that a reply was sent, even if it was
// an error; false is for calls that this object does not know.
bool StatusNotifierItem::handleItemCall(const QDBusMessage& message) {
    QDBusConnection bus(connectionName_);
    const QVariantList args = message.arguments();
    // An empty optional means an unknown name. Values such as 0 and false below are still found
    // values, wrapped in a QVariant of the type that the introspection declares.
    const auto property = [this](const QString& name) -> std::optional<QVariant> {
        if (name == QLatin1String("Category")) return QStringLiteral("ApplicationStatus");
        if (name == QLatin1String("Id")) return id_;
        if (name == QLatin1String("Title")) return title_;
        if (name == QLatin1String("Status")) return rawValue(status_);
        if (name == QLatin1String("WindowId")) return 0;
        if (name == QLatin1String("IconThemePath") || name == QLatin1String("IconName") ||
            name == QLatin1String("OverlayIconName") || name == QLatin1String("AttentionIconName") ||
            name == QLatin1String("AttentionMovieName"))
            return QString();
        // Converted anew on every read, so images_ stays the one copy to keep up to date.
        if (name == QLatin1String("IconPixmap")) return QVariant::fromValue(sniPixmaps(images_));
        // A panel that draws the attention icon in the needs-attention
        // state (and ignores the plain one then) gets one always.
        if (name == QLatin1String("AttentionIconPixmap"))
            return QVariant::fromValue(sniPixmaps(attentionImages_.isEmpty() ? images_ : attentionImages_));
        // An empty list of the right type, because the reply must still carry the signature
        // a(iiay).
        if (name == QLatin1String("OverlayIconPixmap")) return QVariant::fromValue(SniPixmaps());
        if (name == QLatin1String("ToolTip"))
            return QVariant::fromValue(SniToolTip{QString(), SniPixmaps(), toolTipTitle_, toolTipText_});
        if (name == QLatin1String("ItemIsMenu")) return false;
        // The property has type o; a plain QString would go out as s.
        if (name == QLatin1String("Menu")) return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(menuPath)));
        return std::nullopt;
    };
    // The names GetAll reports. Each must be known to the lambda above, since its result is
    // dereferenced there without a check; a new property has to be added in both places.
    static const QStringList names{QStringLiteral("Category"),         QStringLiteral("Id"),
                                   QStringLiteral("Title"),            QStringLiteral("Status"),
                                   QStringLiteral("WindowId"),         QStringLiteral("IconThemePath"),
                                   QStringLiteral("IconName"),         QStringLiteral("IconPixmap"),
                                   QStringLiteral("OverlayIconName"),  QStringLiteral("OverlayIconPixmap"),
                                   QStringLiteral("AttentionIconName"), QStringLiteral("AttentionIconPixmap"),
                                   QStringLiteral("AttentionMovieName"), QStringLiteral("ToolTip"),
                                   QStringLiteral("ItemIsMenu"),       QStringLiteral("Menu")};
    const QString member = message.member();
    if (message.interface() == QLatin1String(propertiesInterface)) {
        if (member == QLatin1String("Get") && args.size() == 2) {
            if (auto value = property(args.at(1).toString())) {
                // Get returns a variant, so the value is wrapped in a QDBusVariant; without it the
                // bare value would be sent, with the wrong signature.
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(*value))));
            } else {
                bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
            }
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const QString& name : names) all.insert(name, *property(name));
            bus.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        return false;
    }
    // Calls that carry fewer than two arguments yield the point (0, 0).
    const QPoint where = args.size() >= 2 ? QPoint(args.at(0).toInt(), args.at(1).toInt()) : QPoint();
    if (member == QLatin1String("Activate")) {
        bus.send(message.createReply());
        // The slots run from the event loop, after this handler has returned, so a slow one does
        // not delay the reply. With this as the context, the timer does nothing if the item is
        // destroyed first.
        QTimer::singleShot(0, this, [this, where] { emit activated(where); });
        return true;
    }
    if (member == QLatin1String("ContextMenu")) {
        bus.send(message.createReply());
        QTimer::singleShot(0, this, [this, where] { emit contextMenuRequested(where); });
        return true;
    }
    if (member == QLatin1String("SecondaryActivate") || member == QLatin1String("Scroll") ||
        member == QLatin1String("ProvideXdgActivationToken")) {
        // Acknowledged without any action, so that the panel does not get an error for them.
        bus.send(message.createReply());
        return true;
    }
    return false;
}

// Works on the menu's actions as they are at the time of the call. Every request is answered from
// this list, and ids are positions in it, so they mean something only together with the current
// layout.
bool StatusNotifierItem::handleMenuCall(const QDBusMessage& message) {
    QDBusConnection bus(connectionName_);
    const QVariantList args = message.arguments();
    const QString member = message.member();
    const QList<QAction*> actions = menu_ ? menu_->actions() : QList<QAction*>();
    // With three actions, id 3 gives actions.at(2), while 0, 4 and negative ids give null. The
    // check matters because the id comes from the panel and at() must not be called out of range.
    const auto actionFor = [&](int id) -> QAction* {
        return id >= 1 && id <= actions.size() ? actions.at(id - 1) : nullptr;
    };
    const auto propertiesFor = [&](int id) -> QVariantMap {
        // The root stands for the menu itself and has no action; this property marks it as a node
        // with children.
        if (id == 0) return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
        if (QAction* action = actionFor(id)) return actionProperties(action);
        return {};
    };
    if (message.interface() == QLatin1String(propertiesInterface)) {
        // 3u keeps the value unsigned, as the declared type u requires; a plain 3 would be sent as
        // i.
        const QVariantMap all{{QStringLiteral("Version"), QVariant::fromValue(3u)},
                              {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
                              {QStringLiteral("Status"), QStringLiteral("normal")},
                              {QStringLiteral("IconThemePath"), QStringList()}};
        if (member == QLatin1String("Get") && args.size() == 2) {
            const QString name = args.at(1).toString();
            // Checked first because value() gives an invalid QVariant for a missing key, which
            // could not be told from an answer.
            if (all.contains(name)) {
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            } else {
                bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
            }
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            bus.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        return false;
    }
    if (member == QLatin1String("GetLayout")) {
        MenuNode root{0, propertiesFor(0), {}};
        // Ids start at 1 because 0 is the root. Two actions give the root with children 1 and 2,
        // in menu order.
        for (int id = 1; id <= actions.size(); ++id) root.children.append(MenuNode{id, propertiesFor(id), {}});
        const int parent = args.isEmpty() ? 0 : args.at(0).toInt();
        // For any parent but 0 the reply is that one node without children; an id that matches no
        // action gets an empty property map.
        MenuNode layout = parent == 0 ? root : MenuNode{parent, propertiesFor(parent), {}};
        QDBusMessage reply = message.createReply();
        // The revision goes along so that the panel can tell which LayoutUpdated signal this
        // layout answers.
        reply << QVariant::fromValue(revision_) << QVariant::fromValue(layout);
        bus.send(reply);
        return true;
    }
    if (member == QLatin1String("GetGroupProperties")) {
        MenuItemPropertiesList list;
        // An array argument arrives as an undecoded QDBusArgument inside the QVariant, so it needs
        // qdbus_cast.
        const QList<int> ids = args.isEmpty() ? QList<int>() : qdbus_cast<QList<int>>(args.at(0));
        if (ids.isEmpty()) {
            // An empty list of ids asks for all nodes, the root included: two actions give three
            // entries.
            for (int id = 0; id <= actions.size(); ++id) list.append({id, propertiesFor(id)});
        } else {
            for (const int id : ids) list.append({id, propertiesFor(id)});
        }
        bus.send(message.createReply(QVariant::fromValue(list)));
        return true;
    }
    if (member == QLatin1String("GetProperty") && args.size() == 2) {
        const QVariant value = propertiesFor(args.at(0).toInt()).value(args.at(1).toString());
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
    const auto event = [&](int id, const QString& eventId) {
        if (eventId != QLatin1String("clicked")) return;
        // The panel may click on a menu it read some time ago, so the action's present state is
        // what counts.
        if (QAction* action = actionFor(id); action != nullptr && action->isEnabled() && !action->isSeparator()) {
            // After the reply: what the action opens must not hold the panel's call.
            QTimer::singleShot(0, action, &QAction::trigger);
        }
    };
    // Two arguments are enough, as the data and the timestamp play no part here.
    if (member == QLatin1String("Event") && args.size() >= 2) {
        bus.send(message.createReply());
        event(args.at(0).toInt(), args.at(1).toString());
        return true;
    }
    if (member == QLatin1String("EventGroup") && !args.isEmpty()) {
        const auto events = qdbus_cast<MenuEvents>(args.at(0));
        // The list is where ids in error would go. It is sent before the events are looked at, and
        // typed so that even empty it goes out as ai.
        bus.send(message.createReply(QVariant::fromValue(QList<int>())));
        // The triggers are deferred, so no action runs during this loop and the pointers in
        // actions stay valid throughout.
        for (const MenuEvent& one : events) event(one.id, one.eventId);
        return true;
    }
    if (member == QLatin1String("AboutToShow")) {
        // No update is needed before showing, since menuChanged announces changes as they happen.
        bus.send(message.createReply(QVariant::fromValue(false)));
        return true;
    }
    if (member == QLatin1String("AboutToShowGroup")) {
        QDBusMessage reply = message.createReply();
        // Two separate results, the updates needed and the ids in error, so two lists are appended
        // even though both are empty.
        reply << QVariant::fromValue(QList<int>()) << QVariant::fromValue(QList<int>());
        bus.send(reply);
        return true;
    }
    return false;
}

} // namespace Platform
