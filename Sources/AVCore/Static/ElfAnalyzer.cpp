/*
 * Parses an ELF file of either class and byte order into a summary of its type, libraries, imports
 * and sections. The entry point checks the identification bytes and header length, then hands over
 * to a walker that reads the header, the program and section headers, the dynamic table and the
 * dynamic symbols in that order, since each stage uses what earlier ones stored. Sizes and counts
 * taken from the file are capped before they drive a loop or an allocation, and a damaged table
 * usually costs only its own part of the result. Imported names are finally matched against the
 * symbol table shared with the Mach-O analyser.
 */
#include "AVCore/Static/ElfAnalyzer.hpp"

#include "AVCore/Static/SourceReader.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace avcore::ElfAnalyzer {

namespace {

constexpr std::uint16_t typeRelocatable = 1;
constexpr std::uint16_t typeExecutable = 2;
constexpr std::uint16_t typeShared = 3;
constexpr std::uint16_t typeCore = 4;

constexpr std::uint32_t segmentLoad = 1;
constexpr std::uint32_t segmentDynamic = 2;
constexpr std::uint32_t segmentInterpreter = 3;

constexpr std::uint32_t sectionSymbolTable = 2;
constexpr std::uint32_t sectionHash = 5;
constexpr std::uint32_t sectionGnuHash = 0x6FFFFFF6;
// A bit in a section's flags, unlike its neighbours here, which are section types.
constexpr std::uint64_t sectionCompressed = 0x800;
constexpr std::uint32_t sectionDynamic = 6;
constexpr std::uint32_t sectionNoBits = 8;
constexpr std::uint32_t sectionDynamicSymbols = 11;

// Tags of dynamic table entries. The string, symbol and hash table tags carry run-time addresses,
// which must go through the loadable segments to become file offsets; a needed library carries an
// index into the string table.
constexpr std::uint64_t tagNull = 0;
constexpr std::uint64_t tagNeeded = 1;
constexpr std::uint64_t tagHash = 4;
constexpr std::uint64_t tagStringTable = 5;
constexpr std::uint64_t tagSymbolTable = 6;
constexpr std::uint64_t tagStringTableSize = 10;
constexpr std::uint64_t tagGnuHash = 0x6FFFFEF5;
constexpr std::uint64_t tagFlags1 = 0x6FFFFFFB;
constexpr std::uint64_t flag1Pie = 0x08000000;

constexpr std::uint16_t extendedIndex = 0xFFFF; // SHN_XINDEX and PN_XNUM

struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t fileSize = 0;
};

// The fields of a section header that the walk uses, widened so that both classes share one form.
// The name is an index into the section name table, and link is the index of a related section,
// such as the string table of a symbol table.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// Hash tables and compressed debugging data look random by design, whatever the program does: their
// entropy is listed but says nothing about packing.
bool randomByDesign(const Section& section, std::string_view name) {
    return section.type == sectionHash || section.type == sectionGnuHash ||
           (section.flags & sectionCompressed) != 0 || name == ".gnu_debugdata";
}

// A stretch of the file as its own fields declare it, so it may lie partly or wholly outside the
// data until a reader checks it.
struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A string table read once (up to its cap), so that thousands of names cost one read.
class StringTable {
public:
    StringTable() = default;
    StringTable(SourceReader& in, Range range) {
        if (!in.holds(range.offset, 0)) return;
        // The offset is checked first because the subtraction would wrap for one past the end. A
        // table of 100 bytes declared at offset 900 of a 950-byte file is cut to 50, so its early
        // names stay usable.
        const auto length = std::min({range.size, in.size() - range.offset, maxStringTableBytes});
        bytes_.resize(static_cast<std::size_t>(length));
        // After a failed read the table is empty, and each lookup then gives an empty name rather
        // than the zeros left by resize.
        if (!in.read(range.offset, bytes_)) bytes_.clear();
    }

