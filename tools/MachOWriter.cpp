/*
 * Assembles Mach-O images from two growing buffers, one for load commands and one for data, which
 * bytes() joins behind a header. Data is taken to start at commandArea, so the offsets returned by
 * addData and addZeros are final at once and can go straight into commands added afterwards. That
 * holds only while header and commands together fit in commandArea. Data therefore goes in first,
 * then the commands that point to it, then bytes() is called. universalMachO wraps finished images
 * and needs no writer object.
 */
#include "tools/MachOWriter.hpp"

#include <algorithm>
#include <cstring>

namespace avcore::tools {

namespace {

void putBE32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Longer names are cut and shorter ones padded with zeros; a name of exactly width bytes gets no
// terminator.
void putName(Bytes& out, std::string_view name, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

} // namespace

MachOWriter::MachOWriter(std::uint32_t cpuType, std::uint32_t fileType, bool bigEndian,
                         std::size_t commandArea, std::uint32_t magic)
    : cpuType_(cpuType)
    , fileType_(fileType)
    , bigEndian_(bigEndian)
    , commandArea_(commandArea)
    , magic_(magic) {}

void MachOWriter::put32(Bytes& out, std::uint32_t value) const {
    if (bigEndian_) return putBE32(out, value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Only the order of the two halves is chosen here; put32 orders the bytes inside them.
void MachOWriter::put64(Bytes& out, std::uint64_t value) const {
    if (bigEndian_) {
        put32(out, static_cast<std::uint32_t>(value >> 32));
        put32(out, static_cast<std::uint32_t>(value));
    } else {
        put32(out, static_cast<std::uint32_t>(value));
        put32(out, static_cast<std::uint32_t>(value >> 32));
    }
}

std::uint64_t MachOWriter::addData(ByteView bytes) {
    // Padding comes before the offset is taken. With 13 bytes present the area grows to 16, and
    // the default command area gives offset 4096 + 16 = 4112.
    data_.resize((data_.size() + 7) & ~std::size_t{7});
    const std::uint64_t offset = commandArea_ + data_.size();
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return offset;
}

std::uint64_t MachOWriter::addZeros(std::uint64_t count) {
    data_.resize((data_.size() + 7) & ~std::size_t{7});
    const std::uint64_t offset = commandArea_ + data_.size();
    data_.resize(data_.size() + count);
    return offset;
}

// A given size replaces only the size field. The whole body is still stored, so the next command
// starts where the real body ends, not where the declared size points.
void MachOWriter::addCommand(std::uint32_t command, ByteView body, std::optional<std::uint32_t> size) {
    put32(commands_, command);
    put32(commands_, size.value_or(static_cast<std::uint32_t>(8 + body.size())));
    commands_.insert(commands_.end(), body.begin(), body.end());
    ++commandCount_;
}

void MachOWriter::addSegment(std::string_view name, const std::vector<Section>& sections,
                             std::optional<std::uint32_t> declaredCount,
                             std::optional<std::uint32_t> commandSize) {
    // The segment spans its sections' bytes, mapped at their file offsets above the 4 GiB zero page.
    std::uint64_t first = ~std::uint64_t{0};
    std::uint64_t end = 0;
    for (const auto& section : sections) {
        // Offset 0 stands for a section without file bytes; counting it would pull the segment's
        // start down to 0.
        if (section.offset == 0) continue;
        first = std::min<std::uint64_t>(first, section.offset);
        end = std::max<std::uint64_t>(end, section.offset + section.size);
    }
    // No section had file bytes: first would stay all ones and end - first would wrap around to 1.
    if (end == 0) first = 0;
    // Sections at 4096 (16 bytes) and 4112 (32 bytes) give first 4096, end 4144, size 48 and
    // address 0x100001000.
    constexpr std::uint64_t base = std::uint64_t{1} << 32;
    Bytes body;
    putName(body, name, 16);
    put64(body, base + first); // vm address
    put64(body, end - first);  // vm size
    put64(body, first);        // file offset
    put64(body, end - first);  // file size
    put32(body, 7);            // max protection
    put32(body, 5);            // initial protection
    put32(body, declaredCount.value_or(static_cast<std::uint32_t>(sections.size())));
    put32(body, 0); // flags
    for (const auto& section : sections) {
        putName(body, section.name, 16);
        putName(body, section.segment, 16);
        put64(body, base + section.offset); // address
        put64(body, section.size);
        put32(body, section.offset);
        put32(body, 0); // alignment
        put32(body, 0); // relocations offset
        put32(body, 0); // relocation count
        put32(body, section.flags);
        put32(body, 0);
        put32(body, 0);
        put32(body, 0);
    }
    // Command 25 is LC_SEGMENT_64.
    addCommand(25, body, commandSize);
}

void MachOWriter::addDylib(std::string_view installName) {
    Bytes body;
    // The 8-byte command head plus the four 4-byte fields written here make 24.
    put32(body, 24); // name offset from the command's start
    put32(body, 2);  // time stamp
    put32(body, 0x10000);
    put32(body, 0x10000);
    body.insert(body.end(), installName.begin(), installName.end());
    // Adding 8 before rounding down leaves at least one zero byte: 23 bytes become 24, but 24
    // become 32.
    body.resize((body.size() + 8) & ~std::size_t{7}); // terminated and padded
    addCommand(12, body);
}

void MachOWriter::addSymbols(const std::vector<Symbol>& symbols) {
    // The leading zero byte makes string offset 0 the empty name, so the first symbol's name is at
    // 1.
    Bytes strings{0};
    Bytes table;
    for (const auto& symbol : symbols) {
        put32(table, static_cast<std::uint32_t>(strings.size()));
        table.push_back(symbol.type);
        table.push_back((symbol.type & 0x0E) == 0x0E ? 1 : 0); // a section symbol lies in the first section
        table.push_back(0);
        table.push_back(0);
        put64(table, 0);
        strings.insert(strings.end(), symbol.name.begin(), symbol.name.end());
        strings.push_back(0);
    }
    // Both blocks must be in the data area before the command is built, since it records their
    // offsets.
    const auto tableOffset = addData(table);
    const auto stringOffset = addData(strings);
    addSymbolTable(static_cast<std::uint32_t>(tableOffset), static_cast<std::uint32_t>(symbols.size()),
                   static_cast<std::uint32_t>(stringOffset), static_cast<std::uint32_t>(strings.size()));
}

// Writes the four values as given without comparing them with the data area, so the command may
// point anywhere.
void MachOWriter::addSymbolTable(std::uint32_t offset, std::uint32_t count, std::uint32_t stringOffset,
                                 std::uint32_t stringSize) {
    Bytes body;
    put32(body, offset);
    put32(body, count);
    put32(body, stringOffset);
    put32(body, stringSize);
    addCommand(2, body);
}

// The encrypted range is fixed and adds no data; a cryptId of 0 means not encrypted. Command 44 is
// LC_ENCRYPTION_INFO_64.
void MachOWriter::addEncryption(std::uint32_t cryptId) {
    Bytes body;
    put32(body, 0x4000); // crypt offset
    put32(body, 0x1000); // crypt size
    put32(body, cryptId);
    put32(body, 0); // pad
    addCommand(44, body);
}

// Offset and size are both 0, so LC_CODE_SIGNATURE is present but points to no signature data.
void MachOWriter::addCodeSignature() {
    Bytes body;
    put32(body, 0);
    put32(body, 0);
    addCommand(29, body);
}

Bytes MachOWriter::bytes() const {
    Bytes out;
    put32(out, magic_); // FE ED FA CF in a big-endian file
    put32(out, cpuType_);
    put32(out, 0); // subtype
    put32(out, fileType_);
    // The override changes this field alone; the commands' byte size after it stays the real one.
    put32(out, countOverride_.value_or(commandCount_));
    put32(out, static_cast<std::uint32_t>(commands_.size()));
    put32(out, 0); // flags
    // The 64-bit header ends in a reserved word that the 32-bit one lacks: 32 bytes against 28.
    // Any magic but 0xFEEDFACE gets it.
    if (magic_ != 0xFEEDFACE) put32(out, 0);
    out.insert(out.end(), commands_.begin(), commands_.end());
    // The maximum keeps commands that outgrow the area from being cut off.
    out.resize(std::max(out.size(), commandArea_));
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
}

Bytes universalMachO(const std::vector<std::pair<std::uint32_t, Bytes>>& slices) {
    Bytes out;
    putBE32(out, 0xCAFEBABE);
    putBE32(out, static_cast<std::uint32_t>(slices.size()));
    // The header and 20-byte entries must fit in the first 4096 bytes, which allows 204 slices.
    // After a first slice of 5000 bytes the next offset is 9096 rounded up, 12288.
    std::uint64_t offset = 4096;
    for (const auto& [cpu, slice] : slices) {
        putBE32(out, cpu);
        putBE32(out, 0);
        putBE32(out, static_cast<std::uint32_t>(offset));
        putBE32(out, static_cast<std::uint32_t>(slice.size()));
        // Alignment as a power of two: 2^12 is 4096.
        putBE32(out, 12);
        offset = (offset + slice.size() + 4095) & ~std::uint64_t{4095};
    }
    for (const auto& [cpu, slice] : slices) {
        // Rounds the real output size the same way as the loop above, so slices land on the
        // offsets already recorded.
        out.resize((std::max<std::size_t>(out.size(), 1) + 4095) & ~std::size_t{4095});
        out.insert(out.end(), slice.begin(), slice.end());
    }
    return out;
}

} // namespace avcore::tools
