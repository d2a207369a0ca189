// Finds logical signatures in file content: the anchors of every sub-signature are found in one pass over
// the content's first maxScanBytes bytes; a signature is considered only when its expression could hold
// with the sub-signatures whose anchors occur, and those are then verified (each under its own step
// budget, only as far as the expression needs them) in the buckets that apply to the content's file
// type, "other" first. Immutable once built and shared by every scanning thread.
#pragma once

#include "AVCore/Engine/AhoCorasick.hpp"
#include "AVCore/Engine/AnchorIndex.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace avcore {

class LogicalMatcher {
public:
    // No signatures: count 0 and every scan finds nothing.
    LogicalMatcher();
    // A matcher with an anchor index of its own.
    LogicalMatcher(std::vector<LogicalSignature> signatures, std::int64_t maxScanBytes);
    // A matcher whose sub-signatures' anchors are the logical references of a shared index (ContentMatchers).
    LogicalMatcher(std::shared_ptr<const std::vector<LogicalSignature>> signatures,
                   std::shared_ptr<const AnchorIndex> index, std::int64_t maxScanBytes);

    const std::vector<LogicalSignature>& signatures() const { return *signatures_; }
    std::int64_t count() const { return static_cast<std::int64_t>(signatures_->size()); }
    std::int64_t maxScanBytes() const { return maxScanBytes_; }
    const AnchorIndex& anchorIndex() const { return *index_; }

    ByteView scanPrefix(ByteView data) const;

    // The name of a logical signature whose expression holds for the content, or nothing. Within a bucket
    // the lowest signature index is tried first.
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
    std::shared_ptr<const std::vector<LogicalSignature>> signatures_;
    std::shared_ptr<const AnchorIndex> index_;
    std::int64_t maxScanBytes_ = 0;
};

} // namespace avcore
