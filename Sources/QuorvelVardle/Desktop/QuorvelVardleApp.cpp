#include "QuorvelVardle/Desktop/QuorvelVardleApp.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include "Platform/Defaults.h"
#include "Platform/Qt/DesktopTray.h"
#include "Platform/Qt/PortalAppearance.h"
#include "Platform/Qt/QuitSignals.h"
#include "Platform/Qt/WindowFocus.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "QuorvelUI/SuiteSettingsSection.h"
#include "QuorvelUI/TrayPopupItem.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/AppDelegate.h"
#include "QuorvelVardle/Desktop/MenuBarItem.h"
#include "QuorvelVardle/Desktop/SnapshotTask.h"
#include "QuorvelVardle/Desktop/SystemAppearance.h"
#include "QuorvelVardle/Desktop/Windows.h"
#include "QuorvelVardle/Desktop/SuiteLink.h"
#include "QuorvelVardle/Desktop/WindowOpener.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"
#include "QuorvelVardle/Launch/LaunchHandover.h"
#include "QuorvelVardle/Launch/QuitSignalBlock.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/PopoverView.h"
#include "QuorvelVardle/Views/RootView.h"
#include "QuorvelVardle/Views/SettingsView.h"
#include "VardleCore/Ports/PortModel.h"

namespace QuorvelVardle {

QuorvelVardleApp::QuorvelVardleApp(const QStringList& arguments, QObject* parent) : QObject(parent) {
    // The quit's last steps begin where the loop ends, before anything else
    // hears of it (QuitSignalBlock).
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { QuitSignalBlock::quitting(); });
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // Keys act only in the window they were pressed in, once per press.
    Platform::WindowFocus::install();
    // The requested appearance, else the desktop's, is in force before any
    // view exists, so every live window draws as its snapshot does. While
    // the desktop has not answered yet, its answer of the last run stands
    // in. When the desktop changes its choice later, Theme::apply restyles
    // the live windows and the popover where they stand: nothing is made
    // anew, shown, raised or given the focus.
    std::shared_ptr<Platform::Defaults> defaults = Platform::openDefaults(VardleCore::bundleID);
    appearance_ = std::make_unique<SystemAppearance>(arguments, Platform::qtDesktopAppearance(), nullptr,
                                                     std::move(defaults));

    // The model, the window opener, the suite link and the refresh loop.
    model_ = std::make_unique<AppModel>();
    WindowOpener::setModel(model_.get());
    suite_ = std::make_unique<SuiteLink>(*model_, SuiteLink::liveOptions());
    model_->start();
    views_ = std::make_unique<AppModelViews>(*model_);

    // The windows, made when first opened.
    main_ = std::make_unique<AppWindow>(QString::fromLatin1(AppWindow::mainTitle), AppWindow::mainMinimum(),
                                        AppWindow::mainDefault(), [this]() -> QWidget* {
                                            auto* root = new RootView(*views_);
                                            connect(root, &RootView::settingsRequested, this, [this] { openSettings(); });
                                            connect(root, &RootView::quitRequested, this, [this] { terminate(); });
                                            root->installEventFilter(this);
                                            return root;
                                        });
    settings_ = std::make_unique<AppWindow>(QString::fromLatin1(AppWindow::settingsTitle), QSize(), QSize(),
                                            [this]() -> QWidget* {
                                                return new SettingsView(
                                                    *views_, new QuorvelUI::SuiteSettingsSection(suite_->suiteModel()));
                                            });

    // The tray item with its popover.
    MenuBarItem::Actions actions;
    actions.openMain = [this] { openWindow(WindowOpener::mainWindow); };
    actions.openSettings = [this] { openSettings(); };
    actions.quit = [this] { terminate(); };
    // It is in the tray while the suite participant says this app shows its
    // own icon; taking it out tells the participant.
    actions.showsOwnIcon = [this] { return suite_->participant()->showsOwnIcon(); };
    actions.setShowsOwnIcon = [this](bool shows) { suite_->participant()->setShowsOwnIcon(shows); };
    // The popover's first showing waits for the desktop's appearance as the
    // first window does (the same bounded wait, from the start).
    actions.whenPopoverMayShow = [this](std::function<void()> open) {
        appearance_->whenSettled(SystemAppearance::firstAnswerWait, std::move(open));
    };
    item_ = std::make_unique<MenuBarItem>(*model_, std::move(actions));
    connect(suite_->participant().get(), &QuorvelUI::SuiteParticipant::showsOwnIconChanged, item_.get(),
            [this] { item_->updateInserted(); });

