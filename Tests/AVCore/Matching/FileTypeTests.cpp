/*
 * Pins two mappings: from a file's leading bytes to its type, and from that type to the signature
 * buckets and target numbers that apply to it. The first test feeds detect a table of byte arrays;
 * the second checks applicableBuckets, forTarget and matches with the same numbers, so the three
 * cannot drift apart unnoticed.
 */
#include "AVCore/Matching/FileType.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace avcore {
namespace {

TEST(FileTypeTest, DetectsFromTheFirstFourBytes) {
    struct Case {
        Bytes bytes;
        FileType expected;
    };
    const std::vector<Case> cases{
        {{}, FileType::other},
        {{0x4D, 0x5A, 0x90}, FileType::other}, // "MZ" but shorter than 4 bytes
        {{0x4D, 0x5A, 0x00, 0x00}, FileType::pe},
        {{0x7F, 0x45, 0x4C, 0x46, 0x02}, FileType::elf},
        {{0x7F, 0x45, 0x4C, 0x47}, FileType::other},
        {{0xFE, 0xED, 0xFA, 0xCE}, FileType::machO},
        {{0xFE, 0xED, 0xFA, 0xCF}, FileType::machO},
        {{0xCE, 0xFA, 0xED, 0xFE}, FileType::machO},
        {{0xCF, 0xFA, 0xED, 0xFE}, FileType::machO},
        {{0xCA, 0xFE, 0xBA, 0xBE}, FileType::machO},
        {{0xBE, 0xBA, 0xFE, 0xCA}, FileType::machO},
        {{0x50, 0x4B, 0x03, 0x04}, FileType::other},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(FileType::detect(cases[i].bytes), cases[i].expected) << "case " << i;
}

TEST(FileTypeTest, BucketsAndTargets) {
    // The span is copied into a vector because std::span has no equality operator. The comparison
    // covers order too: the shared bucket has to come before the type's own.
    const auto buckets = [](FileType type) {
        const auto span = type.applicableBuckets();
        return std::vector<TargetBucket::Value>(span.begin(), span.end());
    };
    EXPECT_EQ(buckets(FileType::pe),
              (std::vector<TargetBucket::Value>{TargetBucket::other, TargetBucket::pe}));
    EXPECT_EQ(buckets(FileType::elf),
              (std::vector<TargetBucket::Value>{TargetBucket::other, TargetBucket::elf}));
    EXPECT_EQ(buckets(FileType::machO),
              (std::vector<TargetBucket::Value>{TargetBucket::other, TargetBucket::machO}));
    EXPECT_EQ(buckets(FileType::other), (std::vector<TargetBucket::Value>{TargetBucket::other}));

    EXPECT_EQ(TargetBucket::forTarget(1), TargetBucket::pe);
    EXPECT_EQ(TargetBucket::forTarget(6), TargetBucket::elf);
    EXPECT_EQ(TargetBucket::forTarget(9), TargetBucket::machO);
    // A number without a bucket of its own falls back to the shared one, negative and large values
    // included.
    for (std::int64_t other : {0, 2, 3, 7, -1, 100})
        EXPECT_EQ(TargetBucket::forTarget(other), TargetBucket::other);

    EXPECT_TRUE(FileType(FileType::pe).matches(1));
    EXPECT_FALSE(FileType(FileType::elf).matches(1));
    EXPECT_TRUE(FileType(FileType::elf).matches(6));
    EXPECT_FALSE(FileType(FileType::other).matches(9));
    EXPECT_TRUE(FileType(FileType::machO).matches(9));
    EXPECT_TRUE(FileType(FileType::other).matches(0));
    // Target 3 has no bucket of its own, so it belongs to the shared bucket, which applies to an
    // ELF file as well.
    EXPECT_TRUE(FileType(FileType::elf).matches(3));
}

} // namespace
} // namespace avcore
