// Reads the members of ZIP archives held in memory (stored or deflated), under limits on the number of
// members, the size of one member and the total work, so that no archive, however crafted, costs more
// than the limits allow. Every offset read from the archive is checked against its size; nested archives
// are not opened; ZIP64 members are skipped (their 32-bit sizes read 0xFFFFFFFF).
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

// One extracted member: its stored path (UTF-8, invalid sequences replaced by U+FFFD) and its bytes.
struct ZipEntry {
    std::string name;
    Bytes data;

    bool operator==(const ZipEntry&) const = default;
};

namespace ZipArchive {

struct Limits {
    std::int64_t maxEntries = 0;     // most members returned
    std::int64_t maxEntrySize = 0;   // largest member extracted, declared or actually inflated
    std::int64_t maxTotalOutput = 0; // extraction stops once this many bytes were inflated or copied
};

// Receives each member as it is extracted; data is valid only during the call. Returning false stops
// extraction.
using Visitor = std::function<bool(std::string_view name, ByteView data)>;

// Where an archive's bytes come from: memory, or a file read a piece at a time, so that an archive
// need not be held whole to have its members read.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // The length bytes at offset, which the caller has checked lie inside size(). The view stays valid
    // until the next read; scratch may be used to hold the bytes. None when the bytes cannot be read.
    virtual std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes& scratch) = 0;
};

// True when the bytes begin "PK\3\4".
bool isZip(ByteView bytes);

// How a visit of the members ended.
enum class Ending {
    complete,   // every member the directory lists was looked at (damaged archives included)
    stopped,    // the visitor asked to stop
    limited,    // the member count or the output limit ended extraction while members were left
    unreadable, // a read of the source failed (the members before it were visited)
};

// Extracts the members one at a time, in central-directory order, handing each to visit before the next
// is read. A damaged archive yields the members before its first bad central header; members that
// cannot be read are skipped one by one.
Ending visitEntries(ByteView archive, const Limits& limits, const Visitor& visit);

// The same over any source.
Ending visitEntries(Source& archive, const Limits& limits, const Visitor& visit);

// Every member visitEntries gives, collected.
std::vector<ZipEntry> entries(ByteView archive, const Limits& limits);

// Position of the end-of-central-directory record: the last one within 65,558 bytes of the end.
std::optional<std::size_t> findEOCD(ByteView bytes);

// The little-endian values at position; 0 when they do not fit.
std::uint32_t readU32(ByteView bytes, std::size_t position);
std::uint16_t readU16(ByteView bytes, std::size_t position);

} // namespace ZipArchive
} // namespace avcore
