/*
 * Puts the anchors of both signature lists into one automaton and later turns its hits back into
 * sorted candidates. The link between the two halves is position: a hit's keyword number indexes
 * references_, so a keyword and its reference must be appended in step. The bucket is worked out
 * at construction, so a lookup only compares it with the buckets of the content's type.
 */
#include "AVCore/Matching/AnchorIndex.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace avcore {

AnchorIndex::AnchorIndex(std::span<const PatternSignature> patterns,
                         std::span<const LogicalSignature> logicals) {
    std::vector<ByteView> keywords;
    std::size_t total = patterns.size();
    for (const auto& signature : logicals)
        total += signature.subPatterns().size();
    // Reference holds 32-bit indices, so a larger total could not be numbered.
    if (total >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many signatures");
    keywords.reserve(total);
    references_.reserve(total);
    for (std::uint32_t i = 0; i < patterns.size(); ++i) {
        keywords.push_back(patterns[i].anchor());
        references_.push_back(
            Reference{i, 0, TargetBucket::forTarget(patterns[i].targetType()), Owner::pattern});
    }
    for (std::uint32_t i = 0; i < logicals.size(); ++i) {
        const auto bucket = TargetBucket::forTarget(logicals[i].targetType());
        const auto& subs = logicals[i].subPatterns();
        for (std::uint32_t j = 0; j < subs.size(); ++j) {
            keywords.push_back(subs[j].anchor());
            references_.push_back(Reference{i, j, bucket, Owner::logical});
        }
    }
    automaton_ = AhoCorasick(std::span<const ByteView>(keywords));
}

std::vector<AnchorIndex::Candidate> AnchorIndex::candidates(const AhoCorasick::Hits& hits, ByteView content,
                                                            Owner owner, const Skip& skip) const {
    // The type is told from the bytes passed in, here the cut prefix: under 4 bytes gives "other".
    const auto buckets = FileType::detect(content).applicableBuckets();
    std::vector<Candidate> found;
    for (const auto& hit : hits.all()) {
        const auto& reference = references_[hit.keyword];
        if (reference.owner != owner) continue;
        // For a PE file the buckets are {other, pe}: a pe anchor gets rank 1, an elf anchor is
        // dropped.
        const auto bucket = std::find(buckets.begin(), buckets.end(), reference.bucket);
        if (bucket == buckets.end()) continue;
        if (skip && skip(reference.signature)) continue;
        found.push_back(Candidate{static_cast<std::size_t>(bucket - buckets.begin()), reference.signature,
                                  reference.sub, hit.start});
    }
    // Rank decides first: signature 7 of rank 0 comes before signature 0 of rank 1.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.signature != b.signature) return a.signature < b.signature;
        return a.sub < b.sub;
    });
    return found;
}

std::size_t AnchorIndex::memoryBytes() const {
    return automaton_.memoryBytes() + references_.capacity() * sizeof(Reference);
}

} // namespace avcore
