// The line formats of dpkg's database, read defensively: a package's file list ("info/<package>.list",
// one absolute path per line), its checksums ("info/<package>.md5sums", 32 hexadecimal digits, blanks,
// a path without the leading "/") and the diversions file (three lines per diversion: the path, where
// other packages' copies go, and the package that holds the diversion or ":" for a local one). Lines
// longer than the limit, and lines that do not fit the format, are passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace avcore::platform::PackageRecords {

inline constexpr std::size_t maxLineBytes = 4096;

using Md5 = std::array<std::uint8_t, 16>;

struct Checksum {
    std::string_view path; // as written, without a leading "/"
    Md5 digest;
};

struct Diversion {
    std::string_view path;     // the diverted path
    std::string_view divertTo; // where the copies of the other packages are put
    std::string_view holder;   // the package that holds the diversion; ":" for a local one
};

// Calls body(path) for every absolute path of a file list.
template <typename Body>
void forEachListedPath(std::string_view text, Body&& body);

// The checksum lines of a ".md5sums" file, at most maxCount of them.
std::vector<Checksum> parseChecksums(std::string_view text, std::size_t maxCount);

// The diversions of the diversions file, at most maxCount; an incomplete last triple is left out.
std::vector<Diversion> parseDiversions(std::string_view text, std::size_t maxCount);

// Whether a file name of the info folder can name a package ("name" or "name:architecture").
bool isPackageName(std::string_view name);

// The next line of text from at, without its line feed; at moves past it.
std::string_view nextLine(std::string_view text, std::size_t& at);

template <typename Body>
void forEachListedPath(std::string_view text, Body&& body) {
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view line = nextLine(text, at);
        if (line.empty() || line.size() > maxLineBytes || line.front() != '/') continue;
        body(line);
    }
}

} // namespace avcore::platform::PackageRecords
