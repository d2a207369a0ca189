/*
 * Verifies candidates in the order given and returns the name of the first full match.
 */
#include "AVCore/Matching/PatternMatcher.hpp"

#include "AVCore/Matching/PatternVerifier.hpp"

namespace avcore {

std::optional<std::string>
PatternMatcher::firstMatch(ByteView prefix, std::span<const AnchorIndex::Candidate> candidates) const {
    for (const auto& candidate : candidates) {
        const auto& signature = signatures()[candidate.signature];
        // Verification uses this up; running out counts as no match and leaves the next
        // candidate's allowance whole.
        std::int64_t budget = PatternVerifier::defaultBudget;
        if (PatternVerifier::matchesFrom(signature, prefix, candidate.anchorStart, budget))
            return signature.name();
    }
    return std::nullopt;
}

} // namespace avcore
