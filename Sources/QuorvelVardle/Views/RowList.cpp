#include "QuorvelVardle/Views/RowList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {
constexpr int dividerHeight = 1;
constexpr int cardRadius = 10;

constexpr char rowActionProperty[] = "rowAction";

bool isNavigationKey(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}
} // namespace

// ---- Assistive technology ----

// One row as an item of the list. It holds the row by persistent index; the
// list drops its items whenever rows come, go or move.
class RowItemAccessible : public QAccessibleInterface {
public:
    RowItemAccessible(RowList* list, int row) : list_(list), index_(list->model()->index(row, 0)) {}

    bool isValid() const override { return list_ && index_.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        RowList* list = list_.data();
        return list != nullptr ? list->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> actions = this->actions();
        return index >= 0 && index < actions.size() ? QAccessible::queryAccessibleInterface(actions[index]) : nullptr;
    }
    int childCount() const override { return static_cast<int>(actions().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(actions().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QWidget* action : actions()) {
            if (QRect(action->mapToGlobal(QPoint(0, 0)), action->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(action);
            }
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        RowList* list = list_.data();
        RowDelegate* delegate = list != nullptr && index_.isValid() ? list->delegate() : nullptr;
        if (delegate == nullptr || t != QAccessible::Name) return {};
        return delegate->accessibleText(index_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        RowList* list = list_.data();
        if (list == nullptr || !index_.isValid()) return {};
        const QRect rect = list->rowRect(index_.row()).translated(0, -list->scrollOffset());
        return QRect(list->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        RowList* list = list_.data();
        if (list == nullptr || !index_.isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        const bool current = list->currentRow() == index_.row();
        state.selected = current;
        state.active = current;
        state.focused = current && list->hasFocus();
        const auto [first, last] = list->rowsInView();
        if (index_.row() < first || index_.row() > last || !list->isVisible()) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

private:
    QList<QWidget*> actions() const {
        RowList* list = list_.data();
        QWidget* widget = list != nullptr && index_.isValid() ? list->rowWidget(index_.row()) : nullptr;
        return widget ? RowList::rowActions(widget) : QList<QWidget*>{};
    }

    QPointer<RowList> list_;
    QPersistentModelIndex index_;
};

// The list: its children are its rows, in order, in view or not.
class RowListAccessible : public QAccessibleWidget {
public:
    explicit RowListAccessible(RowList* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return list()->model() ? list()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto& items = list()->accessibleRows_;
        if (const auto found = items.find(index); found != items.end()) {
            if (QAccessibleInterface* item = QAccessible::accessibleInterface(found->second)) return item;
        }
        auto* item = new RowItemAccessible(list(), index);
        items[index] = QAccessible::registerAccessibleInterface(item);
        return item;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        for (const auto& [row, id] : list()->accessibleRows_) {
            if (QAccessible::accessibleInterface(id) == child) return row;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = list()->rowAt(point.y());
        return row >= 0 ? child(row) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return list()->hasFocus() && list()->currentRow() >= 0 ? child(list()->currentRow()) : nullptr;
    }

private:
    RowList* list() const { return static_cast<RowList*>(widget()); }
};

namespace {
QAccessibleInterface* rowListAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("QuorvelVardle::RowList") && object != nullptr && object->isWidgetType()) {
        return new RowListAccessible(static_cast<RowList*>(object));
    }
    return nullptr;
}
} // namespace

void RowDelegate::paint(QPainter&, const QRect&, const QModelIndex&) {}

QString RowDelegate::accessibleText(const QModelIndex& index) { return index.data().toString(); }

bool RowDelegate::updateRow(QWidget*, const QModelIndex&) { return false; }

void shareRowPalette(QWidget* button) {
    // One palette per application palette (a change of appearance makes a
    // new one), with every colour set so that no widget resolves its own.
    static qint64 source = 0;
    static QPalette shared;
    const QPalette application = QApplication::palette();
    if (source != application.cacheKey() || shared.resolveMask() == 0) {
        source = application.cacheKey();
        shared = application;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = static_cast<QPalette::ColorGroup>(group);
                const auto r = static_cast<QPalette::ColorRole>(role);
                shared.setBrush(g, r, application.brush(g, r));
            }
        }
    }
    button->setPalette(shared);
}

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
    static const bool accessible = [] {
        QAccessible::installFactory(rowListAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
}

void RowList::setModel(QAbstractItemModel* model) {
    for (const auto& connection : modelConnections_) disconnect(connection);
    modelConnections_.clear();
    dropRows(0, static_cast<int>(live_.size()) - 1);
    live_.clear();
    model_ = model;
    if (model_) {
        const auto reset = [this] {
            forgetAccessibleRows();
            const int count = model_->rowCount();
            if (currentBeforeRemoval_ >= 0 && count > 0) {
                current_ = model_->index(std::min(currentBeforeRemoval_, count - 1), 0);
            }
            if (anchorBeforeRemoval_ >= 0 && count > 0) {
                anchor_ = model_->index(std::min(anchorBeforeRemoval_, count - 1), 0);
            }
            currentBeforeRemoval_ = anchorBeforeRemoval_ = -1;
            measure();
            scheduleSync();
        };
        modelConnections_ = {
            // The current row and the row at the top of the view, when they
            // go, hand over to their neighbour: the row after them, or the
            // one before at the end.
            connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex&, int first, int last) {
                        const auto neighbour = [&](const QPersistentModelIndex& index) {
                            return index.isValid() && index.row() >= first && index.row() <= last ? first : -1;
                        };
                        currentBeforeRemoval_ = neighbour(current_);
                        anchorBeforeRemoval_ = neighbour(anchor_);
                    }),
            connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
                    [this] {
                        currentBeforeRemoval_ = currentRow();
                        anchorBeforeRemoval_ = anchor_.isValid() ? anchor_.row() : -1;
                    }),
            connect(model_, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) {
                        forgetAccessibleRows();
                        heights_.insert(heights_.begin() + first, static_cast<std::size_t>(last - first + 1), 0);
                        measureRows(first, last);
                        placeTops();
                        scheduleSync();
                    }),
            connect(model_, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex&, int first, int last) {
                        forgetAccessibleRows();
                        heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
                        const int count = model_->rowCount();
                        const auto adopt = [&](int& before) {
                            const int row = before < 0 || count == 0 ? -1 : std::min(before, count - 1);
                            before = -1;
                            return row < 0 ? QPersistentModelIndex() : QPersistentModelIndex(model_->index(row, 0));
                        };
                        if (currentBeforeRemoval_ >= 0) {
                            current_ = adopt(currentBeforeRemoval_);
                            announceCurrent();
                        }
                        if (anchorBeforeRemoval_ >= 0) {
                            anchor_ = adopt(anchorBeforeRemoval_);
                            anchorDelta_ = 0;
                        }
                        placeTops();
                        scheduleSync();
                        emit currentRowChanged(currentRow());
                    }),
            connect(model_, &QAbstractItemModel::rowsMoved, this,
                    [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                        forgetAccessibleRows();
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
                        // A changed row is updated in place where the
                        // delegate can; else it gets a new widget and a new
                        // height.
                        for (Live& live : live_) {
                            const int row = live.index.row();
                            if (row >= topLeft.row() && row <= bottomRight.row()) refreshLive(live);
                        }
                        // Rows of one height (most) move nothing.
                        if (measureRows(topLeft.row(), bottomRight.row())) placeTops();
                        scheduleSync();
                    }),
        };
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

int RowList::scrollOffset() const { return embedded_ ? 0 : verticalScrollBar()->value(); }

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
        restoring_ = true;
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
        restoreAnchor();
        restoring_ = false;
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
    if (rowWidth() != measuredWidth_) measure();
    const auto [first, last] = model_ && delegate_ ? rowsInView() : std::pair<int, int>{0, -1};
    // Drop the widgets of rows out of view or gone.
    std::vector<Live> kept;
    for (Live& live : live_) {
        const int row = live.index.isValid() ? live.index.row() : -1;
        if (live.widget && row >= first && row <= last) {
            kept.push_back(live);
        } else if (live.widget) {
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
            live_.push_back({QPersistentModelIndex(index), widget});
        }
        const QRect rect = rowRect(row).translated(0, -offset);
        widget->setGeometry(rect);
        widget->show();
        if (focusRow_.isValid() && focusRow_ == index && widget != focusHolder_) {
            const QList<QWidget*> children = rowActions(widget);
            QWidget* holder = focusHolder_;
            const bool held = holder != nullptr && holder->isAncestorOf(QApplication::focusWidget());
            // Only while the focus is still where the refresh found it.
            if (held || focusHolder_ == nullptr) {
                if (focusChild_ >= 0 && focusChild_ < children.size()) {
                    children[focusChild_]->setFocus(Qt::OtherFocusReason);
                } else {
                    setFocus(Qt::OtherFocusReason);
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
    if (!restoring_) captureAnchor();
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
    if (event->type() == QEvent::KeyPress && watched->property(rowActionProperty).toBool()) {
        // The list's keys from a row's button: to the list, whose focus it is.
        auto* key = static_cast<QKeyEvent*>(event);
        if (isNavigationKey(key->key()) || key->key() == Qt::Key_Menu) {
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
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && widget->isAncestorOf(focused)) {
        if (keepFocus && live.index.isValid()) {
            // The row made again takes the focus one of its buttons has
            // straight from it: the widget stays, holding the focus, until
            // then (see sync), and the focus never passes through
            // the list.
            dropFocusHolder();
            focusRow_ = live.index;
            focusChild_ = static_cast<int>(rowActions(widget).indexOf(focused));
            focusHolder_ = widget;
            return;
        }
        setFocus(Qt::OtherFocusReason);
    }
    // Later: the row may go from inside its own button's click.
    widget->hide();
    widget->deleteLater();
}

void RowList::dropFocusHolder() {
    QWidget* holder = focusHolder_;
    focusHolder_ = nullptr;
    if (holder == nullptr) return;
    // Its row went or left the view: the focus comes back to the list.
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && holder->isAncestorOf(focused)) {
        setFocus(Qt::OtherFocusReason);
    }
    holder->hide();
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
    // The height the list shows on screen: its own, or the page's when it is
    // embedded in one.
    int height = viewport()->height();
    if (embedded_) {
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
                height = area->viewport()->height();
                break;
            }
        }
    }
    const int current = std::max(currentRow(), 0);
    const int rowHeight = current < static_cast<int>(heights_.size())
                              ? heights_[static_cast<std::size_t>(current)] + dividerHeight
                              : 1;
    return std::max(1, height / std::max(1, rowHeight) - 1);
}

void RowList::setCurrentRow(int row) {
    const int count = model_ ? model_->rowCount() : 0;
    if (count == 0) return;
    row = std::clamp(row, 0, count - 1);
    const bool changed = currentRow() != row;
    current_ = model_->index(row, 0);
    showRow(row);
    if (changed) {
        announceCurrent();
        emit currentRowChanged(row);
    }
    viewport()->update();
}

void RowList::moveCurrent(int row) { setCurrentRow(row); }

void RowList::showRow(int row) {
    const QRect rect = rowRect(row);
    if (rect.isNull()) return;
    if (embedded_) {
        showOnPage(this, rect, 4);
        sync();
        return;
    }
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
    if (!QAccessible::isActive() || !hasFocus() || currentRow() < 0) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(currentRow());
    QAccessible::updateAccessibility(&event);
}

void RowList::forgetAccessibleRows() {
    for (const auto& [row, id] : accessibleRows_) QAccessible::deleteAccessibleInterface(id);
    accessibleRows_.clear();
}

void RowList::keyPressEvent(QKeyEvent* event) {
    const int count = model_ ? model_->rowCount() : 0;
    const int key = event->key();
    if (isNavigationKey(key)) {
        // Taken at the ends too: an arrow never reaches the tab picker.
        event->accept();
        if (count == 0 || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return;
        const int current = currentRow();
        if (current < 0) {
            const auto [first, last] = rowsInView();
            moveCurrent(key == Qt::Key_End ? count - 1 : key == Qt::Key_Home || last < first ? 0 : first);
            return;
        }
        switch (key) {
        case Qt::Key_Up: moveCurrent(current - 1); break;
        case Qt::Key_Down: moveCurrent(current + 1); break;
        case Qt::Key_PageUp: moveCurrent(current - pageRows()); break;
        case Qt::Key_PageDown: moveCurrent(current + pageRows()); break;
        case Qt::Key_Home: moveCurrent(0); break;
        case Qt::Key_End: moveCurrent(count - 1); break;
        default: break; // Left and Right: nothing to move to
        }
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentRow() >= 0) {
        QWidget* row = rowWidget(currentRow());
        const QList<QWidget*> actions = row ? rowActions(row) : QList<QWidget*>{};
        if (auto* button = actions.isEmpty() ? nullptr : qobject_cast<QAbstractButton*>(actions.first())) {
            event->accept();
            button->click();
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void RowList::mousePressEvent(QMouseEvent* event) {
    // A click on a row (beside its buttons) makes it the current row where
    // it is: the view stays. A click that gave the list the focus beside
    // the rows enters it as the keyboard does.
    const int row = rowAt(event->position().toPoint().y());
    const bool entered = std::exchange(clickFocus_, false);
    if (row >= 0 && model_ && (row != currentRow() || entered)) {
        const bool changed = row != currentRow();
        current_ = model_->index(row, 0);
        announceCurrent();
        if (changed) emit currentRowChanged(row);
    } else if (entered) {
        enterOnRowInView();
    }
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
    const QPoint at = viewport()->mapToGlobal(QPoint(rect.left() + 12, rect.bottom()));
    QMenu menu(this);
    for (QWidget* action : rowActions(row)) {
        auto* button = qobject_cast<QAbstractButton*>(action);
        if (button == nullptr) continue;
        const QString title = button->text().isEmpty() ? button->accessibleName() : button->text();
        QPointer<QAbstractButton> target(button);
        menu.addAction(title, [target] {
            if (target) target->click();
        });
    }
    if (!menu.isEmpty()) menu.exec(at);
}

void RowList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    clickFocus_ = false;
    switch (event->reason()) {
    case Qt::MouseFocusReason:
        // The press that gave the focus says on which row (see
        // mousePressEvent).
        clickFocus_ = true;
        viewport()->update();
        return;
    case Qt::OtherFocusReason:
        // The list's own moves (from a row's button, a row made again) keep
        // the row.
        if (currentRow() >= 0) {
            announceCurrent();
            return;
        }
        break;
    default:
        break;
    }
    enterOnRowInView();
}

bool RowList::wholeRowInView(int row) const {
    const QRect rect = rowRect(row);
    const QRect visible = band();
    return !rect.isNull() && !visible.isEmpty() && rect.top() >= visible.top() &&
           rect.top() + rect.height() <= visible.top() + visible.height();
}

void RowList::enterOnRowInView() {
    // The current row when the whole of it shows, else the first row in view
    // (the first whole one): the view never moves to meet the keyboard.
    // Only a list with no row in view at all brings its current row (or its
    // first) into view.
    const int count = model_ ? model_->rowCount() : 0;
    if (count > 0 && !wholeRowInView(currentRow())) {
        const auto [first, last] = rowsInView();
        int row = first <= last ? first : std::clamp(currentRow(), 0, count - 1);
        if (first <= last) {
            for (int each = first; each <= last; ++each) {
                if (wholeRowInView(each)) {
                    row = each;
                    break;
                }
            }
        }
        const bool changed = row != currentRow();
        current_ = model_->index(row, 0);
        if (first > last) showRow(row);
        if (changed) emit currentRowChanged(row);
    }
    announceCurrent();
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
    clickFocus_ = false;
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
        return focusNextPrevChild(next);
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void RowList::takeRowOf(QWidget* child) {
    for (const Live& live : live_) {
        if (live.widget && live.widget->isAncestorOf(child)) current_ = live.index;
    }
}

void RowList::leaveList(bool next) {
    // The next (or previous) widget of the window's Tab order outside the list.
    QWidget* candidate = this;
    for (;;) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == nullptr || candidate == this) return;
        if (isAncestorOf(candidate) || candidate->window() != window()) continue;
        if ((candidate->focusPolicy() & Qt::TabFocus) == 0 || !candidate->isEnabled() ||
            !candidate->isVisibleTo(window()) || candidate->focusProxy() != nullptr) {
            continue;
        }
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // On a page that scrolls, what the keyboard went to shows (a list
        // shows its current row, see inputMethodQuery).
        for (QWidget* ancestor = candidate->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* page = qobject_cast<QScrollArea*>(ancestor)) {
                page->ensureWidgetVisible(candidate);
                break;
            }
        }
        return;
    }
}

// ---- Anchoring ----

bool atScrollEnd(const QAbstractSlider& bar) { return bar.maximum() > 0 && bar.value() >= bar.maximum(); }

void RowList::anchorAt(int y) {
    if (!model_ || tops_.empty()) {
        anchor_ = QPersistentModelIndex();
        return;
    }
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), y);
    const int row = std::max(0, static_cast<int>(after - tops_.begin()) - 1);
    anchor_ = QPersistentModelIndex(model_->index(row, 0));
    anchorDelta_ = y - tops_[static_cast<std::size_t>(row)];
}

std::optional<int> RowList::anchorY() const {
    if (!anchor_.isValid() || anchor_.row() >= static_cast<int>(tops_.size())) return std::nullopt;
    return tops_[static_cast<std::size_t>(anchor_.row())] + anchorDelta_;
}

void RowList::captureAnchor() {
    if (embedded_ || tops_.empty()) return;
    const QScrollBar* bar = verticalScrollBar();
    atEnd_ = atScrollEnd(*bar);
    anchorAt(bar->value());
}

void RowList::restoreAnchor() {
    QScrollBar* bar = verticalScrollBar();
    if (atEnd_) {
        bar->setValue(bar->maximum());
    } else if (const std::optional<int> y = anchorY()) {
        bar->setValue(*y);
    }
}

} // namespace QuorvelVardle
