/*
 * Builds an ELF image in memory, in steps ordered by what depends on what. bytes() first collects
 * the sections, with the generated dynamic ones ahead of the caller's, then gives them aligned
 * offsets, fills the dynamic table from those offsets, and last emits header, program headers,
 * section data and section headers. A section's position in the collected list plus one is its
 * section index, so links, the names index and name offsets all rely on that order. The caller's
 * fields are only read, so bytes() can be called again after changing them.
 */
#include "tools/ElfWriter.hpp"

#include <algorithm>

namespace avcore::tools {

namespace {

// Section type codes of the ELF standard: SHT_STRTAB, SHT_HASH, SHT_DYNAMIC, SHT_DYNSYM and the
// GNU extension SHT_GNU_HASH.
constexpr std::uint32_t sectionStrings = 3;
constexpr std::uint32_t sectionHash = 5;
constexpr std::uint32_t sectionDynamic = 6;
constexpr std::uint32_t sectionDynamicSymbols = 11;
constexpr std::uint32_t sectionGnuHash = 0x6FFFFFF6;

// Rounds up to a multiple of 8 and leaves multiples alone: 116 becomes 120, 120 stays 120.
constexpr std::uint64_t align8(std::uint64_t value) {
    return (value + 7) & ~std::uint64_t{7};
}

// A section on its way into the file. The real size of data drives the layout; declaredSize and
// declaredOffset reach only the section header, so a header can disagree with the file without
// moving other sections.
struct Placed {
    std::string name;
    std::uint32_t type = 0;
    Bytes data;
    std::optional<std::uint64_t> declaredSize;
    std::optional<std::uint64_t> declaredOffset;
    std::uint32_t link = 0;
    std::uint64_t entrySize = 0;
    // Stays 0 until the layout loop in bytes() has run, so it must not be read while sections are
    // still being collected.
    std::uint64_t offset = 0;
};

// Includes the terminating null, which string tables and the interpreter path need; an empty
// string gives one zero byte.
Bytes text(const std::string& value) {
    Bytes out(value.begin(), value.end());
    out.push_back(0);
    return out;
}

Placed generated(std::string name, std::uint32_t type, Bytes data, std::uint64_t entrySize = 0) {
    Placed section;
    section.name = std::move(name);
    section.type = type;
    section.data = std::move(data);
    section.entrySize = entrySize;
    return section;
}

} // namespace

void ElfWriter::put16(Bytes& out, std::uint16_t value) const {
    if (bigEndian) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    } else {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
}

// Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24, so 0x11223344 is written
// as 11 22 33 44 or 44 33 22 11.
void ElfWriter::put32(Bytes& out, std::uint32_t value) const {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void ElfWriter::put64(Bytes& out, std::uint64_t value) const {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 56 - 8 * i : 8 * i)));
}

// A 32-bit file keeps only the low half, so the all-ones bloom word becomes 0xFFFFFFFF.
void ElfWriter::putWord(Bytes& out, std::uint64_t value) const {
    if (is64)
        put64(out, value);
    else
        put32(out, static_cast<std::uint32_t>(value));
}

