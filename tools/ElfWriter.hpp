// Writes ELF files of the shapes the static analyser must handle, 32 or 64 bits, either byte order: a
// header, optional program headers, sections with their data and a section header table, and a dynamic
// part (needed libraries, dynamic symbols, hash table, interpreter) laid out the way a linker does, with
// one loadable segment that maps the whole file at address 0.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace avcore::tools {

class ElfWriter {
public:
    struct Section {
        std::string name;
        std::uint32_t type = 1; // SHT_PROGBITS
        Bytes data;
        std::optional<std::uint64_t> declaredSize;   // default: the data's size
        std::optional<std::uint64_t> declaredOffset; // default: where the data is written
    };
    struct Symbol {
        std::string name;
        bool defined = false; // defined in section 1 rather than imported
    };
    enum class Hash { none, classic, gnu };
    struct Dynamic {
        std::vector<std::string> needed;
        std::vector<Symbol> symbols;
        std::uint64_t flags1 = 0; // DT_FLAGS_1, written when not 0
        bool interpreter = false; // a PT_INTERP segment and an .interp section
        Hash hash = Hash::gnu;
    };

    static constexpr std::uint16_t x86_64 = 62;
    static constexpr std::uint16_t aarch64 = 183;
    static constexpr std::uint16_t i386 = 3;
    static constexpr std::uint16_t ppc = 20;

    bool is64 = true;
    bool bigEndian = false;
    std::uint16_t type = 3; // ET_DYN
    std::uint16_t machine = x86_64;
    std::vector<Section> sections; // after the generated dynamic sections
    std::optional<Dynamic> dynamic;
    bool sectionHeaders = true; // false: no section header table (e_shoff 0)

    // Header fields written instead of the true ones, for malformed files.
    std::optional<std::uint64_t> sectionHeaderOffset;
    std::optional<std::uint16_t> sectionCountField;
    std::optional<std::uint16_t> namesIndexField;
    std::optional<std::uint16_t> programCountField;

    Bytes bytes() const;

    // Field writers in the file's byte order.
    void put16(Bytes& out, std::uint16_t value) const;
    void put32(Bytes& out, std::uint32_t value) const;
    void put64(Bytes& out, std::uint64_t value) const;
    // 4 bytes in a 32-bit file, 8 in a 64-bit one.
    void putWord(Bytes& out, std::uint64_t value) const;
};

} // namespace avcore::tools
