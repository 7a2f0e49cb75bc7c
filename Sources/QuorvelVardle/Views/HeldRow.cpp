/*
 * Keeps one row of a list model held while the model changes, by pairing the signal before each
 * change with the one after it. The first notes the held row's place, and for a reset its key too,
 * while the index can still be read; the second uses the note to pick a successor and drops it.
 * Rows that go elsewhere need no work, since the persistent index moves by itself.
 */
#include "QuorvelVardle/Views/HeldRow.h"

#include <QAbstractItemModel>

#include "QuorvelUI/KeyboardPlace.h"

namespace QuorvelVardle {

void HeldRow::setModel(QAbstractItemModel* model, int keyRole) {
    // Without this, a second call would leave the old model's signals, or a second set from the
    // same model, still acting on the held row.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    model_ = model;
    keyRole_ = keyRole;
    index_ = QPersistentModelIndex();
    goingRow_ = -1;
    replaced_ = false;
    if (model_ == nullptr) return;
    connections_ = {
        connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    if (index_.isValid() && index_.row() >= first && index_.row() <= last) goingRow_ = index_.row();
                }),
        connect(model_, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    // The held row was not among those removed.
                    if (goingRow_ < 0) return;
                    const auto gone = static_cast<std::size_t>(last - first + 1);
                    const auto stays = [&](std::size_t row) {
                        return row < static_cast<std::size_t>(first) || row > static_cast<std::size_t>(last);
                    };
                    // The neighbour, by its place before the rows went, and
                    // its place now.
                    handOver(QuorvelUI::KeyboardPlace::heir(static_cast<std::size_t>(model_->rowCount()) + gone,
                                                 static_cast<std::size_t>(std::exchange(goingRow_, -1)), stays)
                                 .transform([&](std::size_t row) {
                                     // Rows past the gap moved up: of 10 rows with 4 held,
                                     // removing 3 to 5 makes 6 the heir, now at 6 - 3 = 3.
                                     return row > static_cast<std::size_t>(last) ? row - gone : row;
                                 }));
                }),
        connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] {
                    // Read before the reset, which invalidates the index; -1 when nothing is held,
                    // so the handler below does nothing.
                    goingRow_ = row();
                    goingKey_ = index_.isValid() ? index_.data(keyRole_) : QVariant();
                }),
        connect(model_, &QAbstractItemModel::modelReset, this,
                [this] {
                    if (goingRow_ < 0) return;
                    const int count = model_->rowCount();
                    // An invalid key matches no row and skips the search; among equal keys the
                    // first row wins.
                    for (int row = 0; row < count && goingKey_.isValid(); ++row) {
                        if (model_->index(row, 0).data(keyRole_) == goingKey_) {
                            // The same row, made anew: it was never gone.
                            index_ = model_->index(row, 0);
                            goingRow_ = -1;
                            return;
                        }
                    }
                    // Which rows stay is not known: the row now at its place.
                    handOver(QuorvelUI::KeyboardPlace::atPlace(static_cast<std::size_t>(std::exchange(goingRow_, -1)),
                                                    static_cast<std::size_t>(model_->rowCount())));
                }),
    };
}

void HeldRow::hold(int row) {
    // A row out of range, or no model, leaves nothing held.
    index_ = model_ != nullptr && row >= 0 && row < model_->rowCount() ? QPersistentModelIndex(model_->index(row, 0))
                                                                       : QPersistentModelIndex();
}

void HeldRow::clear() { index_ = QPersistentModelIndex(); }

void HeldRow::handOver(std::optional<std::size_t> row) {
    index_ = row ? QPersistentModelIndex(model_->index(static_cast<int>(*row), 0)) : QPersistentModelIndex();
    // Set even when no row is left to hold.
    replaced_ = true;
}

} // namespace QuorvelVardle
