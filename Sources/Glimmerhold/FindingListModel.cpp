/*
 * Holds the ids as last announced to the views and, in sync, compares them with the source's live
 * list to choose which change signals to send. Row counts come from the held ids, but contents are
 * read from the live list, so the two can disagree between a change and the next sync.
 */
#include "Glimmerhold/FindingListModel.hpp"

#include <algorithm>

namespace glimmerhold {

FindingListModel::FindingListModel(Source source, QObject* parent)
    : QAbstractListModel(parent)
    , source_(std::move(source)) {
    for (const auto& finding : source_())
        ids_.push_back(finding.id);
}

bool FindingListModel::matches(const std::vector<avcore::Finding>& findings, std::size_t first,
                               std::size_t last, std::ptrdiff_t shift) const {
    // An empty range matches, which lets a first insert into an empty model pass and keeps last -
    // 1 from wrapping below zero.
    if (first >= last) return true;
    // With 1000 rows the step is 31, giving 33 checks (rows 0 to 992); with 10 rows it is 1 and
    // each row is checked.
    const std::size_t step = std::max<std::size_t>(1, (last - first) / samples);
    for (std::size_t row = first; row < last; row += step)
        if (ids_[row] != findings[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(row) + shift)].id)
            return false;
    // The steps can pass over the last row (999 in a list of 1000), so it is compared separately.
    return ids_[last - 1] ==
           findings[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last - 1) + shift)].id;
}

void FindingListModel::sync() {
    const auto& findings = source_();
    const std::size_t before = ids_.size();
    const std::size_t after = findings.size();

    if (after >= before && matches(findings, 0, before, 0)) {
        if (after == before) {
            // Same rows as far as the samples tell; whatever changed in place is drawn afresh.
            if (before > 0) Q_EMIT dataChanged(index(0), index(static_cast<int>(before) - 1));
            return;
        }
        // Both bounds are inclusive: growing from 3 rows to 5 announces rows 3 to 4.
        beginInsertRows({}, static_cast<int>(before), static_cast<int>(after - 1));
        for (std::size_t row = before; row < after; ++row)
            ids_.push_back(findings[row].id);
        endInsertRows();
        return;
    }
    if (after + 1 == before) {
        // Rows before the one taken out still match in place, rows after it one place up: the first row
        // that no longer matches in place is found by halving.
        std::size_t low = 0;
        std::size_t high = after;
        // With ids A B C D and findings A C D, row 1 differs and row 0 matches, so low ends at 1,
        // the place of B. If the last row went, low ends at after.
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (ids_[middle] == findings[middle].id)
                low = middle + 1;
            else
                high = middle;
        }
        const std::size_t gone = low;
        // Halving gives some row even when more than one thing changed, so both sides are checked
        // before a removal is announced.
        if (matches(findings, 0, gone, 0) && matches(findings, gone + 1, before, -1)) {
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
    // Checked against both sizes, as the list may have shrunk since the last sync. The pointer
    // leads into the source's list and must not be kept across a change to it.
    if (row < 0 || row >= rowCount() || static_cast<std::size_t>(row) >= findings.size()) return nullptr;
    return &findings[static_cast<std::size_t>(row)];
}

} // namespace glimmerhold
