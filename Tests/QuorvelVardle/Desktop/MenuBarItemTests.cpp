// The application's own tray item over a model: its symbol follows the
// model's attention, its menu holds "Open Vardle", "Settings…", the own-icon
// switch, a separator and "Quit", and the switch takes the item out of the
// tray and back. Its label reads on every panel colour (renders of both
// symbols over six panels, and of the menu, in test-artifacts/tray/). On a
// StatusNotifierItem panel its Status follows the symbol.

#include "QuorvelVardle/Desktop/MenuBarItem.h"

#include "Platform/Qt/DesktopTray.h"
#include "Platform/Qt/StatusNotifierItem.h"
#include "Platform/Qt/WindowFocus.h"
#include "Platform/Qt/X11Window.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppTestFixtures.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "Support/DesktopSession.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>

using QuorvelUIDesktop::waitUntil;
using QuorvelVardle::AppModel;
using QuorvelVardle::MenuBarItem;

TEST(MenuBarItemDesktop, TheSymbolFollowsAttentionAndTheOwnIconSwitchTakesTheItemOut) {
    QV_REQUIRE_DESKTOP();
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    bool ownIcon = true;
    int opened = 0;
    int settings = 0;
    int quits = 0;
    MenuBarItem::Actions actions;
    actions.openMain = [&] { ++opened; };
    actions.openSettings = [&] { ++settings; };
    actions.quit = [&] { ++quits; };
    actions.showsOwnIcon = [&] { return ownIcon; };
    actions.setShowsOwnIcon = [&](bool shows) { ownIcon = shows; };
    MenuBarItem item(model, actions);

    ASSERT_NE(item.tray(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return item.tray()->isVisible(); })) << "the icon stands in the tray";
    EXPECT_EQ(item.symbol(), QStringLiteral("server.rack"));
    EXPECT_EQ(item.tray()->title(), QStringLiteral("Quorvel Vardle"));

    // Unseen alerts turn the symbol into the warning triangle, and back.
    model.setUnseenAlerts(2);
    EXPECT_EQ(item.symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    model.setUnseenAlerts(0);
    EXPECT_EQ(item.symbol(), QStringLiteral("server.rack"));

    // The menu, in order, and its actions.
    QStringList texts;
    for (QAction* action : item.menu()->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Open Vardle"), QStringLiteral("Settings\u2026"),
                                  QStringLiteral("Show Icon in Tray"), QStringLiteral("-"), QStringLiteral("Quit")}));
    item.menu()->actions().at(0)->trigger();
    EXPECT_EQ(opened, 1);
    item.menu()->actions().at(1)->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(opened, 1);
    item.menu()->actions().last()->trigger();
    EXPECT_EQ(quits, 1);

    // Switching the own icon off takes the item out of the tray.
    ASSERT_TRUE(item.ownIconAction()->isChecked());
    item.ownIconAction()->trigger();
    EXPECT_FALSE(ownIcon);
    EXPECT_EQ(item.tray(), nullptr);
    // The setting brings it back.
    ownIcon = true;
    item.updateInserted();
    ASSERT_NE(item.tray(), nullptr);
    EXPECT_TRUE(item.ownIconAction()->isChecked());
    EXPECT_TRUE(waitUntil([&] { return item.tray()->isVisible(); }));
}

namespace {

QDBusConnection bus() { return QDBusConnection::sessionBus(); }

QStringList registeredItems() {
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                      QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = bus().call(get);
    return reply.isValid() ? reply.value().variant().toStringList() : QStringList();
}

// A property of the item as a panel reads it. The item is served in this
// very process: the call leaves the event loop running so that it answers.
QDBusVariant itemProperty(const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    QDBusPendingCall pending = bus().asyncCall(get);
    if (!waitUntil([&] { return pending.isFinished(); })) return {};
    const QDBusPendingReply<QDBusVariant> reply = pending;
    return reply.isValid() ? reply.value() : QDBusVariant();
}

// A pixmap list of the item (IconPixmap, AttentionIconPixmap) as the panel
// receives it: each pixmap's image.
QList<QImage> pixmapsOf(const QString& service, const QString& property) {
    QList<QImage> images;
    const QVariant value = itemProperty(service, property).variant();
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        QImage image(width, height, QImage::Format_ARGB32);
        if (bytes.size() != static_cast<qsizetype>(width) * height * 4) return {};
        const auto* pixels = reinterpret_cast<const quint32*>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) line[x] = qFromBigEndian<quint32>(pixels[y * width + x]);
        }
        images.append(image);
    }
    argument.endArray();
    return images;
}

