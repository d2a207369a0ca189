// The JSON conventions every store follows: dates as seconds since 2001-01-01 UTC, upper-case UUIDs
// (either case on read), absent optionals left out, compact output, strict types on read. Files of JSON
// are read and written atomically through platform::readJsonFile and platform::writeJsonFile.
// Text that is not valid UTF-8 (a file name with stray bytes) is written lossily under its own key and
// exactly, base64-encoded, under "<key>.bytes", so nothing is lost and readers of the plain key still work.
#pragma once

#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Error.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::json {

using Value = nlohmann::json;

// A document or record that does not have the expected shape.
class DecodeError : public Error {
public:
    explicit DecodeError(const std::string& message)
        : Error(ErrorFamily::decode, 0, "malformed", message) {}
};

// Writing. Each put* sets one key of an object.
void putText(Value& object, std::string_view key, const std::string& text);
void putTextList(Value& object, std::string_view key, const std::vector<std::string>& texts);
void putDate(Value& object, std::string_view key, Date date);
void putUuid(Value& object, std::string_view key, const Uuid& id);
void putOptionalText(Value& object, std::string_view key, const std::optional<std::string>& text);
void putOptionalDate(Value& object, std::string_view key, const std::optional<Date>& date);

// Reading, strictly: a missing required key or a value of the wrong type throws DecodeError; an optional
// key that is absent or null gives none, and one of the wrong type throws.
bool has(const Value& object, std::string_view key); // present and not null
std::string getText(const Value& object, std::string_view key);
std::optional<std::string> getOptionalText(const Value& object, std::string_view key);
std::vector<std::string> getTextList(const Value& object, std::string_view key);
Date getDate(const Value& object, std::string_view key);
std::optional<Date> getOptionalDate(const Value& object, std::string_view key);
Uuid getUuid(const Value& object, std::string_view key);
std::int64_t getInt(const Value& object, std::string_view key);
std::optional<std::int64_t> getOptionalInt(const Value& object, std::string_view key);
bool getBool(const Value& object, std::string_view key);
double getDouble(const Value& object, std::string_view key);
const Value& getObject(const Value& object, std::string_view key);
const Value& getArray(const Value& object, std::string_view key);
// The value must be an object (the document's top level, or an array element).
void requireObject(const Value& value);

// Compact text of a value built with the put* helpers.
std::string encode(const Value& value);

// Parses a whole document; malformed text throws DecodeError.
Value parse(std::string_view text);

// The same for documents from outside, with arrays and objects nested at most maxDepth deep (measured
// before parsing); deeper ones throw DecodeError.
Value parse(std::string_view text, std::size_t maxDepth);

// Base64 (standard alphabet, padded).
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

} // namespace avcore::json
