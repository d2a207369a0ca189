// What the Mach-O analyser found in one file: architecture, file type, linked libraries, imported and
// suspicious symbols, sections with their entropy, and the signature and encryption commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avcore {

struct MachOAnalysis {
    struct SectionInfo {
        std::string segment; // the section's own segment-name field
        std::string name;
        std::uint64_t size = 0; // as declared
        double entropy = 0;     // bits per byte, 0.0 to 8.0

        bool operator==(const SectionInfo&) const = default;
    };

    bool isMachO = false; // a thin header was found, in the file or in the chosen universal slice
    bool isFat = false;   // the file starts with a universal header
    std::string arch = "—";
    std::string fileType = "—";
    std::vector<std::string> linkedLibraries;   // load-dylib install names, in command order
    std::vector<std::string> importedSymbols;   // undefined symbols, each once, sorted
    std::vector<SectionInfo> sections;          // sections of the 64-bit segments, in file order
    bool isEncrypted = false;                   // a 64-bit encryption command with a non-zero crypt id
    bool hasCodeSignature = false;              // a code-signature command
    std::vector<std::string> suspiciousImports; // descriptions, in the order of importedSymbols
    double maxEntropy = 0;

    bool operator==(const MachOAnalysis&) const = default;
};

} // namespace avcore
