// Writes Portable Executable files of any shape the static analyser must handle: DOS stub, PE header,
// an optional header of chosen size and kind, a section table and raw section data, with an import
// directory made of descriptors and library names.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace avcore::tools {

class PEWriter {
public:
    struct Section {
        std::string name;
        std::uint32_t virtualAddress = 0;
        std::uint32_t virtualSize = 0;
        Bytes data; // size of raw data, unless rawSize says otherwise
        std::optional<std::uint32_t> rawSize;
        std::optional<std::uint32_t> rawPointer; // default: placed after the headers
    };

    std::uint16_t machine = 0x8664;
    std::uint16_t characteristics = 0x0022;
    bool pe32Plus = true;
    std::uint16_t subsystem = 3;
    std::optional<std::uint16_t> optionalHeaderSize; // default: the full header of the kind
    std::optional<std::uint16_t> sectionCount;       // default: the number of sections
    std::uint32_t importAddress = 0;                 // second data directory
    std::vector<Section> sections;

    // One import descriptor per name, with the names after them, as the data of a section ".idata" at
    // virtualAddress; sets importAddress. A descriptor whose name is empty has a zero name address.
    void addImports(std::uint32_t virtualAddress, const std::vector<std::string>& libraries);

    Bytes bytes() const;
};

} // namespace avcore::tools
