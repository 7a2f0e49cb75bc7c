#include "QuorvelUI/GlobalHotKey.h"

#include "Platform/Logger.h"
#include "Platform/Qt/X11KeyGrab.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using QuorvelUI::GlobalHotKey;

namespace {
constexpr std::uint32_t keyM = 46;
constexpr std::uint32_t controlOption = GlobalHotKey::controlKey | GlobalHotKey::optionKey;
} // namespace

TEST(GlobalHotKey, ObjectsAreNumberedInOrderOfCreation) {
    GlobalHotKey first(keyM, controlOption, [] {});
    first.invalidate();
    GlobalHotKey second(keyM, controlOption, [] {});
    GlobalHotKey third(0x00, GlobalHotKey::cmdKey, [] {});
    EXPECT_EQ(second.id(), first.id() + 1);
    EXPECT_EQ(third.id(), first.id() + 2);
}

TEST(GlobalHotKey, APressRunsItsOwnActionOnceOnALaterPassOfTheLoop) {
    int firstRuns = 0;
    int secondRuns = 0;
    GlobalHotKey first(keyM, controlOption, [&] { ++firstRuns; });
    GlobalHotKey second(0x06, GlobalHotKey::controlKey, [&] { ++secondRuns; });
    GlobalHotKey::pressed(first.id());
    EXPECT_EQ(firstRuns, 0) << "the action is queued, not run inside the press";
    QCoreApplication::processEvents();
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 0);
    GlobalHotKey::pressed(second.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
}

TEST(GlobalHotKey, APressQueuedBeforeInvalidationIsDropped) {
    int runs = 0;
    GlobalHotKey key(keyM, controlOption, [&] { ++runs; });
    GlobalHotKey::pressed(key.id());
    key.invalidate();
    key.invalidate();
    QCoreApplication::processEvents();
    GlobalHotKey::pressed(key.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(key.isRegistered());
}

TEST(GlobalHotKey, WithoutAnX11ConnectionRegistrationFailsSilently) {
    // Off screen there is no X11 display: nothing is grabbed, the action stays
    // reachable until invalidation, and nothing reports an error.
    int runs = 0;
    GlobalHotKey key(keyM, controlOption, [&] { ++runs; });
    EXPECT_FALSE(key.isRegistered());
    GlobalHotKey::pressed(key.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(GlobalHotKey, WithoutAnX11ConnectionTheReasonIsLoggedOnceAndKnown) {
    auto log = std::make_shared<Platform::RecordingLogger>();
    GlobalHotKey::setLogger(log);
    GlobalHotKey first(keyM, controlOption, [] {});
    GlobalHotKey second(keyM, controlOption, [] {});
    EXPECT_FALSE(first.isRegistered());
    ASSERT_EQ(log->lines().size(), 1u) << "one line per process, however many keys";
    EXPECT_EQ(log->lines()[0], "The floating bar's hot key Ctrl+Alt+M is unavailable: this desktop session does not "
                               "let apps register global shortcuts.");
    EXPECT_EQ(GlobalHotKey::unavailableReason(),
              QStringLiteral("this desktop session does not let apps register global shortcuts"));
    GlobalHotKey::setLogger(nullptr);
}

TEST(GlobalHotKey, TheShortcutTranslatesToTheX11KeyAndModifiers) {
    EXPECT_EQ(GlobalHotKey::displayName(), QStringLiteral("Ctrl+Alt+M"));
    EXPECT_EQ(GlobalHotKey::keysym(46), std::uint32_t('m'));
    EXPECT_EQ(GlobalHotKey::keysym(0x00), std::uint32_t('a'));
    EXPECT_EQ(GlobalHotKey::keysym(0x7A), 0u) << "a function key is not a letter";
    EXPECT_EQ(GlobalHotKey::x11Modifiers(0x1800), Platform::X11KeyGrab::control | Platform::X11KeyGrab::alt);
    EXPECT_EQ(GlobalHotKey::x11Modifiers(GlobalHotKey::cmdKey | GlobalHotKey::shiftKey),
              Platform::X11KeyGrab::super | Platform::X11KeyGrab::shift);
    // Caps Lock (alphaLock, 0x0400) is not a modifier of a shortcut.
    EXPECT_EQ(GlobalHotKey::x11Modifiers(0x0400), 0);
}
