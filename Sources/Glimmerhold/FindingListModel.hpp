// A list model over one of the model's lists of findings, read in place (nothing but the ids is copied).
// When the list changes it works out the change: rows added at the end or one row taken out become
// inserts and removals, so a view keeps its place; anything else starts the list afresh. The change is
// found by halving and confirmed at a few dozen rows spread over the list, so it costs the same for a
// hundred thousand findings as for ten.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include <QAbstractListModel>
#include <functional>
#include <vector>

namespace glimmerhold {

class FindingListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using Source = std::function<const std::vector<avcore::Finding>&()>;

    explicit FindingListModel(Source source, QObject* parent = nullptr);

    // Takes in the source's current list; call on its change signal.
    void sync();

    int rowCount(const QModelIndex& parent = {}) const override;
    // The threat name as display text (for accessibility and keyboard search).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The finding of a row; null outside the list.
    const avcore::Finding* finding(int row) const;

private:
    static constexpr std::size_t samples = 32;
    // Whether ids_[row] is the id of findings[row + shift] at both ends of [first, last) and at rows
    // spread between them.
    bool matches(const std::vector<avcore::Finding>& findings, std::size_t first, std::size_t last,
                 std::ptrdiff_t shift) const;

    Source source_;
    std::vector<avcore::Uuid> ids_;
};

} // namespace glimmerhold
