// PE files: whatever the bytes, the analysis stays within its caps, entropies lie in 0...8, imported
// libraries are sorted, distinct and short, and a file that is not PE carries nothing.

#include "AVCore/Static/PEAnalyzer.hpp"

#include <algorithm>

using namespace avcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryByteSource source(ByteView(data, size));
    const auto analysis = PEAnalyzer::analyze(source);
    if (analysis.sections.size() > PEAnalyzer::maxSections) __builtin_trap();
    for (const auto& section : analysis.sections)
        if (!(section.entropy >= 0 && section.entropy <= 8)) __builtin_trap();
    if (analysis.importedDLLs.size() > PEAnalyzer::maxImportDescriptors) __builtin_trap();
    if (!std::is_sorted(analysis.importedDLLs.begin(), analysis.importedDLLs.end())) __builtin_trap();
    if (std::adjacent_find(analysis.importedDLLs.begin(), analysis.importedDLLs.end()) !=
        analysis.importedDLLs.end())
        __builtin_trap();
    for (const auto& name : analysis.importedDLLs)
        if (name.empty() || name.size() > 3 * PEAnalyzer::maxNameBytes) __builtin_trap();
    if (!analysis.isPE && !(analysis == PEAnalysis{})) __builtin_trap();
    return 0;
}
