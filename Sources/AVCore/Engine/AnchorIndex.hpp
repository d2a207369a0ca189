// The keyword set shared by the pattern matcher and the logical matcher: one automaton over the anchors
// of every pattern signature and every logical sub-signature, of every target bucket. Each keyword
// carries a reference to the signature (and sub-signature) whose anchor it is, so one pass over a file's
// content finds the candidates of both matchers for whatever file type the content turns out to be; the
// matchers then keep the references of the buckets that apply, "other" first.
#pragma once

#include "AVCore/Engine/AhoCorasick.hpp"
#include "AVCore/Engine/FileType.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <cstdint>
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

    // Keyword i is the anchor of reference i: the pattern signatures in order, then the sub-signatures of
    // the logical signatures in order.
    AnchorIndex(std::span<const PatternSignature> patterns, std::span<const LogicalSignature> logicals);

    const AhoCorasick& automaton() const { return automaton_; }
    const Reference& reference(AhoCorasick::KeywordId keyword) const { return references_[keyword]; }

    // One pass over the content (already cut to the matchers' limit).
    void find(ByteView content, AhoCorasick::Hits& hits) const { automaton_.find(content, hits); }

    std::size_t memoryBytes() const;

private:
    AhoCorasick automaton_;
    std::vector<Reference> references_;
};

} // namespace avcore
