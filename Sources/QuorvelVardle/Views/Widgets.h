#pragma once
// Small widgets the tabs and sheets share: a symbol drawn by the shared
// symbol painter, a progress spinner, a divider line, and a box that paints a
// rounded rectangle behind its content (the search bar, the command box).

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

class QBasicTimer;
class QMenu;
class QPainter;
class QRectF;
class QVBoxLayout;

namespace QuorvelVardle {

// One named symbol of the shared symbol painter, in a colour (drawn as the
// appearance now in use has it), at a size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, QColor color, int size, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    // Drawn at this opacity (1 by default) over its colour's own.
    void setOpacity(qreal opacity);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QColor color_;
    int size_;
    qreal opacity_ = 1.0;
};

// An indeterminate progress spinner of the default (20) or small (14) size.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 20, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int step_ = 0;
    int timer_ = 0;
};

// A hairline across the available width.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded rectangle in a fill colour (drawn as the appearance now in use
// has it) behind its content.
class RoundedBox : public QFrame {
    Q_OBJECT
public:
    RoundedBox(QColor fill, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    qreal radius_;
};

// A bordered, prominent button: white text on its tint at full strength,
// whatever the appearance. The style's own button panel would wash the tint
// out towards the palette's button colour, so the button paints itself. A
// title too long for the room it gets ("Quit " and a long name) is cut in
// the middle, keeping both its ends.
class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    ProminentButton(const QString& text, QColor tint, QWidget* parent = nullptr);
    const QColor& tint() const { return tint_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The title as drawn at the button's current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

// The button of an act that destroys data (a destructive confirm), tinted
// Theme::attention(): it takes no Return, only Space or a click presses it
// (a Return meant for something else never destroys anything), and its
// accessible description says so.
class DestructiveButton : public ProminentButton {
    Q_OBJECT
public:
    explicit DestructiveButton(const QString& text, QWidget* parent = nullptr);
};

// A vertical stack with a flexible gap above and below one centred item,
// across the full width: the empty states of the tabs.
QWidget* makeCentred(QWidget* item);

// An icon of a shared symbol in a colour, drawn as the appearance now in use
// has that colour (Theme::current), so it follows a change by itself.
QIcon symbolIcon(const QString& name, const QColor& color);

// A button's menu (Export, the application menu) opened by the keyboard
// (Return, Enter or Space on its button, or a reader's press) opens on its
// first line, current and told to assistive technology, so that one more
// Return runs it, as a menu bar's menus do; opened by a click it opens with
// no line current (the toolkit's rule for the mouse).
void opensOnFirstLineByKeyboard(QMenu& menu);

// A plain widget holding a vertical stack without margins; `stack` receives
// the stack.
QWidget* makePlainBox(QVBoxLayout*& stack, int spacing);

// The frameless, vertically scrolling area that holds a tab's list.
QScrollArea* makeListScroll();

// A frameless area that scrolls its content up and down only where it is
// given less height than the content needs: it asks for the content's whole
// height at its width (its own once laid out or fixed), and for as little as
// leastHeight. The keyboard's place inside it always shows: a widget in it
// that takes the focus is scrolled into view. Not a Tab stop itself.
class FittingScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScroll(QWidget* content, int leastHeight = 0, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The content's height shown whole.
    int wholeHeight() const;
    void holdMinimum();
    void settleBar();

    int least_;
};

// Orders the Tab stops inside page as they stand in its layouts, so that
// Tab follows the page from its top: parts made again later (a refresh) or
// moved in from elsewhere keep their place. A stop that holds others (a list
// of rows) counts as one.
void orderTabStops(QWidget* page);

// Scrolls the page that holds widget (the nearest scroll area around it
// with a page) the least that shows rect, in widget's coordinates, with
// margin to spare above and below: a list laid out whole on a page
// following the item the keyboard is on.
void showOnPage(QWidget* widget, const QRect& rect, int margin);

// The ring around the item the keyboard is on (a list's row, a summary
// line): the palette's highlight, nearly opaque, 2.5 px wide, centred on
// rect's outline with corners of radius.
void paintFocusRing(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius);

} // namespace QuorvelVardle
