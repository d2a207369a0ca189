// Finds byte-pattern signatures in file content: the anchors of all signatures are found in one pass over
// the content's first maxScanBytes bytes, and only the signatures whose anchor occurs, in the buckets that
// apply to the content's file type ("other" before the type's own), are verified in full, each under its
// own step budget. Immutable once built and shared by every scanning thread; copies share the tables.
#pragma once

#include "AVCore/Matching/AnchoredMatcher.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <optional>
#include <span>
#include <string>

namespace avcore {

class PatternMatcher : public AnchoredMatcher<PatternMatcher, PatternSignature, AnchorIndex::Owner::pattern> {
public:
    // Without signatures, with an anchor index of its own, or over the pattern references of a shared one.
    using AnchoredMatcher::AnchoredMatcher;

private:
    friend AnchoredMatcher;

    // The first candidate whose signature matches in full.
    std::optional<std::string> firstMatch(ByteView prefix,
                                          std::span<const AnchorIndex::Candidate> candidates) const;
};

} // namespace avcore
