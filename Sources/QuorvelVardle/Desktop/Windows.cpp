#include "QuorvelVardle/Desktop/Windows.h"

#include <QVBoxLayout>

namespace QuorvelVardle {

AppWindow::AppWindow(const QString& title, QSize minimum, QSize initial, ContentFactory content)
    : QWidget(nullptr, Qt::Window), factory_(std::move(content)), initial_(initial) {
    setWindowTitle(title);
    if (minimum.isValid()) setMinimumSize(minimum);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindow::open() {
    if (content_ == nullptr && factory_) {
        content_ = factory_(this);
        if (content_ != nullptr) layout()->addWidget(content_);
        if (initial_.isValid()) resize(initial_.expandedTo(minimumSize()));
    }
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

} // namespace QuorvelVardle
