/*
 * Turns the bytes of a thin or universal Mach-O file into a MachOAnalysis. The entry point picks
 * where the thin header starts, checks the magic there and passes the load commands to a Walk,
 * which fills the result as it steps through them. The Walk leaves the symbol table until every
 * command has been seen, and the suspicious imports are matched after that because they follow the
 * sorted import list. Offsets stored in the commands count from the slice, while the positions of
 * the commands are already file offsets, so the slice start is added to the stored ones alone. The
 * entropy and naming functions keep no state between calls.
 */
#include "AVCore/Static/MachOAnalyzer.hpp"

#include "AVCore/Static/SourceReader.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace avcore::MachOAnalyzer {

namespace {

// The universal magics are compared with a big-endian read of the first four bytes, the thin ones
// with a little-endian read. So magic32 and magic64 stand for little-endian files and cigam64 for
// a big-endian 64-bit file.
constexpr std::uint32_t fatMagic = 0xCAFEBABE;
constexpr std::uint32_t fatCigam = 0xBEBAFECA;
constexpr std::uint32_t magic32 = 0xFEEDFACE;
constexpr std::uint32_t magic64 = 0xFEEDFACF;
constexpr std::uint32_t cigam64 = 0xCFFAEDFE;
// This bit marks a 64-bit CPU type: 7 is i386 and 0x01000007 is x86_64.
constexpr std::uint32_t cpuArch64 = 0x01000000;

// Numbers are compared whole, so the weak and re-exporting dylib commands, which have numbers of
// their own, add nothing to the linked libraries.
constexpr std::uint32_t commandSymbolTable = 2;
constexpr std::uint32_t commandLoadDylib = 12;
constexpr std::uint32_t commandSegment64 = 25;
constexpr std::uint32_t commandCodeSignature = 29;
constexpr std::uint32_t commandEncryptionInfo64 = 44;

// A segment command is 72 fixed bytes followed directly by its section records of 80 bytes each.
constexpr std::uint64_t segment64HeadSize = 72;
constexpr std::uint64_t section64Size = 80;

// Install names are paths; nothing longer names a library.
constexpr std::size_t libraryNameLimit = 1024;
static_assert(libraryNameLimit <= maxLibraryNameBytes);

// Decodes from a buffer that has already been read and checks no bounds, so four bytes must be
// there.
std::uint32_t load32(const std::uint8_t* p, bool bigEndian) {
    return bigEndian
               ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
               : readLE32(p);
}

// The two halves swap places with the byte order: big-endian data has the high half first, so the
// low half is at p + 4.
std::uint64_t load64(const std::uint8_t* p, bool bigEndian) {
    const std::uint64_t low = load32(p + (bigEndian ? 4 : 0), bigEndian);
    const std::uint64_t high = load32(p + (bigEndian ? 0 : 4), bigEndian);
    return high << 32 | low;
}

// A name that fills its field has no terminating zero, so a failed search means the whole width is
// the name.
std::string fixedName(const std::uint8_t* field, std::size_t width) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(field, 0, width));
    const std::size_t length = zero ? static_cast<std::size_t>(zero - field) : width;
    return text::decodeUtf8Lossy({reinterpret_cast<const char*>(field), length});
}

// Zero-fill sections (regular zero-fill, the GB variant, thread-local zero-fill) have no bytes in the file.
bool isZeroFill(std::uint32_t flags) {
    // The low byte of the flags is the section type and the rest are attributes, so 0x80000400 has
    // type 0 and counts as having bytes in the file.
    const auto type = flags & 0xFF;
    return type == 0x01 || type == 0x0C || type == 0x12;
}

// Both offsets are from the start of the file, with the slice start already added.
struct SymbolTable {
    std::uint64_t table = 0;
    std::uint64_t strings = 0;
    std::uint32_t count = 0;
};

// State of one pass over one slice: the latest symbol table, the entropy bytes spent so far and a
// reusable buffer. It holds references to the reader and the result, so both must outlive it, and
// the entropy budget is per object.
class Walk {
public:
    Walk(SourceReader& in, std::uint64_t slice, bool is64, bool bigEndian, MachOAnalysis& result)
        : in_(in)
        , slice_(slice)
        , is64_(is64)
        , bigEndian_(bigEndian)
        , result_(result) {}

