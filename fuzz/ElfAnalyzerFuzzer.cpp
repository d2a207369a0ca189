// ELF files: whatever the bytes, the analysis stays within its caps, entropies lie in 0...8, imported
// symbols are sorted and distinct, a file that is not ELF carries nothing, and a source cut short while
// read never gives more than the whole.

#include "AVCore/Static/ElfAnalyzer.hpp"

#include <algorithm>

using namespace avcore;

namespace {

class HalfSource final : public ByteSource {
public:
    explicit HalfSource(ByteView bytes)
        : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return MemoryByteSource(bytes_.first(bytes_.size() / 2)).readAt(offset, out);
    }

private:
    ByteView bytes_;
};

void check(const ElfAnalysis& analysis) {
    if (analysis.sections.size() > ElfAnalyzer::maxSections) __builtin_trap();
    double largest = 0;
    for (const auto& section : analysis.sections) {
        if (!(section.entropy >= 0 && section.entropy <= 8)) __builtin_trap();
        if (section.name.size() > 3 * ElfAnalyzer::maxSectionNameBytes) __builtin_trap();
        largest = std::max(largest, section.entropy);
    }
    if (analysis.maxEntropy > largest) __builtin_trap();
    if (!std::is_sorted(analysis.importedSymbols.begin(), analysis.importedSymbols.end())) __builtin_trap();
    if (std::adjacent_find(analysis.importedSymbols.begin(), analysis.importedSymbols.end()) !=
        analysis.importedSymbols.end())
        __builtin_trap();
    if (analysis.importedSymbols.size() > ElfAnalyzer::maxSymbols) __builtin_trap();
    if (analysis.linkedLibraries.size() > ElfAnalyzer::maxDynamicEntries) __builtin_trap();
    if (analysis.suspiciousImports.size() > analysis.importedSymbols.size()) __builtin_trap();
    if (!analysis.isELF && !(analysis == ElfAnalysis{})) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    MemoryByteSource memory(bytes);
    const auto whole = ElfAnalyzer::analyze(memory);
    check(whole);
    HalfSource half(bytes);
    const auto cut = ElfAnalyzer::analyze(half);
    check(cut);
    if (cut.isELF && !whole.isELF) __builtin_trap();
    return 0;
}
