/*
 * Byte-level text primitives that use no locale and keep no state between calls. Trimming and
 * splitting return views into the caller's buffer, which must outlive them, while changed or
 * decoded text goes into an owned string. The strict parsers accept the whole input or nothing, so
 * a valid prefix is never returned. Lossy UTF-8 decoding pairs two helpers: one measures a valid
 * sequence, and where it gives 0 the other says how many bytes a single replacement covers.
 */
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace avcore::text {

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

namespace {

// Length of a whitespace or newline character starting at s[i] (0 when none). Covers the characters the
// platform's whitespace-and-newline set holds.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
    // Reads s[i] unchecked, so i must be below s.size(); the longer forms check their own bounds
    // first.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto d = static_cast<unsigned char>(s[i + 1]);
        if (d == 0x85 || d == 0xA0) return 2;
    }
    if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3; // U+1680
    if (c == 0xE2 && i + 2 < s.size()) {
        const auto d = static_cast<unsigned char>(s[i + 1]);
        const auto e = static_cast<unsigned char>(s[i + 2]);
        // The third byte selects U+2000 to U+200A, U+2028, U+2029 or U+202F; U+200B (E2 80 8B)
        // falls just outside and is kept.
        if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
        if (d == 0x81 && e == 0x9F) return 3; // U+205F
    }
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80)
        return 3; // U+3000
    return 0;
}

// Start of the UTF-8 character that ends just before position e.
std::size_t previousCharacterStart(std::string_view s, std::size_t e) {
    // Needs e > 0, otherwise e - 1 wraps around. The walk back over continuation bytes covers at
    // most four bytes, the longest UTF-8 form, so malformed text cannot make it run far.
    std::size_t b = e - 1;
    while (b > 0 && e - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80)
        --b;
    return b;
}

} // namespace

std::string_view trimWhitespace(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const auto n = whitespaceAt(s, b);
        if (n == 0) break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        const auto start = previousCharacterStart(s, e);
        // Stray continuation bytes can lead the walk back into the part already trimmed from the
        // front, hence the test against b. The length must match exactly, so that a whitespace
        // character followed by a stray byte is not cut off as if it were one character.
        if (start < b || whitespaceAt(s, start) != e - start) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == separator) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // Runs even when no separator was found, so empty text gives one empty field and "a:" gives
    // "a" and "".
    parts.push_back(s.substr(start));
    return parts;
}

std::vector<std::string_view> split(std::string_view s, char separator, std::size_t maxParts) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Stops cutting once only the last part is left to fill: "a:b:c" with maxParts 2 gives "a" and
    // "b:c". Both 0 and 1 give the whole text as a single part.
    for (std::size_t i = 0; i < s.size() && parts.size() + 1 < maxParts; ++i) {
        if (s[i] == separator) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Gathered unsigned, because the magnitude of the smallest int64 is one more than the largest
    // int64 can hold.
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 gathered, a further 5 still fits and a 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > limit + 1) return std::nullopt;
        // 9223372036854775808 has no positive int64 form to negate, so the minimum is returned
        // directly.
        if (magnitude == limit + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t parseInt64OrZero(std::string_view s) {
    // Overflow gives 0 too, so a caller cannot tell a failure from a real zero.
    return parseInt64(s).value_or(0);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops quietly at the first non-digit, so the end pointer must be checked as well:
    // "12a" would otherwise read as 12.
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

bool isHexDigit(char c) {
    return hexValue(c) >= 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, ByteView bytes, bool upperCase) {
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? upper : lower;
    // Appends after whatever out already holds; the byte 0xA7 adds "a7", or "A7" in upper case.
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
}

std::string hex(ByteView bytes, bool upperCase) {
    std::string out;
    out.reserve(std::max<std::size_t>(64, bytes.size() * 2));
    appendHex(out, bytes, upperCase);
    return out;
}

int hexByte(char high, char low) {
    const int h = hexValue(high);
    const int l = hexValue(low);
    // The failure test comes first because a single -1 could vanish in the sum: '1' with a bad low
    // digit would give 15.
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

std::optional<Bytes> parseHex(std::string_view text) {
    // Empty text passes this test and gives an empty byte list, not none.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int byte = hexByte(text[2 * i], text[2 * i + 1]);
        if (byte < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(byte);
    }
    return out;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t length = 0;
    // Smallest code point that needs this length. Without it overlong forms would pass: C0 80
    // decodes to 0, below 0x80, and is refused.
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Length of the maximal subpart of an ill-formed sequence at s[i] (at least 1), as Unicode recommends
// for replacement: the lead byte plus the continuation bytes that still fit a valid sequence.
std::size_t maximalInvalidSubpart(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    // Allowed range of the next byte. The leads E0, ED, F0 and F4 narrow it for the second byte,
    // ruling out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    while (k < length && i + k < s.size()) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if (d < lo || d > hi) break;
        // The narrowed range applies to the second byte alone; later ones may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

} // namespace

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        // Returns at least 1 for a valid sequence, so the loop always advances.
        const auto n = validSequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decodeUtf8Lossy(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        const auto n = validSequenceLength(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        // U+FFFD in UTF-8. It takes three bytes even where it replaces one, so the output can
        // outgrow the input.
        out.append("\xEF\xBF\xBD");
        // E2 82 41 skips two bytes and keeps the "A"; ED A0 80 skips one byte at a time and gives
        // three replacements.
        i += maximalInvalidSubpart(s, i);
    }
    return out;
}

std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> lines;
    // The lines are views into s, valid only as long as its buffer.
    forEachLine(s, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::string lowerCaseForMatching(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The result can be shorter or longer than s (three bytes become one, two become three), so a
    // position found in it is not a position in s.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
                   static_cast<unsigned char>(s[i + 2]) == 0xAA) {
            out.push_back('k'); // U+212A KELVIN SIGN
            i += 2;
        } else if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB0) {
            out.append("i\xCC\x87"); // U+0130 -> i + U+0307
            i += 1;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace avcore::text
