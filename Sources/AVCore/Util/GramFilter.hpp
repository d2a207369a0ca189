// The keyword automaton's filter over 4-byte grams: a blocked Bloom filter of 32-bit words, each gram
// setting 4 bits of one word, so that a test is one memory read. Its hashing lives here, shared by the
// automaton and by the digest pass that tests a buffer's positions while it hashes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace avcore::gramfilter {

inline constexpr std::uint32_t wordMultiplier = 0x9E3779B1u;
inline constexpr std::uint32_t bitMultiplier = 0x85EBCA77u;
// Mixed into a gram before its bits are chosen, so that the grams of fill (zeros above all, a few per cent
// of every binary's positions) get bits as scattered as any other gram's, not the single bit 0.
inline constexpr std::uint32_t bitSeed = 0x5BD1E995u;

// Positions tested as one block: 64, one bit each in a 64-bit mask. A block reads 72 bytes.
inline constexpr std::size_t blockPositions = 64;
inline constexpr std::size_t blockReach = blockPositions + 8;

// The whole blocks of a buffer of n bytes: those whose reach lies inside it.
inline constexpr std::size_t wholeBlocks(std::size_t n) {
    return n >= blockReach ? (n - blockReach) / blockPositions + 1 : 0;
}

// A filter's words (2^(32 - wordShift) of them), as read by a test.
struct View {
    const std::uint32_t* words = nullptr; // none: no gram passes
    unsigned wordShift = 32;
    // For a prefilter, where a position that passes it is looked up next: the automaton's table of 8-byte
    // gram entries (2^(64 - tableShift) of them). A pass that tests the prefilter in another's shadow
    // fetches their lines ahead, so the search behind it does not wait.
    const void* table = nullptr;
    unsigned tableShift = 64;
};

// The gram table's first slot for a gram, and the size of an entry.
inline constexpr std::size_t tableEntryBytes = 8;
inline constexpr std::uint64_t tableMultiplier = 0xC2B2AE3D27D4EB4Full;
inline std::size_t tableSlot(std::uint32_t gram, unsigned tableShift) {
    return static_cast<std::size_t>((gram * tableMultiplier) >> tableShift);
}

inline std::uint32_t loadGram(const std::uint8_t* p) {
    std::uint32_t gram;
    std::memcpy(&gram, p, sizeof gram);
    return gram;
}

// The word of a gram is chosen by the top bits of one hash, its 4 bits by the top 20 bits of another.
inline std::uint32_t wordOf(std::uint32_t gram, unsigned wordShift) {
    return (gram * wordMultiplier) >> wordShift;
}

inline std::uint32_t bitsOf(std::uint32_t gram) {
    const std::uint32_t bits = ((gram ^ bitSeed) * bitMultiplier) >> 12;
    return (1u << (bits & 31)) | (1u << ((bits >> 5) & 31)) | (1u << ((bits >> 10) & 31)) |
           (1u << ((bits >> 15) & 31));
}

inline bool passes(const View& filter, std::uint32_t gram) {
    const std::uint32_t bits = bitsOf(gram);
    return (filter.words[wordOf(gram, filter.wordShift)] & bits) == bits;
}

// The test of the 64 positions of the block at block (reads blockReach bytes), one at a time: bit k for
// position k.
inline std::uint64_t blockMask(const std::uint8_t* block, const View& filter) {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < blockPositions; ++k)
        mask |= static_cast<std::uint64_t>(passes(filter, loadGram(block + k))) << k;
    return mask;
}

#if defined(__x86_64__)
// Positions of a block that passed the prefilter whose gram table entries are fetched ahead. A block has
// about one on average in executable code; four cover all but the densest blocks.
inline constexpr int fetchedFollowers = 4;

// Fetches ahead the gram table's entries of the first positions of a block that passed the prefilter (by
// mask), with no branch on how many did: a block where fewer did fetches the table's first entry instead,
// which is at hand anyway.
[[gnu::always_inline]] inline void fetchFollowers(const std::uint8_t* block, std::uint64_t mask,
                                                  const View& filter) {
    for (int pick = 0; pick < fetchedFollowers; ++pick) {
        const bool some = mask != 0;
        const unsigned position = static_cast<unsigned>(__builtin_ctzll(mask | (std::uint64_t{1} << 63)));
        const std::size_t slot = some ? tableSlot(loadGram(block + position), filter.tableShift) : 0;
        _mm_prefetch(static_cast<const char*>(filter.table) + slot * tableEntryBytes, _MM_HINT_T0);
        mask &= mask - 1;
    }
}

// The test of eight consecutive positions starting at at (reads 16 bytes): bit k for position k. The eight
// filter words are fetched by one gather, so that their cache misses overlap.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t passesEightAVX2(const std::uint8_t* at,
                                                                                 const View& filter) {
    // Gram k of eight consecutive positions: bytes k..k+3 of the sixteen loaded into both lanes.
    const __m256i grams = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7, 5, 6,
                                           7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i low5 = _mm256_set1_epi32(31);
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    const __m256i gram = _mm256_shuffle_epi8(bytes, grams);
    const __m256i word =
        _mm256_srl_epi32(_mm256_mullo_epi32(gram, _mm256_set1_epi32(static_cast<int>(wordMultiplier))),
                         _mm_cvtsi32_si128(static_cast<int>(filter.wordShift)));
    const __m256i h = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_xor_si256(gram, _mm256_set1_epi32(static_cast<int>(bitSeed))),
                           _mm256_set1_epi32(static_cast<int>(bitMultiplier))),
        12);
    const __m256i bits = _mm256_or_si256(
        _mm256_or_si256(_mm256_sllv_epi32(one, _mm256_and_si256(h, low5)),
                        _mm256_sllv_epi32(one, _mm256_and_si256(_mm256_srli_epi32(h, 5), low5))),
        _mm256_or_si256(_mm256_sllv_epi32(one, _mm256_and_si256(_mm256_srli_epi32(h, 10), low5)),
                        _mm256_sllv_epi32(one, _mm256_srli_epi32(h, 15))));
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(filter.words), word, 4);
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(words, bits), bits);
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
}
#endif

} // namespace avcore::gramfilter
