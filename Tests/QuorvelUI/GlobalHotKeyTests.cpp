/*
 * The hot key's life is driven by hand here: a static call with a key's id stands in for the
 * press, the action waits in the event queue, and processEvents() lets it run. Without an X11
 * connection no key is really grabbed, so registration fails while the press path still works. The
 * last tests cover the translation to X11 values and the pairing of presses and releases that
 * turns a held key into one press.
 */
#include "QuorvelUI/GlobalHotKey.h"

#include "Platform/Logger.h"
#include "Platform/Qt/KeyGate.h"
#include "Platform/Qt/X11KeyGrab.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using QuorvelUI::GlobalHotKey;

namespace {
// Key codes here are not X11 ones: keysym() turns 46 into 'm' and 0x00 into 'a'.
constexpr std::uint32_t keyM = 46;
constexpr std::uint32_t controlOption = GlobalHotKey::controlKey | GlobalHotKey::optionKey;
} // namespace

TEST(GlobalHotKey, ObjectsAreNumberedInOrderOfCreation) {
    GlobalHotKey first(keyM, controlOption, [] {});
    // Invalidated before the next key is made, to show that its number is not handed out again: a
    // late press with the old id must not reach a newer key.
    first.invalidate();
    GlobalHotKey second(keyM, controlOption, [] {});
    GlobalHotKey third(0x00, GlobalHotKey::cmdKey, [] {});
    // Compared with the first id rather than a fixed number, so the test does not depend on how
    // many keys were made before it.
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
    // The press is already queued at this point, so the check for invalidation has to happen when
    // the action is about to run, not only when the press comes in. The second call shows that
    // invalidating twice does no harm.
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
    // Set before the keys are made, because the line is expected right after their construction,
    // with no pass of the event loop in between.
    GlobalHotKey::setLogger(log);
    GlobalHotKey first(keyM, controlOption, [] {});
    GlobalHotKey second(keyM, controlOption, [] {});
    EXPECT_FALSE(first.isRegistered());
    ASSERT_EQ(log->lines().size(), 1u) << "one line per process, however many keys";
    EXPECT_EQ(log->lines()[0], "The floating bar's hot key Ctrl+Alt+M is unavailable: this desktop session does not "
                               "let apps register global shortcuts.");
    EXPECT_EQ(GlobalHotKey::unavailableReason(),
              QStringLiteral("this desktop session does not let apps register global shortcuts"));
    // The logger is shared by all keys, so it is taken out again and later keys do not write into
    // this test's log.
    GlobalHotKey::setLogger(nullptr);
}

TEST(GlobalHotKey, TheShortcutTranslatesToTheX11KeyAndModifiers) {
    EXPECT_EQ(GlobalHotKey::displayName(), QStringLiteral("Ctrl+Alt+M"));
    EXPECT_EQ(GlobalHotKey::keysym(46), std::uint32_t('m'));
    EXPECT_EQ(GlobalHotKey::keysym(0x00), std::uint32_t('a'));
    // Zero is the answer for a key code that has no letter.
    EXPECT_EQ(GlobalHotKey::keysym(0x7A), 0u) << "a function key is not a letter";
    EXPECT_EQ(GlobalHotKey::x11Modifiers(0x1800), Platform::X11KeyGrab::control | Platform::X11KeyGrab::alt);
    EXPECT_EQ(GlobalHotKey::x11Modifiers(GlobalHotKey::cmdKey | GlobalHotKey::shiftKey),
              Platform::X11KeyGrab::super | Platform::X11KeyGrab::shift);
    // Caps Lock (alphaLock, 0x0400) is not a modifier of a shortcut.
    EXPECT_EQ(GlobalHotKey::x11Modifiers(0x0400), 0);
}

// One hold, one press: the hot key's presses and releases as the X server
// sends them (its time in milliseconds). Auto-repeat sends a release and a
// press with the same time for each repeat; with detectable auto-repeat, only
// presses until the release.
TEST(GlobalHotKey, AHeldKeyIsOnePress) {
    struct Event {
        bool press;
        std::uint32_t time;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        int presses;
    };
    // Builds the events of one hold: the first repeat comes 500 ms after the press, the others 33
    // ms apart. With start 1000 and 30 repeats, the repeats run from 1500 to 2457 and the final
    // release is at 2490 + 10 = 2500.
    auto held = [](std::uint32_t start, int repeats, bool detectable) {
        std::vector<Event> events{{true, start}};
        std::uint32_t time = start + 500;
        for (int i = 0; i < repeats; ++i, time += 33) {
            if (!detectable) events.push_back({false, time});
            events.push_back({true, time});
        }
        events.push_back({false, time + 10});
        return events;
    };
    auto join = [](std::vector<Event> first, const std::vector<Event>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // A release followed by a press with the same time is a repeat, while a gap of even 1 ms makes
    // a new press. With no release in between, a press 500 ms after the last one still belongs to
    // the hold, but one 5 s later counts anew.
    const Case cases[] = {
        {"a tap", {{true, 1000}, {false, 1080}}, 1},
        {"held 1.5 s with auto-repeat", held(1000, 30, false), 1},
        {"held with detectable auto-repeat", held(1000, 30, true), 1},
        {"six holds", [&] {
             std::vector<Event> all;
             // Each hold lasts 1500 ms and the next starts 3000 ms after it began, so the holds
             // are clearly apart.
             for (std::uint32_t i = 0; i < 6; ++i) all = join(all, held(1000 + i * 3000, 30, false));
             return all;
         }(), 6},
        {"two taps 1 ms apart", {{true, 1000}, {false, 1001}, {true, 1002}, {false, 1003}}, 2},
        {"a release lost, pressed again 5 s later", {{true, 1000}, {true, 6000}, {false, 6100}}, 2},
        {"the server's clock wrapping during a hold", held(0xFFFFFF00u, 30, false), 1},
    };
    for (const Case& c : cases) {
        // A fresh pairing for each case, since it remembers the times of earlier events and would
        // carry them into the next case.
        Platform::KeyGate::HoldPairing hold;
        int presses = 0;
        for (const Event& event : c.events) {
            if (event.press) {
                presses += hold.press(event.time) ? 1 : 0;
            } else {
                hold.release(event.time);
            }
        }
        EXPECT_EQ(presses, c.presses) << c.what;
    }
}
