// The keyword set shared by the pattern matcher and the logical matcher: one automaton over the anchors
// of every pattern signature and every logical sub-signature, of every target bucket. Each keyword
// carries a reference to the signature (and sub-signature) whose anchor it is, so one pass over a file's
// content finds the candidates of both matchers for whatever file type the content turns out to be; each
// matcher then takes its own candidates from that pass, in the buckets that apply, "other" first.
#pragma once

#include "AVCore/Matching/AhoCorasick.hpp"
#include "AVCore/Matching/FileType.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace avcore {

class AnchorIndex {
public:
    enum class Owner : std::uint8_t { pattern, logical };

    // Whose anchor a keyword is: a pattern signature, or sub-signature sub of a logical signature.
    struct Reference {
        std::uint32_t signature;
        std::uint32_t sub;
        TargetBucket bucket;
        Owner owner;
    };

    // An anchor found in the content, as a candidate of one matcher: the position of its bucket among the
    // buckets that apply to the content (0 for the first, "other"), the signature and sub-signature whose
    // anchor it is, and where its leftmost occurrence starts.
    struct Candidate {
        std::size_t rank;
        std::uint32_t signature;
        std::uint32_t sub;
        std::uint64_t anchorStart;
    };

    // Signatures to pass over, by index.
    using Skip = std::function<bool(std::uint32_t signatureIndex)>;

    // Keyword i is the anchor of reference i: the pattern signatures in order, then the sub-signatures of
    // the logical signatures in order.
    AnchorIndex(std::span<const PatternSignature> patterns, std::span<const LogicalSignature> logicals);

    const AhoCorasick& automaton() const { return automaton_; }
    const Reference& reference(AhoCorasick::KeywordId keyword) const { return references_[keyword]; }

    // One pass over the content (already cut to the matchers' limit).
    void find(ByteView content, AhoCorasick::Hits& hits) const { automaton_.find(content, hits); }

    // The hits of one pass over content that are anchors of owner's signatures, in a bucket that applies to
    // the content's file type, of signatures skip does not pass over (an empty skip passes over none);
    // ordered by bucket, then signature, then sub-signature.
    std::vector<Candidate> candidates(const AhoCorasick::Hits& hits, ByteView content, Owner owner,
                                      const Skip& skip) const;

    std::size_t memoryBytes() const;

private:
    AhoCorasick automaton_;
    std::vector<Reference> references_;
};

} // namespace avcore
