#include "Glimmerhold/Model/DetectionListModel.hpp"

#include "Glimmerhold/Model/Formatters.hpp"

#include <algorithm>

namespace glimmerhold {

namespace {

// The same detection: the same value, or the same event read again (a new id, everything shown alike).
bool sameDetection(const avcore::Finding& a, const avcore::Finding& b) {
    return a.id == b.id || (a.path == b.path && a.threatName == b.threatName && a.detail == b.detail &&
                            a.detectedAt == b.detectedAt && a.kind == b.kind);
}

} // namespace

DetectionListModel::Line DetectionListModel::line(const avcore::Finding& finding) {
    // Names and paths come from files an attacker may name: control characters show, on one line.
    const QString path = Format::visibleLine(finding.path);
    return {Format::visibleLine(finding.threatName),
            finding.detail ? Format::visibleLine(*finding.detail) : path, path};
}

DetectionListModel::DetectionListModel(std::size_t limit, QObject* parent)
    : QAbstractListModel(parent)
    , limit_(limit) {}

void DetectionListModel::show(const std::vector<avcore::Finding>& newestFirst) {
    const std::size_t oldCount = rows_.size();
    const std::size_t newCount = std::min(newestFirst.size(), limit_);
    // The longest run of detections both lists show in the same order (a few rows: a small table).
    std::vector<std::vector<std::size_t>> common(oldCount + 1, std::vector<std::size_t>(newCount + 1, 0));
    for (std::size_t i = oldCount; i-- > 0;)
        for (std::size_t j = newCount; j-- > 0;)
            common[i][j] = sameDetection(rows_[i], newestFirst[j])
                               ? common[i + 1][j + 1] + 1
                               : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<bool> oldKept(oldCount, false);
    std::vector<bool> newKept(newCount, false);
    for (std::size_t i = 0, j = 0; i < oldCount && j < newCount;) {
        if (sameDetection(rows_[i], newestFirst[j]) && common[i][j] == common[i + 1][j + 1] + 1) {
            oldKept[i++] = true;
            newKept[j++] = true;
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    // Rows that went, the last run first: the rows before a run keep their numbers.
    for (std::size_t end = oldCount; end > 0;) {
        if (oldKept[end - 1]) {
            --end;
            continue;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && !oldKept[begin - 1])
            --begin;
        beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end) - 1);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(begin),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = begin;
    }
    // Rows kept take the new value (the same text); rows that came, the first run first, so that each
    // run's rows are where the new list has them.
    for (std::size_t j = 0; j < newCount;) {
        if (newKept[j]) {
            rows_[j] = newestFirst[j];
            ++j;
            continue;
        }
        std::size_t end = j + 1;
        while (end < newCount && !newKept[end])
            ++end;
        beginInsertRows({}, static_cast<int>(j), static_cast<int>(end) - 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(j),
                     newestFirst.begin() + static_cast<std::ptrdiff_t>(j),
                     newestFirst.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        j = end;
    }
}

const avcore::Finding* DetectionListModel::finding(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int DetectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DetectionListModel::data(const QModelIndex& index, int role) const {
    const avcore::Finding* shown = index.isValid() ? finding(index.row()) : nullptr;
    if (!shown) return {};
    switch (role) {
    case SecondLineRole:
        return Format::visibleLine(shown->detail ? *shown->detail : shown->path);
    case FileRole:
        return QString::fromStdString(shown->path);
    default:
        return FindingListModel::findingData(*shown, role);
    }
}

} // namespace glimmerhold
