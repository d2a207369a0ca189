#include "AVCore/Engine/AnchorIndex.hpp"

#include <limits>
#include <stdexcept>

namespace avcore {

AnchorIndex::AnchorIndex(std::span<const PatternSignature> patterns,
                         std::span<const LogicalSignature> logicals) {
    std::vector<ByteView> keywords;
    std::size_t total = patterns.size();
    for (const auto& signature : logicals)
        total += signature.subPatterns().size();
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

std::size_t AnchorIndex::memoryBytes() const {
    return automaton_.memoryBytes() + references_.capacity() * sizeof(Reference);
}

} // namespace avcore
