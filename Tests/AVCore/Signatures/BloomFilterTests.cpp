/*
 * Pins the size, probe positions and serialized bytes of a Bloom filter. Items go in through
 * insert or insertAll, and the tests read the result back through contains, the raw words and the
 * serialized form. The last test compares whole serialized forms, which ties the two insertion
 * routes together.
 */
#include "AVCore/Signatures/BloomFilter.hpp"

#include <gtest/gtest.h>

using namespace avcore;

TEST(BloomFilter, SizingRule) {
    // Ten items at 1% need only 96 bits, so 16384 is a floor there; 1024 items need about 9815,
    // which rounds up to the same power of two.
    for (const std::int64_t items : {std::int64_t{10}, std::int64_t{1024}}) {
        const BloomFilter filter(items, 0.01);
        EXPECT_EQ(filter.bitCount(), 16384);
        EXPECT_EQ(filter.k(), 8);
    }
    const BloomFilter large(1'000'000, 0.01);
    EXPECT_EQ(large.bitCount(), 16777216); // m = 9585058, next power of two
    EXPECT_EQ(large.k(), 8);               // 11 before clamping
}

TEST(BloomFilter, ProbesAreTheDocumentedOnes) {
    // With a single word, the probe bits are the FNV values masked to 6 bits; pin one known item so
    // that the hashing constants and the backward second hash cannot drift.
    BloomFilter filter(1024, 0.01);
    filter.insert("");
    const std::uint64_t h1 = 0x14650fb0739d0383ULL;
    const std::uint64_t h2 = 0xcbf29ce484222325ULL;
    for (std::uint64_t i = 0; i < 8; ++i) {
        // The mask is the bit count minus one, which works as a modulo only because the count is a
        // power of two. For i = 0 the low 14 bits of h1 are 899, so word 14, bit 3 must be set.
        const auto bit = (h1 + i * h2) & 16383;
        EXPECT_TRUE(filter.bits()[bit / 64] & (std::uint64_t{1} << (bit % 64))) << i;
    }
    EXPECT_TRUE(filter.contains(""));
    filter.insert("abc");
    EXPECT_TRUE(filter.contains("abc"));
}

TEST(BloomFilter, SerializedFormRoundTripsAndBadHeadersAreRefused) {
    BloomFilter filter(2000, 0.01);
    for (int i = 0; i < 2000; ++i)
        filter.insert(std::to_string(i));
    const auto bytes = filter.serialized();
    const auto copy = BloomFilter::fromSerialized(bytes);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bits(), filter.bits());
    EXPECT_EQ(copy->k(), filter.k());

    // Builds a 16-byte header, bit count then k, each least significant byte first, followed by
    // zeroed 64-bit words.
    auto withHeader = [](std::int64_t bitCount, std::int64_t k, std::size_t words) {
        Bytes b;
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(bitCount) >> (8 * i)));
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(k) >> (8 * i)));
        b.resize(16 + 8 * words);
        return b;
    };
    EXPECT_FALSE(BloomFilter::fromSerialized(Bytes(15)));
    // No words is the matching length for 32 / 64, so the bit count itself must be what is
    // refused.
    EXPECT_FALSE(BloomFilter::fromSerialized(withHeader(32, 1, 0)));
    EXPECT_FALSE(BloomFilter::fromSerialized(withHeader(192, 1, 3)));       // not a power of two
    EXPECT_FALSE(BloomFilter::fromSerialized(withHeader(128, 0, 2)));       // k below 1
    EXPECT_FALSE(BloomFilter::fromSerialized(withHeader(128, 9, 2)));       // k above 8
    EXPECT_FALSE(BloomFilter::fromSerialized(withHeader(1LL << 60, 1, 1))); // length does not match
    EXPECT_TRUE(BloomFilter::fromSerialized(withHeader(128, 3, 2)));
}

TEST(BloomFilter, InsertingAllAtOnceSetsTheSameBitsAsOneByOne) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i)
        texts.push_back(std::to_string(i * 7919) + "-digest-" +
                        std::string(static_cast<std::size_t>(i % 70), 'x'));
    // The views borrow from texts, which must not change from here on.
    std::vector<std::string_view> views(texts.begin(), texts.end());
    BloomFilter one(500, 0.01);
    for (const auto& text : texts)
        one.insert(text);
    BloomFilter all(500, 0.01);
    all.insertAll(std::span<const std::string_view>(views).subspan(0, 17)); // a group and a bit
    all.insertAll(std::span<const std::string_view>(views).subspan(17));
    all.insertAll({});
    EXPECT_EQ(all.serialized(), one.serialized());
}
