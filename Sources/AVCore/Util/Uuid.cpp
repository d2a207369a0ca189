/*
 * Converts 16-byte identifiers to and from hyphenated hexadecimal text, byte by byte through the
 * shared hex helpers.
 */
#include "AVCore/Util/Uuid.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair never spans a hyphen and i + 1 stays
        // below 36. The 32 digits fill exactly 16 bytes.
        const int byte = text::hexByte(text[i], text[i + 1]);
        if (byte < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(byte);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // These count bytes, not characters: the hyphens land at text positions 8, 13, 18 and 23,
        // where parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        text::appendHex(out, ByteView(&bytes_[i], 1), /*upperCase=*/true);
    }
    return out;
}

} // namespace avcore
