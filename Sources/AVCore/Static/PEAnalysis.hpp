// What the PE analyser found in one Windows executable: machine, DLL flag, subsystem, imported
// libraries and sections with their entropy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avcore {

struct PEAnalysis {
    struct SectionInfo {
        std::string name;       // up to 8 bytes
        std::uint32_t size = 0; // size of raw data
        double entropy = 0;     // bits per byte

        bool operator==(const SectionInfo&) const = default;
    };

    bool isPE = false;
    std::string machine = "—";
    bool isDLL = false;
    std::string subsystem = "—";           // also "—" when the optional header is too short to hold it
    std::vector<std::string> importedDLLs; // each once, sorted, case as stored
    std::vector<SectionInfo> sections;     // in table order
    double maxEntropy = 0;

    bool operator==(const PEAnalysis&) const = default;
};

} // namespace avcore
