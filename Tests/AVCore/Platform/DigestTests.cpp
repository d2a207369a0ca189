/*
 * Compares the faster or combined hashers with simpler ways of getting the same result: a reused
 * hasher with a new one, the paired MD5 and SHA-256 hasher with two single ones, and the gram test
 * made while hashing with a separate call per block. The hashers share one order of calls:
 * restart, any number of updates, then finish, and one object is reused across many cases so that
 * state left behind would be noticed. The paired hasher's tests are skipped where the processor
 * lacks the instructions. The last test covers the growth, move and release of a page buffer.
 */
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/Md5Sha256Hasher.hpp"
#include "AVCore/Platform/PageBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace avcore;
using namespace avcore::platform;

namespace {

// The members start as zeros, so a digest that finish() does not write compares equal to an empty
// one.
struct Triple {
    Md5 md5{};
    Sha1 sha1{};
    Sha256 sha256{};
    bool operator==(const Triple&) const = default;
};

// Gives the expected value from a hasher used only once, with the same selection of digests.
Triple fresh(ByteView data, bool md5, bool sha1, bool sha256) {
    TripleHasher hasher(md5, sha1, sha256);
    hasher.update(data);
    Triple out;
    hasher.finish(out.md5, out.sha1, out.sha256);
    return out;
}

} // namespace

TEST(TripleHasher, ARestartedHasherDigestsLikeANewOneWhateverItDigestedBefore) {
    // 100000 bytes are 1562 blocks of 64 and 32 bytes more, so a partly filled block is pending
    // when restart() is called.
    const std::string first(100000, 'a');
    const std::string second = "the second input";
    struct Selection {
        bool md5, sha1, sha256;
    };
    TripleHasher reused(true, true, true);
    for (const Selection s :
         {Selection{true, true, true}, Selection{true, false, true}, Selection{false, true, false},
          Selection{false, false, false}, Selection{true, true, true}}) {
        // Fed part of another input, then restarted: nothing of it may remain.
        reused.update(asBytes(first));
        // The selection may change with a restart, so digests are switched off and on again over
        // the life of one hasher.
        reused.restart(s.md5, s.sha1, s.sha256);
        reused.update(asBytes(second));
        Triple out;
        reused.finish(out.md5, out.sha1, out.sha256);
        EXPECT_EQ(out, fresh(asBytes(second), s.md5, s.sha1, s.sha256)) << s.md5 << s.sha1 << s.sha256;
        // Without this check, two hashers that both left the MD5 at zero would still compare
        // equal.
        if (s.md5) {
            EXPECT_NE(out.md5, Md5{});
        }
        if (!s.sha1) {
            EXPECT_EQ(out.sha1, Sha1{}); // left untouched
        }
    }
}

