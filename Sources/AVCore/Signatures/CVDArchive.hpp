// The ClamAV database container (".cvd"): a 512-byte "ClamAV-VDB:" text header, then one gzip member
// holding a tar archive of the database files.
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// One database file of a container: the tar member's name as stored (any path part kept) and its bytes.
struct CVDEntry {
    std::string name;
    Bytes data;

    bool operator==(const CVDEntry&) const = default;
};

// An entry handed to a visitor; valid only during the call.
struct CVDEntryView {
    std::string_view name;
    ByteView data;
};

struct CVDContents {
    CVDHeader header;
    std::vector<CVDEntry> entries; // in archive order; names may repeat
};

class CVDError : public Error {
public:
    enum class Kind { tooSmall, badHeader, notGzip, inflateFailed, truncatedTar };
    explicit CVDError(Kind kind);
    Kind kind() const { return kind_; }

    bool operator==(const CVDError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

namespace CVDArchive {

inline constexpr std::size_t headerSize = 512;

// The most a container's tar may inflate to: several times the largest public database, far below what
// a forged gzip trailer can ask for. Beyond it, inflating fails with inflateFailed.
inline constexpr std::uint64_t maxInflatedSize = std::uint64_t{1} << 30;

// Reads the header text (callers pass the first 512 bytes). Throws CVDError badHeader.
CVDHeader parseHeader(ByteView header);

// Reads a whole container file. Throws std::system_error when the file cannot be read, else CVDError.
CVDContents parse(const std::filesystem::path& fileAt);

// Reads a whole container held in memory. Throws CVDError.
CVDContents parse(ByteView data);

using EntryVisitor = std::function<void(const CVDEntryView&)>;

// Streams a container file: reads it piece by piece, inflates the body as it goes and hands each regular
// tar member to the visitor as soon as its bytes are complete, so that at most about one entry is held in
// memory. Returns the header. Throws like parse(fileAt); the visitor's own exceptions pass through.
// When it throws, entries already visited belonged to a container that failed and must be discarded.
CVDHeader forEachEntry(const std::filesystem::path& fileAt, const EntryVisitor& visitor);

// The same over a container held in memory.
CVDHeader forEachEntry(ByteView data, const EntryVisitor& visitor);

// Inflates one gzip member; ISIZE from its trailer sizes the first buffer. Throws notGzip, inflateFailed.
Bytes gunzip(ByteView member);

// Inflates raw DEFLATE (RFC 1951). The output buffer starts at the largest of 4 times the input length,
// the hint and 64 KiB and may double seven times; a stream that fills the last capacity, inflates to
// nothing, is cut short or corrupt, or exceeds outputLimit fails with inflateFailed (never partial output).
Bytes inflateRaw(ByteView data, std::uint64_t hint, std::uint64_t outputLimit = maxInflatedSize);

// The regular members of a tar archive, in order. Throws truncatedTar.
std::vector<CVDEntry> parseTar(ByteView tar);

} // namespace CVDArchive
} // namespace avcore
