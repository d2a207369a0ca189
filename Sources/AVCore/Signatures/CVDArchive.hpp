// The ClamAV database container (".cvd"): a 512-byte "ClamAV-VDB:" text header, then one gzip member
// holding a tar archive of the database files.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace avcore {

struct CVDHeader {
    std::string buildTime;
    std::int64_t version = 0;
    std::int64_t signatureCount = 0;
    std::int64_t functionalityLevel = 0;
    std::string md5;
    std::string builder;

    bool operator==(const CVDHeader&) const = default;
};

class CVDError : public std::runtime_error {
public:
    enum class Kind { tooSmall, badHeader, notGzip, inflateFailed, truncatedTar };
    explicit CVDError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace CVDArchive {

inline constexpr std::size_t headerSize = 512;

// Reads the header text (callers pass the first 512 bytes). Throws CVDError badHeader.
CVDHeader parseHeader(ByteView header);

} // namespace CVDArchive
} // namespace avcore
