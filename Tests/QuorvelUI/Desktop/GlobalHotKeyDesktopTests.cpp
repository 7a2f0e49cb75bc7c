// The global hot key on a real X server: a key press anywhere runs the action;
// a combination that another client holds is refused without harm.

#include "QuorvelUI/GlobalHotKey.h"

#include "Platform/Logger.h"

#include "DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QByteArray>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using QuorvelUI::GlobalHotKey;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using QuorvelUIDesktop::xdotool;

namespace {

constexpr std::uint32_t keyM = 46;
constexpr std::uint32_t controlOption = 0x1800;

// Another X client that grabs control+alt+M on the root window first.
class OtherGrabber {
public:
    OtherGrabber() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'm');
        keycode_ = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        const auto cookie = xcb_grab_key_checked(connection_, 1, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                 keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        grabbed_ = error == nullptr && keycode_ != 0;
        std::free(error);
    }
    ~OtherGrabber() { xcb_disconnect(connection_); }
    bool grabbed() const { return grabbed_; }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_keycode_t keycode_ = 0;
    bool grabbed_ = false;
};

} // namespace

TEST(GlobalHotKeyDesktop, ControlAltMAnywhereRunsTheActionOncePerPress) {
    QV_REQUIRE_DESKTOP();
    int runs = 0;
    GlobalHotKey key(keyM, controlOption, [&] { ++runs; });
    ASSERT_TRUE(key.isRegistered());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    EXPECT_TRUE(waitUntil([&] { return runs == 1; }));
    // With Caps Lock on, the shortcut still works.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+alt+m"),
                         QStringLiteral("Caps_Lock")}));
    EXPECT_TRUE(waitUntil([&] { return runs == 2; }));
    // Other combinations of the key are not ours.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+m"), QStringLiteral("ctrl+alt+shift+m")}));
    spin(500);
    EXPECT_EQ(runs, 2);

    key.invalidate();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    spin(500);
    EXPECT_EQ(runs, 2);
}

// Held with the X server's own auto-repeat (a release and a press with the
// same time every repeat): one hold, one action, hold after hold.
TEST(GlobalHotKeyDesktop, AHeldHotKeyRunsTheActionOncePerHold) {
    QV_REQUIRE_DESKTOP();
    int runs = 0;
    GlobalHotKey key(keyM, controlOption, [&] { ++runs; });
    ASSERT_TRUE(key.isRegistered());
    for (int hold = 1; hold <= 3; ++hold) {
        ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+m")}));
        // Longer than the repeat delay (660 ms by default): it repeats.
        spin(1200);
        ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+m")}));
        spin(300);
        EXPECT_EQ(runs, hold) << "hold " << hold;
    }
}

TEST(GlobalHotKeyDesktop, ASecondGrabberOfTheSameKeyGetsNoAction) {
    QV_REQUIRE_DESKTOP();
    auto log = std::make_shared<Platform::RecordingLogger>();
    GlobalHotKey::setLogger(log);
    EXPECT_EQ(GlobalHotKey::unavailableReason(), std::nullopt) << "X11 is there and nothing was refused yet";
    {
        OtherGrabber other;
        ASSERT_TRUE(other.grabbed());
        int runs = 0;
        GlobalHotKey key(keyM, controlOption, [&] { ++runs; });
        EXPECT_FALSE(key.isRegistered());
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
        spin(500);
        EXPECT_EQ(runs, 0);
        key.invalidate();
        GlobalHotKey again(keyM, controlOption, [] {});
        EXPECT_FALSE(again.isRegistered());
        ASSERT_EQ(log->lines().size(), 1u) << "the refusal is written once";
        EXPECT_EQ(log->lines()[0], "The floating bar's hot key Ctrl+Alt+M is unavailable: another program already "
                                   "uses Ctrl+Alt+M.");
        EXPECT_EQ(GlobalHotKey::unavailableReason(), QStringLiteral("another program already uses Ctrl+Alt+M"));
    }
    // Once the other program lets go, a registration works and the reason goes.
    spin(300);
    GlobalHotKey later(keyM, controlOption, [] {});
    EXPECT_TRUE(later.isRegistered());
    EXPECT_EQ(GlobalHotKey::unavailableReason(), std::nullopt);
    GlobalHotKey::setLogger(nullptr);
}

TEST(GlobalHotKeyDesktop, WithinOneProgramTheSecondObjectOfAShortcutIsRefused) {
    QV_REQUIRE_DESKTOP();
    int firstRuns = 0;
    int secondRuns = 0;
    GlobalHotKey first(keyM, controlOption, [&] { ++firstRuns; });
    GlobalHotKey second(keyM, controlOption, [&] { ++secondRuns; });
    EXPECT_TRUE(first.isRegistered());
    EXPECT_FALSE(second.isRegistered());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    EXPECT_TRUE(waitUntil([&] { return firstRuns == 1; }));
    spin(300);
    EXPECT_EQ(secondRuns, 0);
    // Invalidating the refused one leaves the first one working.
    second.invalidate();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    EXPECT_TRUE(waitUntil([&] { return firstRuns == 2; }));
}
