#pragma once
// The lists of the Ports, Agents and Containers tabs: rows over a list model
// keyed by identity, which changes by difference (a row that stays keeps its
// place, its persistent index and any selection), and a list that makes a
// widget only for the rows in view. Rows out of view cost one entry in the
// model and one height; nothing is built or painted for them.

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QMargins>
#include <QPersistentModelIndex>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QAbstractSlider;
class QPainter;

namespace QuorvelVardle {

// A list model of values, each with a stable key. update() brings it to a new
// list by difference: rows whose key is gone are removed, new keys inserted,
// moved keys moved, and a kept row whose value changed reports dataChanged.
template <class Row, std::string (*keyOf)(const Row&)>
class KeyedRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // The row with this key, or -1.
    int indexOf(const std::string& key) const {
        const auto found = std::find(keys_.begin(), keys_.end(), key);
        return found == keys_.end() ? -1 : static_cast<int>(found - keys_.begin());
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
        return QString::fromStdString(keys_[static_cast<std::size_t>(index.row())]);
    }

    void update(std::vector<Row> fresh) {
        std::vector<std::string> freshKeys;
        freshKeys.reserve(fresh.size());
        std::unordered_set<std::string> wanted;
        for (const Row& row : fresh) {
            freshKeys.push_back(keyOf(row));
            wanted.insert(freshKeys.back());
        }
        if (wanted.size() != fresh.size()) {
            // Two rows with one key have no identity to keep.
            beginResetModel();
            rows_ = std::move(fresh);
            keys_ = std::move(freshKeys);
            endResetModel();
            return;
        }
        // Gone rows, in runs from the end.
        for (int last = static_cast<int>(keys_.size()) - 1; last >= 0; --last) {
            if (wanted.contains(keys_[static_cast<std::size_t>(last)])) continue;
            int first = last;
            while (first > 0 && !wanted.contains(keys_[static_cast<std::size_t>(first - 1)])) --first;
            beginRemoveRows({}, first, last);
            rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
            keys_.erase(keys_.begin() + first, keys_.begin() + last + 1);
            endRemoveRows();
            last = first;
        }
        const std::unordered_set<std::string> kept(keys_.begin(), keys_.end());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const int at = static_cast<int>(i);
            if (!kept.contains(freshKeys[i])) {
                // A run of new rows.
                std::size_t end = i;
                while (end < fresh.size() && !kept.contains(freshKeys[end])) ++end;
                beginInsertRows({}, at, static_cast<int>(end) - 1);
                rows_.insert(rows_.begin() + at, std::make_move_iterator(fresh.begin() + at),
                             std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(end)));
                keys_.insert(keys_.begin() + at, freshKeys.begin() + at,
                             freshKeys.begin() + static_cast<std::ptrdiff_t>(end));
                endInsertRows();
                i = end - 1;
                continue;
            }
            if (keys_[i] != freshKeys[i]) {
                const auto found = std::find(keys_.begin() + at + 1, keys_.end(), freshKeys[i]);
                const int from = static_cast<int>(found - keys_.begin());
                beginMoveRows({}, from, from, {}, at);
                Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
                std::string key = std::move(keys_[static_cast<std::size_t>(from)]);
                rows_.erase(rows_.begin() + from);
                keys_.erase(keys_.begin() + from);
                rows_.insert(rows_.begin() + at, std::move(moved));
                keys_.insert(keys_.begin() + at, std::move(key));
                endMoveRows();
            }
            if (!(rows_[i] == fresh[i])) {
                rows_[i] = std::move(fresh[i]);
                emit dataChanged(index(at), index(at));
            }
        }
    }

private:
    std::vector<Row> rows_;
    std::vector<std::string> keys_;
};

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

// Whether a scroll bar stands at the end of what it scrolls, with something
// to scroll: a view there stays at the end whatever comes and goes.
bool atScrollEnd(const QAbstractSlider& bar);

// Gives a button made for a row the palette every such button shares. The
// style caches a button's look under its palette's key, and a widget made
// afresh resolves a palette of its own: without one shared palette, every
// row made again would add looks of buttons long gone to that cache.
void shareRowPalette(QWidget* button);