    // The name at index, up to its zero byte, at most maxLength bytes; empty outside the table.
    std::string at(std::uint64_t index, std::size_t maxLength) const {
        if (index >= bytes_.size()) return {};
        const auto* start = bytes_.data() + index;
        const std::size_t room =
            std::min<std::size_t>(bytes_.size() - static_cast<std::size_t>(index), maxLength);
        // The search stops at the end of the table or at maxLength, so a name without a zero byte
        // is cut there instead of running on.
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, room));
        return text::decodeUtf8Lossy(
            {reinterpret_cast<const char*>(start), zero ? static_cast<std::size_t>(zero - start) : room});
    }

private:
    Bytes bytes_;
};

// One pass over one file. It keeps references to the reader and the result, which must outlive it,
// and run appends to the result's lists, so it is meant to be called once.
class Walk {
public:
    Walk(SourceReader& in, bool is64, bool bigEndian, ElfAnalysis& result)
        : in_(in)
        , is64_(is64)
        , bigEndian_(bigEndian)
        , result_(result) {}

    void run(std::uint16_t type) {
        header();
        programHeaders();
        sectionHeaders();
        dynamicTable();
        importedSymbols();
        // Position-independent executables and shared libraries have the same type number. Asking
        // for an interpreter or carrying the PIE flag marks the former; the flag covers a
        // statically linked one, which has no interpreter.
        bool pie = hasInterpreter_ || (flags1_ & flag1Pie) != 0;
        switch (type) {
        case typeRelocatable:
            result_.fileType = "object";
            break;
        case typeExecutable:
            result_.fileType = "executable";
            break;
        case typeShared:
            result_.fileType = pie ? "position-independent executable" : "shared library";
            break;
        case typeCore:
            result_.fileType = "core";
            break;
        default:
            result_.fileType = "type " + std::to_string(type);
            break;
        }
    }

private:
    std::uint16_t u16(std::uint64_t at) { return in_.u16(at, bigEndian_); }
    std::uint32_t u32(std::uint64_t at) { return in_.u32(at, bigEndian_); }
    // A 32-bit file's addresses and offsets are 4 bytes, a 64-bit file's 8.
    std::uint64_t word(std::uint64_t at) { return is64_ ? in_.u64(at, bigEndian_) : u32(at); }

    void header() {
        programOffset_ = word(is64_ ? 32 : 28);
        sectionOffset_ = word(is64_ ? 40 : 32);
        // Five 2-byte fields follow each other from here in both classes: program entry size and
        // count, section entry size and count, and the index of the section name table.
        const std::uint64_t fields = is64_ ? 54 : 42;
        programEntrySize_ = u16(fields);
        programCount_ = u16(fields + 2);
        sectionEntrySize_ = u16(fields + 4);
        sectionCount_ = u16(fields + 6);
        namesIndex_ = u16(fields + 8);
        // Counts that do not fit the header are kept in the first section header.
        if (sectionOffset_ != 0 && sectionEntrySize_ >= sectionHeaderSize()) {
            const Section first = sectionAt(sectionOffset_);
            // A file with 70000 sections has 0 in the header and 70000 in the size of entry 0. The
            // name table's index moves to that entry's link and the program header count to the 4
            // bytes after link.
            if (sectionCount_ == 0) sectionCount_ = first.size;
            if (namesIndex_ == extendedIndex) namesIndex_ = first.link;
            if (programCount_ == extendedIndex) programCount_ = u32(sectionOffset_ + (is64_ ? 44 : 28));
        }
    }

    std::uint64_t sectionHeaderSize() const { return is64_ ? 64 : 40; }
    std::uint64_t programHeaderSize() const { return is64_ ? 56 : 32; }

    // The first two fields are 4 bytes in both classes; flags, address, offset and size follow the
    // word size, which shifts all the later positions. The caller checks that the entry lies in
    // the file where that matters.
    Section sectionAt(std::uint64_t at) {
        Section s;
        s.name = u32(at);
        s.type = u32(at + 4);
        s.flags = word(at + 8);
        s.offset = word(at + (is64_ ? 24 : 16));
        s.size = word(at + (is64_ ? 32 : 20));
        s.link = u32(at + (is64_ ? 40 : 24));
        return s;
    }

