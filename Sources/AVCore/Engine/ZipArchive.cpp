/*
 * Walks the members of a ZIP archive held in memory and hands the decoded bytes of each usable one
 * to a visitor, within limits on count, member size and total output. The walk starts at the end
 * record, follows the central directory header by header, and reads a local header only to learn
 * where a member's data begins. Offsets and lengths come from the archive itself, so they are
 * range-checked in 64-bit arithmetic before use. A broken central header ends the walk, while a
 * member that cannot be decoded is merely skipped.
 */
#include "AVCore/Engine/ZipArchive.hpp"

#include "AVCore/Platform/Inflate.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>

namespace avcore::ZipArchive {

namespace {

constexpr std::uint32_t endRecordSignature = 0x06054B50;
constexpr std::uint32_t centralHeaderSignature = 0x02014B50;
constexpr std::uint32_t localHeaderSignature = 0x04034B50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t maxCommentLength = 65535;

constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

// True when [offset, offset + length) lies inside a buffer of size bytes.
bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
    // Comparing length with the room left avoids offset + length, which could wrap. The first test
    // keeps size - offset from wrapping in turn. With size 100 and offset 90, a length of 10 fits
    // and 11 does not.
    return offset <= size && length <= size - offset;
}

// Inflates one member into out, keeping its capacity between members. The output may not exceed the
// ceiling; produced says how many bytes were decoded, whether or not the member succeeded.
bool inflateMember(ByteView raw, std::uint64_t ceiling, Bytes& out, std::uint64_t& produced) {
    out.clear();
    platform::RawInflater inflater(ceiling);
    const auto status = inflater.feed(raw, [&](ByteView chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
        return true;
    });
    // Taken before success is judged, so that visitEntries can charge a failed member for the work
    // it caused.
    produced = inflater.produced();
    return status == platform::InflateStatus::finished && !out.empty();
}

} // namespace

