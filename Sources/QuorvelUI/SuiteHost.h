#pragma once
// The seam between the suite participant and what the hosting app shows for
// the whole suite: the host object, which the participant creates while its
// app hosts, updates after every evaluation and change of the shared settings,
// and tears down when hosting ends; and the shared menu-bar item behind an
// interface, which the host obtains from a factory given to the participant.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/SuiteSettings.h"

namespace QuorvelUI {

class SuiteParticipant;
class SuiteHost;

// The values the shared menu-bar item shows: a chosen metric of one app and
// the metric as that app published it.
using MenuBarValue = std::pair<QuorvelSuite::MetricRef, QuorvelSuite::GlanceMetric>;
using MenuBarValues = std::vector<MenuBarValue>;

// The shared menu-bar item.
class SuiteStatusItem {
public:
    virtual ~SuiteStatusItem() = default;
    // The item really stands in the menu bar (the tray) on a screen.
    virtual bool isVisible() const = 0;
    // Shows the given values and level.
    virtual void update(const MenuBarValues& values, QuorvelSuite::GlanceLevel worst) = 0;
    // Closes what the item shows and removes it; the item is not used afterwards.
    virtual void withdraw() = 0;
};

// Makes the shared menu-bar item (once per host) and reads its saved place.
struct SuiteStatusItemFactory {
    std::function<std::unique_ptr<SuiteStatusItem>(SuiteHost& host)> make;
    std::function<std::optional<double>()> preferredPosition;

    SuiteStatusItemFactory() = default;
    SuiteStatusItemFactory(std::function<std::optional<double>()> preferredPosition_,
                           std::function<std::unique_ptr<SuiteStatusItem>(SuiteHost& host)> make_)
        : make(std::move(make_)), preferredPosition(std::move(preferredPosition_)) {}
};

// The hosting app's suite interface as the participant sees it. A host is
// made with the participant that owns it (and refers to it without owning
// it), the participant's status-item factory and whether it registers the
// global hot key; it makes the shared menu-bar item through the factory at
// once and brings itself up to date with the participant's state; it never
// fails.
class SuiteHost {
public:
    virtual ~SuiteHost() = default;
    // Brings the shared menu-bar item and the floating bar in line with the
    // participant's menu-bar values, worst level and shared settings.
    virtual void update() = 0;
    // Removes the shared menu-bar item, closes the floating bar and
    // unregisters the hot key; the participant drops the host right after.
    virtual void tearDown() = 0;
    // The item made at creation; nullptr after tearDown().
    virtual SuiteStatusItem* statusItem() const = 0;
};

// How the participant makes its host: (participant, factory, registersHotKey).
using SuiteHostMaker = std::function<std::unique_ptr<SuiteHost>(
    SuiteParticipant& participant, const SuiteStatusItemFactory& factory, bool registersHotKey)>;

} // namespace QuorvelUI
