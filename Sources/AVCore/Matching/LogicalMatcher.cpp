/*
 * Picks the matching logical signature by walking the candidates in runs of equal signature and
 * evaluating a run's expression up to twice: first on anchor presence alone, then with the
 * patterns verified in the content. Candidates must arrive with one signature's entries adjacent
 * and ordered by sub, because runs are cut by comparing neighbours and searched by bisection. The
 * first run that holds ends the walk.
 */
#include "AVCore/Matching/LogicalMatcher.hpp"

#include "AVCore/Matching/PatternVerifier.hpp"

#include <algorithm>

namespace avcore {

std::optional<std::string>
LogicalMatcher::firstMatch(ByteView prefix, std::span<const AnchorIndex::Candidate> candidates) const {
    using Candidate = AnchorIndex::Candidate;
    std::vector<signed char>
        verified; // per candidate of the current signature: -1 not yet, 0 absent, 1 present
    for (std::size_t first = 0; first < candidates.size();) {
        std::size_t last = first + 1;
        // Candidates of signatures 3, 3, 7 give the runs [0, 2) and [2, 3).
        while (last < candidates.size() && candidates[last].signature == candidates[first].signature)
            ++last;
        const auto group = candidates.subspan(first, last - first);
        // Advanced before the early continue below, which would otherwise revisit the same run
        // forever.
        first = last;

        const auto& signature = signatures()[group.front().signature];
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

        // Positions restart at 0 in each run, so the previous signature's verdicts must be
        // cleared.
        verified.assign(group.size(), -1);
        const bool holds = signature.expression().evaluate([&](std::int64_t index) {
            const auto position = positionOf(index);
            if (position < 0) return false;
            auto& state = verified[static_cast<std::size_t>(position)];
            // The verdict is kept, so a sub-signature the expression asks for twice is verified
            // once.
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
