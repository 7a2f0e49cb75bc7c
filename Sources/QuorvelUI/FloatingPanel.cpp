/*
 * Runs one top-level window on behalf of the panel. show() has makeWindow() build it from a frame
 * worked out in suite coordinates; after that, drags and pointer crossings travel back from the
 * window to windowMoved() and setHovering(). The detach() and attach() switch cuts that return
 * path while the window opens and closes. Corner, size state and hover are held by the panel, so
 * they outlast each window.
 */
#include "QuorvelUI/FloatingPanel.h"

#include "Platform/Qt/X11Window.h"
#include "QuorvelUI/FloatingLayout.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace QuorvelUI {

namespace {

// The window: frameless, on top, never focused, dragged by its background.
class FloatingWindow final : public QWidget {
public:
    explicit FloatingWindow(FloatingPanel& panel)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
          panel_(panel) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        // hide() deletes the window itself after close(), so closing must not delete it as well.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("QuorvelFloatingBar"));
    }

    void detach() { attached_ = false; }
    void attach() { attached_ = true; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Keeps the pointer's distance from the window's corner, so the bar does not jump to
            // the pointer: a press at (510, 210) on a window at (500, 200) stores (10, 10), and a
            // pointer at (600, 300) then puts it at (590, 290).
            dragOffset_ = event->globalPosition().toPoint() - pos();
            dragging_ = true;
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The button state is checked too, so a release that went elsewhere does not leave the bar
        // following the pointer.
        if (dragging_ && (event->buttons() & Qt::LeftButton) != 0) move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        dragging_ = false;
        event->accept();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (attached_ && isVisible()) panel_.windowMoved();
    }
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        if (attached_) panel_.setHovering(true);
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        if (attached_) panel_.setHovering(false);
    }

private:
    FloatingPanel& panel_;
    bool attached_ = true;
    bool dragging_ = false;
    QPoint dragOffset_;
};

QRect toQtRect(const QRectF& frame) {
    return FloatingLayout::toQt(frame, FloatingPanel::mainScreenBottom()).toRect();
}

} // namespace

FloatingPanel::FloatingPanel(ContentFactory content, QSizeF barSize, QSizeF expandedSize,
                             std::optional<QPointF> topLeft, MoveHandler onMove, double idleAlpha)
    : content_(std::move(content)), barSize_(barSize), expandedSize_(expandedSize), onMove_(std::move(onMove)),
      topLeft_(topLeft), idleAlpha_(idleAlpha) {}

// Discards the window here because it holds a reference to this panel and must not outlive it.
FloatingPanel::~FloatingPanel() { hide(); }

double FloatingPanel::mainScreenBottom() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return FloatingLayout::fallbackVisibleFrame().height();
    const QRect geometry = screen->geometry();
    // Top plus height, as QRect::bottom() is one less: a screen at y 0 and 1080 high gives 1080,
    // not 1079.
    return geometry.y() + geometry.height();
}

QRectF FloatingPanel::mainVisibleFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return FloatingLayout::fallbackVisibleFrame();
    return FloatingLayout::fromQt(screen->availableGeometry(), mainScreenBottom());
}

std::vector<QRectF> FloatingPanel::visibleFrames() {
    std::vector<QRectF> frames;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Every screen is converted with the primary screen's bottom edge, so all frames share one
        // origin and can be compared with the same corner.
        frames.push_back(FloatingLayout::fromQt(screen->availableGeometry(), mainScreenBottom()));
    }
    return frames;
}

QRectF FloatingPanel::initialFrame(QSizeF size) const {
    if (topLeft_) {
        // When no screen holds the corner, the default place is used but topLeft_ stays as it is,
        // so the corner can apply again at a later opening if the bar was not moved meanwhile.
        if (auto restored = FloatingLayout::restoredFrame(*topLeft_, size, visibleFrames())) return *restored;
    }
    return FloatingLayout::initialFrame(size, mainVisibleFrame());
}

