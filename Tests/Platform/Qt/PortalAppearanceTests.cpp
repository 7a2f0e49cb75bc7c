// The desktop's light or dark choice read from a settings portal on the
// test's private session bus: a stand-in portal that answers Read as the real
// one does (its value in one variant more than the signal carries) and plays
// SettingChanged, and the toolkit's palette where it gives no choice.

#include <cstdint>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPalette>
#include <gtest/gtest.h>

#include "Platform/Qt/PortalAppearance.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"

using namespace Platform;

using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;

namespace {


const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // What Read answers for the appearance's color-scheme; none: the error
    // a portal without that setting gives.
    std::optional<QVariant> answer;
    int reads = 0;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (!answer || group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
            return {};
        }
        // As the real portal: the value inside one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*answer)));
    }
};

class PortalAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        ++count;
        connection_.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                          QStringLiteral("qv-fake-portal-%1").arg(count)));
        ASSERT_TRUE(connection_->isConnected()) << "no private session bus (run under dbus-run-session)";
        service_ = QStringLiteral("com.quorvel.test.Portal%1").arg(count);
    }

    void TearDown() override {
        if (connection_) {
            connection_->unregisterService(service_);
            connection_->unregisterObject(portalPath);
            QDBusConnection::disconnectFromBus(connection_->name());
        }
    }

    void serve() {
        ASSERT_TRUE(connection_->registerObject(portalPath, &portal_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection_->registerService(service_));
    }

    PortalAppearance::Options options(ColorScheme toolkit) const {
        PortalAppearance::Options result;
        result.service = service_;
        result.timeout = std::chrono::seconds(10);
        result.toolkit = toolkit;
        return result;
    }

    // Sent as the portal sends it: the value in one variant.
    void changeSetting(const QString& group, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(connection_->send(signal));
    }

    // Waits for the first answer to reach the reader, and for the bus
    // connection to have learnt who owns the portal's name (the toolkit asks
    // the bus for it in the background: until then the portal's signals are
    // not yet taken as the portal's).
    void settle(const PortalAppearance& reader, bool answers) {
        ASSERT_TRUE(waitUntil([&] { return portal_.reads > 0; })) << "the portal was never asked";
        if (answers) {
            ASSERT_TRUE(waitUntil([&] { return reader.portalValue().has_value(); }));
        }
        spin(300);
    }

    FakeSettingsPortal portal_;
    std::optional<QDBusConnection> connection_;
    QString service_;
};

TEST_F(PortalAppearanceTest, FirstAnswerOrTheToolkitsPalette) {
    struct Case {
        const char* name;
        std::optional<QVariant> answer; // none: the setting is not found
        ColorScheme toolkit;
        ColorScheme expected;
    };
    const Case cases[] = {
        {"prefers dark", QVariant(1u), ColorScheme::light, ColorScheme::dark},
        {"prefers light over a dark toolkit", QVariant(2u), ColorScheme::dark, ColorScheme::light},
        {"no preference: toolkit light", QVariant(0u), ColorScheme::light, ColorScheme::light},
        {"no preference: toolkit dark", QVariant(0u), ColorScheme::dark, ColorScheme::dark},
        {"a signed number", QVariant(1), ColorScheme::light, ColorScheme::dark},
        {"out of range", QVariant(7u), ColorScheme::dark, ColorScheme::dark},
        {"not a number", QVariant(QStringLiteral("dark")), ColorScheme::light, ColorScheme::light},
        {"setting not found", std::nullopt, ColorScheme::dark, ColorScheme::dark},
    };
    serve();
    for (const Case& c : cases) {
        portal_.answer = c.answer;
        portal_.reads = 0;
        PortalAppearance reader(options(c.toolkit));
        EXPECT_EQ(reader.current(), c.toolkit) << c.name << ": the toolkit's choice until the portal answers";
        EXPECT_FALSE(reader.isSettled()) << c.name << ": an answer is on its way";
        std::optional<ColorScheme> settledWith;
        const CancelHandle settling = reader.whenSettled([&] { settledWith = reader.current(); });
        const bool understood = c.answer && PortalAppearance::colorSchemeValue(*c.answer).has_value();
        settle(reader, understood);
        EXPECT_EQ(reader.current(), c.expected) << c.name;
        // The answer, or the portal's error, settles it, with the answer
        // already in force.
        EXPECT_TRUE(waitUntil([&] { return reader.isSettled(); })) << c.name;
        EXPECT_EQ(settledWith, std::optional(c.expected)) << c.name;
    }
}