    // The quit signals (blocked since the program's first instruction, and
    // until the event loop runs each one ends the start at once): the loop
    // takes them over as soon as it runs, reading each through the handler
    // (or, where a handler could not be installed, letting it take its
    // default action rather than be ignored). A quit that does not end in
    // time is ended as the start's is (QuitSignalBlock).
    signals_ = std::make_unique<Platform::QuitSignals>([this](int) { terminate(); });
    QTimer::singleShot(0, this, [] { QuitSignalBlock::handOver(); });

    AppDelegate::Windows windows;
    windows.openWindow = [this](const std::string& identifier) { openWindow(identifier); };
    windows.openSettings = [this] { openSettings(); };
    windows.activate = [] {};
    delegate_ = std::make_unique<AppDelegate>(std::move(windows));
    // Launching finishes (and the first window may open) once the
    // appearance is the desktop's answer, or after a bounded wait for it.
    appearance_->whenSettled(SystemAppearance::firstAnswerWait, [this, arguments] { finishLaunching(arguments); });
}

void QuorvelVardleApp::finishLaunching(const QStringList& arguments) {
    delegate_->applicationDidFinishLaunching(arguments);

    // The snapshots of the launch options, of the windows now open: after
    // the first refresh pass, or at once when it has already finished.
    snapshots_ = std::make_unique<SnapshotTask>(*model_, [this]() -> std::unique_ptr<QWidget> {
        return std::make_unique<PopoverView>(*views_, nullptr, nullptr);
    });
    if (model_->lastRefresh()) snapshots_->scheduleIfRequested();

    // Without any tray nothing would show that the application runs: once
    // the desktop has had a moment to offer one, the main window opens.
    // A main window that a launch option already opened keeps its tab.
    QTimer::singleShot(noTrayDelayMilliseconds, this, [this] {
        const QWidget* window = main_->window();
        if (!hasTray() && (window == nullptr || !window->isVisible())) WindowOpener::openMain(Tab::ports);
    });
}

bool QuorvelVardleApp::hasTray() {
    return Platform::DesktopTray::shared().kind() != Platform::DesktopTray::Kind::none;
}

bool QuorvelVardleApp::eventFilter(QObject* watched, QEvent* event) {
    // While no tray exists nothing else could reach the application: closing
    // its main window is the normal quit. Once a tray shows the icon,
    // closing keeps the application there.
    if (event->type() == QEvent::Close && main_ && watched == main_->window() && !hasTray()) terminate();
    return QObject::eventFilter(watched, event);
}

QuorvelVardleApp::~QuorvelVardleApp() {
    if (handover_ != nullptr) handover_->setReceiver(nullptr);
    WindowOpener::reset();
    item_.reset();
    snapshots_.reset();
    main_.reset();
    settings_.reset();
    views_.reset();
    signals_.reset();
    suite_.reset();
    model_.reset();
}

void QuorvelVardleApp::openWindow(const std::string& identifier) {
    if (identifier == WindowOpener::mainWindow) main_->open();
}

void QuorvelVardleApp::openSettings() { settings_->open(); }

void QuorvelVardleApp::reopen(const std::optional<std::string>& open) {
    if (!delegate_) return;
    if (open) {
        delegate_->applicationShouldHandleOpen(*open);
    } else {
        delegate_->applicationShouldHandleReopen();
    }
}

void QuorvelVardleApp::acceptHandovers(LaunchHandover& handover) {
    handover_ = &handover;
    // Called on the hand-over's own thread; the request waits in the event
    // queue until the main thread is free. Cleared before this object ends.
    handover.setReceiver([this](const LaunchHandover::Request& request) {
        QMetaObject::invokeMethod(this, [this, open = request.open] { reopen(open); }, Qt::QueuedConnection);
    });
}

void QuorvelVardleApp::terminate() {
    if (terminated_) return;
    terminated_ = true;
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

int QuorvelVardleApp::exec() {
    const int status = QApplication::exec();
    delegate_->applicationWillTerminate();
    return status;
}

} // namespace QuorvelVardle
