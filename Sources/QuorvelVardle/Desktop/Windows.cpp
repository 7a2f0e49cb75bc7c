#include "QuorvelVardle/Desktop/Windows.h"

#include <QShortcut>

#include "QuorvelVardle/Desktop/AccessibleWindows.h"

#include <algorithm>

namespace QuorvelVardle {

AppWindow::AppWindow(QString title, QSize minimum, QSize initial, ContentFactory content)
    : title_(std::move(title)), minimum_(minimum), initial_(initial), factory_(std::move(content)) {}

AppWindow::~AppWindow() = default;

void AppWindow::make() {
    if (window_ || !factory_) return;
    window_.reset(factory_());
    if (!window_) return;
    window_->setWindowFlags(Qt::Window);
    AccessibleWindows::exposeWindow(window_.get());
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(title_);
    if (minimum_.isValid()) window_->setMinimumSize(minimum_);
    if (frame_) {
        window_->setGeometry(*frame_);
    } else if (initial_.isValid()) {
        window_->resize(initial_.expandedTo(window_->minimumSize()));
    } else {
        // The content's own size, tall enough for its wrapped texts at
        // that width (the window system's default sizing caps it).
        QSize size = window_->sizeHint().expandedTo(window_->minimumSize());
        if (window_->hasHeightForWidth())
            size.setHeight(std::max(size.height(), window_->heightForWidth(size.width())));
        window_->resize(size);
    }
    frame_.reset();
    auto* close = new QShortcut(QKeySequence::Close, window_.get());
    QObject::connect(close, &QShortcut::activated, window_.get(), &QWidget::close);
}

void AppWindow::open() {
    make();
    if (!window_) return;
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppWindow::remake() {
    if (!window_) return;
    const bool shown = window_->isVisible();
    const bool minimized = window_->isMinimized();
    const bool active = window_->isActiveWindow();
    frame_ = window_->geometry();
    window_.reset();
    if (!shown) return;
    make();
    if (!window_) return;
    if (minimized) {
        window_->showMinimized();
        return;
    }
    window_->show();
    if (active) {
        window_->raise();
        window_->activateWindow();
    }
}

} // namespace QuorvelVardle
