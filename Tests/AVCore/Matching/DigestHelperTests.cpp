#include "AVCore/Matching/DigestHelper.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Digest.hpp"

#include <gtest/gtest.h>

#include <random>

namespace avcore {
namespace {

Bytes randomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The SHA-256 of blocks fed through the helper the way a file's reader feeds them: two buffers used in
// turns, each overwritten only once the helper is done with the block it held.
platform::Sha256 digestThroughHelper(DigestHelper& helper, platform::TripleHasher& hasher, ByteView content,
                                     std::size_t blockLength) {
    hasher.restart(false, false, true);
    Bytes buffers[2] = {Bytes(blockLength), Bytes(blockLength)};
    std::optional<std::uint64_t> lastOf[2];
    for (std::size_t at = 0, k = 0; at < content.size(); at += blockLength, ++k) {
        if (lastOf[k % 2]) helper.waitUntilDone(*lastOf[k % 2]);
        const auto length = std::min(blockLength, content.size() - at);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), length, buffers[k % 2].begin());
        lastOf[k % 2] =
            helper.post({ByteView(buffers[k % 2]).first(length), &hasher, nullptr, nullptr, nullptr});
    }
    helper.waitUntilIdle();
    platform::Md5 md5{};
    platform::Sha1 sha1{};
    platform::Sha256 sha256{};
    hasher.finish(md5, sha1, sha256);
    return sha256;
}

TEST(DigestHelperTest, BlocksAreTakenInOrderFileAfterFile) {
    // One helper serves file after file; each file's blocks must reach its digest whole and in order,
    // however many blocks the files before it had.
    DigestHelper helper;
    platform::TripleHasher hasher(false, false, true);
    struct Case {
        std::size_t length;
        std::size_t block;
    };
    const Case cases[] = {{0, 64}, {1, 64}, {100'000, 4'096}, {65'537, 65'536}, {300'000, 1'000}, {10, 3}};
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        const auto content = randomBytes(c.length, seed++);
        EXPECT_EQ(digestThroughHelper(helper, hasher, content, c.block), Hashing::hashAll(content).sha256)
            << c.length << " bytes in blocks of " << c.block;
    }
}

TEST(DigestHelperTest, AnAbandonedFileLeavesTheHelperReadyForTheNext) {
    // A failed read or a stop request abandons a file with blocks still queued: they are dropped, the
    // numbers of the next file's blocks still say when each is done, and the helper goes when asked.
    std::optional<DigestHelper> helper(std::in_place);
    platform::TripleHasher hasher(false, false, true);
    const auto big = randomBytes(1 << 20, 7);
    hasher.restart(false, false, true);
    for (int i = 0; i < 64; ++i)
        helper->post({big, &hasher, nullptr, nullptr, nullptr});
    helper->abandon();

    const auto content = randomBytes(200'000, 8);
    EXPECT_EQ(digestThroughHelper(*helper, hasher, content, 8'192), Hashing::hashAll(content).sha256);
    for (int i = 0; i < 16; ++i)
        helper->post({big, &hasher, nullptr, nullptr, nullptr});
    helper.reset(); // drops what is left, and joins
}

} // namespace
} // namespace avcore
