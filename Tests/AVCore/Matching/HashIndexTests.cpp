/*
 * Checks how an index of digest signatures answers a lookup: which digest and which size win,
 * which duplicate's name comes back, and what is counted but can never match. Indexes are built
 * either from a vector or through HashIndex::load from a store, and the expectations about
 * duplicates are the same for both. One test compares thousands of random signatures with a plain
 * map that follows the same rules.
 */
#include "AVCore/Matching/HashIndex.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace avcore;

namespace {

// Derives the algorithm from the text's length: 32 digits give MD5, 40 give SHA-1, and any other
// length, valid or not, gives SHA-256. A malformed text such as "abc" therefore enters the index
// as a SHA-256 signature.
HashSignature sig(std::string hash, std::int64_t size, std::string name) {
    const auto algorithm = hash.size() == 32   ? HashAlgorithm::md5
                           : hash.size() == 40 ? HashAlgorithm::sha1
                                               : HashAlgorithm::sha256;
    return {std::move(hash), algorithm, size, std::move(name)};
}

// The lengths select the algorithm in sig, so each constant must keep its 32, 40 or 64 digits.
const std::string md5A(32, 'a');
const std::string sha1B(40, 'b');
const std::string sha256C(64, 'c');

} // namespace

TEST(HashIndex, EmptyIndexMatchesNothing) {
    // The vector type is spelled out so that the empty list cannot be taken for another
    // constructor's argument.
    const HashIndex index(std::vector<HashSignature>{});
    EXPECT_TRUE(index.isEmpty());
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.match(md5A, sha1B, sha256C, 1), std::nullopt);
}

TEST(HashIndex, SizesDuplicatesAndDigestOrder) {
    const HashIndex index({
        sig(md5A, -1, "First.AnySize-1-0"),
        sig(md5A, -1, "Later.AnySize-2-0"), // the later any-size name wins
        sig(md5A, 100, "Exact.Size-3-0"),
        sig(sha1B, 100, "Sha1.OnlySized"),
        sig(sha256C, 7, "Sha256.Exact"),
    });
    // The count is of signatures given, not of distinct keys: the two any-size entries for md5A
    // share digest and size but count as two.
    EXPECT_EQ(index.count(), 5);
    EXPECT_FALSE(index.isEmpty());
    // The exact size 100 beats the any-size entry (size -1) for the same digest; size 5 below has
    // no exact entry and falls back to it.
    EXPECT_EQ(index.match(md5A, "", "", 100), "Exact.Size-3-0");
    EXPECT_EQ(index.match(md5A, "", "", 5), "Later.AnySize-2-0");
    // A sized-only digest does not match another size; matching goes on to the next digest.
    EXPECT_EQ(index.match(std::string(32, '0'), sha1B, sha256C, 7), "Sha256.Exact");
    // sha1B is known only at size 100 and has no any-size entry, so size 99 finds nothing.
    EXPECT_EQ(index.match(std::string(32, '0'), sha1B, "", 99), std::nullopt);
    // MD5 any-size beats a SHA-256 exact-size hit.
    EXPECT_EQ(index.match(md5A, "", sha256C, 7), "Later.AnySize-2-0");
}

TEST(HashIndex, DigestTextsThatCanNeverMatchAreCountedButNotIndexed) {
    const HashIndex index({sig(std::string(32, 'A'), -1, "Upper"), sig("abc", -1, "Short")});
    EXPECT_EQ(index.count(), 2);
    EXPECT_FALSE(index.isEmpty());
    // The lower-case form of the "Upper" digest must not match either: texts are not folded to one
    // case on the way in.
    EXPECT_EQ(index.match(std::string(32, 'a'), "", "", 1), std::nullopt);
    EXPECT_EQ(index.match(std::string(32, 'A'), "", "", 1), std::nullopt);
}

TEST(HashIndex, NamesOfEveryShapeComeBackExactly) {
    const char* names[] = {"Win.Trojan.Agent-1234567-0",
                           "Osx.Malware-0-127",
                           "Multi-dash-name-12-3",
                           "Leading.Zero-0123-0",
                           "Big.Number-99999999999-0",
                           "Rev.Too.Big-1-128",
                           "NoNumbers",
                           "Trailing-",
                           "-5-6",
                           "Unicode.\xE2\x80\x94-7-1",
                           ""};
    // The names vary in their number endings: leading zeros, values on both sides of 127, a very
    // large number, missing parts and no name at all. An index that stores such endings as numbers
    // must still return the exact text.
    std::vector<HashSignature> signatures;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        std::string hash(32, '0');
        // The last digit gives each name a digest of its own: entry 0 ends in 0 and entry 10 ends
        // in a. The sixteen digits allow at most sixteen names.
        hash[31] = "0123456789abcdef"[i];
        signatures.push_back(sig(hash, -1, names[i]));
    }
    const HashIndex index(signatures);
    for (const auto& s : signatures)
        EXPECT_EQ(index.match(s.hash, "", "", 0), s.name);
}

