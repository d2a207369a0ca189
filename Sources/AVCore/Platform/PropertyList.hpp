// Property lists (XML and binary) read into plain values and written back, through libplist. Input is
// bounded before the library sees it (size, nesting), and the values handed back are bounded in count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace avcore::platform {

struct PropertyListEntry;

struct PropertyListValue {
    struct Data {
        std::string bytes;
        bool operator==(const Data&) const = default;
    };
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::vector<PropertyListEntry>; // in the file's order

    // An integer is kept as written when it fits int64, else as its unsigned value's bit pattern.
    std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> value;

    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }
    // The value under key when this is a dictionary (the first, should a key repeat).
    const PropertyListValue* find(std::string_view key) const;

    bool operator==(const PropertyListValue& other) const;
};

// One key and its value in a dictionary.
struct PropertyListEntry {
    std::string first;
    PropertyListValue second;
    bool operator==(const PropertyListEntry&) const = default;
};

struct PropertyListLimits {
    std::size_t maxBytes = 16u << 20;
    std::size_t maxDepth = 64;
    std::size_t maxNodes = 1u << 20;
};

enum class PropertyListFormat { xml, binary };

// Reads a binary ("bplist00") or XML property list; none when malformed or past a limit.
std::optional<PropertyListValue> parsePropertyList(std::string_view bytes,
                                                   const PropertyListLimits& limits = {});

// Writes a value in the given format.
std::string writePropertyList(const PropertyListValue& value, PropertyListFormat format);

} // namespace avcore::platform
