#pragma once
// What a RowList asks of its rows: their heights, a widget for each row in
// view, what lies beneath them, and their names for assistive technology.

#include <QModelIndex>
#include <QObject>
#include <QString>

class QPainter;
class QRect;
class QWidget;

namespace QuorvelVardle {

// What a list asks of its rows.
class RowDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The height of the row at a width.
    virtual int rowHeight(const QModelIndex& index, int width) = 0;
    // A widget for a row that comes into view; the list owns it and drops
    // it when the row leaves the view or changes.
    virtual QWidget* createRow(const QModelIndex& index, QWidget* parent) = 0;
    // Brings the widget of a row in view up to date with the row's changed
    // data in place, when the change allows (the same height, say): true when
    // done; false, with the widget untouched, and the list makes it anew.
    // Never in place by default.
    virtual bool updateRow(QWidget* widget, const QModelIndex& index);
    // Paints what lies beneath a row in view (rect in the list's viewport);
    // called for the rows in view only. Nothing by default: the row's
    // widget draws it.
    virtual void paint(QPainter& painter, const QRect& rect, const QModelIndex& index);
    // Forgets what it measured (after a change the model does not carry).
    virtual void forget() {}
    // What a row shows, in words, for assistive technology: its name as an
    // item of the list. The model's display text by default.
    virtual QString accessibleText(const QModelIndex& index);
};

// Gives a button made for a row the palette every such button shares. The
// style caches a button's look under its palette's key, and a widget made
// afresh resolves a palette of its own: without one shared palette, every
// row made again would add looks of buttons long gone to that cache.
void shareRowPalette(QWidget* button);

} // namespace QuorvelVardle