QList<QImage> iconPixmaps(const QString& service) { return pixmapsOf(service, QStringLiteral("IconPixmap")); }

// The item's NewStatus signals, in order, as a panel hears them.
class StatusListener : public QObject {
    Q_OBJECT
public:
    QStringList heard;
public slots:
    void newStatus(const QString& status) { heard << status; }
};

} // namespace

// On a StatusNotifierItem panel the item's Status is "Active" while the rack
// shows and "NeedsAttention" while the warning triangle shows, announced
// with NewStatus each time it changes; its icon reaches the panel as one
// pixmap per size, each the label drawn for that size.
TEST(SniScreenMenuBarItem, StatusIsNeedsAttentionWhileTheWarningTriangleShows) {
    QV_REQUIRE_DESKTOP();
    ASSERT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::statusNotifier);
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    MenuBarItem::Actions actions;
    actions.showsOwnIcon = [] { return true; };
    MenuBarItem item(model, actions);
    ASSERT_NE(item.tray(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return item.tray()->isVisible(); })) << "the watcher never took the item in";
    ASSERT_NE(item.tray()->statusNotifierItem(), nullptr);
    const QString service = item.tray()->statusNotifierItem()->serviceName();
    EXPECT_TRUE(registeredItems().contains(service + QStringLiteral("/StatusNotifierItem")));
    StatusListener listener;
    ASSERT_TRUE(bus().connect(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                              QStringLiteral("NewStatus"), &listener, SLOT(newStatus(QString))));

    struct Step {
        int unseenAlerts;
        bool attention;
        const char* status;
    };
    const Step steps[] = {{0, false, "Active"}, {1, true, "NeedsAttention"}, {0, false, "Active"}};
    QStringList announced;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        model.setUnseenAlerts(step.unseenAlerts);
        EXPECT_EQ(item.symbol(), QString::fromLatin1(step.attention ? MenuBarItem::attentionSymbol : MenuBarItem::normalSymbol));
        EXPECT_EQ(itemProperty(service, QStringLiteral("Status")).variant().toString(), QString::fromLatin1(step.status));
        if (&step != steps) announced << QString::fromLatin1(step.status);
        EXPECT_TRUE(waitUntil([&] { return listener.heard == announced; }))
            << listener.heard.join(QLatin1Char(',')).toStdString();

        const QList<QImage> pixmaps = iconPixmaps(service);
        ASSERT_EQ(pixmaps.size(), 5);
        for (qsizetype index = 0; index < pixmaps.size(); ++index) {
            const int side = QuorvelUI::TrayPopupItem::iconSides[static_cast<std::size_t>(index)];
            EXPECT_EQ(pixmaps[index], MenuBarItem::labelImage(step.attention, side).convertToFormat(QImage::Format_ARGB32))
                << side << " px";
        }
    }
}

