// What the ELF analyser found in one file: class and byte order, architecture, file type, the libraries
// it needs, its imported and suspicious symbols, its sections with their entropy, and whether its symbol
// table was stripped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avcore {

struct ElfAnalysis {
    struct SectionInfo {
        std::string name;
        std::uint64_t size = 0; // as declared
        double entropy = 0;     // bits per byte, 0.0 to 8.0

        bool operator==(const SectionInfo&) const = default;
    };

    bool isELF = false;     // a whole ELF header of a known class and byte order was found
    bool is64 = false;      // ELFCLASS64
    bool bigEndian = false; // ELFDATA2MSB
    std::string arch = "—";
    // "executable", "position-independent executable", "shared library", "object", "core", else "type N".
    std::string fileType = "—";
    std::vector<std::string> linkedLibraries;   // DT_NEEDED names, in the dynamic table's order
    std::vector<std::string> importedSymbols;   // undefined dynamic symbols, each once, sorted
    std::vector<SectionInfo> sections;          // the section header table's entries after the null one
    bool isStripped = false;                    // no symbol table (SHT_SYMTAB) section
    std::vector<std::string> suspiciousImports; // descriptions, in the order of importedSymbols
    // The largest section entropy, leaving out hash tables and compressed debugging data.
    double maxEntropy = 0;

    bool operator==(const ElfAnalysis&) const = default;
};

} // namespace avcore
