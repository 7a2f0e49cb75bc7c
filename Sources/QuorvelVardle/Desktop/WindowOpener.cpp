/*
 * Routes requests for the main and settings windows to callbacks kept in one shared State. Whether
 * openWindow is set decides if a request runs now or joins the pending list, which capture()
 * drains before it looks at the launch options.
 */
#include "QuorvelVardle/Desktop/WindowOpener.h"

#include <utility>

namespace QuorvelVardle {

namespace {

struct State {
    // A QPointer turns null when the model is destroyed, so every use tests it first.
    QPointer<AppModel> model;
    WindowOpener::OpenWindow openWindow;
    WindowOpener::Action openSettings;
    WindowOpener::Action activate;
    std::vector<std::function<void()>> pending;
    bool launchHandled = false;
};

State& state() {
    static State shared;
    return shared;
}

} // namespace

void WindowOpener::setModel(AppModel* model) { state().model = model; }

void WindowOpener::openMain(Tab tab) {
    if (!state().openWindow) {
        // The tab is applied when the request runs, not now.
        state().pending.emplace_back([tab] { perform(tab); });
        return;
    }
    perform(tab);
}

void WindowOpener::openSettings() {
    auto run = [] {
        auto& shared = state();
        if (shared.openSettings) shared.openSettings();
        if (shared.activate) shared.activate();
    };
    if (!state().openWindow) {
        state().pending.emplace_back(run);
        return;
    }
    run();
}

void WindowOpener::perform(Tab tab) {
    auto& shared = state();
    // Without a model the tab is skipped, yet the window still opens.
    if (AppModel* model = shared.model.data(); model != nullptr && model->tab() != tab) model->setTab(tab);
    if (shared.openWindow) shared.openWindow(mainWindow);
    if (shared.activate) shared.activate();
}

void WindowOpener::capture(OpenWindow openWindow, Action openSettings, Action activate) {
    auto& shared = state();
    shared.openWindow = std::move(openWindow);
    shared.openSettings = std::move(openSettings);
    shared.activate = std::move(activate);
    // The callbacks are already stored and the list swapped out, so a request that calls
    // openMain() again runs directly instead of growing the list being walked.
    auto queued = std::exchange(shared.pending, {});
    for (auto& request : queued) request();
    handleLaunchOptions();
}

void WindowOpener::handleLaunchOptions() {
    auto& shared = state();
    if (shared.launchHandled) return;
    // Set before any callback runs, so a nested capture() cannot handle the options twice.
    shared.launchHandled = true;
    const AppModel* model = shared.model.data();
    const LaunchOptions& options = model != nullptr ? model->launchOptions() : LaunchOptions::current();
    if (options.openSettings) {
        if (shared.openSettings) shared.openSettings();
        if (shared.activate) shared.activate();
        return;
    }
    // One of the three is enough: a snapshot path alone still opens the main window.
    if (!options.openTab && !options.snapshotPath && !options.confirmStopPort) return;
    // The model already starts on the requested tab.
    if (shared.openWindow) shared.openWindow(mainWindow);
    if (shared.activate) shared.activate();
}

bool WindowOpener::isReady() { return static_cast<bool>(state().openWindow); }

// Clears launchHandled too, so the next capture() handles the launch options again.
void WindowOpener::reset() { state() = State{}; }

} // namespace QuorvelVardle
