/*
 * Holds each excluded path twice, as the raw string that lists are compared by and as the one-line
 * text a view shows, made once when the path arrives. setPaths tries the cheap cases in turn
 * (equal, longer with the old list as its start, shorter with rows taken out) and falls back to a
 * reset. paths_ and texts_ change together between the begin and end calls, so a row number means
 * the same path in both.
 */
#include "Glimmerhold/Model/ExclusionListModel.hpp"

#include "Glimmerhold/Model/Formatters.hpp"

#include <algorithm>

namespace glimmerhold {

ExclusionListModel::ExclusionListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void ExclusionListModel::setPaths(const std::vector<std::string>& paths) {
    if (paths == paths_) return;
    const auto old = paths_.size();
    if (paths.size() > old && std::equal(paths_.begin(), paths_.end(), paths.begin())) {
        // Qt counts the last row in: going from {a, b} to {a, b, c, d} announces rows 2 to 3.
        beginInsertRows({}, static_cast<int>(old), static_cast<int>(paths.size()) - 1);
        for (auto path = paths.begin() + static_cast<std::ptrdiff_t>(old); path != paths.end(); ++path) {
            paths_.push_back(*path);
            texts_.push_back(Format::visibleLine(*path));
        }
        endInsertRows();
        return;
    }
    if (paths.size() < old) {
        // Which old rows stay when the new list is the old one with rows taken out (matched in order).
        std::vector<bool> stays(old, false);
        std::size_t next = 0;
        // Old {a, b, c, d} against new {a, d} marks rows 0 and 3 and brings next to 2, the full
        // new size. If next stops short, the new list is not the old one with rows removed, and
        // the reset below handles it.
        for (std::size_t row = 0; row < old && next < paths.size(); ++row)
            if (paths_[row] == paths[next]) {
                stays[row] = true;
                ++next;
            }
        if (next == paths.size()) {
            // From the end, so the rows still to go keep their numbers; a run of rows goes at once.
            for (std::size_t end = old; end > 0;) {
                if (stays[end - 1]) {
                    --end;
                    continue;
                }
                // In that example end drops to 3, first walks back from 2 to 1, and rows 1 to 2 go
                // as one removal.
                std::size_t first = end - 1;
                while (first > 0 && !stays[first - 1])
                    --first;
                beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
                paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(first),
                             paths_.begin() + static_cast<std::ptrdiff_t>(end));
                texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(first),
                             texts_.begin() + static_cast<std::ptrdiff_t>(end));
                endRemoveRows();
                end = first;
            }
            return;
        }
    }
    beginResetModel();
    paths_ = paths;
    texts_.clear();
    texts_.reserve(paths.size());
    for (const auto& path : paths)
        texts_.push_back(Format::visibleLine(path));
    endResetModel();
}

int ExclusionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(texts_.size());
}

QVariant ExclusionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return texts_[static_cast<std::size_t>(index.row())];
    default:
        return {};
    }
}

} // namespace glimmerhold