namespace {

QString trayArtifacts() {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/test-artifacts/tray");
    QDir().mkpath(folder);
    return folder;
}

// The label over an opaque panel colour, as a tray composes it.
QImage onPanel(const QImage& label, const QColor& panel) {
    QImage composed(label.size(), QImage::Format_ARGB32);
    composed.fill(panel);
    QPainter painter(&composed);
    painter.drawImage(QPoint(0, 0), label);
    painter.end();
    return composed;
}

// Pixels enlarged into squares of `factor`, without smoothing, to look at.
QImage enlarged(const QImage& image, int factor) {
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

struct PanelCase {
    const char* what;
    QColor panel;
    bool attention;
};

std::vector<PanelCase> panelCases() {
    const char* names[] = {"black", "white", "dark grey #31363B", "light grey #DCDAD5", "blue #2980B9", "red #EB4D4B"};
    const auto panels = MenuBarItem::panelColours();
    std::vector<PanelCase> cases;
    for (const bool attention : {false, true}) {
        for (std::size_t index = 0; index < panels.size(); ++index) cases.push_back({names[index], panels[index], attention});
    }
    return cases;
}

} // namespace

// The panel colours the label is made for: black, white, a dark theme's
// #31363B, trayer's default #DCDAD5, waybar's tray blue #2980B9 and its
// needs-attention red #EB4D4B.
TEST(MenuBarItemLabel, PanelColoursAndContrast) {
    const std::array<QColor, 6> expected{QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff), QColor(0x31, 0x36, 0x3b),
                                         QColor(0xdc, 0xda, 0xd5), QColor(0x29, 0x80, 0xb9), QColor(0xeb, 0x4d, 0x4b)};
    EXPECT_EQ(MenuBarItem::panelColours(), expected);
    EXPECT_NEAR(MenuBarItem::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(MenuBarItem::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(MenuBarItem::contrast(QColor(0x29, 0x80, 0xb9), Qt::white), 4.3, 0.05);
}

// At 16 pixels, the smallest size a panel draws, each symbol reads on each
// panel colour: of the pixels the symbol covers at all (its smoothed edges
// included), at least a quarter reach 3:1 against the panel, measured in
// the PNG as a tray composes the label over the panel. The PNG
// (test-artifacts/tray/label-16-on-panels.png) shows each symbol at 1:1 and
// enlarged eight times, one row per panel.
TEST(MenuBarItemLabel, AtSixteenPixelsAQuarterOfEachSymbolReachesThreeToOneOnEveryPanel) {
    const int side = 16;
    const int zoom = 8;
    const int cell = side * zoom + 16;
    const auto cases = panelCases();
    const auto panels = MenuBarItem::panelColours();
    QImage sheet(cell * 4, cell * static_cast<int>(panels.size()), QImage::Format_ARGB32);
    QPainter painter(&sheet);
    const auto originOf = [&](std::size_t row, bool attention, bool large) {
        return QPoint((attention ? 2 : 0) * cell + (large ? cell + 8 : (cell - side) / 2),
                      static_cast<int>(row) * cell + (large ? 8 : (cell - side) / 2));
    };
    for (std::size_t row = 0; row < panels.size(); ++row) {
        painter.fillRect(QRect(0, static_cast<int>(row) * cell, sheet.width(), cell), panels[row]);
        for (const bool attention : {false, true}) {
            const QImage label = MenuBarItem::labelImage(attention, side);
            painter.drawImage(originOf(row, attention, false), label);
            painter.drawImage(originOf(row, attention, true), enlarged(onPanel(label, panels[row]), zoom));
        }
    }
    painter.end();
    const QString file = trayArtifacts() + QStringLiteral("/label-16-on-panels.png");
    ASSERT_TRUE(sheet.save(file));
    const QImage drawn = QImage(file, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull());

    for (const PanelCase& c : cases) {
        SCOPED_TRACE(std::string(c.attention ? "warning triangle on " : "server rack on ") + c.what);
        const QImage label = MenuBarItem::labelImage(c.attention, side);
        ASSERT_EQ(label.size(), QSize(side, side));
        const std::size_t row = static_cast<std::size_t>(&c - cases.data()) % panels.size();
        const QPoint origin = originOf(row, c.attention, false);
        int covered = 0;
        int legible = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (label.pixelColor(x, y).alpha() == 0) continue;
                ++covered;
                if (MenuBarItem::contrast(drawn.pixelColor(origin + QPoint(x, y)), c.panel) >= 3.0) ++legible;
            }
        }
        EXPECT_GT(covered, side * side / 3) << "the symbol is drawn, not a speck";
        EXPECT_GE(legible * 4, covered) << legible << " of " << covered << " pixels reach 3:1";
    }
}

