// Writes Mach-O files of any shape the static analyser must handle, well-formed or not: a header, load
// commands in a fixed command area and a data area after it, in either byte order, plus universal files
// around slices. Offsets handed out are file offsets of a thin file (slice offsets inside a universal).
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace avcore::tools {

class MachOWriter {
public:
    struct Section {
        std::string segment;
        std::string name;
        std::uint64_t size = 0;
        std::uint32_t offset = 0;
        std::uint32_t flags = 0;
    };
    struct Symbol {
        std::string name;
        std::uint8_t type = 0x01; // undefined and external
    };

    static constexpr std::uint32_t arm64 = 0x0100000C;
    static constexpr std::uint32_t x86_64 = 0x01000007;

    // magic is written in the file's byte order: 0xFEEDFACF for a 64-bit file.
    explicit MachOWriter(std::uint32_t cpuType = arm64, std::uint32_t fileType = 2, bool bigEndian = false,
                         std::size_t commandArea = 4096, std::uint32_t magic = 0xFEEDFACF);

    // Appends bytes to the data area (8-byte aligned) and returns their offset.
    std::uint64_t addData(ByteView bytes);
    std::uint64_t addZeros(std::uint64_t count);

    // A 64-bit segment; declaredCount and commandSize default to the true ones.
    void addSegment(std::string_view name, const std::vector<Section>& sections,
                    std::optional<std::uint32_t> declaredCount = {},
                    std::optional<std::uint32_t> commandSize = {});
    void addDylib(std::string_view installName);
    // A symbol table written to the data area.
    void addSymbols(const std::vector<Symbol>& symbols);
    void addSymbolTable(std::uint32_t offset, std::uint32_t count, std::uint32_t stringOffset,
                        std::uint32_t stringSize = 0);
    void addEncryption(std::uint32_t cryptId);
    void addCodeSignature();
    // Any command: the 8-byte head, then body; size defaults to 8 + body size.
    void addCommand(std::uint32_t command, ByteView body, std::optional<std::uint32_t> size = {});

    void setCommandCount(std::uint32_t count) { countOverride_ = count; }

    // Header, command area and data area.
    Bytes bytes() const;

    // Field writers in the file's byte order, for building command bodies.
    void put32(Bytes& out, std::uint32_t value) const;
    void put64(Bytes& out, std::uint64_t value) const;

private:
    std::uint32_t cpuType_;
    std::uint32_t fileType_;
    bool bigEndian_;
    std::size_t commandArea_;
    std::uint32_t magic_;
    std::uint32_t commandCount_ = 0;
    std::optional<std::uint32_t> countOverride_;
    Bytes commands_;
    Bytes data_;
};

// A universal file: big-endian header and entries (cpu type, offset) for slices placed at 4 KiB steps.
Bytes universalMachO(const std::vector<std::pair<std::uint32_t, Bytes>>& slices);

} // namespace avcore::tools