    // Follows the chain of commands, each of which starts with its number and its size. A command
    // may claim more than the file holds: the reader gives 0 for absent fields, and the check at
    // the top of the next round ends the loop.
    void commands(std::uint64_t cursor, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!in_.holds(cursor, 8)) break;
            const auto command = in_.u32(cursor, bigEndian_);
            const auto size = in_.u32(cursor + 4, bigEndian_);
            // The size must cover the 8 bytes just read. A size of 0 would leave the cursor in
            // place and handle the same command again until the count ran out.
            if (size < 8) break;
            switch (command) {
            case commandSymbolTable:
                // A later table replaces an earlier one, so only the last is read.
                symbols_ =
                    SymbolTable{slice_ + in_.u32(cursor + 8, bigEndian_),
                                slice_ + in_.u32(cursor + 16, bigEndian_), in_.u32(cursor + 12, bigEndian_)};
                break;
            case commandLoadDylib:
                loadDylib(cursor, size);
                break;
            case commandSegment64:
                segment(cursor, size);
                break;
            case commandCodeSignature:
                result_.hasCodeSignature = true;
                break;
            case commandEncryptionInfo64:
                // The command can be present with a crypt id of 0, which means the range is not
                // encrypted, so its presence alone proves nothing.
                if (in_.holds(cursor, 20) && in_.u32(cursor + 16, bigEndian_) != 0)
                    result_.isEncrypted = true;
                break;
            default:
                break;
            }
            cursor += size;
        }
        // Done once after the loop, so a file with many symbol commands still costs one table
        // scan.
        if (symbols_) importedSymbols(*symbols_);
    }