TEST(Md5Sha256Hasher, GivesTheStandardDigestsWhateverTheLengthAndHowTheBytesArrive) {
    if (!Md5Sha256Hasher::available()) GTEST_SKIP() << "this processor has no SHA extensions";
    // A fixed seed gives the same bytes in every run, so a failing length and piece size can be
    // reproduced.
    std::mt19937 random(7);
    std::vector<std::uint8_t> data(300'003);
    std::generate(data.begin(), data.end(), [&] { return static_cast<std::uint8_t>(random()); });
    // Hashes the whole input in one update and one digest at a time, independent of the pairing
    // and the splitting under test.
    auto reference = [](ByteView bytes, DigestKind kind) {
        Hasher hasher(kind);
        hasher.update(bytes);
        return hasher.finish();
    };
    Md5Sha256Hasher paired; // one hasher throughout: every case also checks restart()
    // Lengths around the padding's edges (55/56 bytes fit one final block, 56 to 63 need two), and pieces
    // that split blocks every way.
    for (const std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 300'003}) {
        for (const std::size_t piece : {1, 7, 63, 64, 65, 4096, 1 << 20}) {
            // One-byte pieces stop at 1000 bytes, since the longest input would take 300,003
            // updates.
            if (piece == 1 && length > 1000) continue;
            const ByteView bytes(data.data(), length);
            paired.restart();
            // Length 65 with piece 64 gives updates of 64 and 1 bytes. Length 0 gives none, so
            // finish() is also tried straight after restart().
            for (std::size_t at = 0; at < length; at += piece)
                paired.update(bytes.subspan(at, std::min(piece, length - at)));
            Md5 md5{};
            Sha256 sha256{};
            paired.finish(md5, sha256);
            EXPECT_EQ(Bytes(md5.begin(), md5.end()), reference(bytes, DigestKind::md5))
                << length << "/" << piece;
            EXPECT_EQ(Bytes(sha256.begin(), sha256.end()), reference(bytes, DigestKind::sha256))
                << length << "/" << piece;
        }
    }
    // The published test vectors for "abc".
    paired.restart();
    paired.update(asBytes(std::string("abc")));
    Md5 md5{};
    Sha256 sha256{};
    paired.finish(md5, sha256);
    EXPECT_EQ(Bytes(md5.begin(), md5.end()), (Bytes{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6,
                                                    0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}));
    // Only the first 8 of the 32 bytes are compared with the published value; the loop above
    // compares full digests.
    EXPECT_EQ(Bytes(sha256.begin(), sha256.begin() + 8),
              (Bytes{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea}));
}

TEST(Md5Sha256Hasher, TestsEveryWholeBlockOfPositionsAgainstAGramFilterOnTheWay) {
    if (!Md5Sha256Hasher::available()) GTEST_SKIP() << "this processor has no SHA extensions";
    std::mt19937 random(11);
    std::vector<std::uint32_t> words(1 << 7);
    for (auto& word : words)
        word = random() | random(); // dense, so that positions pass as often as not
    // The two sevens belong together: a 32-bit value shifted right by 32 - 7 = 25 leaves 0 to 127,
    // one index for each of the 128 words. The table below pairs 1 << 10 entries with a shift of
    // 64 - 10 in the same way.
    const gramfilter::View filter{words.data(), 32 - 7};
    // The same prefilter with a gram table, whose entries for passing positions are fetched ahead: the
    // fetches change nothing the pass gives.
    std::vector<std::uint64_t> table(1 << 10);
    gramfilter::View withTable = filter;
    withTable.table = table.data();
    withTable.tableShift = 64 - 10;
    std::vector<std::uint8_t> data(5000);
    std::generate(data.begin(), data.end(), [&] { return static_cast<std::uint8_t>(random() % 4); });

    Md5Sha256Hasher plain;
    Md5Sha256Hasher testing;
    for (const std::size_t length : {0, 64, 71, 72, 136, 1000, 4101}) {
        // The 8 extra bytes really exist: the longest case reaches 4101 + 8 = 4109 of the 5000
        // bytes in data. They may be read for the gram test but must not enter the digest.
        for (const std::size_t readableAfter : {0, 8}) {
            const ByteView bytes(data.data(), length);
            // There is one mask more than there are whole blocks, and all start as all ones, so a
            // write to an untested block or past the last one changes a value that is checked.
            std::vector<std::uint64_t> masks(length / 64 + 1, ~std::uint64_t{0});
            testing.restart();
            // The odd lengths, 71 and 4101, use the filter with the table and the even ones the
            // plain filter. The expected masks come from the plain filter in both cases.
            testing.updateTestingGrams(bytes, readableAfter, length % 2 == 0 ? filter : withTable,
                                       masks.data());
            // The blocks whose 72 bytes of reach lie inside what may be read, and no more, are tested.
            const std::size_t tested = std::min(length / 64, gramfilter::wholeBlocks(length + readableAfter));
            for (std::size_t b = 0; b < masks.size(); ++b) {
                const std::uint64_t expected =
                    b < tested ? gramfilter::blockMask(data.data() + 64 * b, filter) : ~std::uint64_t{0};
                EXPECT_EQ(masks[b], expected) << length << "+" << readableAfter << " block " << b;
            }
            // And the digests are those of the bytes, as without the test.
            plain.restart();
            plain.update(bytes);
            Md5 md5{}, md5Testing{};
            Sha256 sha256{}, sha256Testing{};
            plain.finish(md5, sha256);
            testing.finish(md5Testing, sha256Testing);
            EXPECT_EQ(md5, md5Testing);
            EXPECT_EQ(sha256, sha256Testing);
        }
    }
}

TEST(PageBuffer, GrowsOnDemandAndGivesItsMemoryBack) {
    PageBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0u);
    buffer.reserve(10);
    ASSERT_GE(buffer.capacity(), 10u);
    buffer.data()[0] = 1;
    // Writing the last byte shows that the whole reported capacity is usable, not just the 10
    // bytes asked for.
    buffer.data()[buffer.capacity() - 1] = 2;
    const auto small = buffer.capacity();
    buffer.reserve(small); // enough already: kept as it is
    EXPECT_EQ(buffer.capacity(), small);
    EXPECT_EQ(buffer.data()[0], 1);
    // One byte over the capacity forces growth. The old bytes are not checked afterwards, so this
    // test does not promise that they survive it.
    buffer.reserve(small + 1);
    ASSERT_GT(buffer.capacity(), small);
    buffer.data()[buffer.capacity() - 1] = 3;
    PageBuffer moved = std::move(buffer);
    // The source is read after the move on purpose: it must have given up its memory, while the 3
    // written at the end is found through the new owner.
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(moved.data()[moved.capacity() - 1], 3);
    moved.release();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_EQ(moved.data(), nullptr);
}
