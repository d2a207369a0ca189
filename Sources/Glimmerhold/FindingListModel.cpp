#include "Glimmerhold/FindingListModel.hpp"

#include <algorithm>

namespace glimmerhold {

FindingListModel::FindingListModel(Source source, QObject* parent)
    : QAbstractListModel(parent)
    , source_(std::move(source)) {
    for (const auto& finding : source_())
        ids_.push_back(finding.id);
}

void FindingListModel::sync() {
    const auto& findings = source_();
    const std::size_t before = ids_.size();
    const std::size_t after = findings.size();
    const auto sameAt = [&](std::size_t row, std::size_t sourceRow) {
        return ids_[row] == findings[sourceRow].id;
    };

    if (after >= before) {
        bool prefix = true;
        for (std::size_t row = 0; row < before && prefix; ++row)
            prefix = sameAt(row, row);
        if (prefix) {
            if (after == before) return;
            beginInsertRows({}, static_cast<int>(before), static_cast<int>(after - 1));
            for (std::size_t row = before; row < after; ++row)
                ids_.push_back(findings[row].id);
            endInsertRows();
            return;
        }
    } else if (after + 1 == before) {
        std::size_t gone = 0;
        while (gone < after && sameAt(gone, gone))
            ++gone;
        bool rest = true;
        for (std::size_t row = gone + 1; row < before && rest; ++row)
            rest = sameAt(row, row - 1);
        if (rest) {
            beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
            ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
            return;
        }
    }
    beginResetModel();
    ids_.clear();
    ids_.reserve(after);
    for (const auto& finding : findings)
        ids_.push_back(finding.id);
    endResetModel();
}

int FindingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant FindingListModel::data(const QModelIndex& index, int role) const {
    const avcore::Finding* shown = index.isValid() ? finding(index.row()) : nullptr;
    if (shown && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return QString::fromStdString(shown->threatName);
    return {};
}

const avcore::Finding* FindingListModel::finding(int row) const {
    const auto& findings = source_();
    if (row < 0 || row >= rowCount() || static_cast<std::size_t>(row) >= findings.size()) return nullptr;
    return &findings[static_cast<std::size_t>(row)];
}

} // namespace glimmerhold
