#include "AVCore/Platform/Md5Sha256Hasher.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define CASTOVANE_SHA_EXTENSIONS 1
#endif

namespace avcore::platform {

#if CASTOVANE_SHA_EXTENSIONS
namespace {

// RFC 1321: the sine-derived constants, the shift amounts and the message word each step reads.
constexpr std::uint32_t md5Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int md5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr int md5Words[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                              1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                              5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                              0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};

// FIPS 180-4: SHA-256's round constants and initial value.
alignas(16) constexpr std::uint32_t sha256Constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr std::uint32_t sha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t md5Initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline std::uint32_t rotateLeft(std::uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// One MD5 step. The round functions are written so that the part not depending on b is ready early.
template <int step>
[[gnu::always_inline]] inline void md5Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c,
                                           std::uint32_t d, const std::uint32_t* words) {
    std::uint32_t f;
    if constexpr (step < 16)
        f = ((c ^ d) & b) ^ d;
    else if constexpr (step < 32)
        f = (d & b) + (~d & c);
    else if constexpr (step < 48)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    a = b + rotateLeft(a + f + words[md5Words[step]] + md5Constants[step], md5Shifts[step]);
}

// Four SHA-256 rounds (rounds 4q to 4q+3), with the message schedule's next four words from round 16 on.
// schedule holds the last sixteen message words, four to a register, oldest at q % 4.
template <int q>
[[gnu::always_inline, gnu::target("sha,ssse3,sse4.1,avx2")]] inline void
sha256Rounds(__m128i& abef, __m128i& cdgh, __m128i (&schedule)[4]) {
    if constexpr (q >= 4) {
        __m128i next = _mm_sha256msg1_epu32(schedule[q % 4], schedule[(q + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(schedule[(q + 3) % 4], schedule[(q + 2) % 4], 4));
        schedule[q % 4] = _mm_sha256msg2_epu32(next, schedule[(q + 3) % 4]);
    }
    __m128i message = _mm_add_epi32(
        schedule[q % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(sha256Constants + 4 * q)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    message = _mm_shuffle_epi32(message, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// What a block's pass does beside its digests: nothing, or the gram filter test of the 64 positions that
// start in the block, eight at a time (reading up to 8 bytes past the block).
struct NoGrams {
    template <int part>
    void test() {}
};

struct GramTest {
    const std::uint8_t* block;
    const gramfilter::View& filter;
    std::uint64_t mask = 0;

    template <int part>
    [[gnu::always_inline, gnu::target("sha,ssse3,sse4.1,avx2")]] void test() {
        mask |= static_cast<std::uint64_t>(gramfilter::passesEightAVX2(block + 8 * part, filter))
                << (8 * part);
    }
};

// MD5 steps 4q to 4q+3 with SHA-256 rounds 4q to 4q+3 between them, and every other time a part of the
// block's side work: independent of both chains, it runs in their shadow.
template <int q, typename Side>
[[gnu::always_inline, gnu::target("sha,ssse3,sse4.1,avx2")]] inline void
interleaved(std::uint32_t (&md5)[4], const std::uint32_t* words, __m128i& abef, __m128i& cdgh,
            __m128i (&schedule)[4], Side& side) {
    auto& [a, b, c, d] = md5;
    if constexpr (q % 2 == 0) side.template test<q / 2>();
    md5Step<4 * q>(a, b, c, d, words);
    md5Step<4 * q + 1>(d, a, b, c, words);
    sha256Rounds<q>(abef, cdgh, schedule);
    md5Step<4 * q + 2>(c, d, a, b, words);
    md5Step<4 * q + 3>(b, c, d, a, words);
}

template <typename Side, int... q>
[[gnu::always_inline, gnu::target("sha,ssse3,sse4.1,avx2")]] inline void
allRounds(std::integer_sequence<int, q...>, std::uint32_t (&md5)[4], const std::uint32_t* words,
          __m128i& abef, __m128i& cdgh, __m128i (&schedule)[4], Side& side) {
    (interleaved<q>(md5, words, abef, cdgh, schedule, side), ...);
}

// How far ahead of the block being hashed its bytes are fetched into the cache. Hashing is slow enough
// for a line this far ahead to arrive in time. Left to the processor's own prefetcher, the pass was seen
// waiting on memory for the next line of its bytes: fetching them ahead made a one-thread pass over a
// folder of libraries about 6 % faster.
constexpr std::size_t dataFetchDistance = 2048;

// Fetches the line at distance bytes past at. A fetch never faults, so it may reach past the bytes given;
// the address is worked out as a number, not as a pointer past the buffer.
[[gnu::always_inline]] inline void fetchAhead(const std::uint8_t* at, std::size_t distance) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + distance), _MM_HINT_T0);
}

// Runs blocks 64-byte blocks through both: MD5 over md5Data, SHA-256 over sha256Data (the same bytes but
// for the final block, whose length field differs). Testing grams, the positions of every block are
// tested against filter too, into masks (one per block).
template <bool testGrams>
[[gnu::target("sha,ssse3,sse4.1,avx2")]] void
compressBlocks(std::uint32_t* md5State, std::uint32_t* sha256State, const std::uint8_t* md5Data,
               const std::uint8_t* sha256Data, std::size_t blocks, const gramfilter::View* filter,
               std::uint64_t* masks) {
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    std::uint32_t state[4] = {md5State[0], md5State[1], md5State[2], md5State[3]};
    __m128i abef = _mm_load_si128(reinterpret_cast<const __m128i*>(sha256State));
    __m128i cdgh = _mm_load_si128(reinterpret_cast<const __m128i*>(sha256State + 4));
    const bool fetch = testGrams && filter->table;
    for (std::size_t n = 0; n < blocks; ++n) {
        fetchAhead(md5Data + 64 * n, dataFetchDistance);
        std::uint32_t words[16]; // MD5's message words are little-endian, as x86 loads them
        std::memcpy(words, md5Data + 64 * n, sizeof words);
        __m128i schedule[4];
        for (int i = 0; i < 4; ++i)
            schedule[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256Data + 64 * n + 16 * i)), bigEndian);
        std::uint32_t working[4] = {state[0], state[1], state[2], state[3]};
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        if constexpr (testGrams) {
            GramTest side{md5Data + 64 * n, *filter};
            allRounds(std::make_integer_sequence<int, 16>{}, working, words, abef, cdgh, schedule, side);
            masks[n] = side.mask;
            if (fetch) gramfilter::fetchFollowers(md5Data + 64 * n, side.mask, *filter);
        } else {
            NoGrams side;
            allRounds(std::make_integer_sequence<int, 16>{}, working, words, abef, cdgh, schedule, side);
        }
        for (int i = 0; i < 4; ++i)
            state[i] += working[i];
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    std::copy(state, state + 4, md5State);
    _mm_store_si128(reinterpret_cast<__m128i*>(sha256State), abef);
    _mm_store_si128(reinterpret_cast<__m128i*>(sha256State + 4), cdgh);
}

void compress(std::uint32_t* md5State, std::uint32_t* sha256State, const std::uint8_t* md5Data,
              const std::uint8_t* sha256Data, std::size_t blocks) {
    compressBlocks<false>(md5State, sha256State, md5Data, sha256Data, blocks, nullptr, nullptr);
}

bool processorHasShaExtensions() {
    __builtin_cpu_init(); // the check may run before the constructors that set the processor's features up
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha && __builtin_cpu_supports("avx2");
}

} // namespace

bool Md5Sha256Hasher::available() {
    static const bool has = processorHasShaExtensions();
    return has;
}

Md5Sha256Hasher::Md5Sha256Hasher() {
    if (!available())
        throw std::logic_error("MD5 and SHA-256 in one pass need the processor's SHA extensions");
    restart();
}

void Md5Sha256Hasher::restart() {
    std::copy(std::begin(md5Initial), std::end(md5Initial), md5State_.begin());
    const auto* h = sha256Initial;
    sha256State_ = {h[5], h[4], h[1], h[0], h[7], h[6], h[3], h[2]};
    pendingLength_ = 0;
    totalLength_ = 0;
}

void Md5Sha256Hasher::update(ByteView data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    totalLength_ += left;
    if (pendingLength_ > 0) {
        const std::size_t take = std::min(left, pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, p, take);
        pendingLength_ += take;
        p += take;
        left -= take;
        if (pendingLength_ < pending_.size()) return;
        compress(md5State_.data(), sha256State_.data(), pending_.data(), pending_.data(), 1);
        pendingLength_ = 0;
    }
    const std::size_t blocks = left / 64;
    if (blocks > 0) compress(md5State_.data(), sha256State_.data(), p, p, blocks);
    p += blocks * 64;
    left -= blocks * 64;
    if (left > 0) std::memcpy(pending_.data(), p, left);
    pendingLength_ = left;
}

void Md5Sha256Hasher::updateTestingGrams(ByteView data, std::size_t readableAfter,
                                         const gramfilter::View& filter, std::uint64_t* masks) {
    if (pendingLength_ != 0) throw std::logic_error("testing grams needs the digests at a block's start");
    const std::size_t whole = data.size() / 64;
    const std::size_t tested =
        filter.words ? std::min(whole, gramfilter::wholeBlocks(data.size() + readableAfter)) : 0;
    compressBlocks<true>(md5State_.data(), sha256State_.data(), data.data(), data.data(), tested, &filter,
                         masks);
    totalLength_ += tested * 64;
    update(data.subspan(tested * 64));
}

void Md5Sha256Hasher::finish(Md5& md5, Sha256& sha256) {
    // Both pad alike (a one bit, zeros, the length in bits in the last eight bytes), but MD5 writes the
    // length little-endian and SHA-256 big-endian.
    std::uint8_t md5Tail[128] = {};
    std::memcpy(md5Tail, pending_.data(), pendingLength_);
    md5Tail[pendingLength_] = 0x80;
    const std::size_t blocks = pendingLength_ < 56 ? 1 : 2;
    std::uint8_t sha256Tail[128];
    std::memcpy(sha256Tail, md5Tail, sizeof md5Tail);
    const std::uint64_t bits = totalLength_ * 8;
    for (int i = 0; i < 8; ++i) {
        md5Tail[64 * blocks - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        sha256Tail[64 * blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    compress(md5State_.data(), sha256State_.data(), md5Tail, sha256Tail, blocks);

    for (int word = 0; word < 4; ++word)
        for (int i = 0; i < 4; ++i)
            md5[4 * word + i] = static_cast<std::uint8_t>(md5State_[word] >> (8 * i));
    const auto& s = sha256State_;
    const std::uint32_t h[8] = {s[3], s[2], s[7], s[6], s[1], s[0], s[5], s[4]};
    for (int word = 0; word < 8; ++word)
        for (int i = 0; i < 4; ++i)
            sha256[4 * word + i] = static_cast<std::uint8_t>(h[word] >> (24 - 8 * i));
}

#else

bool Md5Sha256Hasher::available() {
    return false;
}
Md5Sha256Hasher::Md5Sha256Hasher() {
    throw std::logic_error("MD5 and SHA-256 in one pass need the processor's SHA extensions");
}
void Md5Sha256Hasher::restart() {}
void Md5Sha256Hasher::update(ByteView) {}
void Md5Sha256Hasher::updateTestingGrams(ByteView, std::size_t, const gramfilter::View&, std::uint64_t*) {}
void Md5Sha256Hasher::finish(Md5&, Sha256&) {}

#endif

} // namespace avcore::platform
