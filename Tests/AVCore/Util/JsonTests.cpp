/*
 * Checks the JSON helpers that carry text, numbers, dates, UUIDs and Base64, then the functions
 * that write a whole file in one step. Decoding is strict: a value of the wrong type raises
 * DecodeError and is not converted. Text that is not UTF-8 must still survive encoding and parsing
 * byte for byte.
 */
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Util/Json.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace avcore;

TEST(Json, TextThatIsNotUtf8RoundTripsExactly) {
    // E9 followed by a slash is a broken UTF-8 sequence, FF is never valid, and 01 is a control
    // character that JSON must escape.
    const std::string path = "/home/user/caf\xE9/report\x01\xFF.txt";
    json::Value object = json::Value::object();
    json::putText(object, "path", path);
    json::putTextList(object, "skipped", {"ok", path});
    const auto decoded = json::parse(json::encode(object));
    EXPECT_EQ(json::getText(decoded, "path"), path);
    EXPECT_EQ(json::getTextList(decoded, "skipped"), (std::vector<std::string>{"ok", path}));
    // The plain key stays readable text for anyone who does not know the exact form.
    EXPECT_TRUE(decoded["path"].is_string());
}

TEST(Json, ValidTextIsWrittenPlainly) {
    json::Value object = json::Value::object();
    json::putText(object, "name", "Win.Trojan \xE2\x80\x94 x");
    // Comparing the whole output shows that valid text adds no second key and that the dash is not
    // escaped.
    EXPECT_EQ(json::encode(object), "{\"name\":\"Win.Trojan \xE2\x80\x94 x\"}");
}

TEST(Json, ReadsStrictly) {
    const auto value =
        json::parse(R"({"n":"3","b":1,"d":12.5,"u":"0a1b2c3d-0000-4000-8000-00000000000f","z":null})");
    // The string "3" does not pass as an integer, nor does the number 1 below pass as a boolean.
    EXPECT_THROW(json::getInt(value, "n"), json::DecodeError);
    EXPECT_THROW(json::getBool(value, "b"), json::DecodeError);
    EXPECT_THROW(json::getText(value, "missing"), json::DecodeError);
    EXPECT_EQ(json::getOptionalText(value, "z"), std::nullopt);
    // Optional covers an absent or null value only; a wrong type still throws.
    EXPECT_THROW(json::getOptionalInt(value, "n"), json::DecodeError);
    EXPECT_DOUBLE_EQ(json::getDate(value, "d").secondsSinceReferenceDate(), 12.5);
    // Lower-case UUIDs are accepted and written back upper-case.
    EXPECT_EQ(json::getUuid(value, "u").text(), "0A1B2C3D-0000-4000-8000-00000000000F");
    EXPECT_THROW(json::parse("{\"a\":"), json::DecodeError);
}

TEST(Json, Base64RoundTripsAndRejectsGarbage) {
    // Lengths 0 to 4 cover each padding case. The last string needs its explicit length of 3,
    // because it starts with a zero byte.
    for (const std::string& s :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xFF\x80", 3)})
        EXPECT_EQ(json::base64Decode(json::base64Encode(s)), s);
    EXPECT_EQ(json::base64Decode("Zm9v!A=="), std::nullopt);
    // Padding may only stand at the end, and here a letter follows it.
    EXPECT_EQ(json::base64Decode("Zg=a"), std::nullopt);
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryBehind) {
    test::TempDir dir;
    const auto target = dir / "settings.json";
    platform::writeFileAtomically(target, asBytes("first"));
    platform::writeFileAtomically(target, asBytes("second"));
    EXPECT_EQ(test::readFile(target), "second");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The second write went over an existing file, and a leftover temporary would make this 2.
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, NoReplaceRefusesAnExistingFileAndKeepsIt) {
    test::TempDir dir;
    const auto target = dir / "restored.bin";
    platform::writeFileAtomicallyNoReplace(target, asBytes("original"));
    try {
        platform::writeFileAtomicallyNoReplace(target, asBytes("intruder"));
        FAIL() << "an existing file was replaced";
    } catch (const std::system_error& error) {
        // Compares the raw system code, so the error must carry EEXIST itself.
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(test::readFile(target), "original");
}

TEST(AtomicFile, FailsIntoAMissingFolderWithoutCreatingAnything) {
    test::TempDir dir;
    EXPECT_THROW(platform::writeFileAtomically(dir / "absent" / "x.json", asBytes("x")), std::system_error);
    // The writer does not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}
