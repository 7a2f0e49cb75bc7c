#pragma once
// The interface the hosting app shows for the whole suite: the shared tray
// item, the floating bar in its floating panel and the global hot key
// (control+option+M) that toggles the floating bar. It holds no suite logic:
// it turns the participant's state into calls on the item and the panel, and
// does not redraw the item when nothing it shows has changed.
//
// The participant owns the host and outlives it; the host holds it without
// owning it.

#include "QuorvelUI/FloatingPanel.h"
#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteModel.h"
#include "QuorvelUI/SuiteHost.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace QuorvelUI {

class SystemSuiteHost : public QObject, public SuiteHost {
    Q_OBJECT
public:
    static constexpr std::uint32_t hotKeyCode = 46;        // M
    static constexpr std::uint32_t hotKeyModifiers = 0x1800; // control + option
    static QSizeF barSize() { return {300, 132}; }
    static QSizeF expandedSize() { return {340, 460}; }
    static constexpr double idleAlpha = 1.0;

    // How the host makes its floating panel and hot key; tests pass fakes.
    struct Parts {
        std::function<std::unique_ptr<FloatingPanel>(SystemSuiteHost& host, std::optional<QPointF> topLeft)> makePanel;
        std::function<std::unique_ptr<GlobalHotKey>(GlobalHotKey::Action action)> makeHotKey;
        // The floating bar view in a floating panel, and a real key grab.
        static Parts live();
    };

    // Makes the tray item at once, registers the hot key when asked, and
    // brings itself up to date. Never fails.
    SystemSuiteHost(SuiteModel& participant, SuiteStatusItemFactory factory, bool registersHotKey,
                    Parts parts = Parts::live());
    // The same over a model that the host keeps for its whole life (and
    // releases only after its item and panel are gone).
    SystemSuiteHost(std::unique_ptr<SuiteModel> participant, SuiteStatusItemFactory factory, bool registersHotKey,
                    Parts parts = Parts::live());
    ~SystemSuiteHost() override;

    // Brings the tray item and the floating panel in line with the
    // participant's values, worst level and shared settings.
    void update() override;
    // Removes the tray item, closes the floating panel, unregisters the hot key.
    void tearDown() override;

    SuiteModel& participant() const { return participant_; }
    SuiteStatusItem* statusItem() const override { return statusItem_.get(); }
    FloatingPanel* panel() const { return panel_.get(); }
    GlobalHotKey* hotKey() const { return hotKey_.get(); }

    // Two lists of shown values are the same: equal refs and metrics (all
    // five fields) in the same order.
    static bool same(const MenuBarValues& a, const MenuBarValues& b);

private:
    void start(const SuiteStatusItemFactory& factory, bool registersHotKey);
    FloatingPanel& makePanel(std::optional<QPointF> topLeft);

    std::unique_ptr<SuiteModel> ownedModel_;  // first made, last gone
    SuiteModel& participant_;
    Parts parts_;
    std::unique_ptr<SuiteStatusItem> statusItem_;
    std::unique_ptr<FloatingPanel> panel_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    std::optional<std::pair<MenuBarValues, QuorvelSuite::GlanceLevel>> shown_;
};

// How a participant makes its host on the desktop: a SystemSuiteHost over a
// SuiteParticipantModel of that participant, with the tray item from the
// participant's factory and, when asked, the control+option+M hot key.
SuiteHostMaker systemSuiteHostMaker(SystemSuiteHost::Parts parts = SystemSuiteHost::Parts::live());

} // namespace QuorvelUI