private:
    // The name's offset counts from the start of the command, and the text stops at the command's
    // end. With size 56 and name offset 24, at most 32 bytes are read, so an unterminated name
    // cannot run into the next command.
    void loadDylib(std::uint64_t command, std::uint32_t size) {
        const auto nameOffset = in_.u32(command + 8, bigEndian_);
        if (nameOffset >= size) return;
        const std::uint64_t start = command + nameOffset;
        // For a start past the data cString returns an empty string, which would then be listed as
        // a library.
        if (start >= in_.size()) return;
        result_.linkedLibraries.push_back(in_.cString(start, command + size, libraryNameLimit));
    }

    void segment(std::uint64_t command, std::uint32_t size) {
        // The test keeps the unsigned subtraction from wrapping when the size is below 72. A size
        // of 232 leaves 160 bytes, so two sections are read even if the command declares ten.
        const std::uint64_t fitting =
            size >= segment64HeadSize ? (size - segment64HeadSize) / section64Size : 0;
        const auto count =
            std::min<std::uint64_t>({in_.u32(command + 64, bigEndian_), maxSectionsPerSegment, fitting});
        std::uint8_t raw[section64Size];
        // The count limits this segment, while the size of the result limits all segments
        // together.
        for (std::uint64_t j = 0; j < count && result_.sections.size() < maxSections; ++j) {
            const std::uint64_t at = command + segment64HeadSize + j * section64Size;
            if (!in_.read(at, raw)) break;
            MachOAnalysis::SectionInfo section;
            section.name = fixedName(raw, 16);
            section.segment = fixedName(raw + 16, 16);
            section.size = load64(raw + 40, bigEndian_);
            const auto offset = load32(raw + 48, bigEndian_);
            const auto flags = load32(raw + 64, bigEndian_);
            // A zero-fill section's offset leads to no bytes of its own, so measuring there would
            // describe other data. Larger sections are judged by their first 1 MiB.
            if (section.size != 0 && !isZeroFill(flags))
                section.entropy =
                    rangeEntropy(slice_ + offset, std::min(section.size, maxEntropyBytesPerSection));
            result_.maxEntropy = std::max(result_.maxEntropy, section.entropy);
            result_.sections.push_back(std::move(section));
        }
    }

    // Entropy of a range of the data, 0 when it is not wholly there or the file's budget is spent.
    double rangeEntropy(std::uint64_t start, std::uint64_t length) {
        // A range that would exceed the budget is skipped whole and not charged, so a smaller
        // section after it can still be measured.
        if (!in_.holds(start, length) || entropyBytes_ + length > maxEntropyBytesPerFile) return 0;
        entropyBytes_ += length;
        buffer_.resize(static_cast<std::size_t>(length));
        if (!in_.read(start, buffer_)) return 0;
        return shannonEntropy(buffer_);
    }

    // Reads the table in chunks of 4096 entries, which is 64 KiB for 64-bit files, and so needs at
    // most 49 chunks for the 200000 symbols allowed. Each entry starts with a 4-byte index into
    // the strings, followed by the type byte.
    void importedSymbols(const SymbolTable& table) {
        const std::uint64_t entrySize = is64_ ? 16 : 12;
        const std::uint32_t count = std::min(table.count, maxSymbols);
        constexpr std::uint32_t chunk = 4096;
        // Kept once each as they are met, so names repeated by a crafted table cost nothing.
        std::unordered_set<std::string> unique;
        Bytes entries;
        for (std::uint32_t first = 0; first < count; first += chunk) {
            const std::uint64_t at = table.table + first * entrySize;
            // Ensures that the subtraction below cannot wrap when the table starts past the end of
            // the data.
            if (!in_.holds(at, 0)) break;
            const std::uint64_t fit = (in_.size() - at) / entrySize;
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({chunk, count - first, fit}));
            if (n == 0) break;
            entries.resize(n * entrySize);
            if (!in_.read(at, entries)) break;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint8_t* entry = entries.data() + k * entrySize;
                // Type 0x01 (external, undefined) passes both masks below, 0x0F (external, defined
                // in a section) fails the first, and the debugging type 0x20 fails the second.
                const std::uint8_t type = entry[4];
                // Undefined: no type bits, and not a debugging (stab) entry.
                if ((type & 0x0E) != 0 || (type & 0xE0) != 0) continue;
                const std::uint64_t name = table.strings + load32(entry, bigEndian_);
                if (name >= in_.size()) continue;
                auto text = in_.cString(name, in_.size(), maxSymbolNameBytes);
                if (!text.empty()) unique.insert(std::move(text));
            }
            // A short chunk means the data ended inside the table, so no whole entry follows.
            if (n < std::min(chunk, count - first)) break;
        }
        // Set elements are const, so extract is what lets the strings be moved out instead of
        // copied. Sorting then makes the order independent of the hashing.
        std::vector<std::string> names;
        names.reserve(unique.size());
        while (!unique.empty())
            names.push_back(std::move(unique.extract(unique.begin()).value()));
        std::sort(names.begin(), names.end());
        result_.importedSymbols = std::move(names);
    }

    SourceReader& in_;
    std::uint64_t slice_;
    bool is64_;
    bool bigEndian_;
    MachOAnalysis& result_;
    std::optional<SymbolTable> symbols_;
    std::uint64_t entropyBytes_ = 0;
    Bytes buffer_;
};

// Where the thin header to analyse starts in a universal file: the first 64-bit slice, else the first.
std::uint64_t universalSliceStart(SourceReader& in) {
    // The universal header is big-endian: a count at 4, then entries of 20 bytes from 8, each with
    // the CPU type at 0 and the slice offset at 8. The first slice's offset is thus at 16 and the
    // second's at 36.
    const auto count = in.u32(4, true);
    if (count == 0) return 0;
    const std::uint64_t first = in.u32(16, true);
    for (std::uint32_t i = 0; i < std::min(count, maxUniversalEntries); ++i) {
        const std::uint64_t entry = 8 + std::uint64_t{20} * i;
        if (!in.holds(entry, 20)) break;
        if (in.u32(entry, true) & cpuArch64) {
            const std::uint64_t offset = in.u32(entry + 8, true);
            // Offset 0 would lead back to the universal header itself, so the first entry's offset
            // is used instead.
            return offset != 0 ? offset : first;
        }
    }
    return first;
}

} // namespace

MachOAnalysis analyze(const std::filesystem::path& path) {
    auto source = FileByteSource::open(path);
    if (!source) return {};
    return analyze(*source);
}