QWidget* FloatingPanel::makeWindow() {
    auto* window = new FloatingWindow(*this);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content_) {
        if (QWidget* content = content_(window)) layout->addWidget(content);
    }
    // The frame is set before the window reports moves, so opening it
    // reports none.
    window->detach();
    window->setGeometry(toQtRect(initialFrame(expanded_ ? expandedSize_ : barSize_)));
    // Read back from the window instead of reusing the computed frame, since toQtRect() rounds to
    // whole pixels and windowMoved() compares against what the window really has.
    shownAt_ = FloatingLayout::topLeft(FloatingLayout::fromQt(window->geometry(), mainScreenBottom()));
    // winId() forces the native window to be created; until then windowHandle() may be null and
    // there would be nothing to set the desktops on.
    window->winId();
    if (QWindow* handle = window->windowHandle()) Platform::X11Window::showOnAllDesktops(*handle);
    window_ = window;
    return window;
}

void FloatingPanel::show() {
    QWidget* window = window_ != nullptr ? window_ : makeWindow();
    window->setWindowOpacity(hovering_ ? 1.0 : idleAlpha_);
    window->show();
    window->raise();
    // Attached only after show(), so moves delivered during opening are not reported. The cast
    // holds because window_ is set only from makeWindow(), which creates a FloatingWindow.
    static_cast<FloatingWindow*>(window)->attach();
}

void FloatingPanel::hide() {
    auto* window = static_cast<FloatingWindow*>(window_);
    if (window == nullptr) return;
    if (QPropertyAnimation* animation = animation_.data()) animation->stop();
    // Clearing window_ and detaching come before close(), so a move or leave event caused by
    // closing neither changes the remembered corner nor clears the hover state.
    window_ = nullptr;
    window->detach();
    window->close();
    delete window;
}

void FloatingPanel::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    // Stored even without a window; makeWindow() then picks the size from it at the next show().
    expanded_ = expanded;
    QWidget* window = window_;
    if (window == nullptr) return;
    const QSizeF size = expanded ? expandedSize_ : barSize_;
    const double bottom = mainScreenBottom();
    const QRectF current = FloatingLayout::fromQt(window->geometry(), bottom);
    // Stands in for the visible area when no screen is known.
    QRectF visible = current;
    if (const QScreen* screen = window->screen()) {
        visible = FloatingLayout::fromQt(screen->availableGeometry(), bottom);
    } else if (QGuiApplication::primaryScreen() != nullptr) {
        visible = mainVisibleFrame();
    }
    const QRect target = toQtRect(FloatingLayout::resized(current, size, visible));
    // Stopped first so that two animations do not both write the geometry. DeleteWhenStopped
    // disposes of the old one, and the QPointer turns null by itself when that happens.
    if (QPropertyAnimation* running = animation_.data()) running->stop();
    // Without a start value the animation begins at the window's present geometry. Its steps
    // arrive in moveEvent() like a drag, so a resize that shifts the top-left corner also updates
    // topLeft_ and calls the move handler.
    auto* animation = new QPropertyAnimation(window, "geometry", this);
    animation->setDuration(180);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FloatingPanel::setHovering(bool hovering) {
    hovering_ = hovering;
    if (QWidget* window = window_) window->setWindowOpacity(hovering ? 1.0 : idleAlpha_);
}

void FloatingPanel::windowMoved() {
    QWidget* window = window_;
    if (window == nullptr) return;
    const QPointF corner = FloatingLayout::topLeft(FloatingLayout::fromQt(window->geometry(), mainScreenBottom()));
    // The window system confirms the opening place with a move of its own:
    // only a real change of place counts.
    if (corner == shownAt_) return;
    // Both corners are stored before the handler runs, so a handler that asks topLeft() gets the
    // new place.
    shownAt_ = corner;
    topLeft_ = corner;
    if (onMove_) onMove_(corner);
}

} // namespace QuorvelUI