    void programHeaders() {
        // An entry size below the standard one would make entries overlap; a larger one is
        // accepted and used as the stride.
        if (programOffset_ == 0 || programEntrySize_ < programHeaderSize()) return;
        const auto count = std::min<std::uint64_t>(programCount_, maxProgramHeaders);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = programOffset_ + i * programEntrySize_;
            // The first comparison catches an address that wrapped past 64 bits. Entries read
            // before a bad one are kept.
            if (at < programOffset_ || !in_.holds(at, programHeaderSize())) break;
            Segment s;
            s.type = u32(at);
            s.offset = word(at + (is64_ ? 8 : 4));
            s.address = word(at + (is64_ ? 16 : 8));
            s.fileSize = word(at + (is64_ ? 32 : 16));
            if (s.type == segmentInterpreter) hasInterpreter_ = true;
            if (s.type == segmentDynamic && !dynamicSegment_) dynamicSegment_ = Range{s.offset, s.fileSize};
            if (s.type == segmentLoad) loads_.push_back(s);
        }
    }

    void sectionHeaders() {
        if (sectionOffset_ == 0 || sectionEntrySize_ < sectionHeaderSize()) {
            result_.isStripped = true;
            return;
        }
        // One more than the cap, because entry 0 is the null section and is not reported.
        const auto count = std::min<std::uint64_t>(sectionCount_, maxSections + 1);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = sectionOffset_ + i * sectionEntrySize_;
            if (at < sectionOffset_ || !in_.holds(at, sectionHeaderSize())) break;
            sections_.push_back(sectionAt(at));
        }
        // The index is tested against the entries actually read, which may be fewer than declared;
        // otherwise the sections have empty names.
        const StringTable names =
            namesIndex_ < sections_.size() ? table(sections_[namesIndex_]) : StringTable{};
        bool symbolTable = false;
        for (std::size_t i = 1; i < sections_.size(); ++i) {
            const auto& s = sections_[i];
            if (s.type == sectionSymbolTable) symbolTable = true;
            ElfAnalysis::SectionInfo info;
            info.name = names.at(s.name, maxSectionNameBytes);
            info.size = s.size;
            // A section without file contents, such as .bss, declares a size but owns no bytes in
            // the file, so measuring at its offset would measure something else. For a large
            // section only the leading part is measured, while the listed size stays whole.
            if (s.size != 0 && s.type != sectionNoBits)
                info.entropy = rangeEntropy(s.offset, std::min(s.size, maxEntropyBytesPerSection));
            if (!randomByDesign(s, info.name))
                result_.maxEntropy = std::max(result_.maxEntropy, info.entropy);
            result_.sections.push_back(std::move(info));
        }
        result_.isStripped = !symbolTable;
    }

    StringTable table(const Section& s) { return StringTable(in_, Range{s.offset, s.size}); }

    // The file offset of a run-time address, through the loadable segments.
    std::optional<std::uint64_t> fileOffset(std::uint64_t address) const {
        for (const auto& load : loads_)
            if (address >= load.address && address - load.address < load.fileSize)
                return load.offset + (address - load.address);
        return std::nullopt;
    }

    void dynamicTable() {
        // The loader reads the dynamic segment; a file without program headers has only the section.
        std::optional<Range> range = dynamicSegment_;
        const Section* section = nullptr;
        for (std::size_t i = 1; i < sections_.size() && !section; ++i)
            if (sections_[i].type == sectionDynamic) section = &sections_[i];
        if (!range && section) range = Range{section->offset, section->size};
        if (!range) return;

        const std::uint64_t entrySize = is64_ ? 16 : 8;
        const auto count = std::min<std::uint64_t>(range->size / entrySize, maxDynamicEntries);
        // Library names are held back as indices, because the entry that locates the string table
        // may come after them.
        std::vector<std::uint64_t> needed;
        std::optional<std::uint64_t> strings;
        std::uint64_t stringsSize = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = range->offset + i * entrySize;
            if (!in_.holds(at, entrySize)) break;
            const std::uint64_t tag = word(at);
            // An entry is a tag and a value of one word each, so the value starts at byte 8 or
            // byte 4.
            const std::uint64_t value = word(at + entrySize / 2);
            if (tag == tagNull) break;
            switch (tag) {
            case tagNeeded:
                needed.push_back(value);
                break;
            case tagStringTable:
                strings = value;
                break;
            case tagStringTableSize:
                stringsSize = value;
                break;
            case tagFlags1:
                flags1_ = value;
                break;
            case tagSymbolTable:
                symbolsAddress_ = value;
                break;
            case tagHash:
                hashAddress_ = value;
                break;
            case tagGnuHash:
                gnuHashAddress_ = value;
                break;
            default:
                break;
            }
        }

        std::optional<Range> stringRange;
        if (strings) {
            // Without a declared size the table is read up to the cap. If the address maps to no
            // segment, the string table linked from the dynamic section is used instead.
            if (const auto offset = fileOffset(*strings))
                stringRange = Range{*offset, stringsSize != 0 ? stringsSize : maxStringTableBytes};
        }
        if (!stringRange && section && section->link != 0 && section->link < sections_.size())
            stringRange = Range{sections_[section->link].offset, sections_[section->link].size};
        // Only the library names are lost here; the flags and table addresses gathered above are
        // already stored for the later stages.
        if (!stringRange) return;
        dynamicStrings_ = StringTable(in_, *stringRange);
        for (const auto index : needed)
            result_.linkedLibraries.push_back(dynamicStrings_.at(index, maxLibraryNameBytes));
    }

    // How many entries the dynamic symbol table has, for a file without section headers: from the
    // classic hash table's chain count, else from the GNU hash table's last chain.
    std::uint64_t symbolCountFromHashes() {
        if (hashAddress_) {
            // The second word of the classic table is its chain count, which equals the number of
            // symbols. An address that maps nowhere falls through to the GNU table.
            if (const auto offset = fileOffset(*hashAddress_)) return u32(*offset + 4);
        }
        if (!gnuHashAddress_) return 0;
        const auto offset = fileOffset(*gnuHashAddress_);
        if (!offset || !in_.holds(*offset, 16)) return 0;
        // The GNU table starts with four 4-byte words: bucket count, index of the first hashed
        // symbol, filter word count and a shift. The filter follows in words of the file's class,
        // then the buckets, then one chain word per hashed symbol.
        const std::uint64_t buckets = std::min<std::uint64_t>(u32(*offset), maxSymbols);
        const std::uint64_t first = u32(*offset + 4);
        const std::uint64_t bloomWords = u32(*offset + 8);
        const std::uint64_t bucketsAt = *offset + 16 + bloomWords * (is64_ ? 8 : 4);
        std::uint64_t last = 0;
        for (std::uint64_t i = 0; i < buckets; ++i) {
            if (!in_.holds(bucketsAt + 4 * i, 4)) return 0;
            last = std::max<std::uint64_t>(last, u32(bucketsAt + 4 * i));
        }
        // No bucket leads to a hashed symbol, so the table holds just the unhashed symbols in
        // front, which include the undefined ones wanted here.
        if (last < first) return first;
        const std::uint64_t chains = bucketsAt + 4 * buckets;
        // The highest bucket value starts the last chain, and a set low bit ends it. With first 5
        // and last 9, reading begins 16 bytes into the chains; if the word for index 10 has the
        // bit set, the count is 11.
        for (std::uint64_t index = last; index - first < maxSymbols; ++index) {
            const std::uint64_t at = chains + 4 * (index - first);
            if (!in_.holds(at, 4)) return index;
            if (u32(at) & 1) return index + 1;
        }
        return maxSymbols;
    }

    void importedSymbols() {
        Range table;
        const StringTable* strings = &dynamicStrings_;
        StringTable linked;
        const Section* section = nullptr;
        for (std::size_t i = 1; i < sections_.size() && !section; ++i)
            if (sections_[i].type == sectionDynamicSymbols) section = &sections_[i];
        // The section gives an exact size and its own string table. Only without it are the
        // address from the dynamic table and a count worked out from the hash tables used, with
        // the dynamic strings.
        if (section) {
            table = Range{section->offset, section->size};
            if (section->link != 0 && section->link < sections_.size()) {
                linked = this->table(sections_[section->link]);
                strings = &linked;
            }
        } else if (symbolsAddress_) {
            const auto offset = fileOffset(*symbolsAddress_);
            if (!offset) return;
            table = Range{*offset, symbolCountFromHashes() * (is64_ ? 24 : 16)};
        } else {
            return;
        }

        const std::uint64_t entrySize = is64_ ? 24 : 16;
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(table.size / entrySize, maxSymbols));
        // Entries are read in blocks, so the buffer stays small and a table of 10000 symbols takes
        // three reads: 4096, 4096 and 1808.
        constexpr std::uint32_t chunk = 4096;
        std::unordered_set<std::string> unique;
        Bytes entries;
        for (std::uint32_t first = 0; first < count; first += chunk) {
            const std::uint64_t at = table.offset + first * entrySize;
            if (!in_.holds(at, 0)) break;
            // Whole entries left in the file from here; the check above keeps the subtraction from
            // wrapping.
            const std::uint64_t fit = (in_.size() - at) / entrySize;
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({chunk, count - first, fit}));
            if (n == 0) break;
            entries.resize(n * entrySize);
            if (!in_.read(at, entries)) break;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint8_t* entry = entries.data() + k * entrySize;
                // The section index sits at byte 6 of a 64-bit symbol and at byte 14 of a 32-bit
                // one, where value and size come before it. Zero means undefined, so another file
                // must supply the symbol.
                const std::uint16_t sectionIndex = load16(entry + (is64_ ? 6 : 14));
                if (sectionIndex != 0) continue; // defined here, or absolute or common
                auto name = strings->at(load32(entry), maxSymbolNameBytes);
                if (!name.empty()) unique.insert(std::move(name));
            }
            // A short block means that the file ended inside the table.
            if (n < std::min(chunk, count - first)) break;
        }
        std::vector<std::string> names;
        names.reserve(unique.size());
        // Elements of a set are constant, so a plain move would copy them; extracting the node
        // lets each string be moved out.
        while (!unique.empty())
            names.push_back(std::move(unique.extract(unique.begin()).value()));
        std::sort(names.begin(), names.end());
        result_.importedSymbols = std::move(names);
    }

    std::uint16_t load16(const std::uint8_t* p) const {
        return bigEndian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                          : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t load32(const std::uint8_t* p) const {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | p[bigEndian_ ? i : 3 - i];
        return value;
    }

    // Entropy of a range of the data, 0 when it is not wholly there or the file's budget is spent.
    double rangeEntropy(std::uint64_t start, std::uint64_t length) {
        // A section too large for what is left of the budget gets 0 and spends nothing, so a
        // later, smaller one may still be measured.
        if (!in_.holds(start, length) || entropyBytes_ + length > maxEntropyBytesPerFile) return 0;
        entropyBytes_ += length;
        buffer_.resize(static_cast<std::size_t>(length));
        if (!in_.read(start, buffer_)) return 0;
        return MachOAnalyzer::shannonEntropy(buffer_);
    }

    SourceReader& in_;
    bool is64_;
    bool bigEndian_;
    ElfAnalysis& result_;

    std::uint64_t programOffset_ = 0;
    std::uint64_t sectionOffset_ = 0;
    std::uint64_t programEntrySize_ = 0;
    // Wider than the header's 2-byte fields, because the extended counts can exceed them.
    std::uint64_t programCount_ = 0;
    std::uint64_t sectionEntrySize_ = 0;
    std::uint64_t sectionCount_ = 0;
    std::uint64_t namesIndex_ = 0;

    bool hasInterpreter_ = false;
    // The first dynamic segment in the program headers; later ones are ignored.
    std::optional<Range> dynamicSegment_;
    std::vector<Segment> loads_;
    // Kept with the null entry at 0, so that link values and the name table index from the file
    // can be used directly. It must not grow once later stages hold pointers into it.
    std::vector<Section> sections_;
    std::uint64_t flags1_ = 0;
    std::optional<std::uint64_t> symbolsAddress_;
    std::optional<std::uint64_t> hashAddress_;
    std::optional<std::uint64_t> gnuHashAddress_;
    StringTable dynamicStrings_;
    // Bytes charged to the entropy budget so far, including those of reads that failed.
    std::uint64_t entropyBytes_ = 0;
    Bytes buffer_;
};

} // namespace

