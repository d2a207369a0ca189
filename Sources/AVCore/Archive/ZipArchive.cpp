#include "AVCore/Archive/ZipArchive.hpp"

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
    return offset <= size && length <= size - offset;
}

// Compressed data is handed to the decoder in pieces of this size.
constexpr std::size_t inflateChunk = 1 << 20;

// The archive held in memory: reads are views into it.
class MemorySource final : public Source {
public:
    explicit MemorySource(ByteView bytes)
        : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes&) override {
        return bytes_.subspan(static_cast<std::size_t>(offset), length);
    }

private:
    ByteView bytes_;
};

enum class Inflated { ok, failed, unreadable };

// Inflates one member, read from the source in pieces, into out (whose capacity is kept between
// members). The output may not exceed the ceiling; produced says how many bytes were decoded, whether or
// not the member succeeded.
Inflated inflateMember(Source& source, std::uint64_t start, std::uint64_t length, std::uint64_t ceiling,
                       Bytes& out, Bytes& scratch, std::uint64_t& produced) {
    out.clear();
    platform::RawInflater inflater(ceiling);
    const auto sink = [&](ByteView chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
        return true;
    };
    auto status = platform::InflateStatus::truncated;
    std::uint64_t fed = 0;
    do {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - fed, inflateChunk));
        const auto input = source.read(start + fed, piece, scratch);
        if (!input) {
            produced = inflater.produced();
            return Inflated::unreadable;
        }
        status = inflater.feed(*input, sink);
        fed += piece;
    } while (status == platform::InflateStatus::truncated && fed < length);
    produced = inflater.produced();
    return status == platform::InflateStatus::finished && !out.empty() ? Inflated::ok : Inflated::failed;
}

} // namespace

bool isZip(ByteView bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
}

std::uint32_t readU32(ByteView bytes, std::size_t position) {
    if (!fits(position, 4, bytes.size())) return 0;
    return readLE32(bytes.data() + position);
}

std::uint16_t readU16(ByteView bytes, std::size_t position) {
    if (!fits(position, 2, bytes.size())) return 0;
    return readLE16(bytes.data() + position);
}

std::optional<std::size_t> findEOCD(ByteView bytes) {
    if (bytes.size() < endRecordSize) return std::nullopt;
    const std::size_t start = bytes.size() - endRecordSize;
    const std::size_t reach = endRecordSize + maxCommentLength + 1;
    const std::size_t stop = bytes.size() > reach ? bytes.size() - reach : 0;
    for (std::size_t position = start;; --position) {
        if (readLE32(bytes.data() + position) == endRecordSignature) return position;
        if (position == stop) return std::nullopt;
    }
}

Ending visitEntries(ByteView archive, const Limits& limits, const Visitor& visit) {
    MemorySource source(archive);
    return visitEntries(source, limits, visit);
}

namespace {

// Whether a central header from position on, among the count still listed, names a member that
// extraction would have tried: the limits then cut the archive short. Only headers are read.
std::optional<bool> anyMemberLeft(Source& archive, std::uint64_t position, std::uint32_t count,
                                  std::uint64_t maxEntrySize, Bytes& scratch) {
    const std::uint64_t size = archive.size();
    for (std::uint32_t left = 0; left < count; ++left) {
        if (!fits(position, centralHeaderSize, size)) return false;
        const auto header = archive.read(position, centralHeaderSize, scratch);
        if (!header) return std::nullopt;
        if (readU32(*header, 0) != centralHeaderSignature) return false;
        const std::uint64_t declaredSize = readU32(*header, 24);
        if (declaredSize != 0 && declaredSize <= maxEntrySize) return true;
        position += centralHeaderSize + readU16(*header, 28) + readU16(*header, 30) + readU16(*header, 32);
    }
    return false;
}

} // namespace

