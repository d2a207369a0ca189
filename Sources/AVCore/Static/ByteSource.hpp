// Where the static analysers read a file's bytes from: a file fetched range by range with positioned
// reads, or bytes already in memory. A file that shrinks while it is read gives short reads, never a
// fault, and memory does not grow with the file's size.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace avcore {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The size the data had when it was opened.
    virtual std::uint64_t size() const = 0;
    // Copies up to out.size() bytes from offset into out and returns how many it copied: fewer at the
    // end of the data, and fewer (down to none) when the bytes can no longer be read.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes in memory, which must outlive the source.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(ByteView bytes)
        : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    ByteView bytes_;
};

// A regular file, sized by fstat of the open descriptor.
class FileByteSource final : public ByteSource {
public:
    // None when the path cannot be opened as a regular file.
    static std::optional<FileByteSource> open(const std::filesystem::path& path);

    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    explicit FileByteSource(platform::RegularFile file);

    platform::RegularFile file_;
    std::uint64_t size_ = 0;
};

} // namespace avcore
