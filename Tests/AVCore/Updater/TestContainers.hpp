// Containers good enough for version checks and downloads: a 512-byte "ClamAV-VDB:..." header, padded
// with blanks, followed by filler bytes (not a real archive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace avcore::testing {

inline std::string containerHeader(std::int64_t version) {
    std::string header = "ClamAV-VDB:14 Mar 2024 07-42 -0400:" + std::to_string(version) +
                         ":2063740:90:0123456789abcdef0123456789abcdef:signature:builder:1710416563";
    header.resize(512, ' ');
    return header;
}

// A container of totalSize bytes (at least the header) whose body bytes follow a simple pattern.
inline std::string makeContainer(std::int64_t version, std::size_t totalSize = 4096) {
    std::string container = containerHeader(version);
    container.reserve(totalSize);
    for (std::size_t i = container.size(); i < totalSize; ++i)
        container.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return container;
}

} // namespace avcore::testing