// Each size is drawn for itself on whole pixels, not scaled from another:
// down the rack's middle column, outline and ink alternate in clean runs
// (outline, unit, outline, unit, outline, unit, outline) at every size, and
// the warning triangle's mark stands on the middle columns in the outline's
// colour with ink above, between bar and dot, and below. The PNG
// (test-artifacts/tray/label-sizes-on-panels.png) shows every size at 1:1.
TEST(MenuBarItemLabel, EverySizeATrayAsksForIsDrawnForItself) {
    const auto sides = QuorvelUI::TrayPopupItem::iconSides;
    EXPECT_EQ(std::vector<int>(sides.begin(), sides.end()), (std::vector<int>{16, 22, 24, 32, 48}));
    for (const bool attention : {false, true}) {
        const QList<QImage> images = MenuBarItem::labelImages(attention);
        ASSERT_EQ(images.size(), static_cast<qsizetype>(sides.size()));
        for (std::size_t index = 0; index < sides.size(); ++index) {
            EXPECT_EQ(images[static_cast<qsizetype>(index)].size(), QSize(sides[index], sides[index]));
            EXPECT_EQ(images[static_cast<qsizetype>(index)], MenuBarItem::labelImage(attention, sides[index]));
        }
    }

    const QColor outline = MenuBarItem::outlineColor();
    const auto runs = [&](const QImage& image, int x) {
        // The runs of one column, as "o" (outline) and "i" (ink) with their
        // lengths; any other pixel (smoothing, transparency) as "?".
        QStringList found;
        QChar last;
        int length = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            QChar kind = QLatin1Char('?');
            if (c.alpha() == 255 && c.rgb() == outline.rgb()) kind = QLatin1Char('o');
            if (c.alpha() == 255 && c.rgb() == MenuBarItem::labelColor(false).rgb()) kind = QLatin1Char('i');
            if (c.alpha() == 0) kind = QLatin1Char('.');
            if (kind == last) {
                ++length;
                continue;
            }
            if (length > 0) found << QString(last) + QString::number(length);
            last = kind;
            length = 1;
        }
        found << QString(last) + QString::number(length);
        found.removeIf([](const QString& run) { return run.startsWith(QLatin1Char('.')); });
        return found.join(QLatin1Char(' '));
    };
    struct RackCase {
        int side;
        const char* column;
    };
    const RackCase rack[] = {{16, "o1 i4 o1 i4 o1 i4 o1"}, {22, "o1 i6 o1 i6 o1 i6 o1"}, {24, "o2 i5 o2 i5 o2 i5 o2"},
                             {32, "o2 i8 o2 i8 o2 i8 o2"}, {48, "o3 i12 o3 i12 o3 i12 o3"}};
    for (const RackCase& c : rack) {
        EXPECT_EQ(runs(MenuBarItem::labelImage(false, c.side), c.side / 2).toStdString(), c.column) << c.side << " px";
    }
    // The 16-pixel warning triangle down its two middle columns, from the
    // ink under the apex to the base: the mark's bar (four rows) and dot
    // (two) in the outline's colour, a row of ink between them and below
    // the dot, then the base's outline.
    const QImage warning = MenuBarItem::labelImage(true, 16);
    const QColor ink = MenuBarItem::labelColor(true);
    QString column;
    for (int y = 0; y < 16; ++y) {
        const QColor c = warning.pixelColor(7, y);
        column += c.alpha() < 255 ? QLatin1Char('.') : c.rgb() == outline.rgb() ? QLatin1Char('o')
                                                   : c.rgb() == ink.rgb()      ? QLatin1Char('i')
                                                                               : QLatin1Char('?');
    }
    EXPECT_TRUE(column.endsWith(QStringLiteral("iooooiooio."))) << column.toStdString();
    for (int y = 5; y < 15; ++y) EXPECT_EQ(warning.pixelColor(7, y), warning.pixelColor(8, y)) << "row " << y;

    // Every size of both symbols on every panel, to look at.
    const auto panels = MenuBarItem::panelColours();
    const int cell = 56;
    QImage sheet(cell * static_cast<int>(sides.size()) * 2, cell * static_cast<int>(panels.size()), QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < panels.size(); ++row) {
        painter.fillRect(QRect(0, static_cast<int>(row) * cell, sheet.width(), cell), panels[row]);
        for (const bool attention : {false, true}) {
            for (std::size_t index = 0; index < sides.size(); ++index) {
                const int side = sides[index];
                const int place = (attention ? static_cast<int>(sides.size()) : 0) + static_cast<int>(index);
                painter.drawImage(QPoint(place * cell + (cell - side) / 2, static_cast<int>(row) * cell + (cell - side) / 2),
                                  MenuBarItem::labelImage(attention, side));
            }
        }
    }
    painter.end();
    EXPECT_TRUE(sheet.save(trayArtifacts() + QStringLiteral("/label-sizes-on-panels.png")));
}

// The tray menu as it opens, in the light and the dark appearance.
TEST(MenuBarItemLabel, RendersTheTrayMenu) {
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    MenuBarItem::Actions actions;
    actions.showsOwnIcon = [] { return false; };
    MenuBarItem item(model, actions);
    for (const auto appearance : {QuorvelVardle::Appearance::light, QuorvelVardle::Appearance::dark}) {
        QuorvelVardle::Theme::apply(appearance);
        item.menu()->setPalette(QApplication::palette());
        item.menu()->ensurePolished();
        item.menu()->adjustSize();
        const QImage menu = item.menu()->grab().toImage();
        EXPECT_GT(menu.height(), 4 * 18) << "five rows";
        menu.save(trayArtifacts() + (appearance == QuorvelVardle::Appearance::dark ? QStringLiteral("/menu-dark.png")
                                                                                   : QStringLiteral("/menu-light.png")));
    }
    QuorvelVardle::Theme::apply(QuorvelVardle::Appearance::light);
}

#include "MenuBarItemTests.moc"

