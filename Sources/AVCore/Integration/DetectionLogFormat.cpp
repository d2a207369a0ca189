/*
 * Writes the lines of the detection log and takes their fields apart again. Both formatting
 * functions build their text through line(), so the raw tabs that separate fields and the closing
 * line feed come from one place. The repeat marker is added after the action is escaped, so a
 * reader has to split it off before unescaping the rest.
 */
#include "AVCore/Integration/DetectionLogFormat.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore::DetectionLog {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s (no overlong form, no surrogate, nothing
// above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view s) {
    // Bytes are compared as unsigned values; a plain char may be signed, and 0xE2 would then be
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    // Needs at least one byte. escapeField calls this only while its position is inside the field.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII, and 0x80
    // to 0xBF cannot begin a sequence at all.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0; // overlong
        if (lead == 0xED && byte(1) > 0x9F) return 0; // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0; // overlong
        if (lead == 0xF4 && byte(1) > 0x8F) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// Characters that a reader may take for a line break although they are valid UTF-8: NEL (U+0085) and the
// other C1 controls, LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029).
bool isEncodedBreakOrControl(std::string_view sequence) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so NEL is C2 85. From C2 A0
    // on, the characters are kept.
    if (sequence.size() == 2) return b(0) == 0xC2 && b(1) <= 0x9F;
    if (sequence.size() == 3) return b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9);
    return false;
}

void appendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    text::appendHex(out, ByteView(&byte, 1));
}

} // namespace

std::string escapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    std::size_t i = 0;
    while (i < field.size()) {
        const auto c = static_cast<unsigned char>(field[i]);
        // Doubling the backslash keeps the escapes reversible: a name that really contains a
        // backslash and a "t" does not read back as a tab.
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            appendHexEscape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            const std::size_t length = utf8SequenceLength(field.substr(i));
            if (length == 0) {
                appendHexEscape(out, c); // one byte that is not UTF-8; the next one starts afresh
                ++i;
                continue;
            }
            const auto sequence = field.substr(i, length);
            // The sequence is escaped byte by byte, so U+2028 becomes three \x escapes, from which
            // unescapeField rebuilds the same three bytes.
            if (isEncodedBreakOrControl(sequence))
                for (const char b : sequence)
                    appendHexEscape(out, static_cast<unsigned char>(b));
            else
                out += sequence;
            i += length;
        }
    }
    return out;
}

std::optional<std::string> unescapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A backslash at the very end escapes nothing, so the whole field is refused rather than
        // returned half decoded.
        if (i + 1 >= field.size()) return std::nullopt;
        switch (field[++i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            // i is on the "x" here, so both hex digits, at i + 1 and i + 2, must lie inside the
            // field.
            if (i + 2 >= field.size()) return std::nullopt;
            const int byte = text::hexByte(field[i + 1], field[i + 2]);
            if (byte < 0) return std::nullopt;
            out += static_cast<char>(byte);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

namespace {

constexpr std::string_view markerStart = " (repeated ";

// actionField arrives already escaped, unlike threat and path, because it may carry a repeat
// marker. Escaping it again would double its backslashes.
std::string line(Date time, std::string_view threat, std::string_view actionField, std::string_view path) {
    std::string line = time.iso8601();
    line += '\t';
    line += escapeField(threat);
    line += '\t';
    line += actionField;
    line += '\t';
    line += escapeField(path);
    line += '\n';
    return line;
}

} // namespace

std::string repeatMarker(std::uint64_t repeats) {
    return std::string(markerStart) + std::to_string(repeats) + (repeats == 1 ? " time)" : " times)");
}

std::string formatLine(Date time, std::string_view threat, std::string_view action, std::string_view path) {
    return line(time, threat, escapeField(action), path);
}

std::string formatRepeatLine(Date time, std::string_view threat, std::string_view action,
                             std::string_view path, std::uint64_t repeats) {
    return line(time, threat, escapeField(action) + repeatMarker(repeats), path);
}

// Works on the field as written: "blocked (repeated 12 times)" gives "blocked" and 12. The
// returned view points into the argument.
std::optional<RepeatMarker> splitRepeatMarker(std::string_view actionField) {
    if (!actionField.ends_with(')')) return std::nullopt;
    // The last occurrence is taken, so similar text earlier in the action stays part of the
    // action.
    const auto start = actionField.rfind(markerStart);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view rest = actionField.substr(start + markerStart.size());
    std::size_t digitCount = 0;
    while (digitCount < rest.size() && rest[digitCount] >= '0' && rest[digitCount] <= '9')
        ++digitCount;
    // Ten digits give at most 9999999999, so the 64-bit sum below cannot overflow. Refusing a
    // leading zero also rules out a count of 0.
    if (digitCount == 0 || digitCount > 10 || rest[0] == '0') return std::nullopt;
    std::uint64_t repeats = 0;
    for (std::size_t i = 0; i < digitCount; ++i)
        repeats = repeats * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    // The rest must match to the last character, so "1 times" is refused, as is extra text before
    // the closing parenthesis.
    if (rest.substr(digitCount) != (repeats == 1 ? " time)" : " times)")) return std::nullopt;
    return RepeatMarker{actionField.substr(0, start), repeats};
}

} // namespace avcore::DetectionLog