Ending visitEntries(Source& archive, const Limits& limits, const Visitor& visit) {
    const std::uint64_t size = archive.size();
    Bytes scratch;

    // The end record lies within the archive's last 65,558 bytes.
    const auto tailLength =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, endRecordSize + maxCommentLength + 1));
    const auto tailView = archive.read(size - tailLength, tailLength, scratch);
    if (!tailView) return Ending::unreadable;
    const Bytes tail(tailView->begin(), tailView->end());
    const auto endRecord = findEOCD(tail);
    if (!endRecord) return Ending::complete;
    const std::uint32_t total = readU16(tail, *endRecord + 10);
    std::uint64_t position = readU32(tail, *endRecord + 16);
    if (total == 0) return Ending::complete;

    const std::uint64_t maxEntrySize =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limits.maxEntrySize, 0));
    const std::uint64_t maxTotal =
        static_cast<std::uint64_t>(std::max<std::int64_t>(limits.maxTotalOutput, 0));
    std::int64_t returned = 0;
    std::uint64_t work = 0; // bytes inflated or copied, for failed members too
    bool proceed = limits.maxTotalOutput > 0;
    Bytes inflated;
    std::string name;

    for (std::uint32_t visited = 0; visited < total; ++visited) {
        if (!fits(position, centralHeaderSize, size)) return Ending::complete;
        const auto header = archive.read(position, centralHeaderSize, scratch);
        if (!header) return Ending::unreadable;
        if (readU32(*header, 0) != centralHeaderSignature) return Ending::complete;
        const std::uint16_t method = readU16(*header, 10);
        const std::uint64_t compressedSize = readU32(*header, 20);
        const std::uint64_t declaredSize = readU32(*header, 24);
        const std::uint64_t nameLength = readU16(*header, 28);
        const std::uint64_t extraLength = readU16(*header, 30);
        const std::uint64_t commentLength = readU16(*header, 32);
        const std::uint64_t localHeader = readU32(*header, 42);
        const std::uint64_t nameStart = position + centralHeaderSize;
        const std::uint64_t nameEnd = std::min<std::uint64_t>(nameStart + nameLength, size);
        const auto nameBytes =
            archive.read(nameStart, static_cast<std::size_t>(nameEnd - nameStart), scratch);
        if (!nameBytes) return Ending::unreadable;
        name.assign(nameBytes->begin(), nameBytes->end());
        const std::uint64_t next = nameStart + nameLength + extraLength + commentLength;

        if (returned >= limits.maxEntries || !proceed) {
            // This member and those after it are not extracted: the archive was cut short when one of
            // them would have been.
            const auto left = anyMemberLeft(archive, position, total - visited, maxEntrySize, scratch);
            if (!left) return Ending::unreadable;
            return *left ? Ending::limited : Ending::complete;
        }
        position = next;
        if (declaredSize == 0 || declaredSize > maxEntrySize) continue;
        if (!fits(localHeader, localHeaderSize, size)) continue;
        const auto local = archive.read(localHeader, localHeaderSize, scratch);
        if (!local) return Ending::unreadable;
        if (readU32(*local, 0) != localHeaderSignature) continue;
        const std::uint64_t dataStart =
            localHeader + localHeaderSize + readU16(*local, 26) + readU16(*local, 28);
        if (!fits(dataStart, compressedSize, size)) continue;

        ByteView data;
        if (method == methodStored) {
            if (compressedSize > maxEntrySize) continue;
            const auto raw = archive.read(dataStart, static_cast<std::size_t>(compressedSize), scratch);
            if (!raw) return Ending::unreadable;
            data = *raw;
            work += raw->size();
        } else if (method == methodDeflated) {
            // The output may reach 32 times the first guess of its size, never the per-member limit.
            const std::uint64_t guess = std::max<std::uint64_t>({4 * compressedSize, declaredSize, 4096});
            const std::uint64_t ceiling = std::min<std::uint64_t>(32 * guess - 1, maxEntrySize);
            std::uint64_t produced = 0;
            const auto result =
                inflateMember(archive, dataStart, compressedSize, ceiling, inflated, scratch, produced);
            work += produced;
            if (result == Inflated::unreadable) return Ending::unreadable;
            if (result == Inflated::failed) {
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
        if (!visit(text::decodeUtf8Lossy(name), data)) return Ending::stopped;
    }
    return Ending::complete;
}

std::vector<ZipEntry> entries(ByteView archive, const Limits& limits) {
    std::vector<ZipEntry> members;
    visitEntries(archive, limits, [&](std::string_view name, ByteView data) {
        members.push_back(ZipEntry{std::string(name), Bytes(data.begin(), data.end())});
        return true;
    });
    return members;
}

} // namespace avcore::ZipArchive
