/*
 * Keeps a set of strings as bits in a power-of-two array, where a lookup can wrongly say yes but
 * cannot miss an inserted item. Inserting and looking up derive the same bit positions from two
 * hashes of the item, so the hashes, the bit count and k must match between them. The constructor
 * sizes an empty filter; serialized() and fromSerialized() carry a filled one, with both
 * parameters, through a byte buffer.
 */
#include "AVCore/Signatures/BloomFilter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace avcore {

namespace {

constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t forwardBasis = 0x14650fb0739d0383ULL;
constexpr std::uint64_t backwardBasis = 0xcbf29ce484222325ULL;

// h1 is the first probe position and h2 the stride to each next one, both before masking.
struct Probe {
    std::uint64_t h1;
    std::uint64_t h2;
};

// The unsigned char casts keep bytes from 0x80 up from being sign-extended into the upper hash
// bits where char is signed.
Probe probeOf(std::string_view item) {
    std::uint64_t h1 = forwardBasis;
    for (const char c : item)
        h1 = (h1 ^ static_cast<unsigned char>(c)) * fnvPrime;
    std::uint64_t h2 = backwardBasis;
    for (auto it = item.rbegin(); it != item.rend(); ++it)
        h2 = (h2 ^ static_cast<unsigned char>(*it)) * fnvPrime;
    return {h1, h2};
}

void putLE64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t readLE64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

} // namespace

BloomFilter::BloomFilter(std::int64_t expectedItems, double falsePositiveRate) {
    // Clamped far above any real signature count so that the size arithmetic stays defined.
    const double n =
        static_cast<double>(std::clamp<std::int64_t>(expectedItems, 1024, std::int64_t{1} << 40));
    // The usual optimum, -ln(rate) * n / (ln 2)^2. For 1024 items at 0.05 this gives 6384 bits,
    // which the loop below rounds up to 8192.
    const auto m = static_cast<std::int64_t>(std::log(falsePositiveRate) * n / -0.4804530139182014);
    bitCount_ = 1024;
    while (bitCount_ < m)
        bitCount_ *= 2;
    bits_.assign(static_cast<std::size_t>(bitCount_ / 64), 0);
    // Taken from the rounded bit count: 8192 / 1024 * ln 2 is 5.5, cut to 5. The clamp matches the
    // range fromSerialized() accepts.
    const auto k = static_cast<std::int64_t>(static_cast<double>(bitCount_) / n * 0.6931471805599453);
    k_ = std::clamp<std::int64_t>(k, 1, 8);
}

std::optional<BloomFilter> BloomFilter::fromSerialized(ByteView buffer) {
    if (buffer.size() < 16) return std::nullopt;
    const auto bitCount = static_cast<std::int64_t>(readLE64(buffer.data()));
    const auto k = static_cast<std::int64_t>(readLE64(buffer.data() + 8));
    // A stored count with its top bit set turns negative in the cast and is refused here too.
    if (bitCount < 64 || !std::has_single_bit(static_cast<std::uint64_t>(bitCount))) return std::nullopt;
    if (k < 1 || k > 8) return std::nullopt;
    const auto words = static_cast<std::uint64_t>(bitCount) / 64;
    // Dividing the buffer's length avoids an overflow from multiplying an untrusted word count.
    // 1024 bits need 16 words, so 144 bytes in all.
    if ((buffer.size() - 16) / 8 != words || (buffer.size() - 16) % 8 != 0) return std::nullopt;
    BloomFilter filter;
    filter.bitCount_ = bitCount;
    filter.k_ = k;
    filter.bits_.resize(static_cast<std::size_t>(words));
    for (std::size_t i = 0; i < filter.bits_.size(); ++i)
        filter.bits_[i] = readLE64(buffer.data() + 16 + 8 * i);
    return filter;
}

void BloomFilter::insert(std::string_view item) {
    const auto [h1, h2] = probeOf(item);
    const auto mask = static_cast<std::uint64_t>(bitCount_ - 1);
    for (std::int64_t i = 0; i < k_; ++i) {
        // Unsigned wrap-around is harmless, since the mask keeps only low bits.
        const auto bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask;
        bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

void BloomFilter::insertAll(std::span<const std::string_view> items) {
    // A filter far larger than the processor's caches misses on nearly every probe; computing a group's
    // probes first and prefetching their words lets those misses overlap.
    constexpr std::size_t group = 16;
    const auto mask = static_cast<std::uint64_t>(bitCount_ - 1);
    std::array<Probe, group> probes;
    for (std::size_t start = 0; start < items.size(); start += group) {
        const auto count = std::min(group, items.size() - start);
        for (std::size_t n = 0; n < count; ++n) {
            probes[n] = probeOf(items[start + n]);
            // These positions must equal those of the second pass; the final 1 asks for the words
            // in order to write them.
            for (std::int64_t i = 0; i < k_; ++i)
                __builtin_prefetch(
                    &bits_[((probes[n].h1 + static_cast<std::uint64_t>(i) * probes[n].h2) & mask) / 64], 1);
        }
        for (std::size_t n = 0; n < count; ++n)
            for (std::int64_t i = 0; i < k_; ++i) {
                const auto bit = (probes[n].h1 + static_cast<std::uint64_t>(i) * probes[n].h2) & mask;
                bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
    }
}

bool BloomFilter::contains(std::string_view item) const {
    const auto [h1, h2] = probeOf(item);
    const auto mask = static_cast<std::uint64_t>(bitCount_ - 1);
    for (std::int64_t i = 0; i < k_; ++i) {
        const auto bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask;
        // One clear bit proves the item was not inserted.
        if (!(bits_[bit / 64] & (std::uint64_t{1} << (bit % 64)))) return false;
    }
    return true;
}

Bytes BloomFilter::serialized() const {
    Bytes out;
    out.reserve(16 + bits_.size() * 8);
    putLE64(out, static_cast<std::uint64_t>(bitCount_));
    putLE64(out, static_cast<std::uint64_t>(k_));
    for (const auto word : bits_)
        putLE64(out, word);
    return out;
}

} // namespace avcore
