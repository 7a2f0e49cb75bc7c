#include "QuorvelVardle/Views/ListAccessible.h"

#include <QAbstractItemModel>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace QuorvelVardle {

namespace {

// One row as a row of its list's table (of one column).
class ListItemAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    ListItemAccessible(AccessibleList* list, const QModelIndex& index)
        : list_(list), widget_(list->listWidget()), index_(index), name_(list->rowName(index)) {}

    int row() const { return widget_ && index_.isValid() ? index_.row() : -1; }
    // The list it is a row of, while there is one.
    const AccessibleList* list() const { return widget_ ? list_ : nullptr; }

    // After its row went, an item stays whole (named as it was, defunct)
    // until the list drops it: what was told of it can still be asked.
    bool isValid() const override { return widget_ && (index_.isValid() || !name_.isNull()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QWidget* widget = widget_.data();
        return widget != nullptr ? widget->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(widget_.data()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> controls = this->controls();
        return index >= 0 && index < controls.size() ? QAccessible::queryAccessibleInterface(controls[index]) : nullptr;
    }
    int childCount() const override { return static_cast<int>(controls().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(controls().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QWidget* control : controls()) {
            if (QRect(control->mapToGlobal(QPoint(0, 0)), control->size()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(control);
            }
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !widget_) return {};
        if (index_.isValid()) name_ = list_->rowName(index_);
        return name_;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return widget_ && index_.isValid() ? list_->rowOnScreen(index_) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Row; }
    QAccessible::State state() const override {
        QAccessible::State state;
        QWidget* widget = widget_.data();
        if (widget == nullptr || !index_.isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        const bool current = list_->keyboardRow() == index_.row();
        state.selected = current;
        state.active = current;
        state.focused = current && widget->hasFocus();
        if (!widget->isVisible() || !list_->rowShown(index_)) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // Its place in the table: its row, in the one column.
    bool isSelected() const override { return row() >= 0 && list_->keyboardRow() == row(); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QList<QWidget*> controls() const {
        return widget_ && index_.isValid() ? list_->rowControls(index_) : QList<QWidget*>{};
    }

    AccessibleList* list_;
    QPointer<QWidget> widget_;
    QPersistentModelIndex index_;
    // Its name when last asked (or made).
    mutable QString name_;
};

// The list: a table of one column whose rows are the list's rows. Its
// children are its rows, each asked for alone; how many there are is one
// answer (the table's row count), so that what assistive technology says on
// entering the list ("... with 1000 rows") costs one question, not one for
// each row.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    ListAccessible(QWidget* widget, AccessibleList* list) : QAccessibleWidget(widget, QAccessible::Table), list_(list) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return list_->rowsModel() ? list_->rowsModel()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < childCount() ? list_->rowItem(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override { return list_->rowOfItem(child); }
    QAccessibleInterface* childAt(int x, int y) const override {
        const int row = list_->rowAtScreen(QPoint(x, y));
        return row >= 0 ? child(row) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return widget()->hasFocus() && list_->keyboardRow() >= 0 ? child(list_->keyboardRow()) : nullptr;
    }

    // The table: as many rows as the list, one column; the current row is
    // the selected one.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int selectedCellCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows()) cells.append(child(row));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        const int row = list_->keyboardRow();
        return row >= 0 && row < childCount() ? QList<int>{row} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == list_->keyboardRow(); }
    // The keyboard alone chooses the current row.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    AccessibleList* list_;
};

QAccessibleInterface* listAccessible(const QString& className, QObject* object) {
    // Asked once per class up the object's hierarchy: answered for its own.
    if (object == nullptr || !object->isWidgetType() || className != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    auto* list = dynamic_cast<AccessibleList*>(object);
    return list != nullptr ? new ListAccessible(static_cast<QWidget*>(object), list) : nullptr;
}

} // namespace

QList<QWidget*> AccessibleList::rowControls(const QModelIndex&) const { return {}; }

void AccessibleList::install() {
    static const bool installed = [] {
        QAccessible::installFactory(listAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleList::setRowVisible(QWidget* row, bool visible) {
    if (row->isVisible() == visible) return;
    // (A row's widget is made for it as it comes into view: no reader has
    // read its parts.)
    const Platform::AccessibleEvents::Quiet quiet(row, Platform::AccessibleEvents::Quiet::Parts::madeNow);
    row->setVisible(visible);
}

AccessibleList::~AccessibleList() {
    // The items hold no object the toolkit could drop them with.
    for (const Item& item : items_) QAccessible::deleteAccessibleInterface(item.id);
}

void AccessibleList::watchRows(QAbstractItemModel* model) {
    for (const auto& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
    stale_ = true;
    if (model == nullptr) return;
    QWidget* context = listWidget();
    const auto moved = [this] { stale_ = true; };
    connections_ = {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, context, moved),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, moved),
        QObject::connect(model, &QAbstractItemModel::rowsMoved, context, moved),
        QObject::connect(model, &QAbstractItemModel::modelReset, context, moved),
        QObject::connect(model, &QAbstractItemModel::layoutChanged, context, moved),
    };
}

void AccessibleList::reindex() {
    stale_ = false;
    byRow_.clear();
    QAbstractItemModel* model = rowsModel();
    std::erase_if(items_, [&](const Item& item) {
        if (item.index.isValid() && item.index.model() == model) return false;
        // The item that last had the focus stays until the focus has moved
        // on: assistive technology is told that it lost it.
        if (item.id == Platform::AccessibleEvents::lastFocus()) return false;
        QAccessible::deleteAccessibleInterface(item.id);
        return true;
    });
    for (const Item& item : items_) {
        if (item.index.isValid()) byRow_.emplace(item.index.row(), item.id);
    }
}

QAccessibleInterface* AccessibleList::rowItem(int row) {
    QAbstractItemModel* model = rowsModel();
    if (model == nullptr || row < 0 || row >= model->rowCount()) return nullptr;
    if (stale_) reindex();
    if (const auto found = byRow_.find(row); found != byRow_.end()) {
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(found->second)) return item;
    }
    const QModelIndex index = model->index(row, 0);
    auto* item = new ListItemAccessible(this, index);
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(item);
    items_.push_back({QPersistentModelIndex(index), id});
    byRow_[row] = id;
    return item;
}

int AccessibleList::rowOfItem(const QAccessibleInterface* item) {
    // (Asked for every row the reader looks at: no search.)
    const auto* row = dynamic_cast<const ListItemAccessible*>(item);
    return row != nullptr && row->list() == this ? row->row() : -1;
}

void AccessibleList::announceKeyboardRow() {
    QWidget* widget = listWidget();
    const int row = keyboardRow();
    if (!QAccessible::isActive() || !widget->hasFocus() || row < 0) return;
    QAccessibleEvent event(widget, QAccessible::Focus);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

} // namespace QuorvelVardle
