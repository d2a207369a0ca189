/*
 * Writes typed values into JSON objects and reads them back with strict checks. The readers share
 * one lookup, which treats null as absent, and report failures as DecodeError. Texts that are not
 * valid UTF-8 travel as a pair, a lossy copy under the plain key and base64 under a companion key,
 * and the text readers prefer the companion. The base64 codec and a parser with a nesting limit
 * complete the set.
 */
#include "AVCore/Util/Json.hpp"

#include "AVCore/Util/Text.hpp"

#include <cmath>

namespace avcore::json {

namespace {

std::string bytesKey(std::string_view key) {
    return std::string(key) + ".bytes";
}

// Never returns, which lets callers use a pointer or a decoded value right after their check
// without another branch.
[[noreturn]] void fail(std::string_view key, std::string_view what) {
    throw DecodeError("key \"" + std::string(key) + "\": " + std::string(what));
}

// Gives null both for a missing key and for an explicit null, while a non-object throws. The
// pointer refers into the object, so it is valid only while that entry stays in place.
const Value* find(const Value& object, std::string_view key) {
    if (!object.is_object()) throw DecodeError("expected an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Value& require(const Value& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value) fail(key, "missing");
    return *value;
}

// The exact text of a string value, taking the base64 form under "<key>.bytes" when it is there.
std::string textOf(const Value& object, std::string_view key, const Value& value) {
    // The plain value must be a text even when the exact form exists, so a damaged pair is
    // rejected rather than half used.
    if (!value.is_string()) fail(key, "not a text");
    if (const auto* exact = find(object, bytesKey(key))) {
        if (!exact->is_string()) fail(key, "bad exact bytes");
        auto decoded = base64Decode(exact->get_ref<const std::string&>());
        if (!decoded) fail(key, "bad exact bytes");
        return *decoded;
    }
    return value.get<std::string>();
}

} // namespace

void putText(Value& object, std::string_view key, const std::string& text) {
    if (text::isValidUtf8(text)) {
        object[std::string(key)] = text;
        return;
    }
    object[std::string(key)] = text::decodeUtf8Lossy(text);
    object[bytesKey(key)] = base64Encode(text);
}

// Builds two parallel arrays. For a valid "a" followed by an invalid text, the list holds "a" and
// a lossy copy, and the companion holds null and the base64 of the second, so equal indexes
// describe the same element.
void putTextList(Value& object, std::string_view key, const std::vector<std::string>& texts) {
    Value list = Value::array();
    Value exact = Value::array();
    bool anyInvalid = false;
    for (const auto& t : texts) {
        if (text::isValidUtf8(t)) {
            list.push_back(t);
            exact.push_back(nullptr);
        } else {
            anyInvalid = true;
            list.push_back(text::decodeUtf8Lossy(t));
            exact.push_back(base64Encode(t));
        }
    }
    object[std::string(key)] = std::move(list);
    // The companion is stored only when some element needed it, which keeps ordinary lists free of
    // an array of nulls.
    if (anyInvalid) object[bytesKey(key)] = std::move(exact);
}

void putDate(Value& object, std::string_view key, Date date) {
    object[std::string(key)] = date.secondsSinceReferenceDate();
}

void putUuid(Value& object, std::string_view key, const Uuid& id) {
    object[std::string(key)] = id.text();
}

void putOptionalText(Value& object, std::string_view key, const std::optional<std::string>& text) {
    if (text) putText(object, key, *text);
}

void putOptionalDate(Value& object, std::string_view key, const std::optional<Date>& date) {
    if (date) putDate(object, key, *date);
}

bool has(const Value& object, std::string_view key) {
    return find(object, key) != nullptr;
}

// The plain key is required, and a companion key alone does not satisfy it.
std::string getText(const Value& object, std::string_view key) {
    return textOf(object, key, require(object, key));
}

std::optional<std::string> getOptionalText(const Value& object, std::string_view key) {
    const auto* value = find(object, key);
    if (!value) return std::nullopt;
    return textOf(object, key, *value);
}

std::vector<std::string> getTextList(const Value& object, std::string_view key) {
    const auto& list = require(object, key);
    if (!list.is_array()) fail(key, "not a list");
    const Value* exact = find(object, bytesKey(key));
    // Equal lengths are what make indexing the companion with the list's index valid in the loop
    // below.
    if (exact && (!exact->is_array() || exact->size() != list.size())) fail(key, "bad exact bytes");
    std::vector<std::string> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_string()) fail(key, "list element is not a text");
        // A null entry means that the plain element is already exact.
        if (exact && !(*exact)[i].is_null()) {
            if (!(*exact)[i].is_string()) fail(key, "bad exact bytes");
            auto decoded = base64Decode((*exact)[i].get_ref<const std::string&>());
            if (!decoded) fail(key, "bad exact bytes");
            out.push_back(std::move(*decoded));
        } else {
            out.push_back(list[i].get<std::string>());
        }
    }
    return out;
}

