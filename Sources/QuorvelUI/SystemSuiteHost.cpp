/*
 * Turns a participant's state into a tray item, a floating panel and a hot key. Both constructors
 * end in start(), which makes the item and the hot key and then calls update(); the panel is made
 * only when update() first finds it wanted. The hot key changes the participant's settings and
 * leaves the panel to update(). tearDown() empties the members, so the destructor may run it
 * again.
 */
#include "QuorvelUI/SystemSuiteHost.h"

#include "QuorvelUI/SuiteFloatingBar.h"
#include "QuorvelUI/SuiteParticipantModel.h"

#include <QPointer>

namespace QuorvelUI {

SystemSuiteHost::Parts SystemSuiteHost::Parts::live() {
    Parts parts;
    parts.makePanel = [](SystemSuiteHost& host, std::optional<QPointF> topLeft) {
        SuiteModel* model = &host.participant();
        QPointer<SuiteModel> weakModel(model);
        return std::make_unique<FloatingPanel>(
            [model](QWidget* window) { return new SuiteFloatingBar(*model, window); }, barSize(), expandedSize(),
            topLeft,
            [weakModel](QPointF corner) {
                // The callback checks a weak pointer, so a move reported after the model is gone
                // is ignored.
                if (SuiteModel* participant = weakModel.data()) participant->floatingBarMoved(corner);
            },
            idleAlpha);
    };
    parts.makeHotKey = [](GlobalHotKey::Action action) {
        return std::make_unique<GlobalHotKey>(hotKeyCode, hotKeyModifiers, std::move(action));
    };
    return parts;
}

SystemSuiteHost::SystemSuiteHost(SuiteModel& participant, SuiteStatusItemFactory factory, bool registersHotKey, Parts parts)
    : participant_(participant), parts_(std::move(parts)) {
    start(factory, registersHotKey);
}

SystemSuiteHost::SystemSuiteHost(std::unique_ptr<SuiteModel> participant, SuiteStatusItemFactory factory,
                                 bool registersHotKey, Parts parts)
    : ownedModel_(std::move(participant)), participant_(*ownedModel_), parts_(std::move(parts)) {
    start(factory, registersHotKey);
}

void SystemSuiteHost::start(const SuiteStatusItemFactory& factory, bool registersHotKey) {
    if (factory.make) statusItem_ = factory.make(*this);
    if (registersHotKey && parts_.makeHotKey) {
        QPointer<SystemSuiteHost> weak(this);
        hotKey_ = parts_.makeHotKey([weak] {
            SystemSuiteHost* host = weak.data();
            if (host == nullptr) return;
            // Writes back the whole settings value with one flag flipped, so the other settings
            // keep what was just read.
            QuorvelSuite::SuiteSettings settings = host->participant_.settings();
            settings.floatingVisible = !settings.floatingVisible;
            host->participant_.setSettings(settings);
        });
    }
    update();
}

SystemSuiteHost::~SystemSuiteHost() {
    // The owner tears down first; a host dropped without it leaves nothing behind.
    tearDown();
}

bool SystemSuiteHost::same(const MenuBarValues& a, const MenuBarValues& b) { return a == b; }

void SystemSuiteHost::update() {
    const MenuBarValues values = participant_.menuBarValues();
    const QuorvelSuite::GlanceLevel worst = participant_.worstLevel();
    // shown_ starts empty, so the first call always passes the values on.
    if (!shown_ || shown_->second != worst || !same(shown_->first, values)) {
        if (statusItem_ != nullptr) statusItem_->update(values, worst);
        shown_ = std::make_pair(values, worst);
    }
    const QuorvelSuite::SuiteSettings settings = participant_.settings();
    if (!settings.floatingVisible) {
        // Hiding keeps the panel for the next showing, so the stored corner is read only when a
        // panel is made.
        if (panel_ != nullptr) panel_->hide();
        return;
    }
    FloatingPanel* panel = panel_.get();
    if (panel == nullptr) {
        std::optional<QPointF> topLeft;
        if (settings.floatingTopLeft) topLeft = QPointF(settings.floatingTopLeft->x, settings.floatingTopLeft->y);
        panel = &makePanel(topLeft);
    }
    panel->setExpanded(settings.floatingExpanded);
    if (!panel->isVisible()) panel->show();
}

FloatingPanel& SystemSuiteHost::makePanel(std::optional<QPointF> topLeft) {
    panel_ = parts_.makePanel(*this, topLeft);
    return *panel_;
}

void SystemSuiteHost::tearDown() {
    // Each part is moved into a local first, so its member is already null while it shuts down,
    // and a second call finds nothing to do.
    if (auto item = std::move(statusItem_)) item->withdraw();
    if (auto panel = std::move(panel_)) panel->hide();
    if (auto hotKey = std::move(hotKey_)) hotKey->invalidate();
}

SuiteHostMaker systemSuiteHostMaker(SystemSuiteHost::Parts parts) {
    return [parts = std::move(parts)](SuiteParticipant& participant, const SuiteStatusItemFactory& factory,
                                      bool registersHotKey) -> std::unique_ptr<SuiteHost> {
        // The maker may run more than once, so each host gets its own copy of the parts, and its
        // own model.
        return std::make_unique<SystemSuiteHost>(std::make_unique<SuiteParticipantModel>(participant), factory,
                                                 registersHotKey, parts);
    };
}

} // namespace QuorvelUI
