/*
 * Checks how hex signature bodies become token lists, how a signature is built from such a body,
 * and how text with one signature per line is read. HexPattern::parse yields tokens,
 * PatternSignature::make turns the same text into a signature with an anchor and an optional
 * leading literal, and PatternSignatureDB::parse repeats this per line while counting kept and
 * dropped lines. Several bodies go through more than one of these layers, so the layers are held
 * to the same tokens and limits.
 */
#include "AVCore/Signatures/PatternSignature.hpp"
#include "AVCore/Signatures/PatternSignatureDB.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using T = PatternToken;

Bytes bytes(std::initializer_list<std::uint8_t> values) {
    return Bytes(values);
}

TEST(HexPatternTest, ParsesEveryTokenKind) {
    const auto tokens = HexPattern::parse("4142??4344{10-20}4546(47|4849)*4a4B4c4D");
    ASSERT_TRUE(tokens);
    const std::vector<PatternToken> expected{
        T::byte(0x41),           T::byte(0x42), T::any(),
        T::byte(0x43),           T::byte(0x44), T::gap(10, 20),
        T::byte(0x45),           T::byte(0x46), T::alternation({bytes({0x47}), bytes({0x48, 0x49})}),
        T::gap(0, std::nullopt), T::byte(0x4A), T::byte(0x4B),
        T::byte(0x4C),           T::byte(0x4D)};
    EXPECT_EQ(*tokens, expected);
    EXPECT_EQ(HexPattern::longestLiteralRun(*tokens), bytes({0x4A, 0x4B, 0x4C, 0x4D}));
    EXPECT_EQ(HexPattern::leadingLiteralRun(*tokens), bytes({0x41, 0x42}));

    const auto signature = PatternSignature::make("Sig", 0, "*", "4142??4344{10-20}4546(47|4849)*4a4B4c4D");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->tokens(), expected);
    EXPECT_EQ(Bytes(signature->anchor().begin(), signature->anchor().end()), bytes({0x4A, 0x4B, 0x4C, 0x4D}));
    ASSERT_TRUE(signature->leadingLiteral());
    EXPECT_EQ(Bytes(signature->leadingLiteral()->begin(), signature->leadingLiteral()->end()),
              bytes({0x41, 0x42}));
}

TEST(HexPatternTest, WildcardsGapsAndAlternations) {
    struct Case {
        const char* body;
        std::vector<PatternToken> tokens;
    };
    // A half-known byte such as 4? or ?4 loses its known digit and becomes a plain any token. A
    // gap without a lower bound starts at 0, and an empty branch of an alternation keeps its place
    // as an empty byte string.
    const std::vector<Case> cases{
        {"4?", {T::any()}},
        {"?4", {T::any()}},
        {"??", {T::any()}},
        {"{7}", {T::gap(7, 7)}},
        {"{-9}", {T::gap(0, 9)}},
        {"{3-}", {T::gap(3, std::nullopt)}},
        {"{-}", {T::gap(0, std::nullopt)}},
        {"{3-9}", {T::gap(3, 9)}},
        {"{9-3}", {T::gap(9, 3)}}, // accepted as written
        {"*", {T::gap(0, std::nullopt)}},
        {"(41|)", {T::alternation({bytes({0x41}), bytes({})})}},
        {"(|41|4243)", {T::alternation({bytes({}), bytes({0x41}), bytes({0x42, 0x43})})}},
    };
    for (const auto& c : cases) {
        const auto tokens = HexPattern::parse(c.body);
        ASSERT_TRUE(tokens) << c.body;
        EXPECT_EQ(*tokens, c.tokens) << c.body;
    }
}

TEST(HexPatternTest, RejectsBodiesOutsideTheSubset) {
    EXPECT_FALSE(HexPattern::parse(""));
    for (const char* body : {"414", "41 42", "4g", "!41", "[41]", "<41>", "41{", "41{}", "41{1-2-3}", "41{a}",
                             "41{3", "(41)", "(4?|41)", "(41|4)", "((41|42)|43)", "(41|42", "41|42", "}41"}) {
        EXPECT_FALSE(HexPattern::parse(body)) << body;
        // The four added bytes rule out a missing anchor as the reason for refusal: 41{a}41424344
        // would have a long enough run if the gap were accepted.
        EXPECT_FALSE(PatternSignature::make("Sig", 0, "*", std::string(body) + "41424344")) << body;
    }
}

