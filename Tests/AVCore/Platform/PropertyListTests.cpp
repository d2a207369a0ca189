/*
 * Writes property lists and parses them back in XML and binary form, then hands the parser damaged
 * or oversized input that it must refuse. Deeply nested values go through the library's own
 * writer, while small binary files are put together byte by byte so that a single object can be
 * made wrong. Near the end similar shapes are read within the limits, to show that the refusals
 * come from the fault and not from the form.
 */
#include "AVCore/Platform/PropertyList.hpp"

#include <gtest/gtest.h>

namespace avcore::platform {
namespace {

using Value = PropertyListValue;

Value nested(std::size_t depth) {
    Value value{std::string("leaf")};
    for (std::size_t i = 0; i < depth; ++i)
        value = Value{Value::Array{std::move(value)}};
    return value;
}

// A binary property list of the given objects, one-byte offsets and references.
std::string binaryPlist(const std::vector<std::string>& objects, std::uint8_t top) {
    std::string data = "bplist00";
    std::string offsets;
    for (const auto& object : objects) {
        // Each offset is a single byte, counted from the start of the data, so objects must begin
        // below 256. The first is at 8, right after the header.
        offsets += static_cast<char>(data.size());
        data += object;
    }
    const auto tableOffset = static_cast<std::uint8_t>(data.size());
    data += offsets;
    data += std::string(6, '\0');
    data += '\x01'; // offset size
    data += '\x01'; // reference size
    // The count, top index and table offset are 8-byte big-endian numbers; seven zeros and one
    // byte hold values up to 255.
    data += std::string(7, '\0') + static_cast<char>(objects.size());
    data += std::string(7, '\0') + static_cast<char>(top);
    data += std::string(7, '\0') + static_cast<char>(tableOffset);
    return data;
}

TEST(PropertyList, ReadsBackWhatItWritesInBothFormats) {
    const Value value{Value::Dictionary{
        {"Label", Value{std::string("com.example.agent")}},
        {"ProgramArguments", Value{Value::Array{Value{std::string("/tmp/x")}, Value{std::string("-d")}}}},
        {"RunAtLoad", Value{true}},
        {"Count", Value{std::int64_t{-3}}},
        {"Ratio", Value{0.5}},
        {"Blob", Value{Value::Data{std::string("\0\1\2", 3)}}},
        {"Nested", Value{Value::Dictionary{{"Empty", Value{Value::Array{}}}}}},
    }};
    for (const auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
        const auto bytes = writePropertyList(value, format);
        const auto back = parsePropertyList(bytes);
        ASSERT_TRUE(back);
        // Dictionaries may come back in another order: compare by key.
        ASSERT_TRUE(back->dictionary());
        // Equal sizes together with the lookups below rule out extra keys as well as missing ones.
        EXPECT_EQ(back->dictionary()->size(), value.dictionary()->size());
        for (const auto& [key, item] : *value.dictionary()) {
            ASSERT_NE(back->find(key), nullptr) << key;
            EXPECT_EQ(*back->find(key), item) << key;
        }
        EXPECT_EQ(back->find("Missing"), nullptr);
    }
}

TEST(PropertyList, RefusesMalformedAndOverboundInput) {
    const std::string xmlDeep = writePropertyList(nested(80), PropertyListFormat::xml);
    const std::string binaryDeep = writePropertyList(nested(80), PropertyListFormat::binary);
    const std::string selfReference = binaryPlist({"\xA1\x00"}, 0); // an array that holds itself
    // An array of one element that refers to object 5, where the file has just object 0.
    const std::string outOfRange = binaryPlist({"\xA1\x05"}, 0);
    // The marker promises an 8-byte count that the object does not hold. Read on into what
    // follows, the offset 8, six zeros and 1 would make 0x0800000000000001.
    const std::string hugeCount = binaryPlist({"\xAF\x13"}, 0);
    // A one-entry dictionary takes its key from object 1 and its value from object 2. The key's
    // explicit length of 4 keeps the NUL in the string, and the split literal stops the hex escape
    // from taking in the letter a.
    const std::string nulKey = binaryPlist({"\xD1\x01\x02",
                                            std::string("\x53"
                                                        "a\0b",
                                                        4),
                                            "\x51x"},
                                           0);
    const std::string nulUtf16Key = binaryPlist({"\xD1\x01\x02", std::string("\x61\0\0", 3), "\x51x"}, 0);
    const std::string numberKey = binaryPlist({"\xD1\x01\x02", "\x10\x05", "\x51x"}, 0);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "hello"},
        {"truncated binary", writePropertyList(nested(2), PropertyListFormat::binary).substr(0, 20)},
        {"unclosed XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"deep XML", xmlDeep},
        {"deep binary", binaryDeep},
        {"reference cycle", selfReference},
        {"reference out of range", outOfRange},
        {"count past the data", hugeCount},
        {"key with NUL", nulKey},
        {"UTF-16 key with NUL", nulUtf16Key},
        {"key not a string", numberKey},
        {"XML with a NUL byte", std::string("<plist><string>a\0b</string></plist>", 36)},
        {"XML key with a NUL reference", "<plist><dict><key>a&#x00;b</key><true/></dict></plist>"},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(parsePropertyList(bytes)) << name;

    // Within the limits the same shapes read.
    const auto good = parsePropertyList(binaryPlist({"\xD1\x01\x02",
                                                     "\x53"
                                                     "abc",
                                                     "\x51x"},
                                                    0));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (Value{Value::Dictionary{{"abc", Value{std::string("x")}}}}));
    EXPECT_TRUE(parsePropertyList("<plist><dict><key>a&#x41;b</key><true/></dict></plist>"));
    // 60 levels pass and 80 are refused above, in both formats, so the depth limit lies between.
    EXPECT_TRUE(parsePropertyList(writePropertyList(nested(60), PropertyListFormat::xml)));
    EXPECT_TRUE(parsePropertyList(writePropertyList(nested(60), PropertyListFormat::binary)));
    const std::string small = writePropertyList(Value{std::string("x")}, PropertyListFormat::xml);
    EXPECT_FALSE(parsePropertyList(small, {.maxBytes = small.size() - 1}));
    Value::Array many(10, Value{true});
    // Ten values and the array around them make 11 nodes, so a limit of 10 refuses and 11 accepts.
    EXPECT_FALSE(
        parsePropertyList(writePropertyList(Value{many}, PropertyListFormat::binary), {.maxNodes = 10}));
    EXPECT_TRUE(
        parsePropertyList(writePropertyList(Value{many}, PropertyListFormat::binary), {.maxNodes = 11}));
}

} // namespace
} // namespace avcore::platform