MachOAnalysis analyze(ByteSource& source) {
    MachOAnalysis result;
    SourceReader in(source);
    if (in.size() < 5) return result;

    std::uint64_t slice = 0;
    const auto fat = in.u32(0, true);
    if (fat == fatMagic || fat == fatCigam) {
        result.isFat = true;
        slice = universalSliceStart(in);
    }

    // 32 bytes is the length of the 64-bit header, and the shorter 32-bit one is held to the same
    // minimum. A universal file that fails here or at the magic keeps isFat true with isMachO
    // false.
    if (!in.holds(slice, 32)) return result;
    const auto magic = in.u32(slice);
    if (magic != magic32 && magic != magic64 && magic != cigam64) return result;
    const bool is64 = magic != magic32;
    const bool bigEndian = magic == cigam64;

    result.arch = archName(in.u32(slice + 4, bigEndian));
    result.fileType = fileTypeName(in.u32(slice + 12, bigEndian));
    const auto commandCount = std::min(in.u32(slice + 16, bigEndian), maxCommands);

    // The 64-bit header ends with an extra 4-byte field, so its commands start at 32 instead of
    // 28.
    Walk(in, slice, is64, bigEndian, result).commands(slice + (is64 ? 32 : 28), commandCount);

    // Names must match exactly, leading underscore included. Two symbols can share a description,
    // as _vm_protect and _mach_vm_protect do, and it is then listed twice.
    for (const auto& symbol : result.importedSymbols)
        for (const auto& [name, description] : suspiciousSymbols)
            if (symbol == name) result.suspiciousImports.emplace_back(description);
    result.isMachO = true;
    return result;
}

double shannonEntropy(ByteView bytes, std::int64_t start, std::int64_t length) {
    if (length < 1 || start < 0) return 0;
    const auto from = static_cast<std::uint64_t>(start);
    const auto count = static_cast<std::uint64_t>(length);
    // Comparing with the remaining length avoids the sum of start and length, which could
    // overflow.
    if (from > bytes.size() || count > bytes.size() - from) return 0;
    return shannonEntropy(bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(count)));
}

// Counts each byte value and sums -p * log2(p) over the values present. One repeated value gives
// 0, two equally frequent values give 1, and all 256 equally frequent give 8.
double shannonEntropy(ByteView bytes) {
    if (bytes.empty()) return 0;
    // Four tables so that runs of one byte value do not wait on their own previous increment.
    std::uint64_t totals[256] = {};
    // Each 32-bit counter gets at most about a quarter of a block, some 2^28 increments, so it
    // cannot overflow before it is added to the 64-bit totals.
    constexpr std::size_t block = std::size_t{1} << 30;
    for (std::size_t offset = 0; offset < bytes.size(); offset += block) {
        const std::uint8_t* p = bytes.data() + offset;
        const std::size_t n = std::min(block, bytes.size() - offset);
        std::uint32_t counts[4][256] = {};
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            // The copy allows any alignment. The machine's byte order changes which table a byte
            // lands in but not the totals, since the four tables are added up.
            std::memcpy(&word, p + i, 8);
            ++counts[0][word & 0xFF];
            ++counts[1][(word >> 8) & 0xFF];
            ++counts[2][(word >> 16) & 0xFF];
            ++counts[3][(word >> 24) & 0xFF];
            ++counts[0][(word >> 32) & 0xFF];
            ++counts[1][(word >> 40) & 0xFF];
            ++counts[2][(word >> 48) & 0xFF];
            ++counts[3][word >> 56];
        }
        for (; i < n; ++i)
            ++counts[0][p[i]];
        for (int v = 0; v < 256; ++v)
            totals[v] += std::uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    }
    const double total = static_cast<double>(bytes.size());
    double entropy = 0;
    for (const auto count : totals) {
        // log2(0) is minus infinity, and multiplying it by 0 would turn the whole sum into NaN.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / total;
        entropy -= p * std::log2(p);
    }
    return std::clamp(entropy, 0.0, 8.0);
}

std::string archName(std::uint32_t cpuType) {
    switch (cpuType) {
    case 7:
        return "i386";
    case 12:
        return "arm";
    case 0x01000007:
        return "x86_64";
    case 0x0100000C:
        return "arm64";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", cpuType);
        return text;
    }
    }
}

std::string fileTypeName(std::uint32_t fileType) {
    switch (fileType) {
    case 1:
        return "object";
    case 2:
        return "executable";
    case 5:
        return "core";
    case 6:
        return "dylib";
    case 8:
        return "bundle";
    default:
        return "type " + std::to_string(fileType);
    }
}

} // namespace avcore::MachOAnalyzer
