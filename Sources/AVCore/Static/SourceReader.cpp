/*
 * Serves small reads from eight cached windows and passes large ones to the source. The integer
 * readers go through read, while cString walks the windows itself because it does not know its
 * length in advance. Both rely on page to load a window and on its length, not its buffer size, to
 * tell which bytes are valid.
 */
#include "AVCore/Static/SourceReader.hpp"

#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cstring>

namespace avcore {

SourceReader::SourceReader(ByteSource& source)
    : source_(source)
    , size_(source.size()) {}

SourceReader::Page& SourceReader::page(std::uint64_t index) {
    // A window has one possible slot, its index modulo 8, so windows 1 and 9 evict each other. The
    // returned reference therefore holds its content until another index with the same slot is
    // asked for.
    Page& slot = pages_[index % pageCount];
    if (slot.index != index) {
        const std::uint64_t start = index * pageSize;
        const auto wanted =
            start < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(pageSize, size_ - start)) : 0;
        // The buffer grows but does not shrink, so bytes past length may be left from an earlier
        // window.
        if (slot.bytes.size() < wanted) slot.bytes.resize(wanted);
        // The index is stored even if the read comes up short, so a failed window is not retried
        // while it keeps its slot.
        slot.index = index;
        slot.length = wanted > 0 ? source_.readAt(start, {slot.bytes.data(), wanted}) : 0;
    }
    return slot;
}

bool SourceReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!holds(offset, out.size())) return false;
    // Above 128 KiB the cache is bypassed, which saves a copy and keeps the windows in use from
    // being evicted.
    if (out.size() > 2 * pageSize) return source_.readAt(offset, out) == out.size();
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const Page& window = page(at / pageSize);
        const std::size_t within = static_cast<std::size_t>(at % pageSize);
        // The range passed the size check, so this means the source returned less than expected.
        // Going on would make the subtraction below wrap.
        if (within >= window.length) return false;
        const std::size_t count = std::min(window.length - within, out.size() - done);
        std::memcpy(out.data() + done, window.bytes.data() + within, count);
        done += count;
    }
    return true;
}

std::uint8_t SourceReader::u8(std::uint64_t offset) {
    std::uint8_t value = 0;
    return read(offset, {&value, 1}) ? value : 0;
}

std::uint16_t SourceReader::u16(std::uint64_t offset, bool bigEndian) {
    std::uint8_t b[2];
    if (!read(offset, b)) return 0;
    return bigEndian ? static_cast<std::uint16_t>(b[0] << 8 | b[1])
                     : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t SourceReader::u32(std::uint64_t offset, bool bigEndian) {
    std::uint8_t b[4];
    if (!read(offset, b)) return 0;
    std::uint32_t value = 0;
    // Bytes 01 02 03 04 give 0x04030201 in little-endian order and 0x01020304 in big-endian order.
    for (int i = 0; i < 4; ++i)
        value = value << 8 | b[bigEndian ? i : 3 - i];
    return value;
}

std::uint64_t SourceReader::u64(std::uint64_t offset, bool bigEndian) {
    std::uint8_t b[8];
    if (!read(offset, b)) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | b[bigEndian ? i : 7 - i];
    return value;
}

std::string SourceReader::cString(std::uint64_t offset, std::uint64_t end, std::size_t maxLength) {
    end = std::min(end, size_);
    std::string raw;
    while (offset < end && raw.size() < maxLength) {
        const Page& window = page(offset / pageSize);
        const std::size_t within = static_cast<std::size_t>(offset % pageSize);
        if (within >= window.length) break;
        std::size_t count = std::min<std::uint64_t>(window.length - within, end - offset);
        count = std::min(count, maxLength - raw.size());
        const auto* start = window.bytes.data() + within;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, count));
        raw.append(reinterpret_cast<const char*>(start),
                   zero ? static_cast<std::size_t>(zero - start) : count);
        if (zero) break;
        offset += count;
    }
    // Decoding waits until all pieces are joined, so a character split across two windows stays
    // whole. The length limit counts raw bytes and can still cut one.
    return text::decodeUtf8Lossy(raw);
}

} // namespace avcore