TEST_F(PortalAppearanceTest, NoPortalOrNoBusLeavesTheToolkitsChoice) {
    // Nobody owns the name and nothing can be started for it.
    {
        PortalAppearance reader(options(ColorScheme::dark));
        int settled = 0;
        const CancelHandle settling = reader.whenSettled([&] { ++settled; });
        EXPECT_TRUE(waitUntil([&] { return reader.isSettled(); })) << "the bus's error settles it";
        spin(100);
        EXPECT_EQ(settled, 1);
        EXPECT_FALSE(reader.portalValue());
        EXPECT_EQ(reader.current(), ColorScheme::dark);
    }
    PortalAppearance::Options noBus = options(ColorScheme::light);
    noBus.bus = [] { return std::optional<QDBusConnection>(); };
    PortalAppearance reader(noBus);
    EXPECT_TRUE(reader.isSettled()) << "no bus: no answer will come";
    int settled = 0;
    EXPECT_EQ(reader.whenSettled([&] { ++settled; }), nullptr);
    EXPECT_EQ(settled, 1) << "at once";
    std::vector<ColorScheme> seen;
    const CancelHandle watching = reader.observe([&](ColorScheme scheme) { seen.push_back(scheme); });
    spin(100);
    EXPECT_EQ(reader.current(), ColorScheme::light);
    EXPECT_TRUE(seen.empty());
}

TEST_F(PortalAppearanceTest, FollowsSettingChangedUntilCancelled) {
    portal_.answer = QVariant(0u);
    serve();
    PortalAppearance reader(options(ColorScheme::light));
    settle(reader, true);
    std::vector<ColorScheme> seen;
    CancelHandle watching = reader.observe([&](ColorScheme scheme) { seen.push_back(scheme); });

    changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen.back(), ColorScheme::dark);
    EXPECT_EQ(reader.current(), ColorScheme::dark);

    // Other settings, and the same choice again, say nothing.
    changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), QVariant(0u));
    changeSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), QVariant(0u));
    changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
    spin(300);
    EXPECT_EQ(seen.size(), 1u);

    // Back to no preference: the toolkit's choice.
    changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(0u));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), ColorScheme::light);

    watching->cancel();
    changeSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
    ASSERT_TRUE(waitUntil([&] { return reader.current() == ColorScheme::dark; }));
    EXPECT_EQ(seen.size(), 2u) << "a cancelled handler is not called";
}

TEST(PortalAppearance, ValuesAndPalettes) {
    EXPECT_EQ(PortalAppearance::colorSchemeValue(QVariant(1u)), 1u);
    EXPECT_EQ(PortalAppearance::colorSchemeValue(QVariant::fromValue(QDBusVariant(QVariant(2u)))), 2u);
    EXPECT_EQ(PortalAppearance::colorSchemeValue(
                  QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(0u)))))),
              0u);
    EXPECT_FALSE(PortalAppearance::colorSchemeValue(QVariant(-1)));
    EXPECT_FALSE(PortalAppearance::colorSchemeValue(QVariant(3u)));
    EXPECT_FALSE(PortalAppearance::colorSchemeValue(QVariant(1.0)));
    EXPECT_FALSE(PortalAppearance::colorSchemeValue(QVariant()));

    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    EXPECT_EQ(PortalAppearance::fromPalette(palette), ColorScheme::dark);
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    EXPECT_EQ(PortalAppearance::fromPalette(palette), ColorScheme::light);
}

#include "PortalAppearanceTests.moc"

// A cancelled wait for the first answer is not called.
TEST_F(PortalAppearanceTest, ACancelledWaitForTheAnswerIsNotCalled) {
    portal_.answer = QVariant(1u);
    serve();
    PortalAppearance reader(options(ColorScheme::light));
    int kept = 0;
    int cancelled = 0;
    const CancelHandle keep = reader.whenSettled([&] { ++kept; });
    CancelHandle drop = reader.whenSettled([&] { ++cancelled; });
    drop->cancel();
    settle(reader, true);
    EXPECT_TRUE(reader.isSettled());
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
}
