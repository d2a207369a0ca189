/*
 * Decides which logical signature, if any, holds for a piece of content. Anchor hits are filtered
 * by owner, bucket and the caller's skip test, sorted, and cut into one run per signature; a run
 * is evaluated first by mere anchor presence and, if that holds, again with real verification. The
 * shorter scan overloads end in the one that takes a skip test, which makes its own anchor pass
 * when the given hits do not fit. A signature without a single surviving hit is not evaluated at
 * all, whatever its expression.
 */
#include "AVCore/Engine/LogicalMatcher.hpp"

#include "AVCore/Engine/FileType.hpp"
#include "AVCore/Engine/PatternVerifier.hpp"

#include <algorithm>

namespace avcore {

LogicalMatcher::LogicalMatcher()
    : LogicalMatcher(std::vector<LogicalSignature>{}, 0) {}

// The index is built from *signatures_, so signatures_ must stay declared before index_ in the
// class; the parameter has been moved from by then.
LogicalMatcher::LogicalMatcher(std::vector<LogicalSignature> signatures, std::int64_t maxScanBytes)
    : signatures_(std::make_shared<const std::vector<LogicalSignature>>(std::move(signatures)))
    , index_(std::make_shared<const AnchorIndex>(std::span<const PatternSignature>{}, *signatures_))
    , maxScanBytes_(maxScanBytes) {}

LogicalMatcher::LogicalMatcher(std::shared_ptr<const std::vector<LogicalSignature>> signatures,
                               std::shared_ptr<const AnchorIndex> index, std::int64_t maxScanBytes)
    : signatures_(std::move(signatures))
    , index_(std::move(index))
    , maxScanBytes_(maxScanBytes) {}

ByteView LogicalMatcher::scanPrefix(ByteView data) const {
    // A negative limit becomes 0 before the unsigned cast, which would otherwise turn -1 into a
    // huge number and let everything through. With a limit of 4, 10 bytes give 4 and 3 bytes give
    // 3.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(maxScanBytes_, 0));
    return data.first(static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit)));
}

std::optional<std::string> LogicalMatcher::scan(ByteView data) const {
    AhoCorasick::Hits anchors;
    index_->find(scanPrefix(data), anchors);
    return scan(data, anchors);
}

std::optional<std::string> LogicalMatcher::scan(ByteView data, const AhoCorasick::Hits& anchors) const {
    return scan(data, anchors, Skip());
}

std::optional<std::string> LogicalMatcher::scan(ByteView data, const AhoCorasick::Hits& anchors,
                                                const Skip& skip) const {
    if (signatures_->empty()) return std::nullopt;
    const ByteView prefix = scanPrefix(data);
    if (!anchors.cameFrom(index_->automaton(), prefix)) {
        AhoCorasick::Hits own;
        index_->find(prefix, own);
        return scan(data, own, skip);
    }
    if (anchors.empty()) return std::nullopt;

    const auto buckets = FileType::detect(prefix).applicableBuckets();
    struct Candidate {
        std::size_t rank; // position of the bucket among those that apply
        std::uint32_t signature;
        std::uint32_t sub;
        std::uint64_t anchorStart;
    };
    std::vector<Candidate> candidates;
    for (const auto& hit : anchors.all()) {
        const auto& reference = index_->reference(hit.keyword);
        // A shared index can also hold pattern anchors, whose signature numbers refer to a
        // different list.
        if (reference.owner != AnchorIndex::Owner::logical) continue;
        const auto bucket = std::find(buckets.begin(), buckets.end(), reference.bucket);
        if (bucket == buckets.end()) continue;
        // An empty function would throw when called, hence the first test. The call is made per
        // hit, so one signature may be asked about several times.
        if (skip && skip(reference.signature)) continue;
        candidates.push_back(Candidate{static_cast<std::size_t>(bucket - buckets.begin()),
                                       reference.signature, reference.sub, hit.start});
    }
    // Runs need equal signatures side by side, and positionOf needs ascending sub within a run.
    // Both rely on a signature's references sharing one bucket, because rank is compared first.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.signature != b.signature) return a.signature < b.signature;
        return a.sub < b.sub;
    });

    std::vector<signed char>
        verified; // per candidate of the current signature: -1 not yet, 0 absent, 1 present
    for (std::size_t first = 0; first < candidates.size();) {
        std::size_t last = first + 1;
        while (last < candidates.size() && candidates[last].signature == candidates[first].signature)
            ++last;
        const auto group = std::span<const Candidate>(candidates).subspan(first, last - first);
        // Advanced here so that the continue below still moves on to the next run.
        first = last;

        const auto& signature = (*signatures_)[group.front().signature];
        // Binary search for a sub-signature's place in the run, -1 when it has no candidate. With
        // subs 0, 2 and 5, index 2 gives 1, while index 3 lands on 5 and gives -1.
        const auto positionOf = [&](std::int64_t index) -> std::ptrdiff_t {
            const auto it = std::lower_bound(group.begin(), group.end(), index,
                                             [](const Candidate& c, std::int64_t i) { return c.sub < i; });
            if (it == group.end() || it->sub != index) return -1;
            return it - group.begin();
        };
        // Sub-signatures whose anchors are absent are absent: skip a signature whose expression cannot hold
        // even with every candidate present.
        if (!signature.expression().evaluate([&](std::int64_t index) { return positionOf(index) >= 0; }))
            continue;

        verified.assign(group.size(), -1);
        const bool holds = signature.expression().evaluate([&](std::int64_t index) {
            const auto position = positionOf(index);
            if (position < 0) return false;
            // A reference into the cache, so a sub-signature that the expression mentions twice is
            // verified once.
            auto& state = verified[static_cast<std::size_t>(position)];
            if (state < 0) {
                const auto& candidate = group[static_cast<std::size_t>(position)];
                std::int64_t budget = PatternVerifier::defaultBudget;
                state = PatternVerifier::matchesFrom(signature.subPatterns()[candidate.sub], prefix,
                                                     candidate.anchorStart, budget)
                            ? 1
                            : 0;
            }
            return state == 1;
        });
        if (holds) return signature.name();
    }
    return std::nullopt;
}

} // namespace avcore
