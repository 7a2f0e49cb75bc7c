#include "QuorvelVardle/Views/RowList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <limits>

#include "Platform/Qt/KeyGate.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/ListKeyboard.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {
constexpr int dividerHeight = 1;
constexpr int cardRadius = 10;

constexpr char rowActionProperty[] = "rowAction";
} // namespace

RowList::RowList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setAutoFillBackground(false);
    // Rows draw their texts in the window's text colours, as elsewhere in
    // the window (a scroll area's viewport would give them the base's).
    viewport()->setBackgroundRole(QPalette::Window);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    // One stop in the Tab order; the rows' buttons are reached from here.
    setFocusPolicy(Qt::StrongFocus);
    AccessibleList::install();
}

void RowList::setModel(QAbstractItemModel* model) {
    for (const auto& connection : modelConnections_) disconnect(connection);
    modelConnections_.clear();
    dropRows(0, static_cast<int>(live_.size()) - 1);
    live_.clear();
    model_ = model;
    if (model_) {
        // Before the rows change, ahead of the rows held (which then follow
        // the change): the row the keyboard is on keeps its place.
        modelConnections_ = {
            connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, &RowList::beginChange),
            connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &RowList::beginChange),
            connect(model_, &QAbstractItemModel::rowsAboutToBeMoved, this, &RowList::beginChange),
            connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &RowList::beginChange),
            connect(model_, &QAbstractItemModel::layoutAboutToBeChanged, this, &RowList::beginChange),
        };
    }
    current_.setModel(model_);
    anchor_.setModel(model_);
    watchRows(model_);
    if (model_) {
        // Whether the current row went is taken first: measuring an embedded
        // list sets its height, whose resize syncs the rows at once.
        const auto reset = [this] {
            currentWent_ = current_.takeReplaced() || currentWent_;
            measure();
            scheduleSync();
        };
        const std::vector<QMetaObject::Connection> after = {
            connect(model_, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) {
                        heights_.insert(heights_.begin() + first, static_cast<std::size_t>(last - first + 1), 0);
                        measureRows(first, last);
                        placeTops();
                        scheduleSync();
                    }),
            connect(model_, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex&, int first, int last) {
                        heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
                        currentWent_ = current_.takeReplaced() || currentWent_;
                        placeTops();
                        scheduleSync();
                    }),
            connect(model_, &QAbstractItemModel::rowsMoved, this,
                    [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                        std::vector<int> moved(heights_.begin() + start, heights_.begin() + end + 1);
                        heights_.erase(heights_.begin() + start, heights_.begin() + end + 1);
                        const int at = destination > end ? destination - (end - start + 1) : destination;
                        heights_.insert(heights_.begin() + at, moved.begin(), moved.end());
                        placeTops();
                        scheduleSync();
                    }),
            connect(model_, &QAbstractItemModel::modelReset, this, reset),
            connect(model_, &QAbstractItemModel::layoutChanged, this, reset),
            connect(model_, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                        beginChange();
                        // A changed row is updated in place where the
                        // delegate can, else it gets a new widget (see sync):
                        // once the change is over, and only while it is in
                        // view then. A row that leaves the view meanwhile
                        // tells nothing of what changed in it.
                        for (Live& live : live_) {
                            const int row = live.index.row();
                            if (row >= topLeft.row() && row <= bottomRight.row()) live.changed = true;
                        }
                        // Rows of one height (most) move nothing.
                        if (measureRows(topLeft.row(), bottomRight.row())) placeTops();
                        scheduleSync();
                    }),
        };
        modelConnections_.insert(modelConnections_.end(), after.begin(), after.end());
    }
    measure();
    sync();
}

void RowList::setDelegate(RowDelegate* delegate) {
    delegate_ = delegate;
    measure();
    renewRows();
}

void RowList::setInsets(QMargins insets) {
    insets_ = insets;
    measure();
    sync();
}

void RowList::setCardBackground(bool card) {
    card_ = card;
    viewport()->update();
}

void RowList::setDividerAfterLast(bool divider) {
    dividerAfterLast_ = divider;
    placeTops();
    sync();
}