ElfAnalysis analyze(const std::filesystem::path& path) {
    auto source = FileByteSource::open(path);
    if (!source) return {};
    return analyze(*source);
}

ElfAnalysis analyze(ByteSource& source) {
    ElfAnalysis result;
    SourceReader in(source);
    std::uint8_t ident[16];
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7f escape.
    if (!in.read(0, ident) || std::memcmp(ident,
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
        return result;
    const std::uint8_t fileClass = ident[4];
    const std::uint8_t encoding = ident[5];
    if ((fileClass != 1 && fileClass != 2) || (encoding != 1 && encoding != 2)) return result;
    const bool is64 = fileClass == 2;
    const bool bigEndian = encoding == 2;
    // The header is 64 bytes in a 64-bit file and 52 in a 32-bit one; a file cut short inside it
    // is reported as not ELF.
    if (!in.holds(0, is64 ? 64 : 52)) return result;

    result.is64 = is64;
    result.bigEndian = bigEndian;
    // Type and machine, at bytes 16 and 18, lie before the first field whose width depends on the
    // class, so one position serves both.
    result.arch = archName(in.u16(18, bigEndian), is64, bigEndian);
    Walk(in, is64, bigEndian, result).run(in.u16(16, bigEndian));

    for (const auto& symbol : result.importedSymbols)
        for (const auto& [name, description] : MachOAnalyzer::suspiciousSymbols)
            if (name.substr(1) == symbol) result.suspiciousImports.emplace_back(description);
    result.isELF = true;
    return result;
}

std::string archName(std::uint16_t machine, bool is64, bool bigEndian) {
    switch (machine) {
    case 2:
        return bigEndian ? "sparc" : "sparcel";
    case 3:
        return "i386";
    case 8:
        // For this machine number both class and byte order shape the name: 64-bit little-endian
        // gives "mips64el", 32-bit big-endian "mips".
        return std::string(is64 ? "mips64" : "mips") + (bigEndian ? "" : "el");
    case 20:
        return bigEndian ? "powerpc" : "powerpcle";
    case 21:
        return bigEndian ? "powerpc64" : "powerpc64le";
    case 22:
        return "s390x";
    case 40:
        return bigEndian ? "armeb" : "arm";
    case 43:
        return "sparcv9";
    case 62:
        return "x86_64";
    case 183:
        return bigEndian ? "aarch64_be" : "aarch64";
    case 243:
        return is64 ? "riscv64" : "riscv32";
    case 258:
        return is64 ? "loongarch64" : "loongarch32";
    default: {
        // An unlisted machine is shown by its number, so 42 becomes "0x2a"; a 16-bit value needs
        // at most 7 bytes with the closing zero.
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", machine);
        return text;
    }
    }
}

} // namespace avcore::ElfAnalyzer
