// A list of findings as a list model: the results list and the other findings screens bind to it. The
// findings are kept in chunks of fixed capacity, so a list that grows never moves what it holds (a
// finding's address stays the same until it is removed, and growing to a hundred thousand findings
// copies none of them). Whoever changes the list says how: findings appended at the end are one insert,
// findings removed by id are one removal per run of neighbouring rows, a new list is a reset.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include <QAbstractListModel>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace glimmerhold {

class FindingListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // Findings per chunk.
    static constexpr std::size_t chunkCapacity = 1024;

    explicit FindingListModel(QObject* parent = nullptr);
    ~FindingListModel() override;

    // Appends the findings after the last row, in order: one insert of their rows.
    void append(std::vector<avcore::Finding> found);
    // Removes every finding whose id is among ids; each run of neighbouring rows that goes is one
    // removal, announced from the last run to the first. Returns how many findings went.
    std::size_t removeIds(const std::vector<avcore::Uuid>& ids);
    // Takes a whole new list in its place: one reset (nothing when both lists are empty).
    void assign(std::vector<avcore::Finding> findings);
    // Removes every finding (one removal of all rows).
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The finding of a row; null outside the list.
    const avcore::Finding* finding(int row) const;
    const avcore::Finding& operator[](std::size_t row) const;
    // The row of the finding with this id; -1 when it is not in the list.
    int rowOf(const avcore::Uuid& id) const;
    // A copy of the list, in order.
    std::vector<avcore::Finding> toVector() const;

    // The findings in order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = avcore::Finding;
        using difference_type = std::ptrdiff_t;
        using pointer = const avcore::Finding*;
        using reference = const avcore::Finding&;

        const_iterator() = default;
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        friend class FindingListModel;
        const_iterator(const FindingListModel* list, std::size_t chunk, std::size_t slot)
            : list_(list)
            , chunk_(chunk)
            , slot_(slot) {}
        const FindingListModel* list_ = nullptr;
        std::size_t chunk_ = 0;
        std::size_t slot_ = 0;
    };
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, chunks_.size(), 0}; }

    // The role of a row's full path, as shown.
    static constexpr int PathRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display and accessible text: the threat name; PathRole: the path; tool tip: the threat name over the
    // full path. Names and paths come from files anyone may name: control characters show, on one line.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The same texts of any finding, for the other lists of findings.
    static QVariant findingData(const avcore::Finding& finding, int role);

private:
    // Up to chunkCapacity findings, with their ids beside them so a search by id reads only the ids.
    struct Chunk;
    struct Place {
        std::size_t chunk;
        std::size_t slot;
    };
    Place placeOf(std::size_t row) const;
    void recountStarts(std::size_t fromChunk);

    std::vector<std::unique_ptr<Chunk>> chunks_; // never empty chunks, except none at all
    std::vector<std::size_t> starts_;            // the first row of each chunk
    std::size_t size_ = 0;
};

} // namespace glimmerhold
