// Bytes of any length, fed in pieces of any size: MD5 and SHA-256 computed in one interleaved pass equal
// the same digests computed apart by OpenSSL, and the pass that tests positions against a gram filter on
// the way gives the digests and the masks of the scalar test. The first byte chooses the piece size.
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/Md5Sha256Hasher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore::platform;
    if (size == 0 || !Md5Sha256Hasher::available()) return 0;
    const std::size_t piece = 1 + data[0] * 3;
    const avcore::ByteView bytes(data + 1, size - 1);

    static Md5Sha256Hasher paired; // reused, as a scan reuses it
    paired.restart();
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        paired.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    Md5 md5{};
    Sha256 sha256{};
    paired.finish(md5, sha256);

    Hasher md5Apart(DigestKind::md5);
    md5Apart.update(bytes);
    Hasher sha256Apart(DigestKind::sha256);
    sha256Apart.update(bytes);
    if (!std::ranges::equal(md5, md5Apart.finish()) || !std::ranges::equal(sha256, sha256Apart.finish()))
        std::abort();

    // A filter of 128 words with about half their bits set: positions pass and fail alike.
    static const auto words = [] {
        std::array<std::uint32_t, 128> w{};
        std::uint32_t x = 0x12345678;
        for (auto& word : w) {
            x = x * 1664525u + 1013904223u;
            word = x | (x >> 7);
        }
        return w;
    }();
    // Half the inputs test it as a prefilter with a gram table, whose entries for passing positions are
    // fetched ahead.
    static std::array<std::uint64_t, 1024> table{};
    avcore::gramfilter::View filter{words.data(), 32 - 7};
    if (data[0] & 1) {
        filter.table = table.data();
        filter.tableShift = 64 - 10;
    }
    std::vector<std::uint64_t> masks(bytes.size() / 64 + 1);
    paired.restart();
    paired.updateTestingGrams(bytes, 0, filter, masks.data());
    Md5 md5Testing{};
    Sha256 sha256Testing{};
    paired.finish(md5Testing, sha256Testing);
    if (md5Testing != md5 || sha256Testing != sha256) std::abort();
    const std::size_t tested = std::min(bytes.size() / 64, avcore::gramfilter::wholeBlocks(bytes.size()));
    for (std::size_t b = 0; b < tested; ++b)
        if (masks[b] != avcore::gramfilter::blockMask(bytes.data() + 64 * b, filter)) std::abort();
    return 0;
}
