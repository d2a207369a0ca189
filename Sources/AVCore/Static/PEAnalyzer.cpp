/*
 * Checks the DOS and PE signatures, then reads the file header, the section table and the import
 * directory into a PEAnalysis. The sections must come before the imports, because import addresses
 * are virtual and are turned into file offsets with the mappings gathered from the section
 * headers. Once the signature has matched, later damage shortens the lists or leaves defaults but
 * does not reject the file.
 */
#include "AVCore/Static/PEAnalyzer.hpp"

#include "AVCore/Static/MachOAnalyzer.hpp"
#include "AVCore/Static/SourceReader.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

namespace avcore::PEAnalyzer {

namespace {

// The DOS header takes 64 bytes and its last field, at 60, gives the offset of the PE header, so a
// usable file is longer than that.
constexpr std::uint64_t minimumSize = 65;
constexpr std::uint16_t pe32PlusMagic = 0x020B;
constexpr std::uint16_t dllFlag = 0x2000;
constexpr std::uint64_t sectionHeaderSize = 40;
constexpr std::uint64_t importDescriptorSize = 20;

// A section as kept for turning relative virtual addresses into file offsets.
struct Mapping {
    std::uint64_t virtualAddress = 0;
    std::uint64_t rawPointer = 0;
    std::uint64_t extent = 0; // the larger of the raw and the virtual size
};

// The first section in table order that covers the address wins. With virtual address 0x1000, raw
// pointer 0x400 and extent 0x800, address 0x1234 becomes 0x634. The result may lie past the end of
// the data, so callers still have to check it or use a read that can fail.
std::optional<std::uint64_t> rvaToOffset(const std::vector<Mapping>& sections, std::uint64_t address) {
    for (const auto& section : sections)
        if (section.virtualAddress <= address && address < section.virtualAddress + section.extent)
            return section.rawPointer + (address - section.virtualAddress);
    return std::nullopt;
}

std::string fixedName(const std::uint8_t* field, std::size_t width) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(field, 0, width));
    const std::size_t length = zero ? static_cast<std::size_t>(zero - field) : width;
    return text::decodeUtf8Lossy({reinterpret_cast<const char*>(field), length});
}

} // namespace

PEAnalysis analyze(const std::filesystem::path& path) {
    auto source = FileByteSource::open(path);
    if (!source) return {};
    return analyze(*source);
}

PEAnalysis analyze(ByteSource& source) {
    PEAnalysis result;
    SourceReader in(source);
    if (in.size() < minimumSize) return result;
    if (in.u8(0) != 'M' || in.u8(1) != 'Z') return result;
    const std::uint64_t header = in.u32(60);
    std::uint8_t signature[4];
    // The 24 bytes are the 4-byte signature and the 20-byte file header, so the four fields read
    // next are known to be inside the data.
    if (!in.holds(header, 24) || !in.read(header, signature) || std::memcmp(signature, "PE\0\0", 4) != 0)
        return result;

    const auto machine = in.u16(header + 4);
    const auto sectionCount = in.u16(header + 6);
    const auto optionalHeaderSize = in.u16(header + 20);
    const auto characteristics = in.u16(header + 22);
    const std::uint64_t optionalHeader = header + 24;
    // The data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one.
    // Entries are 8 bytes and imports are the second, hence the extra 8 below.
    const std::uint64_t directories =
        in.holds(optionalHeader, 2) && in.u16(optionalHeader) == pe32PlusMagic ? 112 : 96;
    const std::uint64_t importAddress = in.u32(optionalHeader + directories + 8);

    result.machine = machineName(machine);
    result.isDLL = (characteristics & dllFlag) != 0;
    // The subsystem is 68 bytes into the optional header in both formats, which is 92 from the
    // signature. The check asks whether the file reaches the end of that field.
    result.subsystem = in.holds(0, header + 94) ? subsystemName(in.u16(header + 92)) : "—";

    std::vector<Mapping> mappings;
    Bytes buffer;
    // The table follows the optional header at its declared size, which need not be the usual one.
    const std::uint64_t table = optionalHeader + optionalHeaderSize;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(sectionCount, maxSections); ++i) {
        std::uint8_t raw[sectionHeaderSize];
        if (!in.read(table + i * sectionHeaderSize, raw)) break;
        PEAnalysis::SectionInfo section;
        section.name = fixedName(raw, 8);
        const std::uint32_t virtualSize = readLE32(raw + 8);
        const std::uint32_t virtualAddress = readLE32(raw + 12);
        section.size = readLE32(raw + 16);
        const std::uint32_t rawPointer = readLE32(raw + 20);
        const std::uint64_t length = std::min<std::uint64_t>(section.size, maxEntropyBytesPerSection);
        // A section whose bytes are not there is still listed, with entropy 0, and still mapped,
        // since mapping needs nothing but its header.
        if (length > 0 && in.holds(rawPointer, length)) {
            buffer.resize(static_cast<std::size_t>(length));
            if (in.read(rawPointer, buffer)) section.entropy = MachOAnalyzer::shannonEntropy(buffer);
        }
        mappings.push_back({virtualAddress, rawPointer, std::max(section.size, virtualSize)});
        result.maxEntropy = std::max(result.maxEntropy, section.entropy);
        result.sections.push_back(std::move(section));
    }

    if (importAddress != 0) {
        if (const auto start = rvaToOffset(mappings, importAddress)) {
            // The set provides both the sorting and the removal of duplicates. Names that differ
            // in case stay separate.
            std::set<std::string> names;
            for (std::uint32_t k = 0; k < maxImportDescriptors; ++k) {
                std::uint8_t descriptor[importDescriptorSize];
                if (!in.read(*start + k * importDescriptorSize, descriptor)) break;
                const std::uint32_t nameAddress = readLE32(descriptor + 12);
                // The list ends at a descriptor whose name and first field are both zero. One with
                // just the name zero is passed over, so the descriptors after it are still read.
                if (nameAddress == 0) {
                    if (readLE32(descriptor) == 0) break;
                    continue;
                }
                const auto name = rvaToOffset(mappings, nameAddress);
                // An unresolvable name costs its own descriptor alone, and the walk goes on.
                if (!name || *name >= in.size()) continue;
                auto text = in.cString(*name, in.size(), maxNameBytes);
                if (!text.empty()) names.insert(std::move(text));
            }
            result.importedDLLs.assign(names.begin(), names.end());
        }
    }

    result.isPE = true;
    return result;
}

std::string machineName(std::uint16_t machine) {
    switch (machine) {
    case 0x014C:
        return "x86";
    case 0x8664:
        return "x86-64";
    case 0xAA64:
        return "ARM64";
    case 0x01C0:
    case 0x01C4:
        return "ARM";
    default: {
        // Eight bytes suffice for "0x", four hexadecimal digits and the terminating zero.
        char text[8];
        std::snprintf(text, sizeof text, "0x%x", machine);
        return text;
    }
    }
}

std::string subsystemName(std::uint16_t subsystem) {
    switch (subsystem) {
    case 1:
        return "Native/driver";
    case 2:
        return "GUI";
    case 3:
        return "Console";
    case 9:
        return "WinCE GUI";
    default:
        return "subsystem " + std::to_string(subsystem);
    }
}

} // namespace avcore::PEAnalyzer