TEST(HexPatternTest, LiteralRuns) {
    // Both runs are one byte long. That is too short for a leading literal, though two bytes were
    // enough above, yet it still counts as the longest run, and the first of the equals is
    // returned.
    const auto single = HexPattern::parse("41??42");
    ASSERT_TRUE(single);
    EXPECT_FALSE(HexPattern::leadingLiteralRun(*single));
    EXPECT_EQ(HexPattern::longestLiteralRun(*single), bytes({0x41}));
    EXPECT_FALSE(PatternSignature::make("Sig", 0, "*", "41??42"));

    const auto none = HexPattern::parse("??{2}*");
    ASSERT_TRUE(none);
    EXPECT_FALSE(HexPattern::longestLiteralRun(*none));
    // Even a minimum of 0 does not admit this body, because without a literal byte there is no run
    // to use as anchor.
    EXPECT_FALSE(PatternSignature::make("Sig", 0, "*", "??{2}*", 0));

    // Of two runs of equal length, the first is the anchor.
    const auto twins = PatternSignature::make("Sig", 0, "*", "??010203040506*0a0b0c0d0e0f");
    ASSERT_TRUE(twins);
    EXPECT_EQ(Bytes(twins->anchor().begin(), twins->anchor().end()), bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(twins->leadingLiteral());

    // The minimum anchor length is the caller's.
    EXPECT_FALSE(PatternSignature::make("Sig", 0, "*", "414243??"));
    // Three literal bytes fail under the default minimum, whereas 41424344 passes it elsewhere, so
    // the default is four.
    EXPECT_TRUE(PatternSignature::make("Sig", 0, "*", "414243??", 3));
}

TEST(PatternSignatureTest, Offsets) {
    struct Case {
        const char* offset;
        std::optional<std::int64_t> expected;
    };
    for (const auto& c : std::vector<Case>{{"*", std::nullopt},
                                           {"", std::nullopt},
                                           {"EP+10", std::nullopt},
                                           {"EOF-20", std::nullopt},
                                           {"S1+4", std::nullopt},
                                           {"10,20", std::nullopt},
                                           {"abc", std::nullopt},
                                           {"100", 100},
                                           {"+10", 10},
                                           {"-5", -5}}) {
        // An offset that is not a plain signed integer does not fail the signature. It is still
        // built, with absoluteOffset empty, so by that value alone EP+10 cannot be told from *.
        const auto signature = PatternSignature::make("Sig", 1, c.offset, "41424344");
        ASSERT_TRUE(signature) << c.offset;
        EXPECT_EQ(signature->absoluteOffset(), c.expected) << c.offset;
        EXPECT_EQ(signature->targetType(), 1);
        EXPECT_EQ(signature->name(), "Sig");
    }
}

TEST(PatternSignatureTest, TokensSurviveCompilation) {
    for (const char* body : {"4142??4344{10-20}4546(47|4849)*4a4B4c4D", "??41424344??{5}(|00)",
                             "41424344{0-}", "(0102|0304|)41424344????????{9-3}"}) {
        const auto tokens = HexPattern::parse(body);
        ASSERT_TRUE(tokens);
        const auto signature = PatternSignature::make("Sig", 0, "*", body);
        ASSERT_TRUE(signature) << body;
        EXPECT_EQ(signature->tokens(), *tokens) << body;
        const auto rebuilt = PatternSignature::fromTokens("Sig", 0, std::nullopt, *tokens);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(*rebuilt, *signature);
    }
}

TEST(TargetTypeTest, KnownNumbersOnly) {
    EXPECT_EQ(TargetType::fromRawValue(0), TargetType::any);
    EXPECT_EQ(TargetType::fromRawValue(1), TargetType::pe);
    EXPECT_EQ(TargetType::fromRawValue(6), TargetType::elf);
    EXPECT_EQ(TargetType::fromRawValue(9), TargetType::machO);
    // An unlisted number gives no value instead of falling back to any, so it stays distinct from
    // target 0.
    EXPECT_FALSE(TargetType::fromRawValue(2));
    EXPECT_FALSE(TargetType::fromRawValue(-1));
    EXPECT_EQ(TargetType(TargetType::machO).rawValue(), 9);
}

TEST(PatternSignatureDBTest, ReadsLinesAndCountsTheDroppedOnes) {
    // Three lines are kept and four dropped: Short has no body field, BadBody a stray character,
    // WeakAnchor a longest run of three bytes, and Empty an empty body. The comment and the blank
    // line count as neither. Good.Two ends in a lone carriage return, which has to end the line,
    // or the text of Empty would run into its body.
    const std::string text = "# comment\n"
                             "\n"
                             "  Good.One:1:*:41424344:18:255  \r\n"
                             "Letters:abc:100:deadbeef\n"
                             "Short:1:*\n"
                             "BadBody:0:*:4142!3\n"
                             "WeakAnchor:0:*:414243??44\n"
                             "\tGood.Two:0:EP+0:61626364??65\r"
                             "Empty::::\n";
    const auto result = PatternSignatureDB::parse(text);
    EXPECT_EQ(result.stats, (PatternParseStats{3, 4}));
    ASSERT_EQ(result.signatures.size(), 3u);
    EXPECT_EQ(result.signatures[0].name(), "Good.One");
    EXPECT_EQ(result.signatures[0].targetType(), 1);
    EXPECT_EQ(result.signatures[1].name(), "Letters");
    EXPECT_EQ(result.signatures[1].targetType(), 0);
    EXPECT_EQ(result.signatures[1].absoluteOffset(), 100);
    EXPECT_EQ(result.signatures[2].name(), "Good.Two");
    EXPECT_FALSE(result.signatures[2].absoluteOffset());
}

TEST(PatternSignatureDBTest, InvalidUtf8GivesNothing) {
    // The bytes before 0xFF form an acceptable line, but one bad byte voids the whole input. The
    // line is not even counted as dropped.
    const Bytes data{'A', ':', '0', ':', '*', ':', '4', '1', '4', '2', '4', '3', '4', '4', 0xFF, '\n'};
    const auto result = PatternSignatureDB::parse(ByteView(data));
    EXPECT_TRUE(result.signatures.empty());
    EXPECT_EQ(result.stats, PatternParseStats{});
}

} // namespace
} // namespace avcore
