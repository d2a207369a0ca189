/*
 * Checks the line formats of hash signatures and ignore lists. Single lines either yield a
 * signature or nothing, and whole texts skip the lines that yield nothing. Text that is not valid
 * UTF-8 is dropped as a whole.
 */
#include "AVCore/Signatures/HashSignatureDB.hpp"

#include <gtest/gtest.h>

using namespace avcore;

TEST(HashSignatureDB, ParsesAndRejectsLines) {
    const std::string md5(32, 'a');
    struct Case {
        std::string line;
        std::optional<HashSignature> expected;
    } cases[] = {
        {std::string(32, 'A') + ":10:Up", HashSignature{md5, HashAlgorithm::md5, 10, "Up"}},
        {std::string(40, 'b') + ":*:Sha1",
         HashSignature{std::string(40, 'b'), HashAlgorithm::sha1, -1, "Sha1"}},
        {std::string(64, 'c') + ":0:Sha256:73:extra",
         HashSignature{std::string(64, 'c'), HashAlgorithm::sha256, 0, "Sha256"}},
        {"  \t" + md5 + ":-3:Neg", HashSignature{md5, HashAlgorithm::md5, -3, "Neg"}},
        {md5 + ":+7: spaced name ", HashSignature{md5, HashAlgorithm::md5, 7, " spaced name"}},
        {md5 + ":-2:MinusTwo", std::nullopt},
        {md5 + ":12a:Letter", std::nullopt},
        {std::string(33, 'a') + ":1:Len33", std::nullopt},
        {std::string(56, 'a') + ":1:Len56", std::nullopt},
        {std::string(31, 'a') + "g:1:NotHex", std::nullopt},
        {md5 + ":1", std::nullopt},
        {md5 + ":1:", std::nullopt},
        {"# comment", std::nullopt},
        {"   ", std::nullopt},
        {":1:NoHash", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashSignatureDB::parseLine(c.line), c.expected) << c.line;
}

TEST(HashSignatureDB, ParsesWholeTextsAndRefusesInvalidUtf8) {
    const std::string md5(32, 'd');
    // The three signatures are separated by CRLF, LF and the Unicode line separator U+2028, all of
    // which must end a line.
    const std::string text = md5 + ":1:A\r\n# c\n\n" + md5 + ":2:B\xE2\x80\xA8" + md5 + ":3:C";
    const auto signatures = HashSignatureDB::parse(std::string_view(text));
    ASSERT_EQ(signatures.size(), 3u);
    EXPECT_EQ(signatures[2].name, "C");
    EXPECT_TRUE(HashSignatureDB::parse(asBytes(md5 + ":1:A\n\xFF")).empty());
}

TEST(IgnoreDB, ModernAndLegacyLists) {
    EXPECT_EQ(IgnoreDB::parse(asBytes("Win.A:with:colons\n# c\n  B  \n"), false),
              (std::vector<std::string>{"Win.A:with:colons", "B"}));
    // The legacy form takes the third field as the name: a line with two fields is skipped, while
    // an empty third field still gives an empty name.
    EXPECT_EQ(IgnoreDB::parse(asBytes("daily.ndb:12:Name\nonly:two\nx:1:\n"), true),
              (std::vector<std::string>{"Name", ""}));
    EXPECT_TRUE(IgnoreDB::parse(asBytes("ok\n\xC3"), false).empty());
}
