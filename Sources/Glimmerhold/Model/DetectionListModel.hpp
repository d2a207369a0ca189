// The newest real-time detections as a list model, newest first and at most a fixed number of rows: the
// Live Activity list binds to it. Whoever learns of new detections hands the whole newest-first list in;
// rows that show the same detection as before stay, and only the rows that came or went are announced,
// one insert or removal per run of neighbouring rows (never a reset).
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#include "Glimmerhold/Model/FindingListModel.hpp"
#endif

#include <QAbstractListModel>
#include <cstddef>
#include <vector>

namespace glimmerhold {

class DetectionListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // What one row shows: the threat, the second line (the detail, else the path) and the path, each
    // on one line with its control characters shown.
    struct Line {
        QString threat, second, path;
        bool operator==(const Line&) const = default;
    };
    static Line line(const avcore::Finding& finding);

    enum Role {
        PathRole = FindingListModel::PathRole, // the path as shown, as in every list of findings
        SecondLineRole,                        // the detail, else the path, as shown
        FileRole,                              // the path as it is on disk (for Reveal)
    };

    explicit DetectionListModel(std::size_t limit, QObject* parent = nullptr);

    // Shows the first rows of newestFirst (up to the limit). A detection already shown keeps its row,
    // also when it comes again as a new value (a detection log read afresh); the rest is announced as
    // removals (last run first) and then insertions (first run first).
    void show(const std::vector<avcore::Finding>& newestFirst);

    std::size_t limit() const { return limit_; }
    std::size_t size() const { return rows_.size(); }
    // The finding of a row; null outside the list.
    const avcore::Finding* finding(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display and accessible text: the threat; tool tip: the threat over the full path.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::size_t limit_;
    std::vector<avcore::Finding> rows_;
};

} // namespace glimmerhold
