// A deterministic generator of ClamAV-style signature sets at any scale, with sample files and the list
// of what must detect each. Scale 1.0 is the size of today's public databases; small scales serve tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace castovane::tools {

struct DefinitionSetOptions {
    double scale = 1.0;
    std::uint64_t seed = 1;
    // At scale 1.0.
    std::int64_t md5Signatures = 6'600'000;
    std::int64_t sha256Signatures = 2'000'000;
    std::int64_t bodyPatterns = 150'000;
    std::int64_t logicalSignatures = 50'000;
    std::int64_t allowlistedHashes = 20'000;
    std::int64_t ignoredNames = 2'000;
};

// One sample file and the signature that must report it ("" when nothing may be reported).
struct ExpectedDetection {
    std::string sample; // relative to the samples folder; "archive.zip" for a file, never a member path
    std::string signature;
    std::string how; // hash, pattern, logical, zip, allowlisted, ignored, clean
};

struct DefinitionSetSummary {
    std::vector<std::filesystem::path> databaseFiles; // the signature files written
    std::vector<ExpectedDetection> expected;
    std::int64_t hashLines = 0;
    std::int64_t patternLines = 0;
    std::int64_t logicalLines = 0;
};

// Writes into folder: "main.hdb", "main.hsb", "daily.hdb", "daily.hsb", "daily.fp", "daily.ign2" (and, where
// the pattern generator is available, "daily.ndb", "daily.ldb"), a "samples" folder, and "expected.tsv"
// (sample TAB signature TAB how, one per line).
DefinitionSetSummary generateDefinitionSet(const std::filesystem::path& folder,
                                           const DefinitionSetOptions& options);

// Packs the database files of a set in folder into containers the way the public mirrors ship them:
// "main.cvd" with "main.info" and every "main.*" signature file, "daily.cvd" with "daily.info" and every
// "daily.*" signature file present (hdb, hsb, ndb, ldb, fp, sfp, ign2). Files are streamed in, so sets of
// any scale are packed with a small buffer.
void writeDefinitionContainers(const std::filesystem::path& folder, std::int64_t mainVersion = 62,
                               std::int64_t dailyVersion = 27500);

// A deterministic 64-bit generator (SplitMix64), shared by the generators.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }

private:
    std::uint64_t state_;
};

// A unique, realistic threat name such as "Win.Trojan.Agent-1234567-0".
std::string threatName(Random& random, std::uint64_t uniqueNumber);

} // namespace castovane::tools
