/*
 * Checks the pattern matcher, and the logical matcher beside it, by building each from signature
 * text and scanning small byte buffers. The helpers parse the lines and put a file header in front
 * of a body, and a scan answers with the name of one signature or with nothing. The later tests
 * split a scan in two: the anchors are first collected into a Hits object, then handed to the scan
 * together with an optional filter on signature indexes. Hits belong to one content and one index,
 * so a scan given any others must still reach the right answer.
 */
#include "AVCore/Matching/ContentMatchers.hpp"
#include "AVCore/Matching/PatternMatcher.hpp"
#include "AVCore/Signatures/PatternSignatureDB.hpp"

#include <gtest/gtest.h>

#include <random>

namespace avcore {
namespace {

// 64 MiB, well above the largest content scanned with it here (1 MiB), so the limit cuts nothing
// off except in the test that passes 64 instead.
constexpr std::int64_t scanLimit = 64 << 20;

// A skipped line would make a later "finds nothing" check pass for the wrong reason, so a parse
// that drops one fails here and prints the lines.
std::vector<PatternSignature> signatures(std::string_view lines) {
    auto parsed = PatternSignatureDB::parse(lines);
    EXPECT_EQ(parsed.stats.skipped, 0) << lines;
    return std::move(parsed.signatures);
}

Bytes content(std::string_view text) {
    return toBytes(text);
}

const Bytes pe = content("MZ\x90");
// The literal is split because a hex escape takes every hex digit that follows: written in one
// piece, the E of ELF would become part of the escape.
const Bytes elf = content("\x7f"
                          "ELF");

Bytes withHeader(const Bytes& header, std::string_view rest) {
    Bytes out = header;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(PatternMatcherTest, EmptyMatcherFindsNothing) {
    const PatternMatcher empty;
    EXPECT_TRUE(empty.signatures().empty());
    EXPECT_FALSE(empty.scan(content("anything")));
    // A matcher given an empty list must behave like a default-constructed one, although it went
    // through the building step.
    const PatternMatcher none(std::vector<PatternSignature>{}, scanLimit);
    EXPECT_FALSE(none.scan(content("anything")));
}

TEST(PatternMatcherTest, TargetsAndBucketOrder) {
    // The PE signature comes first in the list, but signatures for any file are tried first.
    const PatternMatcher matcher(signatures("Pe.Sig:1:*:6d616c77617265\n"
                                            "Any.Sig:0:*:6d616c77617265\n"
                                            "Elf.Sig:6:*:656c66626164\n"
                                            "Odd.Target:3:*:6f6464626164\n"
                                            "Macho.Sig:9:*:6d6163686f626164\n"),
                                 scanLimit);
    EXPECT_EQ(matcher.scan(withHeader(pe, "..malware..")), "Any.Sig");
    // Without a known header only signatures for any file or for other files apply, so Pe.Sig is
    // no candidate here, though its bytes are present.
    EXPECT_EQ(matcher.scan(content("..malware..")), "Any.Sig");
    EXPECT_EQ(matcher.scan(withHeader(elf, "..elfbad..")), "Elf.Sig");
    EXPECT_FALSE(matcher.scan(withHeader(pe, "..elfbad..")));         // target 6 never on PE
    EXPECT_FALSE(matcher.scan(content("....elfbad..")));              // nor on other files
    EXPECT_EQ(matcher.scan(withHeader(elf, "oddbad")), "Odd.Target"); // an unknown target goes with "other"
    EXPECT_EQ(matcher.scan(withHeader(Bytes{0xCA, 0xFE, 0xBA, 0xBE}, "machobad")), "Macho.Sig");
    EXPECT_FALSE(matcher.scan(withHeader(pe, "machobad")));

    // With Any.Sig out of the way, the PE signature is reported, which shows that it lost above by
    // order and not because it failed to match.
    const PatternMatcher peOnly(signatures("Pe.Sig:1:*:6d616c77617265\n"), scanLimit);
    EXPECT_EQ(peOnly.scan(withHeader(pe, "..malware..")), "Pe.Sig");
    EXPECT_FALSE(peOnly.scan(withHeader(elf, "..malware..")));
}

// The bodies are "threat" followed by a newline, by a zero byte, and by nothing. On "a threat\n"
// both First and Third match and index 0 wins; without the newline only Third is left.
TEST(PatternMatcherTest, LowestIndexWinsWithinABucket) {
    const PatternMatcher matcher(signatures("First:0:*:7468726561740a\nSecond:0:*:74687265617400\n"
                                            "Third:0:*:746872656174\n"),
                                 scanLimit);
    EXPECT_EQ(matcher.scan(content("a threat\n")), "First");
    EXPECT_EQ(matcher.scan(content("a threat")), "Third");
}

// The limit is 64 bytes. The needle has 6, so at 58 it fills 58 to 63 and is seen whole; at 59 its
// last byte lies at 64, outside the examined part, and a partial match must not count.
TEST(PatternMatcherTest, OnlyTheFirstBytesUpToTheLimitAreExamined) {
    const PatternMatcher matcher(signatures("Sig:0:*:6e6565646c65\nGappy:0:*:6e6565{0-}646c6578\n"), 64);
    Bytes data(100, '.');
    const std::string needle = "needle";
    std::copy(needle.begin(), needle.end(), data.begin() + 58); // ends exactly at the limit
    EXPECT_EQ(matcher.scan(data), "Sig");
    Bytes straddling(100, '.');
    std::copy(needle.begin(), needle.end(), straddling.begin() + 59);
    EXPECT_FALSE(matcher.scan(straddling));
    EXPECT_FALSE(matcher.scan(Bytes(1000, '.')));
}

// The number in the third field is the exact start of the match: "marker" is found at 4, but not
// at 3, 5 or 0. The negative offset passes the parser without being skipped, yet matches nowhere.
TEST(PatternMatcherTest, AbsoluteOffsets) {
    const PatternMatcher matcher(signatures("AtFour:0:4:6d61726b6572\nNegative:0:-2:6d61726b6572\n"),
                                 scanLimit);
    EXPECT_EQ(matcher.scan(content("....marker")), "AtFour");
    EXPECT_FALSE(matcher.scan(content("...marker")));
    EXPECT_FALSE(matcher.scan(content(".....marker")));
    EXPECT_FALSE(matcher.scan(content("marker")));
    // An offset beyond the content is skipped.
    const PatternMatcher far(signatures("Far:0:1000:6d61726b6572\n"), scanLimit);
    EXPECT_FALSE(far.scan(content("....marker")));
}

// Each body has its longest fixed run behind a wildcard, a gap or an alternation, so finding the
// run is not enough and the bytes before it must be checked too. Gap needs three bytes before
// BCDF: "...BCDF" has them, "..BCDF" has two. Alt needs "a" or "bc" before BCDG, and a lone "c" is
// neither.
TEST(PatternMatcherTest, AnchorsAnywhereInThePattern) {
    const PatternMatcher matcher(
        signatures("Wild:0:*:41??42434445\nGap:0:*:{3}42434446\nAlt:0:*:(61|6263)42434447\n"), scanLimit);
    EXPECT_EQ(matcher.scan(content("xxAyBCDExx")), "Wild");
    EXPECT_FALSE(matcher.scan(content("xxByBCDExx")));
    EXPECT_EQ(matcher.scan(content("...BCDF")), "Gap");
    EXPECT_FALSE(matcher.scan(content("..BCDF")));
    EXPECT_EQ(matcher.scan(content("bcBCDG")), "Alt");
    EXPECT_FALSE(matcher.scan(content("cBCDG")));
}

// Slow needs a C after five Bs with free gaps between them, and the content has 300,000 Bs but no
// C. It has the lower index and is tried first, so a budget shared between candidates would leave
// nothing for Quick.
TEST(PatternMatcherTest, EveryCandidateGetsItsOwnBudget) {
    // The first candidate exhausts its budget without a match; the second still matches.
    const PatternMatcher matcher(
        signatures("Slow:0:*:41414141*42*42*42*42*42*43\nQuick:0:*:41414141424242\n"), scanLimit);
    Bytes data = content("AAAA");
    data.insert(data.end(), 300'000, 'B');
    EXPECT_EQ(matcher.scan(data), "Quick");
}

TEST(PatternMatcherTest, FindsGeneratedSignaturesInLargeRandomContent) {
    // Many signatures with wildcards, gaps and alternations; a few planted in random content are found and
    // random content alone matches nothing.
    std::mt19937_64 random(5);
    // Signature i is line i, and plants[i] holds bytes that its body must match; the two are built
    // side by side and have to stay in step.
    std::string lines;
    std::vector<std::string> plants;
    for (int i = 0; i < 5000; ++i) {
        std::string body;
        std::string sample;
        for (int part = 0; part < 3; ++part) {
            // Four to eleven fixed bytes per part, so every body has a run of at least four to
            // search for.
            const int length = 4 + static_cast<int>(random() % 8);
            for (int k = 0; k < length; ++k) {
                const auto byte = static_cast<unsigned>(random() % 256);
                // Two hex digits and the terminating zero.
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", byte);
                body += hex;
                sample.push_back(static_cast<char>(byte));
            }
            if (part < 2) {
                switch (random() % 3) {
                case 0:
                    body += "??";
                    sample += "?";
                    break;
                case 1:
                    body += "{1-4}";
                    sample += "..";
                    break;
                default:
                    body += "*";
                    sample += "....";
                    break;
                }
            }
        }
        lines += "Gen." + std::to_string(i) + ":0:*:" + body + "\n";
        plants.push_back(sample);
    }
    const PatternMatcher matcher(signatures(lines), scanLimit);
    // One MiB. A sample has at most 41 bytes (three parts of 11 and two fillers of 4), so planting
    // it at 500,000 stays well inside.
    Bytes data(1 << 20);
    for (auto& c : data)
        c = static_cast<std::uint8_t>(random());
    EXPECT_FALSE(matcher.scan(data));
    // Includes the last index, 4999, so signatures at the end of a long list are covered. Each
    // plant goes into a fresh copy, so no earlier one can answer for it.
    for (int plant : {17, 4321, 4999}) {
        Bytes copy = data;
        std::copy(plants[static_cast<std::size_t>(plant)].begin(),
                  plants[static_cast<std::size_t>(plant)].end(), copy.begin() + 500'000);
        EXPECT_EQ(matcher.scan(copy), "Gen." + std::to_string(plant));
    }
}

TEST(ContentMatchersTest, OnePassServesBothMatchers) {
    auto patterns = signatures("Pat.Any:0:*:7061747465726e\nPat.Pe:1:*:70652d6f6e6c79\n");
    std::vector<LogicalSignature> logicals;
    for (const char* line :
         {"Log.Both;Target:0;0&1;6c6f676963;7061747465726e", "Log.Elf;Target:6;0;656c662d6f6e6c79"})
        logicals.push_back(*LogicalSignature::parse(line));
    // The lists are passed without a move because the stand-alone matchers below are built from
    // the same ones.
    const auto matchers = ContentMatchers::build(patterns, logicals, scanLimit);
    // Comparing addresses shows that both matchers hold the very same index, which is what lets
    // one pass serve both.
    EXPECT_EQ(&matchers.patterns.anchorIndex(), &matchers.logicals.anchorIndex());

    const PatternMatcher alonePatterns(patterns, scanLimit);
    const LogicalMatcher aloneLogicals(logicals, scanLimit);
    AhoCorasick::Hits anchors;
    for (const auto& data :
         {content("logic and pattern"), withHeader(pe, "pe-only logic"), withHeader(elf, "elf-only"),
          withHeader(pe, "elf-only pattern"), content("nothing here")}) {
        matchers.findAnchors(data, anchors);
        // The stand-alone matchers serve as the reference: a shared pass must give the same
        // result, including no result, for each content.
        EXPECT_EQ(matchers.patterns.scan(data, anchors), alonePatterns.scan(data));
        EXPECT_EQ(matchers.logicals.scan(data, anchors), aloneLogicals.scan(data));
    }
    const Bytes both = content("logic and pattern");
    matchers.findAnchors(both, anchors);
    EXPECT_EQ(matchers.patterns.scan(both, anchors), "Pat.Any");
    EXPECT_EQ(matchers.logicals.scan(both, anchors), "Log.Both");
    // Anchors of other content, or from another index, are not used: the matcher makes its own pass.
    matchers.findAnchors(content("nothing"), anchors);
    EXPECT_EQ(matchers.logicals.scan(both, anchors), "Log.Both");
    // These hits are for the right content but come from the patterns-only index, so their
    // numbering need not fit the shared one.
    alonePatterns.anchorIndex().find(both, anchors);
    EXPECT_EQ(matchers.logicals.scan(both, anchors), "Log.Both");
}

// First is "alphabeta" and Second is "alpha", so both match the content. Once index 0 is filtered
// out the scan must go on to Second instead of stopping at the first hit.
TEST(PatternMatcherTest, SkippedSignaturesAreNeitherVerifiedNorReported) {
    // Both share one anchor; the first would be tried first.
    const PatternMatcher matcher(signatures("First:0:*:616c70686162657461\nSecond:0:*:616c706861\n"),
                                 scanLimit);
    const auto data = content("..alphabeta..");
    AhoCorasick::Hits anchors;
    // The pass runs over scanPrefix, the part of the content that belongs to this matcher's scan,
    // so that the hits are accepted as its own.
    matcher.anchorIndex().find(matcher.scanPrefix(data), anchors);
    EXPECT_EQ(matcher.scan(data, anchors), "First");
    const auto skipFirst = [](std::uint32_t index) { return index == 0; };
    EXPECT_EQ(matcher.scan(data, anchors, skipFirst), "Second");
    EXPECT_FALSE(matcher.scan(data, anchors, [](std::uint32_t) { return true; }));
    // Anchors of another pass are not trusted; the filter still applies.
    EXPECT_EQ(matcher.scan(data, AhoCorasick::Hits{}, skipFirst), "Second");
}

// The same rule for logical signatures: First needs "alpha", Second needs "alpha" and "beta", and
// the content has both. The filter gets the index in the list of logical signatures, here with no
// patterns beside it.
TEST(LogicalMatcherSkipTest, SkippedSignaturesAreNeitherVerifiedNorReported) {
    std::vector<LogicalSignature> list;
    for (const char* line : {"First;Target:0;0;616c706861", "Second;Target:0;0&1;616c706861;62657461"})
        list.push_back(*LogicalSignature::parse(line));
    const auto matchers = ContentMatchers::build({}, std::move(list), scanLimit);
    const auto data = content("..alpha beta..");
    AhoCorasick::Hits anchors;
    matchers.findAnchors(data, anchors);
    EXPECT_EQ(matchers.logicals.scan(data, anchors), "First");
    EXPECT_EQ(matchers.logicals.scan(data, anchors, [](std::uint32_t index) { return index == 0; }),
              "Second");
    EXPECT_FALSE(matchers.logicals.scan(data, anchors, [](std::uint32_t) { return true; }));
}

} // namespace
} // namespace avcore
