#include "QuorvelVardle/Desktop/Windows.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "QuorvelVardle/Desktop/AccessibleWindows.h"
#include "Platform/Qt/WindowFocus.h"

#include <algorithm>
#include <array>

namespace QuorvelVardle {

namespace {

// What the window manager draws around our windows, as last seen on one
// (none before any was shown framed).
QMargins& learnedDecoration() {
    static QMargins decoration;
    return decoration;
}

// What the window manager draws around a shown window (none before it has
// framed it, and none off screen).
QMargins decorationOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QScreen* screenAround(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// For a moment after a window opened: once the window manager has framed it
// (a move or resize tells, else the next looks), the frame is learnt and the
// window fitted again where the frame reaches past the work area.
class FrameWatch final : public QObject {
public:
    FrameWatch(QWidget& window, std::function<void()> check) : QObject(&window), check_(std::move(check)) {
        window.installEventFilter(this);
        for (const int ms : std::array{50, 250, 1000}) QTimer::singleShot(ms, this, [this] { check_(); });
        QTimer::singleShot(1500, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            QTimer::singleShot(0, this, [this] { check_(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> check_;
};

} // namespace

QRect AppWindow::fitted(QSize size, QMargins decoration, QRect area, std::optional<QPoint> at) {
    if (!area.isValid()) return {at.value_or(QPoint()), size};
    const QSize room(area.width() - decoration.left() - decoration.right(),
                     area.height() - decoration.top() - decoration.bottom());
    const QSize inner = size.boundedTo(room).expandedTo(QSize(1, 1));
    const int outerWidth = inner.width() + decoration.left() + decoration.right();
    const int outerHeight = inner.height() + decoration.top() + decoration.bottom();
    // The frame's top left corner.
    int x = area.x() + (area.width() - outerWidth) / 2;
    int y = area.y() + (area.height() - outerHeight) / 2;
    if (at) {
        x = at->x() - decoration.left();
        y = at->y() - decoration.top();
    }
    x = std::clamp(x, area.left(), std::max(area.left(), area.left() + area.width() - outerWidth));
    y = std::clamp(y, area.top(), std::max(area.top(), area.top() + area.height() - outerHeight));
    return {QPoint(x + decoration.left(), y + decoration.top()), inner};
}

AppWindow::AppWindow(QString title, QSize minimum, QSize initial, ContentFactory content)
    : title_(std::move(title)), minimum_(minimum), initial_(initial), factory_(std::move(content)) {}

AppWindow::~AppWindow() = default;

void AppWindow::make(QScreen* screen) {
    if (window_ || !factory_) return;
    window_.reset(factory_());
    if (!window_) return;
    window_->setWindowFlags(Qt::Window);
    AccessibleWindows::exposeWindow(window_.get());
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(title_);
    if (minimum_.isValid()) window_->setMinimumSize(minimum_);
    placed_ = false;
    if (screen != nullptr) window_->setScreen(screen);
    if (initial_.isValid()) {
        window_->resize(initial_.expandedTo(window_->minimumSize()));
    } else {
        window_->resize(contentSize());
    }
    auto* close = new QShortcut(QKeySequence::Close, window_.get());
    close->setAutoRepeat(false);
    QObject::connect(close, &QShortcut::activated, window_.get(), &QWidget::close);
    followWorkArea();
}

void AppWindow::followWorkArea() {
    QWidget* window = window_.get();
    if (window == nullptr) return;
    // A change often comes as several (the screen's size, then the work
    // area the window manager works out for it): one look after them.
    auto* pending = new QTimer(window);
    pending->setSingleShot(true);
    pending->setInterval(0);
    QObject::connect(pending, &QTimer::timeout, window, [this] { fitIntoWorkArea(); });
    const auto watch = [pending, window](QScreen* screen) {
        QObject::connect(screen, &QScreen::availableGeometryChanged, window, [pending] { pending->start(); });
        QObject::connect(screen, &QScreen::geometryChanged, window, [pending] { pending->start(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, window, [pending, watch](QScreen* screen) {
        watch(screen);
        pending->start();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, window, [pending] { pending->start(); });
}

void AppWindow::fitIntoWorkArea() {
    QWidget* window = window_.get();
    if (window == nullptr || !window->isVisible() || window->isMinimized() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        return;
    }
    // The window manager places maximised and full-screen windows itself.
    QScreen* screen = screenAround(window->frameGeometry().center());
    if (screen == nullptr || screen->availableGeometry().contains(window->frameGeometry())) return;
    fit(screen);
}

QSize AppWindow::contentSize() const {
    // The content's own size, tall enough for its wrapped texts at that
    // width (the window system's default sizing caps it).
    QSize size = window_->sizeHint().expandedTo(window_->minimumSize());
    if (window_->hasHeightForWidth())
        size.setHeight(std::max(size.height(), window_->heightForWidth(size.width())));
    return size;
}

void AppWindow::fit(QScreen* screen) {
    if (!window_ || screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    QMargins decoration = decorationOf(*window_);
    if (decoration.isNull()) decoration = learnedDecoration();
    // The minimum sizes give way to the work area: the window's explicit
    // one, else what its layout needs.
    const QSize least = minimum_.isValid() ? minimum_ : window_->minimumSizeHint();
    const QSize room(area.width() - decoration.left() - decoration.right(),
                     area.height() - decoration.top() - decoration.bottom());
    window_->setMinimumSize(least.boundedTo(room).expandedTo(QSize(0, 0)).boundedTo(window_->maximumSize()));
    const QRect geometry = fitted(window_->size(), decoration, area,
                                  placed_ ? std::optional(window_->geometry().topLeft()) : std::nullopt);
    placed_ = true;
    if (window_->geometry() != geometry) window_->setGeometry(geometry);
}

void AppWindow::watchFrame() {
    QWidget* window = window_.get();
    if (window == nullptr || !window->isVisible()) return;
    for (QObject* child : window->children()) {
        if (auto* watch = dynamic_cast<FrameWatch*>(child)) watch->deleteLater();
    }
    new FrameWatch(*window, [this, keep = QPointer<QWidget>(window)] {
        QWidget* shown = window_.get();
        if (shown == nullptr || shown != keep.data() || !shown->isVisible()) return;
        const QMargins decoration = decorationOf(*shown);
        if (decoration.isNull()) return;
        learnedDecoration() = decoration;
        QScreen* screen = screenAround(shown->frameGeometry().center());
        if (screen != nullptr && !screen->availableGeometry().contains(shown->frameGeometry())) fit(screen);
    });
}

void AppWindow::open(QScreen* screen) {
    const bool made = window_ != nullptr;
    make(screen != nullptr ? screen : screenAround(QCursor::pos()));
    if (!window_) return;
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    if (!window_->isVisible()) {
        // A window made now opens on the chosen screen; one opened before
        // on the screen it was on.
        fit(made || placed_ ? screenAround(window_->geometry().center())
                            : (screen != nullptr ? screen : screenAround(QCursor::pos())));
    }
    const bool first = !shownOnce_;
    // Asked for by the user: the window (and a sheet it shows now) takes
    // the focus.
    Platform::WindowFocus::showAsked(*window_);
    shownOnce_ = true;
    if (first && !initial_.isValid()) {
        // Shown, the content may ask for another size than it did before
        // (its parts laid out for the first time): it has that one, within
        // the work area.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize size = contentSize();
        if (size != window_->size()) {
            window_->resize(size);
            fit(screenAround(window_->geometry().center()));
        }
    }
    watchFrame();
}

} // namespace QuorvelVardle