double getDouble(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (!value.is_number()) fail(key, "not a number");
    return value.get<double>();
}

Date getDate(const Value& object, std::string_view key) {
    return Date::fromReferenceSeconds(getDouble(object, key));
}

// Only absence or null gives none; a value that is present but not a number still throws from
// getDate.
std::optional<Date> getOptionalDate(const Value& object, std::string_view key) {
    if (!has(object, key)) return std::nullopt;
    return getDate(object, key);
}

Uuid getUuid(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (!value.is_string()) fail(key, "not a text");
    auto id = Uuid::parse(value.get_ref<const std::string&>());
    if (!id) fail(key, "not a UUID");
    return *id;
}

std::int64_t getInt(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (value.is_number_integer()) {
        // The library also counts unsigned values as integers, so those above INT64_MAX are caught
        // here before the signed conversion could change them.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            fail(key, "integer out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part (3.0) is accepted, as the platform decoder does.
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is exactly representable as a double but does
        // not fit, while -2^63 does. Checking the range first matters, since casting an
        // out-of-range double is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2233720368547758e18 &&
            d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    fail(key, "not an integer");
}

std::optional<std::int64_t> getOptionalInt(const Value& object, std::string_view key) {
    if (!has(object, key)) return std::nullopt;
    return getInt(object, key);
}

bool getBool(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (!value.is_boolean()) fail(key, "not a boolean");
    return value.get<bool>();
}

// Returns a reference into the given object, not a copy, so the object must outlive its use.
const Value& getObject(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (!value.is_object()) fail(key, "not an object");
    return value;
}

const Value& getArray(const Value& object, std::string_view key) {
    const auto& value = require(object, key);
    if (!value.is_array()) fail(key, "not a list");
    return value;
}

void requireObject(const Value& value) {
    if (!value.is_object()) throw DecodeError("expected an object");
}

std::string encode(const Value& value) {
    // Every text went through putText, so strict encoding cannot meet invalid UTF-8; replace anyway
    // rather than throw, so that a caller who bypassed the helpers never loses a save.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Library exceptions are translated here, so callers need to catch only DecodeError.
Value parse(std::string_view text) {
    try {
        return Value::parse(text);
    } catch (const Value::exception& e) {
        throw DecodeError(e.what());
    }
}

// Scans the text once, counting open brackets outside strings, before any tree is built. With
// maxDepth 2, "[[1]]" passes and "[[[1]]]" throws at its third bracket. The scan does not check
// that brackets match; the real parse does.
Value parse(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose bracket characters inside it to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The depth test in the next branch keeps a stray closing bracket from wrapping the
            // unsigned counter; such text is left for the parser to reject.
            if (++depth > maxDepth) throw DecodeError("nested too deeply");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return parse(text);
}

// Each three bytes form a 24-bit number that is cut into four 6-bit alphabet indexes, highest
// first.
std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes remain; the missing low bits are zero and "=" fills the group to four
    // characters. "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += (i + 1 < bytes.size()) ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Accepts only whole groups of four, so line breaks or missing padding give none. An empty text
// decodes to an empty string, which differs from none.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding is allowed only as the third or fourth character of the last group. It
            // counts as zero bits.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // Nothing but padding may follow padding, so "TQ=a" is rejected.
            if (padding > 0) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        // Each padding character drops one output byte: "TWE=" yields two bytes and "TQ==" one.
        if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

} // namespace avcore::json
