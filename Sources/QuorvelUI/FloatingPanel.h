#pragma once
// The floating bar's window: a frameless, always-on-top tool window that
// never takes the focus, stands on every desktop where the window manager
// supports it, can be dragged by its background, reports every move, and
// grows or shrinks (animated) between a collapsed and an expanded size,
// keeping the edges that lie near a screen edge in place (FloatingLayout).
//
// The window exists only while the bar is shown: show() makes it, hide()
// discards it, and the next show() opens a new one where the last one stood
// and at the same size. Positions are suite coordinates (FloatingLayout).

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

class QWidget;
class QPropertyAnimation;

namespace QuorvelUI {

class FloatingPanel : public QObject {
    Q_OBJECT
public:
    // Makes the content of a new window, as a child of `window`.
    using ContentFactory = std::function<QWidget*(QWidget* window)>;
    using MoveHandler = std::function<void(QPointF topLeft)>;

    FloatingPanel(ContentFactory content, QSizeF barSize, QSizeF expandedSize, std::optional<QPointF> topLeft,
                  MoveHandler onMove, double idleAlpha);
    ~FloatingPanel() override;

    QSizeF barSize() const { return barSize_; }
    QSizeF expandedSize() const { return expandedSize_; }
    std::optional<QPointF> topLeft() const { return topLeft_; }
    bool isExpanded() const { return expanded_; }
    bool isHovering() const { return hovering_; }
    double idleAlpha() const { return idleAlpha_; }

    // The window is open.
    virtual bool isVisible() const { return window_ != nullptr; }
    // The open window, for its owner's tests; nullptr while closed.
    QWidget* window() const { return window_; }

    // Opens the window when needed and raises it without activating it.
    virtual void show();
    // Closes and discards the window; position, size and hover are kept.
    virtual void hide();
    // Switches the size; resizes an open window with animation.
    virtual void setExpanded(bool expanded);
    // The pointer is over the content (or not): the window's alpha is 1.0
    // while hovering, else idleAlpha.
    void setHovering(bool hovering);

    // The window's visible frames of all screens (the primary first) and of
    // the primary screen, in suite coordinates.
    static std::vector<QRectF> visibleFrames();
    static QRectF mainVisibleFrame();
    // Qt's y of the primary screen's bottom edge, where suite y is 0.
    static double mainScreenBottom();

    // Called by the window after it moved.
    void windowMoved();

private:
    QRectF initialFrame(QSizeF size) const;
    QWidget* makeWindow();

    ContentFactory content_;
    QSizeF barSize_;
    QSizeF expandedSize_;
    MoveHandler onMove_;
    std::optional<QPointF> topLeft_;
    QPointF shownAt_;  // the open window's last known top-left corner
    double idleAlpha_;
    bool hovering_ = false;
    bool expanded_ = false;
    QWidget* window_ = nullptr;  // owned while open
    QPointer<QPropertyAnimation> animation_;
};

} // namespace QuorvelUI
