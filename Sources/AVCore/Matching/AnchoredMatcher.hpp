// What the pattern matcher and the logical matcher share: their signatures, the anchor index whose keywords
// are the signatures' anchors (one of their own, or one index shared by both), the scan limit, and the scan
// itself up to the point where candidates are verified: the anchor pass over the content's first
// maxScanBytes bytes (or the check that a pass given by the caller is of this very content), and the
// anchors of the matcher's own signatures in the buckets that apply, in the order they are to be tried.
// Derived::firstMatch(prefix, candidates) verifies them and names the signature found.
#pragma once

#include "AVCore/Matching/AhoCorasick.hpp"
#include "AVCore/Matching/AnchorIndex.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace avcore {

template <typename Derived, typename Signature, AnchorIndex::Owner owner>
class AnchoredMatcher {
public:
    // Signatures to pass over, by index: a skipped signature is neither verified nor reported, so the
    // result does not depend on the order in which candidates are tried.
    using Skip = AnchorIndex::Skip;

    // No signatures: every scan finds nothing.
    AnchoredMatcher()
        : AnchoredMatcher(std::vector<Signature>{}, 0) {}

    // A matcher with an anchor index of its own.
    AnchoredMatcher(std::vector<Signature> signatures, std::int64_t maxScanBytes)
        : signatures_(std::make_shared<const std::vector<Signature>>(std::move(signatures)))
        , index_(ownIndex(*signatures_))
        , maxScanBytes_(maxScanBytes) {}

    // A matcher whose signatures' anchors are the references of this owner in a shared index
    // (ContentMatchers).
    AnchoredMatcher(std::shared_ptr<const std::vector<Signature>> signatures,
                    std::shared_ptr<const AnchorIndex> index, std::int64_t maxScanBytes)
        : signatures_(std::move(signatures))
        , index_(std::move(index))
        , maxScanBytes_(maxScanBytes) {}

    const std::vector<Signature>& signatures() const { return *signatures_; }
    std::int64_t maxScanBytes() const { return maxScanBytes_; }
    const AnchorIndex& anchorIndex() const { return *index_; }

    // The first maxScanBytes bytes of data, all of it when shorter: the part every scan looks at.
    ByteView scanPrefix(ByteView data) const {
        const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(maxScanBytes_, 0));
        return data.first(static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit)));
    }

    // The name of a signature found in the content, or nothing. Candidates are tried bucket by bucket, and
    // within a bucket the lowest signature index first.
    std::optional<std::string> scan(ByteView data) const {
        AhoCorasick::Hits anchors;
        index_->find(scanPrefix(data), anchors);
        return scan(data, anchors);
    }

    // The same, with the anchor pass already made: anchors must be what anchorIndex().find() gave for
    // scanPrefix(data) of this very content (ContentMatchers::findAnchors). Anchors from another index or
    // of another length are not used; the pass is then made here.
    std::optional<std::string> scan(ByteView data, const AhoCorasick::Hits& anchors) const {
        return scan(data, anchors, Skip());
    }

    // The same, passing over the signatures skip names.
    std::optional<std::string> scan(ByteView data, const AhoCorasick::Hits& anchors, const Skip& skip) const {
        if (signatures_->empty()) return std::nullopt;
        const ByteView prefix = scanPrefix(data);
        if (!anchors.cameFrom(index_->automaton(), prefix)) {
            AhoCorasick::Hits own;
            index_->find(prefix, own);
            return scan(data, own, skip);
        }
        if (anchors.empty()) return std::nullopt;
        const auto candidates = index_->candidates(anchors, prefix, owner, skip);
        return static_cast<const Derived&>(*this).firstMatch(prefix, candidates);
    }

private:
    static std::shared_ptr<const AnchorIndex> ownIndex(const std::vector<Signature>& signatures) {
        if constexpr (owner == AnchorIndex::Owner::pattern)
            return std::make_shared<const AnchorIndex>(signatures, std::span<const LogicalSignature>{});
        else
            return std::make_shared<const AnchorIndex>(std::span<const PatternSignature>{}, signatures);
    }

    std::shared_ptr<const std::vector<Signature>> signatures_;
    std::shared_ptr<const AnchorIndex> index_;
    std::int64_t maxScanBytes_ = 0;
};

} // namespace avcore
