// Reads the fields, names and ranges of a ByteSource for the format analysers: small reads come from a
// few cached 64 KiB windows, large ones straight from the source. Every offset sum is done in 64 bits
// and checked against the data's size; a field that is not wholly there reads 0.
#pragma once

#include "AVCore/Static/ByteSource.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace avcore {

class SourceReader {
public:
    explicit SourceReader(ByteSource& source);

    std::uint64_t size() const { return size_; }

    // True when length bytes from offset lie inside the data (a claim about the size, not a read).
    bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Copies exactly out.size() bytes from offset; false when they are not all there or cannot be read.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out);

    std::uint8_t u8(std::uint64_t offset);
    std::uint16_t u16(std::uint64_t offset, bool bigEndian = false);
    std::uint32_t u32(std::uint64_t offset, bool bigEndian = false);
    std::uint64_t u64(std::uint64_t offset, bool bigEndian = false);

    // The bytes from offset up to the first zero byte, at most maxLength of them and none at or past end
    // (clamped to the data), decoded as UTF-8 with invalid sequences replaced. Empty when offset is not
    // before end.
    std::string cString(std::uint64_t offset, std::uint64_t end, std::size_t maxLength);

private:
    static constexpr std::size_t pageSize = 64 * 1024;
    static constexpr std::size_t pageCount = 8;

    struct Page {
        std::uint64_t index = ~std::uint64_t{0};
        std::size_t length = 0;
        Bytes bytes;
    };
    // The cached window holding page index, read on first use; its length is short at the end of data.
    Page& page(std::uint64_t index);

    ByteSource& source_;
    std::uint64_t size_;
    std::array<Page, pageCount> pages_;
};

} // namespace avcore
