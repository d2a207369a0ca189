/*
 * Serves positioned reads from memory or from an open regular file, where a short count, down to
 * 0, is how a caller learns of the end of the data or of a failed read.
 */
#include "AVCore/Static/ByteSource.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace avcore {

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return 0;
    // The check above keeps this subtraction from wrapping: 10 bytes read from offset 8 give at
    // most 2.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

std::optional<FileByteSource> FileByteSource::open(const std::filesystem::path& path) {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    return FileByteSource(std::move(*file));
}

FileByteSource::FileByteSource(platform::RegularFile file)
    : file_(std::move(file))
    , size_(static_cast<std::uint64_t>(std::max<std::int64_t>(file_.size(), 0))) {}

std::size_t FileByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    constexpr auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::size_t done = 0;
    // One read may bring only part of the range, so it repeats until the range is full or nothing
    // comes; the bound keeps offset + done within a signed 64-bit offset.
    while (done < out.size() && offset <= maxOffset - done) {
        const auto got =
            file_.readAt(out.data() + done, out.size() - done, static_cast<std::int64_t>(offset + done));
        if (!got || *got == 0) break;
        done += *got;
    }
    return done;
}

} // namespace avcore
