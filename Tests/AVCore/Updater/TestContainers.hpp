// Containers for version checks and downloads: a 512-byte "ClamAV-VDB:..." header, then a gzip member
// holding a tar with "<name>.info" and filler, the header naming the body's MD5 as published containers
// do. Stored (level 0) compression and a gzip extra field let a container have any size from about
// 3 KiB up, so tests can aim at exact byte counts.
#pragma once

#include "tools/ContainerWriter.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace avcore::testing {

inline std::string containerHeader(std::int64_t version) {
    std::string header = "ClamAV-VDB:14 Mar 2024 07-42 -0400:" + std::to_string(version) +
                         ":2063740:90:0123456789abcdef0123456789abcdef:signature:builder:1710416563";
    header.resize(512, ' ');
    return header;
}

// A valid container of exactly totalSize bytes for the database named raw ("daily", "main", ...).
inline std::string makeContainer(std::int64_t version, std::size_t totalSize = 4096,
                                 std::string_view raw = "daily") {
    tools::CVDHeaderFields fields;
    fields.version = version;
    const auto build = [&](std::size_t fillerSize, std::size_t extraSize) {
        Bytes filler(fillerSize);
        for (std::size_t i = 0; i < fillerSize; ++i)
            filler[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
        tools::GzipOptions options;
        options.level = 0;
        if (extraSize > 0) options.extra = Bytes(extraSize, 'x');
        return tools::writeCVDWithDigest(
            fields,
            {{std::string(raw) + ".info", toBytes("ClamAV-VDB:" + std::to_string(version) + "\n"), '0', ""},
             {std::string(raw) + ".pad", std::move(filler), '0', ""}},
            options);
    };
    std::size_t filler = totalSize > 8192 ? totalSize - 8192 : 1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::size_t plain = build(filler, 0).size();
        if (plain <= totalSize) {
            const std::size_t missing = totalSize - plain;
            if (missing == 0) return std::string(asText(build(filler, 0)));
            if (missing >= 3 && missing <= 65535 + 2) return std::string(asText(build(filler, missing - 2)));
            if (missing > 65535) {
                filler += missing - 32768;
                continue;
            }
        }
        if (filler <= 1) break;
        filler = filler > 4096 ? filler - 4096 : 1;
    }
    throw std::invalid_argument("no container of " + std::to_string(totalSize) + " bytes");
}

} // namespace avcore::testing
