// MD5 and SHA-256 of the same bytes in one pass. The two are interleaved in one instruction stream:
// MD5 is a chain of dependent integer steps that leaves most of the processor idle, and SHA-256 runs on
// the processor's SHA extensions beside it, so both together cost about what MD5 alone costs. Needs the
// x86 SHA extensions and AVX2 (available() says whether this processor has them); TripleHasher uses it
// then. The same pass can test the positions of the bytes against a keyword gram filter on the way: that
// work too runs in MD5's shadow.
#pragma once

#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Util/GramFilter.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace avcore::platform {

class Md5Sha256Hasher {
public:
    // Whether this processor can run it (x86-64 with the SHA, SSSE3, SSE4.1 and AVX2 extensions).
    static bool available();

    // Only where available().
    Md5Sha256Hasher();

    // Starts over on new data, whatever was fed before.
    void restart();
    void update(ByteView data);
    // update(), where what was fed so far fills whole 64-byte blocks, testing the positions of data against
    // filter on the way: masks[b] gets the test of the 64 positions from 64b (gramfilter's block), for each
    // whole block of data whose reach lies within data and the readableAfter bytes that follow it.
    void updateTestingGrams(ByteView data, std::size_t readableAfter, const gramfilter::View& filter,
                            std::uint64_t* masks);
    // Whether what was fed so far fills whole blocks.
    bool atBlockStart() const { return pendingLength_ == 0; }
    // Both digests of what was fed since the last restart. The hasher must be restarted before it is
    // fed again.
    void finish(Md5& md5, Sha256& sha256);

private:
    std::array<std::uint32_t, 4> md5State_{};
    // SHA-256's working state as the SHA extensions keep it: words F, E, B, A, then H, G, D, C.
    alignas(16) std::array<std::uint32_t, 8> sha256State_{};
    std::array<std::uint8_t, 64> pending_{}; // the bytes of an incomplete block
    std::size_t pendingLength_ = 0;
    std::uint64_t totalLength_ = 0;
};

} // namespace avcore::platform