Bytes ElfWriter::bytes() const {
    // Sizes fixed by the ELF standard for the two classes. Readers step through tables by them, so
    // the fields written below must add up to exactly these numbers.
    const std::uint64_t headerSize = is64 ? 64 : 52;
    const std::uint64_t programEntry = is64 ? 56 : 32;
    const std::uint64_t sectionEntry = is64 ? 64 : 40;
    const std::uint64_t symbolEntry = is64 ? 24 : 16;
    const std::uint64_t dynamicEntry = is64 ? 16 : 8;

    std::vector<Placed> placed;
    // Positions in placed, not section indexes; -1 means not generated. Pointers would not do,
    // because placed may reallocate as it grows.
    int hashIndex = -1;
    int symbolsIndex = -1;
    int stringsIndex = -1;
    int dynamicIndex = -1;
    std::vector<std::uint32_t> neededAt;
    // Offset 0 of a string table is the empty name, so real names start at 1.
    Bytes strings(1, 0);
    const auto addString = [&strings](const std::string& value) {
        const auto at = static_cast<std::uint32_t>(strings.size());
        const auto bytes = text(value);
        strings.insert(strings.end(), bytes.begin(), bytes.end());
        return at;
    };

    if (dynamic) {
        // This has to be the first section added, since the interpreter segment is later taken
        // from placed[0].
        if (dynamic->interpreter)
            placed.push_back(generated(".interp", 1, text("/lib64/ld-linux-x86-64.so.2")));
        for (const auto& name : dynamic->needed)
            neededAt.push_back(addString(name));
        // Symbol 0 is the reserved all-zero entry, so the first listed symbol gets index 1.
        Bytes symbols(symbolEntry, 0);
        for (const auto& symbol : dynamic->symbols) {
            const auto name = addString(symbol.name);
            // Index 1 is whichever section comes first in placed; 0 is SHN_UNDEF and marks an
            // import.
            const std::uint16_t sectionIndex = symbol.defined ? 1 : 0;
            put32(symbols, name);
            // The classes order the fields differently: 64-bit has type and section index before
            // value and size, 32-bit after them.
            if (is64) {
                symbols.push_back(0x12); // global function
                symbols.push_back(0);
                put16(symbols, sectionIndex);
                put64(symbols, 0);
                put64(symbols, 0);
            } else {
                put32(symbols, 0);
                put32(symbols, 0);
                symbols.push_back(0x12);
                symbols.push_back(0);
                put16(symbols, sectionIndex);
            }
        }
        const auto count = static_cast<std::uint32_t>(dynamic->symbols.size());
        if (dynamic->hash == Hash::classic) {
            // One bucket; the chain count is the number of symbols with the null one.
            Bytes hash;
            put32(hash, 1);
            put32(hash, count + 1);
            // The bucket starts at the last symbol and the chain counts down to 0, the end mark.
            // Three symbols give bucket 3 and chain 0, 0, 1, 2, walked as 3, 2, 1.
            put32(hash, count);
            for (std::uint32_t i = 0; i <= count; ++i)
                put32(hash, i == 0 ? 0 : i - 1);
            hashIndex = static_cast<int>(placed.size());
            placed.push_back(generated(".hash", sectionHash, hash, 4));
        } else if (dynamic->hash == Hash::gnu) {
            // One bucket starting at symbol 1, one bloom word, the last chain value marked as the end.
            Bytes hash;
            put32(hash, 1);
            put32(hash, 1);
            put32(hash, 1);
            put32(hash, 0);
            // With all bloom bits set, the filter turns no lookup away.
            putWord(hash, ~std::uint64_t{0});
            put32(hash, count > 0 ? 1 : 0);
            // These are not real hashes: only the low bit matters, as the end mark. Three symbols
            // give 2, 4, 7, and a reader finds the symbol count by walking to the odd value.
            // Without symbols the bucket is 0 and there is no chain.
            for (std::uint32_t i = 0; i < count; ++i)
                put32(hash, 2 * (i + 1) + (i + 1 == count ? 1 : 0));
            hashIndex = static_cast<int>(placed.size());
            placed.push_back(generated(".gnu.hash", sectionGnuHash, hash));
        }
        symbolsIndex = static_cast<int>(placed.size());
        placed.push_back(generated(".dynsym", sectionDynamicSymbols, symbols, symbolEntry));
        stringsIndex = static_cast<int>(placed.size());
        // The table is copied here, so names have to be added to strings before this point.
        placed.push_back(generated(".dynstr", sectionStrings, strings));
        // Must equal the number of entry() calls made after layout. Two libraries, a GNU hash and
        // no flags give 2 + 4 + 1 + 0 + 1 = 8 entries, or 128 bytes in a 64-bit file.
        const std::size_t entries =
            neededAt.size() + 4 + (hashIndex >= 0 ? 1 : 0) + (dynamic->flags1 != 0 ? 1 : 0) + 1;
        dynamicIndex = static_cast<int>(placed.size());
        // A zero-filled placeholder reserves the room, because the real entries hold offsets that
        // are not known yet.
        placed.push_back(generated(".dynamic", sectionDynamic, Bytes(entries * dynamicEntry), dynamicEntry));
        // Section indexes count the null section.
        placed[static_cast<std::size_t>(symbolsIndex)].link = static_cast<std::uint32_t>(stringsIndex + 1);
        placed[static_cast<std::size_t>(dynamicIndex)].link = static_cast<std::uint32_t>(stringsIndex + 1);
    }
    for (const auto& section : sections) {
        auto own = generated(section.name, section.type, section.data);
        own.declaredSize = section.declaredSize;
        own.declaredOffset = section.declaredOffset;
        placed.push_back(std::move(own));
    }

    Bytes names(1, 0);
    for (const auto& section : placed) {
        const auto bytes = text(section.name);
        names.insert(names.end(), bytes.begin(), bytes.end());
    }
    {
        // The names section lists its own name too, which must be in its data before the section
        // is added.
        const auto bytes = text(".shstrtab");
        names.insert(names.end(), bytes.begin(), bytes.end());
    }
    placed.push_back(generated(".shstrtab", sectionStrings, names));

    const bool interpreter = dynamic && dynamic->interpreter;
    const std::uint64_t programCount = dynamic ? (interpreter ? 3 : 2) : 0;
    // A 32-bit file with two program headers gives 52 + 2 * 32 = 116, so the first section starts
    // at 120.
    std::uint64_t cursor = align8(headerSize + programCount * programEntry);
    for (auto& section : placed) {
        section.offset = cursor;
        cursor = align8(cursor + section.data.size());
    }
    const std::uint64_t sectionTable = cursor;
    const std::uint64_t fileSize =
        sectionHeaders ? sectionTable + (placed.size() + 1) * sectionEntry : sectionTable;

    // Addresses equal file offsets: the one loadable segment maps the file at 0.
    if (dynamic) {
        Bytes table;
        // Tags used below: 1 DT_NEEDED, 5 DT_STRTAB, 10 DT_STRSZ, 6 DT_SYMTAB, 11 DT_SYMENT, 4
        // DT_HASH, 0x6FFFFEF5 DT_GNU_HASH, 0 DT_NULL, which must come last.
        const auto entry = [&](std::uint64_t tag, std::uint64_t value) {
            putWord(table, tag);
            putWord(table, value);
        };
        for (const auto at : neededAt)
            entry(1, at);
        const auto& stringSection = placed[static_cast<std::size_t>(stringsIndex)];
        entry(5, stringSection.offset);
        entry(10, stringSection.data.size());
        entry(6, placed[static_cast<std::size_t>(symbolsIndex)].offset);
        entry(11, symbolEntry);
        if (hashIndex >= 0)
            entry(dynamic->hash == Hash::classic ? 4 : 0x6FFFFEF5,
                  placed[static_cast<std::size_t>(hashIndex)].offset);
        if (dynamic->flags1 != 0) entry(0x6FFFFFFB, dynamic->flags1);
        entry(0, 0);
        // Has the placeholder's size, so the offsets already handed out stay valid.
        placed[static_cast<std::size_t>(dynamicIndex)].data = table;
    }

    Bytes out;
    out.insert(out.end(), {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1),
                           static_cast<std::uint8_t>(bigEndian ? 2 : 1), 1, 0});
    out.resize(16);
    put16(out, type);
    put16(out, machine);
    put32(out, 1);
    putWord(out, 0); // entry
    putWord(out, programCount != 0 ? headerSize : 0);
    putWord(out, sectionHeaderOffset.value_or(sectionHeaders ? sectionTable : 0));
    put32(out, 0); // flags
    put16(out, static_cast<std::uint16_t>(headerSize));
    put16(out, static_cast<std::uint16_t>(programEntry));
    put16(out, programCountField.value_or(static_cast<std::uint16_t>(programCount)));
    put16(out, static_cast<std::uint16_t>(sectionEntry));
    put16(out,
          sectionCountField.value_or(sectionHeaders ? static_cast<std::uint16_t>(placed.size() + 1) : 0));
    // The names section was added last and the null section shifts it by one, so its index equals
    // placed.size().
    put16(out, namesIndexField.value_or(sectionHeaders ? static_cast<std::uint16_t>(placed.size()) : 0));

    // The flags field comes second in 64-bit entries but next to last in 32-bit ones. The offset
    // is repeated as virtual and physical address.
    const auto segment = [&](std::uint32_t kind, std::uint64_t offset, std::uint64_t size) {
        put32(out, kind);
        if (is64) {
            put32(out, 4); // readable
            put64(out, offset);
            put64(out, offset);
            put64(out, offset);
            put64(out, size);
            put64(out, size);
            put64(out, 8);
        } else {
            put32(out, static_cast<std::uint32_t>(offset));
            put32(out, static_cast<std::uint32_t>(offset));
            put32(out, static_cast<std::uint32_t>(offset));
            put32(out, static_cast<std::uint32_t>(size));
            put32(out, static_cast<std::uint32_t>(size));
            put32(out, 4);
            put32(out, 8);
        }
    };
    if (dynamic) {
        // Kinds are 3 PT_INTERP, 1 PT_LOAD and 2 PT_DYNAMIC; ELF wants PT_INTERP ahead of loadable
        // segments. The number of calls must match programCount, which fixed where the sections
        // start.
        if (interpreter) segment(3, placed[0].offset, placed[0].data.size());
        segment(1, 0, fileSize);
        const auto& table = placed[static_cast<std::size_t>(dynamicIndex)];
        segment(2, table.offset, table.data.size());
    }

    for (const auto& section : placed) {
        // Fills the alignment gap with zeros; offsets only rise, so nothing already written is cut
        // off.
        out.resize(section.offset);
        out.insert(out.end(), section.data.begin(), section.data.end());
    }
    if (!sectionHeaders) {
        out.resize(fileSize);
        return out;
    }
    out.resize(sectionTable);
    out.resize(sectionTable + sectionEntry); // the null section
    std::uint64_t nameAt = 1;
    for (const auto& section : placed) {
        const std::uint64_t name = nameAt; // the names were written in this order
        nameAt += section.name.size() + 1;
        const std::uint64_t offset = section.declaredOffset.value_or(section.offset);
        const std::uint64_t size = section.declaredSize.value_or(section.data.size());
        put32(out, static_cast<std::uint32_t>(name));
        put32(out, section.type);
        putWord(out, 2); // allocated
        putWord(out, offset);
        putWord(out, offset);
        putWord(out, size);
        put32(out, section.link);
        // For a symbol table this is the index of the first non-local symbol, and only the null
        // symbol is local.
        put32(out, section.type == sectionDynamicSymbols ? 1 : 0);
        putWord(out, 8);
        putWord(out, section.entrySize);
    }
    return out;
}

} // namespace avcore::tools