void RowList::setEmbedded(bool embedded) {
    embedded_ = embedded;
    setVerticalScrollBarPolicy(embedded ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, embedded ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    placeTops();
    sync();
}

int RowList::rowWidth() const { return std::max(0, viewport()->width() - insets_.left() - insets_.right()); }

int RowList::scrollOffset() const {
    if (embedded_) return 0;
    return barStale_ ? pendingOffset_ : verticalScrollBar()->value();
}

void RowList::measure() {
    const int count = model_ ? model_->rowCount() : 0;
    heights_.assign(static_cast<std::size_t>(count), 0);
    measuredWidth_ = rowWidth();
    measureRows(0, count - 1);
    placeTops();
}

void RowList::remeasure() {
    if (delegate_) delegate_->forget();
    measure();
    renewRows();
}

bool RowList::measureRows(int first, int last) {
    bool changed = false;
    if (model_ && delegate_) {
        const int width = rowWidth();
        for (int row = std::max(first, 0); row <= last && row < static_cast<int>(heights_.size()); ++row) {
            const int height = delegate_->rowHeight(model_->index(row, 0), width);
            changed = changed || height != heights_[static_cast<std::size_t>(row)];
            heights_[static_cast<std::size_t>(row)] = height;
        }
    }
    return changed;
}

void RowList::placeTops() {
    tops_.resize(heights_.size());
    int y = insets_.top();
    for (std::size_t row = 0; row < heights_.size(); ++row) {
        tops_[row] = y;
        y += heights_[row];
        if (row + 1 < heights_.size() || dividerAfterLast_) y += dividerHeight;
    }
    contentHeight_ = heights_.empty() ? 0 : y + insets_.bottom();
    if (embedded_) {
        setFixedHeight(contentHeight_);
    } else {
        // Where the anchor puts the view now. While the model changes, the
        // scroll bar waits for the change to be over (see sync): one change
        // of the view for the whole change, not one at each of its steps.
        const int maximum = std::max(0, contentHeight_ - viewport()->height());
        int offset = scrollOffset();
        if (anchor_.atEnd()) {
            offset = maximum;
        } else if (const std::optional<int> anchored = anchorY()) {
            offset = *anchored;
        }
        pendingOffset_ = std::clamp(offset, 0, maximum);
        barStale_ = true;
        if (!changing_) settleBar();
    }
    updateGeometry();
    viewport()->update();
}

QSize RowList::sizeHint() const {
    return {QAbstractScrollArea::sizeHint().width(), embedded_ ? contentHeight_ : QAbstractScrollArea::sizeHint().height()};
}

QRect RowList::rowRect(int row) const {
    if (row < 0 || row >= static_cast<int>(tops_.size())) return {};
    return {insets_.left(), tops_[static_cast<std::size_t>(row)], rowWidth(), heights_[static_cast<std::size_t>(row)]};
}

QRect RowList::band() const {
    // The part of the viewport on screen, in content coordinates.
    if (embedded_) {
        if (!viewport()->isVisible()) return {};
        return viewport()->visibleRegion().boundingRect();
    }
    return QRect(0, scrollOffset(), viewport()->width(), viewport()->height());
}

std::pair<int, int> RowList::rowsInView() const {
    const QRect visible = band();
    if (visible.isEmpty() || tops_.empty()) return {0, -1};
    // The first row whose bottom reaches the band, the last whose top does.
    const auto firstAfter = std::upper_bound(tops_.begin(), tops_.end(), visible.top());
    int first = static_cast<int>(firstAfter - tops_.begin()) - 1;
    first = std::max(first, 0);
    while (first < static_cast<int>(tops_.size()) &&
           tops_[static_cast<std::size_t>(first)] + heights_[static_cast<std::size_t>(first)] <= visible.top()) {
        ++first;
    }
    const auto lastAfter = std::upper_bound(tops_.begin(), tops_.end(), visible.bottom());
    const int last = static_cast<int>(lastAfter - tops_.begin()) - 1;
    return {first, last};
}

void RowList::dropRows(int first, int last) {
    for (int i = std::max(first, 0); i <= last && i < static_cast<int>(live_.size()); ++i) {
        const Live& live = live_[static_cast<std::size_t>(i)];
        if (live.widget) retireRow(live, true);
    }
}

void RowList::refreshLive(Live& live) {
    live.changed = false;
    if (!live.widget || !live.index.isValid()) return;
    if (delegate_ && delegate_->updateRow(live.widget, live.index)) return;
    retireRow(live, true);
    live.widget = nullptr;
}

void RowList::updateRows() {
    for (Live& live : live_) refreshLive(live);
    sync();
}

void RowList::syncNow() { sync(); }

void RowList::sync() {
    syncPending_ = false;
    // The model's change is over: the view takes its place once.
    changing_ = false;
    settleBar();
    // Once, after the model's change is over.
    const bool replaced = std::exchange(currentWent_, false);
    if (replaced) currentReplaced();
    if (rowWidth() != measuredWidth_) measure();
    const auto [first, last] = model_ && delegate_ ? rowsInView() : std::pair<int, int>{0, -1};
    // The rows that changed and stay in view take the change.
    for (Live& live : live_) {
        const int row = live.index.isValid() ? live.index.row() : -1;
        if (std::exchange(live.changed, false) && row >= first && row <= last) refreshLive(live);
    }
    // Drop the widgets of rows out of view or gone.
    std::vector<Live> kept;
    for (Live& live : live_) {
        const int row = live.index.isValid() ? live.index.row() : -1;
        if (live.widget && row >= first && row <= last) {
            kept.push_back(live);
        } else if (live.widget && !(replaced && row < 0 && passFocusToCurrent(live))) {
            retireRow(live, false);
        }
    }
    live_ = std::move(kept);
    const int offset = scrollOffset();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row, 0);
        auto found = std::find_if(live_.begin(), live_.end(), [&](const Live& live) { return live.index == index; });
        QWidget* widget = found == live_.end() ? nullptr : found->widget.data();
        if (!widget) {
            widget = delegate_->createRow(index, viewport());
            if (!widget) continue;
            adoptRow(widget, index);
            live_.push_back({QPersistentModelIndex(index), widget, false});
        }
        const QRect rect = rowRect(row).translated(0, -offset);
        widget->setGeometry(rect);
        setRowVisible(widget, true);
        if (focusRow_.isValid() && focusRow_ == index && widget != focusHolder_) {
            QWidget* holder = focusHolder_;
            const bool held = holder != nullptr && holder->isAncestorOf(windowFocus());
            // Only while the focus is still where the refresh found it.
            if (held || focusHolder_ == nullptr) {
                QWidget* control = focusControl_.in(rowActions(widget));
                QWidget* to = control != nullptr ? control : static_cast<QWidget*>(this);
                QWidget* from = windowFocus();
                to->setFocus(Qt::OtherFocusReason);
                // A key pressed for the row that went acts on none of its
                // neighbour's, however often the neighbour is made anew.
                if (focusPassed_) {
                    Platform::KeyGate::keyboardMoved(*to);
                } else if (held && from != nullptr) {
                    Platform::KeyGate::keyboardCarried(*from, *to);
                }
            }
            focusRow_ = QPersistentModelIndex();
        }
    }
    // A row out of view or gone gives the focus up.
    focusRow_ = QPersistentModelIndex();
    dropFocusHolder();
    std::sort(live_.begin(), live_.end(), [](const Live& a, const Live& b) { return a.index.row() < b.index.row(); });
    viewport()->update();
}

