// Finds byte-pattern signatures in file content: the anchors of all signatures are found in one pass over
// the content's first maxScanBytes bytes, and only the signatures whose anchor occurs, in the buckets that
// apply to the content's file type ("other" before the type's own), are verified in full, each under its
// own step budget. Immutable once built and shared by every scanning thread; copies share the tables.
#pragma once

#include "AVCore/Engine/AhoCorasick.hpp"
#include "AVCore/Engine/AnchorIndex.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace avcore {

class PatternMatcher {
public:
    // No signatures: every scan finds nothing.
    PatternMatcher();
    // A matcher with an anchor index of its own.
    PatternMatcher(std::vector<PatternSignature> signatures, std::int64_t maxScanBytes);
    // A matcher whose signatures' anchors are the pattern references of a shared index (ContentMatchers).
    PatternMatcher(std::shared_ptr<const std::vector<PatternSignature>> signatures,
                   std::shared_ptr<const AnchorIndex> index, std::int64_t maxScanBytes);

    const std::vector<PatternSignature>& signatures() const { return *signatures_; }
    std::int64_t maxScanBytes() const { return maxScanBytes_; }
    const AnchorIndex& anchorIndex() const { return *index_; }

    // The first maxScanBytes bytes of data, all of it when shorter: the part every scan looks at.
    ByteView scanPrefix(ByteView data) const;

    // The name of a signature that matches the content, or nothing. Among candidates of one bucket the
    // lowest signature index is tried first.
    std::optional<std::string> scan(ByteView data) const;

    // The same, with the anchor pass already made: anchors must be what anchorIndex().find() gave for
    // scanPrefix(data) of this very content (ContentMatchers::findAnchors). Anchors from another index or
    // of another length are not used; the pass is then made here.
    std::optional<std::string> scan(ByteView data, const AhoCorasick::Hits& anchors) const;

    // Signatures to pass over, by index: a skipped signature is neither verified nor reported, so the
    // result does not depend on the order in which candidates are tried.
    using Skip = std::function<bool(std::uint32_t signatureIndex)>;
    std::optional<std::string> scan(ByteView data, const AhoCorasick::Hits& anchors, const Skip& skip) const;

private:
    std::shared_ptr<const std::vector<PatternSignature>> signatures_;
    std::shared_ptr<const AnchorIndex> index_;
    std::int64_t maxScanBytes_ = 0;
};

} // namespace avcore
