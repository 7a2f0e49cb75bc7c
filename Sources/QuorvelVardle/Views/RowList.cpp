#include "QuorvelVardle/Views/RowList.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

namespace {
constexpr int dividerHeight = 1;
constexpr int cardRadius = 10;

// The children of a row that take the focus by Tab, in creation order: the
// same place in a row made again from the same delegate.
QList<QWidget*> focusableChildren(QWidget* row) {
    QList<QWidget*> children;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) != 0) children.append(child);
    }
    return children;
}
} // namespace

void RowDelegate::paint(QPainter&, const QRect&, const QModelIndex&) {}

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
}

void RowList::setModel(QAbstractItemModel* model) {
    for (const auto& connection : modelConnections_) disconnect(connection);
    modelConnections_.clear();
    dropRows(0, static_cast<int>(live_.size()) - 1);
    live_.clear();
    model_ = model;
    if (model_) {
        const auto reset = [this] {
            measure();
            scheduleSync();
        };
        modelConnections_ = {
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
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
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
        if (QWidget* widget = live_[static_cast<std::size_t>(i)].widget) {
            // Later: the row may be dropped from inside its own button's click.
            widget->hide();
            widget->deleteLater();
        }
    }
}

void RowList::refreshLive(Live& live) {
    if (!live.widget || !live.index.isValid()) return;
    if (delegate_ && delegate_->updateRow(live.widget, live.index)) return;
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && live.widget->isAncestorOf(focused)) {
        focusRow_ = live.index;
        focusChild_ = static_cast<int>(focusableChildren(live.widget).indexOf(focused));
    }
    // Later: the row may change from inside its own button's click.
    live.widget->hide();
    live.widget->deleteLater();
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
            live.widget->hide();
            live.widget->deleteLater();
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
            live_.push_back({QPersistentModelIndex(index), widget});
        }
        const QRect rect = rowRect(row).translated(0, -offset);
        widget->setGeometry(rect);
        widget->show();
        if (focusRow_.isValid() && focusRow_ == index) {
            const QList<QWidget*> children = focusableChildren(widget);
            if (focusChild_ >= 0 && focusChild_ < children.size()) {
                children[focusChild_]->setFocus(Qt::OtherFocusReason);
            } else {
                widget->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    focusRow_ = QPersistentModelIndex(); // a row out of view gives the focus up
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

void RowList::scrollContentsBy(int, int) { sync(); }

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

} // namespace QuorvelVardle