void RowList::scheduleSync() {
    if (syncPending_) return;
    syncPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (syncPending_) sync();
    });
}

void RowList::renewRows() {
    dropRows(0, static_cast<int>(live_.size()) - 1);
    live_.clear();
    sync();
}

std::vector<QWidget*> RowList::rowWidgets() const {
    std::vector<QWidget*> widgets;
    for (const Live& live : live_) {
        if (live.widget && live.index.isValid()) widgets.push_back(live.widget);
    }
    return widgets;
}

QWidget* RowList::rowWidget(int row) const {
    for (const Live& live : live_) {
        if (live.index.isValid() && live.index.row() == row) return live.widget;
    }
    return nullptr;
}

void RowList::scrollToRow(int row) {
    if (embedded_ || row < 0 || row >= static_cast<int>(tops_.size())) return;
    settleBar();
    verticalScrollBar()->setValue(tops_[static_cast<std::size_t>(row)] - insets_.top());
}

void RowList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int offset = scrollOffset();
    if (card_ && contentHeight_ > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, -offset, viewport()->width(), contentHeight_), cardRadius, cardRadius);
        painter.fillPath(shape, Theme::card());
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    const auto [first, last] = rowsInView();
    QColor divider = Theme::primary();
    divider.setAlphaF(0.12f);
    const int count = static_cast<int>(tops_.size());
    for (int row = first; row <= last; ++row) {
        const QRect rect = rowRect(row).translated(0, -offset);
        if (delegate_) delegate_->paint(painter, rect, model_->index(row, 0));
        if (row + 1 < count || dividerAfterLast_) {
            painter.fillRect(QRect(rect.left(), rect.bottom() + 1, rect.width(), dividerHeight), divider);
        }
    }
    // The focus ring around the current row while the list has the focus.
    const int current = currentRow();
    if (hasFocus() && current >= first && current <= last) {
        const QRect rect = rowRect(current).translated(0, -offset);
        const int outset = std::min(focusRingOutset, std::min(insets_.left(), insets_.right()));
        const QRectF ring = QRectF(rect.adjusted(-outset, 0, outset, 0)).adjusted(1.5, 0.5, -1.5, -0.5);
        paintFocusRing(painter, ring, palette(), 6);
    }
}

void RowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (rowWidth() != measuredWidth_) {
        measure();
        // Rows whose layout follows the width are made again at the new one.
        renewRows();
    } else {
        placeTops();
        sync();
    }
}

void RowList::scrollContentsBy(int, int) {
    // The list's own restoring is followed by a sync of its own.
    if (restoring_) return;
    captureAnchor();
    sync();
}

void RowList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (embedded_) watchPage();
    sync();
    if (embedded_) scheduleSync();
}

void RowList::wheelEvent(QWheelEvent* event) {
    if (embedded_) {
        // The page scrolls, not the list.
        event->ignore();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void RowList::watchPage() {
    // What moves the list on screen: its ancestors moving or resizing, and
    // the page scrolling. (Ancestors gone since are forgotten.)
    std::erase_if(watched_, [](const QPointer<QObject>& object) { return object.isNull(); });
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const bool watched = std::any_of(watched_.begin(), watched_.end(),
                                         [&](const QPointer<QObject>& object) { return object == ancestor; });
        if (!watched) {
            ancestor->installEventFilter(this);
            watched_.emplace_back(ancestor);
            if (auto* scroll = qobject_cast<QAbstractScrollArea*>(ancestor)) {
                connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &RowList::scheduleSync);
            }
        }
    }
}

bool RowList::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        watched->property(rowActionProperty).toBool() &&
        followPress(static_cast<QWidget*>(watched), static_cast<QKeyEvent&>(*event))) {
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched->property(rowActionProperty).toBool()) {
        // The list's keys from a row's button: to the list, whose focus it is.
        auto* key = static_cast<QKeyEvent*>(event);
        if (ListKeyboard::isNavigationKey(key->key()) || key->key() == Qt::Key_Menu) {
            takeRowOf(static_cast<QWidget*>(watched));
            setFocus(Qt::OtherFocusReason);
            if (key->key() == Qt::Key_Menu) {
                showActionsMenu();
            } else {
                keyPressEvent(key);
            }
            return true;
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        scheduleSync();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---- The keyboard ----

QList<QWidget*> RowList::rowActions(QWidget* rowWidget) {
    QList<QWidget*> actions;
    for (QWidget* child : rowWidget->findChildren<QWidget*>()) {
        if (child->property(rowActionProperty).toBool() && child->isVisibleTo(rowWidget) && child->isEnabled()) {
            actions.append(child);
        }
    }
    return actions;
}

void RowList::adoptRow(QWidget* widget, const QModelIndex& index) {
    // The row's buttons leave the window's Tab order: the list is its one
    // stop, and Tab goes on from it into the current row.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) == 0) continue;
        child->setProperty(rowActionProperty, true);
        child->setFocusPolicy(Qt::ClickFocus);
        child->installEventFilter(this);
    }
    if (widget->accessibleName().isEmpty() && delegate_) widget->setAccessibleName(delegate_->accessibleText(index));
}

void RowList::retireRow(const Live& live, bool keepFocus) {
    QWidget* widget = live.widget;
    QWidget* focused = windowFocus();
    if (focused != nullptr && widget->isAncestorOf(focused)) {
        if (keepFocus && live.index.isValid()) {
            // The row made again takes the focus one of its buttons has
            // straight from it.
            holdFocus(widget, focused, live.index);
            return;
        }
        setFocus(Qt::OtherFocusReason);
    }
    // Later: the row may go from inside its own button's click.
    setRowVisible(widget, false);
    widget->deleteLater();
}

bool RowList::passFocusToCurrent(const Live& live) {
    QWidget* focused = windowFocus();
    if (!current_.isValid() || focused == nullptr || !live.widget->isAncestorOf(focused)) return false;
    // The same control of the neighbour that took the row's place (the
    // current row now) takes the focus straight from it, as the same row
    // made again would.
    holdFocus(live.widget, focused, current_.index());
    focusPassed_ = true;
    return true;
}

void RowList::holdFocus(QWidget* widget, QWidget* focused, const QPersistentModelIndex& row) {
    // The widget stays, holding the focus, until the row's new one takes it
    // (see sync): the focus never passes through the list.
    dropFocusHolder();
    focusPassed_ = false;
    focusRow_ = row;
    focusControl_ = QuorvelUI::KeyboardPlace::take(focused, rowActions(widget));
    focusHolder_ = widget;
}

void RowList::dropFocusHolder() {
    QWidget* holder = focusHolder_;
    focusHolder_ = nullptr;
    if (holder == nullptr) return;
    // Its row went or left the view: the focus comes back to the list.
    if (QWidget* focused = windowFocus(); focused != nullptr && holder->isAncestorOf(focused)) {
        setFocus(Qt::OtherFocusReason);
    }
    setRowVisible(holder, false);
    holder->deleteLater();
}

int RowList::rowAt(int y) const {
    const int content = y + scrollOffset();
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), content);
    const int row = static_cast<int>(after - tops_.begin()) - 1;
    if (row < 0 || content >= tops_[static_cast<std::size_t>(row)] + heights_[static_cast<std::size_t>(row)] + dividerHeight) {
        return -1;
    }
    return row;
}

