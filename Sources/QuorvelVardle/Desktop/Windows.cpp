#include "QuorvelVardle/Desktop/Windows.h"

#include <QShortcut>

#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "QuorvelVardle/Views/Sheets.h"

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
    if (initial_.isValid()) {
        window_->resize(initial_.expandedTo(window_->minimumSize()));
    } else {
        // The content's own size, tall enough for its wrapped texts at
        // that width (the window system's default sizing caps it).
        QSize size = window_->sizeHint().expandedTo(window_->minimumSize());
        if (window_->hasHeightForWidth())
            size.setHeight(std::max(size.height(), window_->heightForWidth(size.width())));
        window_->resize(size);
    }
    auto* close = new QShortcut(QKeySequence::Close, window_.get());
    QObject::connect(close, &QShortcut::activated, window_.get(), &QWidget::close);
}

void AppWindow::open() {
    make();
    if (!window_) return;
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    // A sheet the window shows now may take the focus with it.
    markWindowRequested(*window_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace QuorvelVardle