TEST(HashIndex, AgreesWithAPlainMapOnManyRandomSignatures) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(42);
    auto hexOf = [&](std::size_t digits) {
        static constexpr char alphabet[] = "0123456789abcdef";
        std::string s(digits, '0');
        for (auto& c : s)
            c = alphabet[random() % 16];
        return s;
    };
    std::vector<HashSignature> signatures;
    // The model of the index: the key is digest and size, with -1 for any size, and the value is
    // the name expected back.
    std::map<std::pair<std::string, std::int64_t>, std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        const std::size_t digits = i % 3 == 0 ? 32 : i % 3 == 1 ? 40 : 64;
        // Reuse some digests so that duplicates and several sizes per digest occur.
        std::string hash =
            (i > 10 && i % 7 == 0) ? signatures[static_cast<std::size_t>(i) / 2].hash : hexOf(digits);
        // About a quarter of the entries accept any size; the others use sizes 0 to 4, few enough
        // for a reused digest to meet the same size again.
        const std::int64_t size = (random() % 4 == 0) ? -1 : static_cast<std::int64_t>(random() % 5);
        const std::string name = "Gen.Sig-" + std::to_string(i) + "-0";
        // A reused digest keeps its own kind because sig goes by length: i = 14 would get 64
        // digits, but it copies entry 7, which has 40 (7 % 3 = 1).
        signatures.push_back(sig(hash, size, name));
        // Assignment overwrites, so the later of two entries with the same digest and size wins,
        // as it must in the index.
        expected[{hash, size}] = name;
    }
    const HashIndex index(signatures);
    for (const auto& [key, name] : expected) {
        const auto& [hash, size] = key;
        // An any-size key is probed with 1000, a size that no generated signature has, so the
        // any-size entry itself must answer.
        const std::int64_t probeSize = size == -1 ? 1000 : size;
        std::optional<std::string> want;
        if (auto exact = expected.find({hash, probeSize}); exact != expected.end())
            want = exact->second;
        else if (auto any = expected.find({hash, -1}); any != expected.end())
            want = any->second;
        const bool isMd5 = hash.size() == 32;
        const bool isSha1 = hash.size() == 40;
        // Only the digest under test is passed and the other two stay empty, so no other digest
        // can supply the hit.
        EXPECT_EQ(
            index.match(isMd5 ? hash : "", isSha1 ? hash : "", (!isMd5 && !isSha1) ? hash : "", probeSize),
            want);
    }
    EXPECT_EQ(index.match(hexOf(32), hexOf(40), hexOf(64), 1), std::nullopt);
}

TEST(HashIndex, BinaryAndTextLookupsAgree) {
    const auto digests = Hashing::hashAll(asBytes("sample"));
    // Size 6 is the length of "sample", so the first lookup fits exactly and the one with size 7
    // must fail.
    const HashIndex index({sig(digests.sha1Hex(), 6, "Bin.Sha1")});
    EXPECT_EQ(index.match(digests, 6), "Bin.Sha1");
    EXPECT_EQ(index.match(digests, 7), std::nullopt);
    EXPECT_EQ(index.match(digests.md5Hex(), digests.sha1Hex(), digests.sha256Hex(), 6), "Bin.Sha1");
}

TEST(HashIndex, LoadedFromAStoreFileReadsNamesOnAHit) {
    avcore::test::TempDir dir;
    SignatureStore store(dir / "signatures.sqlite");
    store.insertHashSignatures(
        {sig(md5A, -1, "Old.Any"), sig(md5A, -1, "New.Any"), sig(sha1B, 10, "Sha1.Ten")}, "daily");
    // The index is used below while the store stays open and changes, unlike one built from a
    // vector.
    const auto index = HashIndex::load(store);
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.match(md5A, "", "", 4), "New.Any"); // the later duplicate wins, as in memory
    EXPECT_EQ(index.match("", sha1B, "", 10), "Sha1.Ten");

    // The store changes while the index is in use: a removed signature no longer counts, and a
    // replaced row never lends its new name to the old digest.
    store.deleteSource("daily");
    // The new MD5 differs from md5A in its last digit only, so a name fetched by the row's place
    // or by a shortened digest would show up as "Other".
    store.insertHashSignatures({sig(sha1B, 10, "Sha1.Renamed"), sig(md5A.substr(0, 31) + "b", -1, "Other")},
                               "daily");
    EXPECT_EQ(index.match(md5A, "", "", 4), std::nullopt);
    EXPECT_EQ(index.match("", sha1B, "", 10), "Sha1.Renamed");
}

TEST(HashIndex, LoadedFromAnInMemoryStoreKeepsItsNames) {
    auto store = SignatureStore::inMemory();
    store.insertHashSignatures({sig(sha256C, 3, "Mem.Sha256")}, "main");
    const auto index = HashIndex::load(store);
    store.reset();
    // The lookup comes after the store was reset, so the name has to come from what load kept.
    EXPECT_EQ(index.match("", "", sha256C, 3), "Mem.Sha256");
}

TEST(HashIndex, DigestsThatWereNotComputedAreNeverLookedUp) {
    // A bogus all-zero SHA-1 signature must not match the zeros of a SHA-1 that was skipped.
    const HashIndex index({sig(std::string(40, '0'), -1, "Zero.Sha1"), sig(md5A, -1, "Md5.Only")});
    EXPECT_TRUE(index.holds(HashAlgorithm::md5));
    EXPECT_TRUE(index.holds(HashAlgorithm::sha1));
    EXPECT_FALSE(index.holds(HashAlgorithm::sha256));
    // The selection leaves out SHA-1, whose field then stays all zeros, the very value the bogus
    // signature holds. The lookup has to know that it was not computed, because the bytes alone
    // would match.
    auto digests = Hashing::hashAll(asBytes("x"), DigestSelection{true, false, true});
    EXPECT_EQ(digests.sha1, platform::Sha1{});
    EXPECT_EQ(index.match(digests, 1), std::nullopt);
    EXPECT_EQ(digests.sha256, Hashing::hashAll(asBytes("x")).sha256);
}
