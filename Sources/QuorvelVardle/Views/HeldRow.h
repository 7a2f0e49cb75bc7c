#pragma once
// A row of a list model held by its identity rather than by its place: it
// follows its row whatever comes and goes around it. When the row goes, its
// neighbour takes its place (QuorvelUI::KeyboardPlace::heir: the first row after it
// that stays, else the last before it); when the model is made anew, the row
// with the same key, else the row now at the same place.

#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class QAbstractItemModel;

namespace QuorvelVardle {

class HeldRow : public QObject {
    Q_OBJECT
public:
    explicit HeldRow(QObject* parent = nullptr) : QObject(parent) {}

    // The model and the role of its rows' keys. A holder that reacts to the
    // same model's changes sets its model first: it then sees each change
    // after the row has moved on.
    void setModel(QAbstractItemModel* model, int keyRole = Qt::DisplayRole);
    QAbstractItemModel* model() const { return model_; }

    void hold(int row);
    void clear();
    // The row it holds now, or -1.
    int row() const { return index_.isValid() ? index_.row() : -1; }
    const QPersistentModelIndex& index() const { return index_; }
    bool isValid() const { return index_.isValid(); }
    // Whether the row went and another took its place since the last call.
    bool takeReplaced() { return std::exchange(replaced_, false); }

private:
    // Holds this row (none: no row) in place of the one that went.
    void handOver(std::optional<std::size_t> row);

    QAbstractItemModel* model_ = nullptr;
    int keyRole_ = Qt::DisplayRole;
    QPersistentModelIndex index_;
    // While the model changes: the place (and the key) of the row that goes.
    int goingRow_ = -1;
    QVariant goingKey_;
    bool replaced_ = false;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace QuorvelVardle