namespace {

// A window of the test's own shown by itself (as a late notice is) while no
// window of the program is active: the tray shows the attention icon and
// the window carries the urgency hint until it goes; then the plain icon and
// no urgency again. On an XEmbed tray the icon itself changes; on a
// StatusNotifierItem panel the Status is NeedsAttention with the warning
// triangle as AttentionIconPixmap.
void checkAttentionWhileAWindowWaits(bool statusNotifier) {
    auto environment = std::make_shared<AppTestSupport::FakeAppEnvironment>();
    AppModel model(environment, std::make_shared<AppTestSupport::FakeNotifier>(), QuorvelVardle::LaunchOptions{});
    MenuBarItem::Actions actions;
    actions.showsOwnIcon = [] { return true; };
    MenuBarItem item(model, actions);
    ASSERT_NE(item.tray(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return item.tray()->isVisible(); })) << "the icon never stood in the tray";
    const QString service =
        statusNotifier && item.tray()->statusNotifierItem() ? item.tray()->statusNotifierItem()->serviceName() : QString();
    ASSERT_EQ(statusNotifier, !service.isEmpty());
    EXPECT_EQ(item.tray()->shownImages(), MenuBarItem::labelImages(false));
    ASSERT_FALSE(Platform::WindowFocus::programHoldsActiveWindow());

    QWidget notice;
    notice.setWindowTitle(QStringLiteral("Still running after 10 s"));
    notice.resize(320, 120);
    Platform::WindowFocus::showUnasked(notice);
    ASSERT_TRUE(waitUntil([&] { return Platform::WindowFocus::attentionWanted(); })) << "the window does not wait";
    ASSERT_NE(notice.windowHandle(), nullptr);
    EXPECT_EQ(Platform::X11Window::urgency(*notice.windowHandle()), std::optional<bool>(true)) << "WM_HINTS' urgency";
    EXPECT_EQ(item.symbol(), QString::fromLatin1(MenuBarItem::normalSymbol)) << "the model wants nothing";
    EXPECT_TRUE(item.tray()->needsAttention());
    EXPECT_EQ(item.tray()->shownImages(), MenuBarItem::labelImages(true)) << "the tray shows the triangle";
    const auto asPanelSees = [](const QList<QImage>& images) {
        QList<QImage> converted;
        for (const QImage& image : images) converted.append(image.convertToFormat(QImage::Format_ARGB32));
        return converted;
    };
    if (statusNotifier) {
        EXPECT_EQ(itemProperty(service, QStringLiteral("Status")).variant().toString(), QStringLiteral("NeedsAttention"));
        EXPECT_EQ(pixmapsOf(service, QStringLiteral("AttentionIconPixmap")), asPanelSees(MenuBarItem::labelImages(true)));
        EXPECT_EQ(pixmapsOf(service, QStringLiteral("IconPixmap")), asPanelSees(MenuBarItem::labelImages(true)))
            << "a panel that draws no attention icon shows the triangle too";
    } else {
        const QIcon shown = item.tray()->trayIcon()->icon();
        EXPECT_EQ(shown.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32),
                  MenuBarItem::labelImage(true, 22).convertToFormat(QImage::Format_ARGB32))
            << "the XEmbed icon itself is the triangle";
    }

    notice.hide();
    EXPECT_TRUE(waitUntil([&] { return !Platform::WindowFocus::attentionWanted(); }));
    EXPECT_EQ(Platform::X11Window::urgency(*notice.windowHandle()), std::optional<bool>(false));
    EXPECT_FALSE(item.tray()->needsAttention());
    EXPECT_EQ(item.tray()->shownImages(), MenuBarItem::labelImages(false));
    if (statusNotifier) {
        EXPECT_EQ(itemProperty(service, QStringLiteral("Status")).variant().toString(), QStringLiteral("Active"));
        EXPECT_EQ(pixmapsOf(service, QStringLiteral("IconPixmap")), asPanelSees(MenuBarItem::labelImages(false)));
    }
}

} // namespace

TEST(MenuBarItemDesktop, WhileAWindowWaitsTheXEmbedIconIsTheTriangleAndTheWindowIsUrgent) {
    QV_REQUIRE_DESKTOP();
    ASSERT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::xembed);
    checkAttentionWhileAWindowWaits(false);
}

TEST(SniScreenMenuBarItem, WhileAWindowWaitsThePanelGetsTheAttentionIconAndTheWindowIsUrgent) {
    QV_REQUIRE_DESKTOP();
    ASSERT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::statusNotifier);
    checkAttentionWhileAWindowWaits(true);
}