int RowList::pageRows() const {
    const int current = std::max(currentRow(), 0);
    const int rowHeight = current < static_cast<int>(heights_.size())
                              ? heights_[static_cast<std::size_t>(current)] + dividerHeight
                              : 1;
    return ListKeyboard::pageStep(ListKeyboard::shownHeight(*this, embedded_), rowHeight);
}

void RowList::setCurrentRow(int row) {
    const int before = currentRow();
    takeKeyboardRow(row, true);
    if (currentRow() != before) announceCurrent();
}

int RowList::keyboardRowCount() const { return model_ ? model_->rowCount() : 0; }

void RowList::takeKeyboardRow(int row, bool show) {
    const int count = keyboardRowCount();
    if (count == 0) return;
    row = std::clamp(row, 0, count - 1);
    const bool changed = currentRow() != row;
    current_.hold(row);
    if (show) showRow(row);
    if (changed) emit currentRowChanged(row);
    viewport()->update();
}

void RowList::showRow(int row) {
    const QRect rect = rowRect(row);
    if (rect.isNull()) return;
    if (embedded_) {
        showOnPage(this, rect, 4);
        sync();
        return;
    }
    settleBar();
    QScrollBar* bar = verticalScrollBar();
    // The first and the last row take the list's padding along.
    const int top = row == 0 ? 0 : rect.top();
    const int bottom = row + 1 == static_cast<int>(tops_.size()) ? contentHeight_ : rect.bottom() + 1 + dividerHeight;
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + viewport()->height()) {
        bar->setValue(bottom - viewport()->height());
    }
    sync();
}

void RowList::announceCurrent() {
    viewport()->update();
    announceKeyboardRow();
}

void RowList::currentReplaced() {
    // The neighbour of the row that went, where that row was on screen when
    // the keyboard was on it (see beginChange), else shown.
    const int row = currentRow();
    if (row >= 0 && keyboardInList() && !wholeRowInView(row)) showRow(row);
    announceCurrent();
    emit currentRowChanged(row);
}

