#include "QuorvelVardle/Views/HeldRow.h"

#include <QAbstractItemModel>

#include <algorithm>

namespace QuorvelVardle {

void HeldRow::setModel(QAbstractItemModel* model, int keyRole) {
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
                    if (index_.isValid() && index_.row() >= first && index_.row() <= last) goingRow_ = first;
                }),
        connect(model_, &QAbstractItemModel::rowsRemoved, this,
                [this] {
                    if (goingRow_ >= 0) handOver(std::exchange(goingRow_, -1));
                }),
        connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] {
                    goingRow_ = row();
                    goingKey_ = index_.isValid() ? index_.data(keyRole_) : QVariant();
                }),
        connect(model_, &QAbstractItemModel::modelReset, this,
                [this] {
                    if (goingRow_ < 0) return;
                    const int count = model_->rowCount();
                    for (int row = 0; row < count && goingKey_.isValid(); ++row) {
                        if (model_->index(row, 0).data(keyRole_) == goingKey_) {
                            // The same row, made anew: it was never gone.
                            index_ = model_->index(row, 0);
                            goingRow_ = -1;
                            return;
                        }
                    }
                    handOver(std::exchange(goingRow_, -1));
                }),
    };
}

void HeldRow::hold(int row) {
    index_ = model_ != nullptr && row >= 0 && row < model_->rowCount() ? QPersistentModelIndex(model_->index(row, 0))
                                                                       : QPersistentModelIndex();
}

void HeldRow::clear() { index_ = QPersistentModelIndex(); }

void HeldRow::handOver(int row) {
    const int count = model_->rowCount();
    index_ = count == 0 ? QPersistentModelIndex() : QPersistentModelIndex(model_->index(std::min(row, count - 1), 0));
    replaced_ = true;
}

} // namespace QuorvelVardle