// Looks for a local header at the very start, so an archive with other data in front gives false
// even though visitEntries could find its end record.
bool isZip(ByteView bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

// A read that does not fit yields 0, which matches none of the signatures; where 0 would be
// ambiguous, callers check fits first.
std::uint32_t readU32(ByteView bytes, std::size_t position) {
    if (!fits(position, 4, bytes.size())) return 0;
    return readLE32(bytes.data() + position);
}

std::uint16_t readU16(ByteView bytes, std::size_t position) {
    if (!fits(position, 2, bytes.size())) return 0;
    return readLE16(bytes.data() + position);
}

// Searches backwards from the last place a whole record fits, because a comment of variable length
// may follow it. For 100,000 bytes the search runs from 99,978 down to 34,442.
std::optional<std::size_t> findEOCD(ByteView bytes) {
    if (bytes.size() < endRecordSize) return std::nullopt;
    const std::size_t start = bytes.size() - endRecordSize;
    const std::size_t reach = endRecordSize + maxCommentLength + 1;
    const std::size_t stop = bytes.size() > reach ? bytes.size() - reach : 0;
    for (std::size_t position = start;; --position) {
        if (readLE32(bytes.data() + position) == endRecordSignature) return position;
        // Tested after the comparison and before the decrement, so stop itself is examined and the
        // unsigned position cannot pass below zero.
        if (position == stop) return std::nullopt;
    }
}

void visitEntries(ByteView archive, const Limits& limits, const Visitor& visit) {
    const auto endRecord = findEOCD(archive);
    if (!endRecord) return;
    const std::size_t size = archive.size();
    const std::uint32_t total = readU16(archive, *endRecord + 10);
    std::uint64_t position = readU32(archive, *endRecord + 16);
    if (total == 0) return;

    // Negative limits become 0 before the cast; converted directly, -1 would turn into the largest
    // unsigned value and lift the limit.
    const std::uint64_t maxEntrySize =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limits.maxEntrySize, 0));
    const std::uint64_t maxTotal =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limits.maxTotalOutput, 0));
    std::int64_t returned = 0;
    std::uint64_t work = 0; // bytes inflated or copied, for failed members too
    bool proceed = limits.maxTotalOutput > 0;
    // One buffer serves all deflated members, so the view a visitor receives is valid only during
    // its call; a visitor must copy what it keeps.
    Bytes inflated;

    for (std::uint32_t visited = 0; visited < total; ++visited) {
        // The next header can be located only through this one's lengths, so nothing after a bad
        // header can be reached.
        if (!fits(position, centralHeaderSize, size) || readU32(archive, position) != centralHeaderSignature)
            return;
        const std::uint16_t method = readU16(archive, position + 10);
        const std::uint64_t compressedSize = readU32(archive, position + 20);
        const std::uint64_t declaredSize = readU32(archive, position + 24);
        const std::uint64_t nameLength = readU16(archive, position + 28);
        const std::uint64_t extraLength = readU16(archive, position + 30);
        const std::uint64_t commentLength = readU16(archive, position + 32);
        const std::uint64_t localHeader = readU32(archive, position + 42);
        const std::uint64_t nameStart = position + centralHeaderSize;
        // The fixed part of the header is known to fit, but the name may run past the end; the
        // clamp keeps subspan in range.
        const std::uint64_t nameEnd = std::min<std::uint64_t>(nameStart + nameLength, size);
        const auto nameBytes = archive.subspan(nameStart, nameEnd - nameStart);
        // Advanced before any continue, so a skipped member still leads to the next header. A
        // header at 1000 with an 8-byte name and no extra field or comment puts the next at 1054.
        position = nameStart + nameLength + extraLength + commentLength;

        // The budget is checked between members, so the one that crosses it is still delivered:
        // with a limit of 100 and 90 used, a 50-byte member is visited and the walk then ends.
        if (returned >= limits.maxEntries || !proceed) return;
        if (declaredSize == 0 || declaredSize > maxEntrySize) continue;
        if (!fits(localHeader, localHeaderSize, size) ||
            readU32(archive, localHeader) != localHeaderSignature)
            continue;
        // The local header's own name and extra lengths are used, since they may differ from the
        // central header's copies.
        const std::uint64_t dataStart = localHeader + localHeaderSize + readU16(archive, localHeader + 26) +
                                        readU16(archive, localHeader + 28);
        if (!fits(dataStart, compressedSize, size)) continue;
        const ByteView raw = archive.subspan(dataStart, compressedSize);

        ByteView data;
        if (method == methodStored) {
            if (raw.size() > maxEntrySize) continue;
            data = raw;
            work += raw.size();
        } else if (method == methodDeflated) {
            // The output may reach 32 times the first guess of its size, never the per-member limit.
            const std::uint64_t guess = std::max<std::uint64_t>({4 * compressedSize, declaredSize, 4096});
            // With 1,000 compressed and 2,000 declared bytes the guess is 4,096 and the ceiling
            // 131,071, or maxEntrySize if that is smaller.
            const std::uint64_t ceiling = std::min<std::uint64_t>(32 * guess - 1, maxEntrySize);
            std::uint64_t produced = 0;
            const bool inflatedWell = inflateMember(raw, ceiling, inflated, produced);
            work += produced;
            if (!inflatedWell) {
                // A failed member does not count as returned, yet its output can exhaust the
                // budget and end the walk.
                proceed = work < maxTotal;
                continue;
            }
            data = inflated;
        } else {
            continue;
        }
        if (data.empty()) continue;
        ++returned;
        proceed = work < maxTotal;
        if (!visit(text::decodeUtf8Lossy(asText(nameBytes)), data)) return;
    }
}

// Copies names and data because both views end with the visitor call. A damaged archive gives the
// members read before the damage.
std::vector<ZipEntry> entries(ByteView archive, const Limits& limits) {
    std::vector<ZipEntry> members;
    visitEntries(archive, limits, [&](std::string_view name, ByteView data) {
        members.push_back(ZipEntry{std::string(name), Bytes(data.begin(), data.end())});
        return true;
    });
    return members;
}

} // namespace avcore::ZipArchive
