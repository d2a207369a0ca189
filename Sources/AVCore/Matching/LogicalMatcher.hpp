// Finds logical signatures in file content: the anchors of every sub-signature are found in one pass over
// the content's first maxScanBytes bytes; a signature is considered only when its expression could hold
// with the sub-signatures whose anchors occur, and those are then verified (each under its own step
// budget, only as far as the expression needs them) in the buckets that apply to the content's file
// type, "other" first. Immutable once built and shared by every scanning thread.
#pragma once

#include "AVCore/Matching/AnchoredMatcher.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace avcore {

class LogicalMatcher : public AnchoredMatcher<LogicalMatcher, LogicalSignature, AnchorIndex::Owner::logical> {
public:
    // Without signatures (count 0), with an anchor index of its own, or with the sub-signatures' anchors
    // taken from the logical references of a shared one.
    using AnchoredMatcher::AnchoredMatcher;

    std::int64_t count() const { return static_cast<std::int64_t>(signatures().size()); }

private:
    friend AnchoredMatcher;

    // The first signature, in the candidates' order, whose expression holds for the sub-signatures found.
    std::optional<std::string> firstMatch(ByteView prefix,
                                          std::span<const AnchorIndex::Candidate> candidates) const;
};

} // namespace avcore
