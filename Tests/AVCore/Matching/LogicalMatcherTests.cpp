/*
 * Checks the evaluation of logical signatures: lines of a name, a target, an expression and hex
 * sub-signatures numbered from 0. The helper matcher parses the lines and builds a LogicalMatcher
 * with a scan limit, and scan gives the name of the signature that matched, or nothing. The tests
 * cover the expressions, sub-signatures whose anchor occurs without the rest, the order among
 * several matches, file targets, and content past the limit.
 */
#include "AVCore/Matching/LogicalMatcher.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

// 64 MiB, far above the inputs here, so the limit plays no part unless a test passes its own.
constexpr std::int64_t scanLimit = 64 << 20;

// Each line must parse: a failed parse is reported with its text, but the dereference after it
// still relies on the value being there.
LogicalMatcher matcher(std::initializer_list<const char*> lines, std::int64_t limit = scanLimit) {
    std::vector<LogicalSignature> signatures;
    for (const char* line : lines) {
        auto signature = LogicalSignature::parse(line);
        EXPECT_TRUE(signature) << line;
        signatures.push_back(std::move(*signature));
    }
    return LogicalMatcher(std::move(signatures), limit);
}

Bytes content(std::string_view text) {
    return toBytes(text);
}

// Puts the magic bytes first, because the file type is detected from the start of the content.
Bytes withHeader(std::string_view header, std::string_view rest) {
    Bytes out = toBytes(header);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// "alpha" 616c706861, "bravo" 627261766f, "charlie" 636861726c6965, "delta" 64656c7461

TEST(LogicalMatcherTest, EmptyMatcher) {
    const LogicalMatcher empty;
    EXPECT_EQ(empty.count(), 0);
    EXPECT_FALSE(empty.scan(content("alpha bravo")));
}

TEST(LogicalMatcherTest, ExpressionsOverTheSubSignaturesFound) {
    const auto both = matcher({"Both;Target:0;0&1;616c706861;627261766f"});
    EXPECT_EQ(both.count(), 1);
    EXPECT_EQ(both.scan(content("..alpha..bravo..")), "Both");
    EXPECT_FALSE(both.scan(content("..alpha.."))); // the second anchor never occurs
    EXPECT_FALSE(both.scan(content("..bravo..")));

    const auto either = matcher({"Either;Target:0;0|1;616c706861;627261766f"});
    EXPECT_EQ(either.scan(content("..bravo..")), "Either");
    EXPECT_FALSE(either.scan(content("..charlie..")));

    const auto nested =
        matcher({"Nested;Target:0;(0|1)&(2|3);616c706861;627261766f;636861726c6965;64656c7461"});
    // One member of each group is present, 1 and 3. With "alpha bravo" the first group holds
    // twice, but the second not at all.
    EXPECT_EQ(nested.scan(content("bravo delta")), "Nested");
    EXPECT_FALSE(nested.scan(content("alpha bravo")));
}

TEST(LogicalMatcherTest, AnAnchorThatOccursWithoutItsPatternCountsAsAbsent) {
    // Sub-signature 1 is "bravo" followed by "!" two bytes on; its anchor occurs, the whole does not.
    const auto m = matcher({"Strict;Target:0;0&1;616c706861;627261766f??21"});
    EXPECT_FALSE(m.scan(content("alpha bravo..")));
    EXPECT_EQ(m.scan(content("alpha bravo.!")), "Strict");
    // An anchor after the first token is found wherever it lies.
    const auto late = matcher({"Late;Target:0;0;41{2}616c706861"});
    // {2} stands for exactly two bytes between "A" and "alpha". The second content has only one,
    // so it fails although the anchor "alpha" occurs.
    EXPECT_EQ(late.scan(content("xA..alpha")), "Late");
    EXPECT_FALSE(late.scan(content("xA.alpha")));
}

TEST(LogicalMatcherTest, SignaturesSharingAnAnchorAreBothConsidered) {
    const auto m = matcher(
        {"First;Target:0;0&1;616c706861;627261766f", "Second;Target:0;0&1;616c706861;636861726c6965"});
    EXPECT_EQ(m.scan(content("alpha charlie")), "Second");
    EXPECT_EQ(m.scan(content("alpha bravo")), "First");
    // Both signatures hold here, and the one listed first gives the name.
    EXPECT_EQ(m.scan(content("alpha bravo charlie")), "First");
}

TEST(LogicalMatcherTest, TargetsAndBucketOrder) {
    const auto m =
        matcher({"Pe;Target:1;0;616c706861", "Any;Target:0;0;616c706861", "Elf;Target:6;0;627261766f"});
    // Both "Pe" and "Any" match, and "Any" wins although it is listed later: the bucket shared by
    // all types is searched before the one for the file's own type.
    EXPECT_EQ(m.scan(withHeader("MZ..", "alpha")), "Any");
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the "E" of "ELF" is one.
    EXPECT_EQ(m.scan(withHeader("\x7f"
                                "ELF",
                                "bravo..")),
              "Elf");
    EXPECT_FALSE(m.scan(withHeader("MZ..", "bravo")));
    const auto peOnly = matcher({"Pe;Target:1;0;616c706861"});
    EXPECT_EQ(peOnly.scan(withHeader("MZ..", "alpha")), "Pe");
    EXPECT_FALSE(peOnly.scan(withHeader("\x7f"
                                        "ELF",
                                        "alpha")));
    EXPECT_FALSE(peOnly.scan(withHeader("\xcf\xfa\xed\xfe", "alpha")));
}

TEST(LogicalMatcherTest, ContentBeyondTheLimitIsIgnored) {
    const auto m = matcher({"Both;Target:0;0&1;616c706861;627261766f"}, 32);
    Bytes data = content("alpha");
    data.resize(40, '.');
    const std::string bravo = "bravo";
    // "bravo" at 27 covers bytes 27 to 31 and ends exactly at the limit of 32. Moved to 28 it
    // needs byte 32, which is outside, so sub-signature 1 is no longer found.
    std::copy(bravo.begin(), bravo.end(), data.begin() + 27);
    EXPECT_EQ(m.scan(data), "Both");
    std::copy(bravo.begin(), bravo.end(), data.begin() + 28);
    EXPECT_FALSE(m.scan(data));
}

} // namespace
} // namespace avcore