QWidget* RowList::windowFocus() const {
    const QWidget* top = window();
    return top != nullptr ? top->focusWidget() : nullptr;
}

bool RowList::keyboardInList() const {
    QWidget* focused = windowFocus();
    return focused != nullptr && (focused == this || isAncestorOf(focused));
}

QList<QWidget*> RowList::keyboardRowActions() const {
    QWidget* row = currentRow() >= 0 ? rowWidget(currentRow()) : nullptr;
    return row != nullptr ? rowActions(row) : QList<QWidget*>{};
}

void RowList::keyPressEvent(QKeyEvent* event) {
    if (keyboard_.keyPress(*event)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

void RowList::mousePressEvent(QMouseEvent* event) {
    keyboard_.mousePress(rowAt(event->position().toPoint().y()));
    QAbstractScrollArea::mousePressEvent(event);
}

void RowList::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Keyboard || currentRow() < 0) {
        QAbstractScrollArea::contextMenuEvent(event);
        return;
    }
    showActionsMenu();
    event->accept();
}

void RowList::showActionsMenu() {
    QWidget* row = rowWidget(currentRow());
    if (row == nullptr) return;
    const QRect rect = rowRect(currentRow()).translated(0, -scrollOffset());
    ListKeyboard::offerActions(*this, rowActions(row), viewport()->mapToGlobal(QPoint(rect.left() + 12, rect.bottom())));
}

void RowList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    keyboard_.focusIn(event->reason());
    viewport()->update();
}

bool RowList::wholeRowInView(int row) const {
    const QRect rect = rowRect(row);
    const QRect visible = band();
    return !rect.isNull() && !visible.isEmpty() && rect.top() >= visible.top() &&
           rect.top() + rect.height() <= visible.top() + visible.height();
}

QVariant RowList::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Where the keyboard is in the list: the current row. A page that shows
    // the list on focus (a scroll area's Tab) shows that row, not the
    // middle of the whole list.
    if (query == Qt::ImCursorRectangle && currentRow() >= 0) {
        const QRect rect = rowRect(currentRow()).translated(0, -scrollOffset());
        return QRect(viewport()->mapTo(this, rect.topLeft()), rect.size());
    }
    return QAbstractScrollArea::inputMethodQuery(query);
}

void RowList::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    keyboard_.focusOut();
    viewport()->update();
}

