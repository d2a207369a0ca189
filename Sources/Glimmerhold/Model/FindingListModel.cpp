/*
 * Stores the rows in two levels: chunks_ holds the findings in order, starts_ the first row of
 * each chunk, and size_ the total. A row is found by a binary search in starts_, because removals
 * leave chunks partly filled and a plain division by the capacity would miss. Each change brings
 * all three up to date between Qt's begin and end calls, since views read the model again as soon
 * as the end call announces it. Appending fills only the last chunk, and removing drops chunks
 * that become empty, which the lookups and the iterator rely on.
 */
#include "Glimmerhold/Model/FindingListModel.hpp"

#include "Glimmerhold/Model/Formatters.hpp"

#include <algorithm>
#include <cassert>

namespace glimmerhold {

// The two vectors run in step: ids[n] is the id of findings[n], so each insertion or erasure has
// to be done in both.
struct FindingListModel::Chunk {
    Chunk() {
        // Reserved once: appending within the capacity never reallocates, so nothing held moves.
        ids.reserve(chunkCapacity);
        findings.reserve(chunkCapacity);
    }
    bool full() const { return findings.size() == chunkCapacity; }
    std::vector<avcore::Uuid> ids;
    std::vector<avcore::Finding> findings;
};

FindingListModel::FindingListModel(QObject* parent)
    : QAbstractListModel(parent) {}

FindingListModel::~FindingListModel() = default;

// Needs a row below size_. With starts_ {0, 1024, 2048}, row 1500 finds the third entry as the
// first one beyond it, steps back to chunk 1 and gives slot 476. The step back cannot pass the
// beginning, because starts_[0] is 0.
FindingListModel::Place FindingListModel::placeOf(std::size_t row) const {
    // The last chunk whose first row is at or before row.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), row);
    const auto chunk = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return {chunk, row - starts_[chunk]};
}

// Entries before fromChunk must still be right, as each start is built on the one before: chunks
// of 1024, 1000 and 24 findings give 0, 1024 and 2024.
void FindingListModel::recountStarts(std::size_t fromChunk) {
    starts_.resize(chunks_.size());
    for (std::size_t chunk = fromChunk; chunk < chunks_.size(); ++chunk)
        starts_[chunk] = chunk == 0 ? 0 : starts_[chunk - 1] + chunks_[chunk - 1]->findings.size();
}

void FindingListModel::append(std::vector<avcore::Finding> found) {
    // Qt's row range includes its last row, so an empty insert could not be announced.
    if (found.empty()) return;
    const auto first = static_cast<int>(size_);
    beginInsertRows({}, first, first + static_cast<int>(found.size()) - 1);
    for (auto& finding : found) {
        if (chunks_.empty() || chunks_.back()->full()) {
            chunks_.push_back(std::make_unique<Chunk>());
            // size_ counts the findings placed so far, which makes it the new chunk's first row.
            starts_.push_back(size_);
        }
        auto& chunk = *chunks_.back();
        // Copied before the next line moves the finding away.
        chunk.ids.push_back(finding.id);
        chunk.findings.push_back(std::move(finding));
        ++size_;
    }
    endInsertRows();
}

std::size_t FindingListModel::removeIds(const std::vector<avcore::Uuid>& ids) {
    if (ids.empty() || size_ == 0) return 0;
    // A sorted copy lets each held id be looked up by binary search; ids that repeat or are not in
    // the list do no harm.
    std::vector<avcore::Uuid> sought = ids;
    std::sort(sought.begin(), sought.end());
    std::vector<std::size_t> rows;
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
        const auto& held = chunks_[chunk]->ids;
        for (std::size_t slot = 0; slot < held.size(); ++slot)
            if (std::binary_search(sought.begin(), sought.end(), held[slot]))
                rows.push_back(starts_[chunk] + slot);
    }
    // Runs of neighbouring rows, the last first: the rows before a run keep their numbers.
    std::size_t end = rows.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        // Rows {2, 3, 4, 9} go as 9 first, then as 2 to 4.
        while (begin > 0 && rows[begin - 1] + 1 == rows[begin])
            --begin;
        const std::size_t firstRow = rows[begin];
        const std::size_t lastRow = rows[end - 1];
        beginRemoveRows({}, static_cast<int>(firstRow), static_cast<int>(lastRow));
        // Looked up afresh for each run, because the run before it may have dropped chunks and
        // changed starts_.
        const Place first = placeOf(firstRow);
        const Place last = placeOf(lastRow);
        // Visits last.chunk down to first.chunk, both included, so dropping an emptied chunk does
        // not shift those still to be visited. With full chunks, rows 1000 to 2100 take slots 0 to
        // 52 of chunk 2, all of chunk 1, and chunk 0 from slot 1000 on.
        for (std::size_t chunk = last.chunk + 1; chunk-- > first.chunk;) {
            auto& held = *chunks_[chunk];
            const std::size_t from = chunk == first.chunk ? first.slot : 0;
            const std::size_t to = chunk == last.chunk ? last.slot + 1 : held.findings.size();
            held.ids.erase(held.ids.begin() + static_cast<std::ptrdiff_t>(from),
                           held.ids.begin() + static_cast<std::ptrdiff_t>(to));
            // Closing the gap moves the later findings of this chunk to new addresses; other
            // chunks are untouched.
            held.findings.erase(held.findings.begin() + static_cast<std::ptrdiff_t>(from),
                                held.findings.begin() + static_cast<std::ptrdiff_t>(to));
            if (held.findings.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        size_ -= lastRow - firstRow + 1;
        // Chunks before the first one touched keep their starts. This has to come before
        // endRemoveRows, when views ask for rows again.
        recountStarts(first.chunk);
        endRemoveRows();
        end = begin;
    }
    return rows.size();
}

// Even a list equal to the old one resets the model, so views lose their selection and current
// row.
void FindingListModel::assign(std::vector<avcore::Finding> findings) {
    if (findings.empty() && size_ == 0) return;
    beginResetModel();
    chunks_.clear();
    starts_.clear();
    size_ = 0;
    for (auto& finding : findings) {
        if (chunks_.empty() || chunks_.back()->full()) {
            chunks_.push_back(std::make_unique<Chunk>());
            starts_.push_back(size_);
        }
        chunks_.back()->ids.push_back(finding.id);
        chunks_.back()->findings.push_back(std::move(finding));
        ++size_;
    }
    endResetModel();
}

void FindingListModel::clear() {
    if (size_ == 0) return;
    beginRemoveRows({}, 0, static_cast<int>(size_) - 1);
    chunks_.clear();
    starts_.clear();
    size_ = 0;
    endRemoveRows();
}

const avcore::Finding* FindingListModel::finding(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= size_) return nullptr;
    const Place at = placeOf(static_cast<std::size_t>(row));
    return &chunks_[at.chunk]->findings[at.slot];
}