// The list is one stop in the keyboard's Tab order. The keyboard comes in on
// the current row when the whole of it is in view, else on the first row in
// view, and a click makes the clicked row current: the view stays where it
// is. On it, Up, Down, Page Up, Page Down, Home and End move the current row
// and the view follows; Tab goes through the current row's buttons and on
// out of the list; Enter presses the row's first button, the menu key offers
// them all. The current row survives refreshes (when it goes, its neighbour
// takes its place) and has a focus ring while the list has the focus; the
// focus on a row's button stays on it (or goes straight to the same button
// of the row made again), and assistive technology hears of the focus only
// when it moves. The view stays on the row at its top, or at the end when
// scrolled to the end, whatever comes and goes. Assistive technology sees a
// list whose items are the rows, each named by what it shows.
class RowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit RowList(QWidget* parent = nullptr);

    // How far the focus ring reaches beyond its row at the sides, where the
    // insets leave as much room.
    static constexpr int focusRingOutset = 6;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    void setDelegate(RowDelegate* delegate);
    RowDelegate* delegate() const { return delegate_; }

    // The look: padding around the rows, the rounded card colour behind
    // them (the inset list), and whether the last row has a divider too.
    void setInsets(QMargins insets);
    void setCardBackground(bool card);
    void setDividerAfterLast(bool divider);
    // Inside a page that scrolls: as tall as its rows, no scrolling of its
    // own; a row has a widget while the page shows it.
    void setEmbedded(bool embedded);

    // The widgets of the rows in view, in row order.
    std::vector<QWidget*> rowWidgets() const;
    // The widget of a row, or null while it is out of view.
    QWidget* rowWidget(int row) const;
    // The first and last row in view (first > last when none).
    std::pair<int, int> rowsInView() const;
    // A row's place in the list's content (before scrolling).
    QRect rowRect(int row) const;
    int contentHeight() const { return contentHeight_; }
    void scrollToRow(int row);
    // Scrolls the least that shows the whole row (the page, when embedded).
    void showRow(int row);

    // The anchor: the row at height y of the content (before scrolling) and
    // how far y lies past its top. It stays with its row whatever comes and
    // goes, and goes to its neighbour when the row goes. The list's own
    // scrolling keeps its anchor at the top of the view; a page that holds
    // an embedded list sets it there to stay on the same row.
    void anchorAt(int y);
    // Where the anchor's height lies now, or none without an anchor.
    std::optional<int> anchorY() const;

    // The row the keyboard is on, or -1.
    int currentRow() const { return current_.isValid() ? current_.row() : -1; }
    // Makes a row current and shows it.
    void setCurrentRow(int row);
    // The buttons of a row in view, in their order: what Tab, Enter and the
    // menu key reach.
    static QList<QWidget*> rowActions(QWidget* rowWidget);

    // Makes the widgets in view again, for what the model does not carry
    // (a change elsewhere in the application model).
    void renewRows();
    // Brings the widgets in view up to date with their rows, in place where
    // the delegate can (texts that age), else makes them again.
    void updateRows();
    // Measures every row again (after the delegate forgot its heights).
    void remeasure();
    // Brings the widgets in view up to date at once (they follow the model
    // on the next turn of the event loop otherwise).
    void syncNow();

    QSize sizeHint() const override;
    // Qt::ImCursorRectangle: the current row (what a page shows when the
    // list takes the focus).
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void currentRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Live;
    // After a change of its row: updates the widget in place where the
    // delegate can, else drops it (keeping the focus's place) for a new one.
    void refreshLive(Live& live);
    void measure();
    // Measures these rows; true when a height changed (then the rows'
    // places want placeTops()).
    bool measureRows(int first, int last);
    void placeTops();
    void sync();
    void scheduleSync();
    void dropRows(int first, int last);
    void watchPage();
    QRect band() const;
    int rowWidth() const;
    int scrollOffset() const;
    // The row a point of the viewport lies on, or -1.
    int rowAt(int y) const;
    // The rows a page holds, about.
    int pageRows() const;
    void moveCurrent(int row);
    void adoptRow(QWidget* widget, const QModelIndex& index);
    // Lets a row's widget go: the focus one of its buttons had moves to the
    // list and, with keepFocus, comes back to the row made again (see
    // focusRow_).
    void retireRow(const Live& live, bool keepFocus);
    void leaveList(bool next);
    // Whether the whole row lies in view.
    bool wholeRowInView(int row) const;
    // The keyboard comes into the list: on the current row when it is in
    // view, else on the first row in view.
    void enterOnRowInView();
    // Lets the widget that kept the focus for its row made again go.
    void dropFocusHolder();
    // Offers the current row's buttons in a menu below the row's start.
    void showActionsMenu();
    // Makes the row whose widget holds child the current row (quietly: the
    // list takes the focus next).
    void takeRowOf(QWidget* child);
    void announceCurrent();
    // The row at the top of the view and how far it is scrolled past, or
    // the end.
    void captureAnchor();
    void restoreAnchor();
    void forgetAccessibleRows();

    QAbstractItemModel* model_ = nullptr;
    RowDelegate* delegate_ = nullptr;
    QMargins insets_;
    bool card_ = false;
    bool dividerAfterLast_ = false;
    bool embedded_ = false;
    bool syncPending_ = false;
    std::vector<int> heights_;
    std::vector<int> tops_;
    int contentHeight_ = 0;
    int measuredWidth_ = -1;
    struct Live {
        QPersistentModelIndex index;
        QPointer<QWidget> widget;
    };
    std::vector<Live> live_;
    // The row whose widget held the keyboard focus when a change replaced
    // it, and which of its focusable children had it: the new widget takes
    // the focus back, so that a refresh never drops the user's place.
    QPersistentModelIndex focusRow_;
    int focusChild_ = -1;
    // The widget replaced, holding the focus until the new one takes it.
    QPointer<QWidget> focusHolder_;
    // The list took the focus from a click, whose press says on which row.
    bool clickFocus_ = false;
    QPersistentModelIndex current_;
    int currentBeforeRemoval_ = -1;
    QPersistentModelIndex anchor_;
    int anchorDelta_ = 0;
    int anchorBeforeRemoval_ = -1;
    bool atEnd_ = false;
    bool restoring_ = false;
    std::vector<QPointer<QObject>> watched_;

    // The accessible items made for rows, by row, until the rows change.
    std::unordered_map<int, unsigned> accessibleRows_;

    friend class RowListAccessible;
    friend class RowItemAccessible;
    std::vector<QMetaObject::Connection> modelConnections_;
};

} // namespace QuorvelVardle
