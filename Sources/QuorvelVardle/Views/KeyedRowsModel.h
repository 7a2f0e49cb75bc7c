#pragma once
// The rows of the Ports, Agents and Containers lists: a list model keyed by
// identity, which changes by difference (a row that stays keeps its place,
// its persistent index and any selection).

#include <QAbstractListModel>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

} // namespace QuorvelVardle