const avcore::Finding& FindingListModel::operator[](std::size_t row) const {
    // Checked only in builds with assertions; finding() is the one that takes any row.
    assert(row < size_);
    const Place at = placeOf(row);
    return chunks_[at.chunk]->findings[at.slot];
}

// Looks through the ids chunk by chunk, so the cost grows with the list; if an id occurs twice,
// the first row wins.
int FindingListModel::rowOf(const avcore::Uuid& id) const {
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
        const auto& held = chunks_[chunk]->ids;
        const auto found = std::find(held.begin(), held.end(), id);
        if (found != held.end()) return static_cast<int>(starts_[chunk] + (found - held.begin()));
    }
    return -1;
}

std::vector<avcore::Finding> FindingListModel::toVector() const {
    std::vector<avcore::Finding> copy;
    copy.reserve(size_);
    for (const auto& chunk : chunks_)
        copy.insert(copy.end(), chunk->findings.begin(), chunk->findings.end());
    return copy;
}

const avcore::Finding& FindingListModel::const_iterator::operator*() const {
    return list_->chunks_[chunk_]->findings[slot_];
}

FindingListModel::const_iterator& FindingListModel::const_iterator::operator++() {
    // Stepping past the last slot of the last chunk gives chunk chunks_.size() and slot 0, which
    // is what end() returns. An empty chunk would break this, as its slot 0 does not exist.
    if (++slot_ == list_->chunks_[chunk_]->findings.size()) {
        ++chunk_;
        slot_ = 0;
    }
    return *this;
}

// A flat list: a row has no children.
int FindingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(size_);
}

QVariant FindingListModel::data(const QModelIndex& index, int role) const {
    const avcore::Finding* shown = index.isValid() ? finding(index.row()) : nullptr;
    return shown ? findingData(*shown, role) : QVariant();
}

QVariant FindingListModel::findingData(const avcore::Finding& shown, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return Format::visibleLine(shown.threatName);
    case PathRole:
        return Format::visibleLine(shown.path);
    case Qt::ToolTipRole:
        return Format::visibleLine(shown.threatName) + QLatin1Char('\n') + Format::visibleLine(shown.path);
    default:
        return {};
    }
}

} // namespace glimmerhold
