/*
 * Reports the first byte-pattern signature that verifies against the content's prefix. Each
 * surviving anchor hit becomes a candidate that remembers where its anchor starts; candidates are
 * sorted, then verified one by one until one matches. Callers with anchor hits at hand pass them
 * in, others have the pass made here, and either way the overload with the skip test does the
 * work.
 */
#include "AVCore/Engine/PatternMatcher.hpp"

#include "AVCore/Engine/FileType.hpp"
#include "AVCore/Engine/PatternVerifier.hpp"

#include <algorithm>

namespace avcore {

PatternMatcher::PatternMatcher()
    : PatternMatcher(std::vector<PatternSignature>{}, 0) {}

// signatures_ is initialised first because the index is built from it; the empty span adds no
// logical signatures to that index.
PatternMatcher::PatternMatcher(std::vector<PatternSignature> signatures, std::int64_t maxScanBytes)
    : signatures_(std::make_shared<const std::vector<PatternSignature>>(std::move(signatures)))
    , index_(std::make_shared<const AnchorIndex>(*signatures_, std::span<const LogicalSignature>{}))
    , maxScanBytes_(maxScanBytes) {}

PatternMatcher::PatternMatcher(std::shared_ptr<const std::vector<PatternSignature>> signatures,
                               std::shared_ptr<const AnchorIndex> index, std::int64_t maxScanBytes)
    : signatures_(std::move(signatures))
    , index_(std::move(index))
    , maxScanBytes_(maxScanBytes) {}

ByteView PatternMatcher::scanPrefix(ByteView data) const {
    // Clamped at 0 so that a negative limit yields an empty prefix instead of wrapping to a huge
    // unsigned value.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(maxScanBytes_, 0));
    return data.first(static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit)));
}

std::optional<std::string> PatternMatcher::scan(ByteView data) const {
    AhoCorasick::Hits anchors;
    index_->find(scanPrefix(data), anchors);
    return scan(data, anchors);
}

std::optional<std::string> PatternMatcher::scan(ByteView data, const AhoCorasick::Hits& anchors) const {
    return scan(data, anchors, Skip());
}

std::optional<std::string> PatternMatcher::scan(ByteView data, const AhoCorasick::Hits& anchors,
                                                const Skip& skip) const {
    if (signatures_->empty()) return std::nullopt;
    const ByteView prefix = scanPrefix(data);
    // Hits carry keyword numbers that are looked up in this index and offsets into this prefix, so
    // foreign ones could lead to the wrong signatures.
    if (!anchors.cameFrom(index_->automaton(), prefix)) {
        AhoCorasick::Hits own;
        index_->find(prefix, own);
        return scan(data, own, skip);
    }
    if (anchors.empty()) return std::nullopt;

    // The type is judged from the same prefix that is searched, so bytes beyond the limit have no
    // influence.
    const auto buckets = FileType::detect(prefix).applicableBuckets();
    struct Candidate {
        std::size_t rank; // position of the bucket among those that apply
        std::uint32_t signature;
        std::uint64_t anchorStart;
    };
    std::vector<Candidate> candidates;
    for (const auto& hit : anchors.all()) {
        const auto& reference = index_->reference(hit.keyword);
        if (reference.owner != AnchorIndex::Owner::pattern) continue;
        const auto bucket = std::find(buckets.begin(), buckets.end(), reference.bucket);
        if (bucket == buckets.end()) continue;
        if (skip && skip(reference.signature)) continue;
        candidates.push_back(
            Candidate{static_cast<std::size_t>(bucket - buckets.begin()), reference.signature, hit.start});
    }
    // Rank outweighs index: signature 7 in the first bucket goes before signature 2 in the second.
    // Candidates equal in both belong to one signature, so either one would report the same name.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.signature < b.signature;
    });
    for (const auto& candidate : candidates) {
        const auto& signature = (*signatures_)[candidate.signature];
        // Set anew for each candidate, so a costly one cannot use up the steps of the next.
        std::int64_t budget = PatternVerifier::defaultBudget;
        if (PatternVerifier::matchesFrom(signature, prefix, candidate.anchorStart, budget))
            return signature.name();
    }
    return std::nullopt;
}

} // namespace avcore
