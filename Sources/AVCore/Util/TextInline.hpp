// Inline part of Util/Text.hpp.
#pragma once

namespace avcore::text {

// Scans once and hands body views into s, in order and without their terminators: "a\r\n\nb" gives
// "a", "" and "b".
template <typename Body>
void forEachLine(std::string_view s, Body&& body) {
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t terminatorLength = 0;
        if (c == '\n') {
            terminatorLength = 1;
        } else if (c == '\r') {
            // CR LF must be consumed as one; taken separately, the LF would report an extra empty
            // line.
            terminatorLength = (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            terminatorLength = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            terminatorLength = 3;
        }
        if (terminatorLength == 0) {
            ++i;
            continue;
        }
        body(s.substr(start, i - start));
        i += terminatorLength;
        start = i;
    }
    // Reports text left after the last terminator; start equals n when s is empty or ends in a
    // terminator.
    if (start < n) body(s.substr(start));
}

} // namespace avcore::text
