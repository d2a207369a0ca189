// Small text helpers shared by the signature readers and the stores: trimming, splitting, strict
// decimal parsing, hexadecimal coding, UTF-8 validation and the platform's notion of line breaks.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::text {

// The enumeration case whose raw name is text, for an enumeration numbered 0..N-1 in the order of names.
template <typename Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

// Removes blanks and tabs from both ends.
std::string_view trimBlanks(std::string_view s);

// Removes every whitespace and line-break character (ASCII and Unicode) from both ends.
std::string_view trimWhitespace(std::string_view s);

// Splits at every separator, keeping empty fields ("a::b" gives three fields).
std::vector<std::string_view> split(std::string_view s, char separator);

// Splits into at most maxParts parts; the last part keeps the rest unsplit.
std::vector<std::string_view> split(std::string_view s, char separator, std::size_t maxParts);

// An optional leading '+' or '-' followed by one or more ASCII digits, nothing else; none on overflow.
std::optional<std::int64_t> parseInt64(std::string_view s);

// Like parseInt64, but any text that does not read as a number gives 0.
std::int64_t parseInt64OrZero(std::string_view s);

// Digits only, no sign; none on overflow or empty text.
std::optional<std::uint64_t> parseUnsigned(std::string_view s);

bool isHexDigit(char c);
int hexValue(char c); // -1 for a non-hex character

// Hexadecimal text: two characters per byte, high nibble first, lower case unless upperCase.
void appendHex(std::string& out, ByteView bytes, bool upperCase = false);
std::string hex(ByteView bytes, bool upperCase = false);
// The byte that two hexadecimal characters write; -1 when either is not a hex digit.
int hexByte(char high, char low);
// Lower- or upper-case hexadecimal text to bytes; none for odd length or a non-hex character.
std::optional<Bytes> parseHex(std::string_view text);
std::string toLowerAscii(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// UTF-8 validity (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view s);

// Decodes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string decodeUtf8Lossy(std::string_view s);

// Splits at every line terminator: LF, CR, CR LF, NEL (U+0085), LINE SEPARATOR (U+2028) and
// PARAGRAPH SEPARATOR (U+2029). The text must be valid UTF-8. A final terminator adds no empty line.
std::vector<std::string_view> splitLines(std::string_view s);

// Calls body(line) for every line as splitLines gives it, without building a list.
template <typename Body>
void forEachLine(std::string_view s, Body&& body);

// Lower-cases for substring tests against ASCII words: ASCII letters, plus the only two non-ASCII
// characters whose Unicode lower case contains ASCII letters (KELVIN SIGN -> "k", LATIN CAPITAL LETTER
// I WITH DOT ABOVE -> "i" + U+0307). Every other byte is kept, which cannot change an ASCII substring test.
std::string lowerCaseForMatching(std::string_view s);

} // namespace avcore::text

#include "AVCore/Util/TextInline.hpp"
