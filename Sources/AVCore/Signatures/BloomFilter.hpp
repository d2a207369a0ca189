// The definitions store's in-memory pre-filter of known digest texts: k probes from two FNV-1a hashes
// (one forward from a private basis, one backward from the standard basis) into a power-of-two bit array.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace avcore {

class BloomFilter {
public:
    // Sized for max(expectedItems, 1024) items at the given rate (strictly between 0 and 1).
    BloomFilter(std::int64_t expectedItems, double falsePositiveRate);

    // The serialized form: bitCount (int64), k (int64), then the words, little-endian. Refuses a buffer
    // whose bit count is not a power of two of at least 64, whose k is not 1 to 8, or whose length does
    // not match the bit count.
    static std::optional<BloomFilter> fromSerialized(ByteView buffer);

    void insert(std::string_view item);
    // The same as inserting each item in turn, with the memory of several items' probes fetched at once.
    void insertAll(std::span<const std::string_view> items);
    bool contains(std::string_view item) const;

    Bytes serialized() const;

    std::int64_t bitCount() const { return bitCount_; }
    std::int64_t k() const { return k_; }
    const std::vector<std::uint64_t>& bits() const { return bits_; }

private:
    BloomFilter() = default;
    std::vector<std::uint64_t> bits_;
    std::int64_t bitCount_ = 0;
    std::int64_t k_ = 1;
};

} // namespace avcore