bool RowList::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    QWidget* row = currentRow() >= 0 ? rowWidget(currentRow()) : nullptr;
    const QList<QWidget*> actions = row ? rowActions(row) : QList<QWidget*>{};
    if (focused == this) {
        if (next && !actions.isEmpty()) {
            actions.first()->setFocus(Qt::TabFocusReason);
        } else {
            leaveList(next);
        }
        return true;
    }
    const int at = static_cast<int>(actions.indexOf(focused));
    if (at >= 0) {
        if (next && at + 1 < actions.size()) {
            actions[at + 1]->setFocus(Qt::TabFocusReason);
        } else if (!next && at > 0) {
            actions[at - 1]->setFocus(Qt::BacktabFocusReason);
        } else if (!next) {
            setFocus(Qt::OtherFocusReason);
        } else {
            leaveList(true);
        }
        return true;
    }
    if (focused != nullptr && isAncestorOf(focused)) {
        // A button of another row (clicked with the pointer): its row
        // becomes current, and Tab goes on from the list.
        takeRowOf(focused);
        setFocus(Qt::OtherFocusReason);
        if (QApplication::focusWidget() == this) return focusNextPrevChild(next);
        // The list took no keyboard (its last row is going, say): on past it.
        leaveList(next);
        return true;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool RowList::followPress(QWidget* button, const QKeyEvent& key) {
    const bool pressesOnRelease = key.key() == Qt::Key_Space || key.key() == Qt::Key_Select;
    if (key.isAutoRepeat()) return false;
    if (key.type() == QEvent::KeyPress) {
        heldPress_.reset();
        const QPersistentModelIndex row = rowOf(button);
        if (pressesOnRelease && row.isValid() && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            heldPress_ = HeldPress{key.key(), row, QuorvelUI::KeyboardPlace::take(button, rowActions(rowWidget(row.row())))};
        }
        return false;
    }
    if (!heldPress_ || heldPress_->key != key.key()) return false;
    const HeldPress held = *std::exchange(heldPress_, std::nullopt);
    auto* pressed = qobject_cast<QAbstractButton*>(button);
    // Down: its own press, which its release ends as every button's does.
    if (pressed == nullptr || pressed->isDown() || !held.row.isValid() || rowOf(button) != held.row) return false;
    QWidget* widget = rowWidget(held.row.row());
    if (widget == nullptr || held.control.in(rowActions(widget)) != button) return false;
    // The row's widget was made anew while the key was down: the same
    // button of the same row takes the press.
    pressed->click();
    return true;
}

QPersistentModelIndex RowList::rowOf(const QWidget* child) const {
    for (const Live& live : live_) {
        if (live.widget && live.index.isValid() && live.widget->isAncestorOf(child)) return live.index;
    }
    return {};
}

void RowList::takeRowOf(QWidget* child) {
    for (const Live& live : live_) {
        if (live.widget && live.widget->isAncestorOf(child)) current_.hold(live.index.row());
    }
}

void RowList::leaveList(bool next) { keyboard_.leave(next); }

// ---- Anchoring ----

void RowList::anchorAt(int y) {
    if (!model_ || tops_.empty()) {
        anchor_.clear();
        return;
    }
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
    const int row = std::max(0, static_cast<int>(after - tops_.begin()) - 1);
    anchor_.take(false, row, y - tops_[static_cast<std::size_t>(row)]);
}

bool RowList::anchorAtKeyboardRow(int y) { return keepKeyboardRowAt(y, true); }

bool RowList::keepKeyboardRowAt(int y, bool wholly) {
    const int row = currentRow();
    if (!keyboardInList() || row < 0 || row >= static_cast<int>(tops_.size())) return false;
    const auto [first, last] = rowsInView();
    if (wholly ? !wholeRowInView(row) : (row < first || row > last)) return false;
    anchor_.take(false, row, y - tops_[static_cast<std::size_t>(row)]);
    return true;
}

std::optional<int> RowList::anchorY() {
    if (anchor_.row() >= static_cast<int>(tops_.size())) return std::nullopt;
    return anchor_.position([this](int row) { return tops_[static_cast<std::size_t>(row)]; },
                            std::numeric_limits<int>::max());
}

void RowList::captureAnchor() {
    if (embedded_ || tops_.empty()) return;
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = atScrollEnd(*bar);
    anchorAt(bar->value());
    if (atEnd) anchor_.take(true, -1, 0);
}

void RowList::beginChange() {
    changing_ = true;
    // The keyboard's row in view keeps its place on screen (the page keeps
    // an embedded list's, see anchorAtKeyboardRow).
    if (!embedded_) keepKeyboardRowAt(scrollOffset(), false);
}

void RowList::settleBar() {
    if (!barStale_) return;
    barStale_ = false;
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, contentHeight_ - viewport()->height());
    restoring_ = true;
    bar->setPageStep(viewport()->height());
    // In the order that moves the value once at most: it never lies outside
    // the range on the way.
    if (pendingOffset_ <= bar->maximum()) {
        bar->setValue(pendingOffset_);
        bar->setRange(0, maximum);
    } else {
        bar->setRange(0, maximum);
        bar->setValue(pendingOffset_);
    }
    restoring_ = false;
}

// ---- Assistive technology ----

QString RowList::rowName(const QModelIndex& index) const {
    return delegate_ != nullptr ? delegate_->accessibleText(index) : index.data().toString();
}

QRect RowList::rowOnScreen(const QModelIndex& index) const {
    const QRect rect = rowRect(index.row()).translated(0, -scrollOffset());
    return QRect(viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

bool RowList::rowShown(const QModelIndex& index) const {
    const auto [first, last] = rowsInView();
    return index.row() >= first && index.row() <= last;
}

int RowList::rowAtScreen(QPoint point) const { return rowAt(viewport()->mapFromGlobal(point).y()); }

QList<QWidget*> RowList::rowControls(const QModelIndex& index) const {
    QWidget* widget = rowWidget(index.row());
    return widget != nullptr ? rowActions(widget) : QList<QWidget*>{};
}

} // namespace QuorvelVardle
