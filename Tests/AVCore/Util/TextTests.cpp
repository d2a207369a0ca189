/*
 * Checks the text helpers on exact bytes: splitting, strict number parsing, UTF-8 checks and
 * repair, trimming and lower-casing. Non-ASCII input is written as hex escapes, and some literals
 * are split so that a following letter such as e or b is not read as another hex digit.
 */
#include "AVCore/Util/Text.hpp"

#include <gtest/gtest.h>

using namespace avcore;

TEST(Text, SplitsLinesAtEveryTerminatorThePlatformKnows) {
    // CR LF counts as one break, and the final line feed does not add an empty line. The input is
    // a named string because the resulting views point into it.
    const std::string input = "a\nb\r\nc\rd\xC2\x85"
                              "e\xE2\x80\xA8"
                              "f\xE2\x80\xA9g\n";
    EXPECT_EQ(text::splitLines(input), (std::vector<std::string_view>{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(text::splitLines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_TRUE(text::splitLines("").empty());
}

TEST(Text, ParsesSignedDecimalsStrictly) {
    // Both ends of the 64-bit range parse, and one past the maximum gives nothing instead of
    // wrapping.
    struct Case {
        const char* input;
        std::optional<std::int64_t> expected;
    } cases[] = {{"0", 0},
                 {"+12", 12},
                 {"-3", -3},
                 {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", std::nullopt},
                 {"", std::nullopt},
                 {"+", std::nullopt},
                 {"12a", std::nullopt},
                 {" 1", std::nullopt},
                 {"1.0", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(text::parseInt64(c.input), c.expected) << c.input;
}

TEST(Text, SplitKeepsEmptyFieldsAndHonoursTheLimit) {
    EXPECT_EQ(text::split("a::b:", ':'), (std::vector<std::string_view>{"a", "", "b", ""}));
    // With a limit of 3 the last field keeps the rest unsplit, including its space.
    EXPECT_EQ(text::split("DEL 3 old prefix", ' ', 3),
              (std::vector<std::string_view>{"DEL", "3", "old prefix"}));
}

TEST(Text, ValidatesAndRepairsUtf8) {
    EXPECT_TRUE(text::isValidUtf8("plain \xE2\x80\x94 dash"));
    EXPECT_FALSE(text::isValidUtf8("\xC0\x80"));         // overlong
    EXPECT_FALSE(text::isValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(text::isValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    // FF can never start a sequence, so it alone becomes U+FFFD and the letters around it stay.
    EXPECT_EQ(text::decodeUtf8Lossy("a\xFF"
                                    "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated sequence is one replacement, not one per byte.
    EXPECT_EQ(text::decodeUtf8Lossy("x\xE2\x80"), "x\xEF\xBF\xBD");
}

TEST(Text, TrimsWhitespaceAndLineBreaksIncludingUnicodeOnes) {
    EXPECT_EQ(text::trimWhitespace(" \t\n tag\r\n\xE2\x80\xA8"), "tag");
    // A no-break space counts as whitespace, so nothing is left.
    EXPECT_EQ(text::trimWhitespace("\xC2\xA0"), "");
    // Only the ends are trimmed; the blank between the letters stays.
    EXPECT_EQ(text::trimBlanks("\t a b \t"), "a b");
}

TEST(Text, LowerCasesTheCharactersThatCanFormAsciiWords) {
    EXPECT_EQ(text::lowerCaseForMatching("Win.KEYLOG"), "win.keylog");
    EXPECT_EQ(text::lowerCaseForMatching("\xE2\x84\xAA"
                                         "eylog"),
              "keylog"); // KELVIN SIGN lower-cases to k
}
