/*
 * Cuts the text of dpkg's records into lines and turns them into digests, paths and package names.
 * Both parsers step through the text with nextLine, which moves the offset they own, and stop at
 * its end or at maxCount results. Nothing is copied: the views returned point into the caller's
 * text, which has to outlive them.
 */
#include "AVCore/Platform/PackageRecords.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore::platform::PackageRecords {

// Without a line feed the rest of the text is the line and at becomes text.size() + 1. Callers
// therefore test at < text.size() before each call; from beyond the end substr would throw.
std::string_view nextLine(std::string_view text, std::size_t& at) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::vector<Checksum> parseChecksums(std::string_view text, std::size_t maxCount) {
    std::vector<Checksum> checksums;
    for (std::size_t at = 0; at < text.size() && checksums.size() < maxCount;) {
        const std::string_view line = nextLine(text, at);
        // 35 is 32 digits, two separator characters and one character of path. The check also
        // keeps the fixed indexes below, up to line[32], inside the line.
        if (line.size() < 35 || line.size() > maxLineBytes) continue;
        Checksum checksum{};
        bool hex = true;
        for (std::size_t i = 0; i < checksum.digest.size() && hex; ++i) {
            const int byte = text::hexByte(line[2 * i], line[2 * i + 1]);
            hex = byte >= 0;
            checksum.digest[i] = static_cast<std::uint8_t>(byte);
        }
        if (!hex || line[32] != ' ') continue;
        std::size_t pathStart = 33;
        while (pathStart < line.size() && line[pathStart] == ' ')
            ++pathStart;
        // The binary-mode marker of md5sum's own output.
        if (pathStart < line.size() && line[pathStart] == '*') ++pathStart;
        std::string_view path = line.substr(pathStart);
        while (path.starts_with('/'))
            path.remove_prefix(1);
        if (path.empty()) continue;
        checksum.path = path;
        checksums.push_back(checksum);
    }
    return checksums;
}

std::vector<Diversion> parseDiversions(std::string_view text, std::size_t maxCount) {
    std::vector<Diversion> diversions;
    std::array<std::string_view, 3> fields;
    std::size_t filled = 0;
    for (std::size_t at = 0; at < text.size() && diversions.size() < maxCount;) {
        // Lines are grouped strictly by threes, empty ones included. A triple that fails the
        // checks is dropped whole, so the next still begins at its own first line.
        fields[filled++] = nextLine(text, at);
        if (filled < fields.size()) continue;
        filled = 0;
        const auto& [path, divertTo, holder] = fields;
        if (!path.starts_with('/') || !divertTo.starts_with('/') || holder.empty() ||
            path.size() > maxLineBytes || divertTo.size() > maxLineBytes || holder.size() > maxLineBytes)
            continue;
        diversions.push_back({path, divertTo, holder});
    }
    return diversions;
}

// For example "libc6:amd64" passes, while "a/b" fails at the slash.
bool isPackageName(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '+' || c == '-' || c == '.' || c == ':' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

} // namespace avcore::platform::PackageRecords
