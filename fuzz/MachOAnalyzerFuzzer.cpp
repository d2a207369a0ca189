// Mach-O files: whatever the bytes, the analysis stays within its caps, entropies lie in 0...8, imported
// symbols are sorted and distinct, a file that is not Mach-O carries nothing but its universal flag, and
// a source cut short while read never gives more than the whole.

#include "AVCore/Static/MachOAnalyzer.hpp"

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

void check(const MachOAnalysis& analysis) {
    if (analysis.sections.size() > MachOAnalyzer::maxSections) __builtin_trap();
    for (const auto& section : analysis.sections)
        if (!(section.entropy >= 0 && section.entropy <= 8)) __builtin_trap();
    if (!std::is_sorted(analysis.importedSymbols.begin(), analysis.importedSymbols.end())) __builtin_trap();
    if (std::adjacent_find(analysis.importedSymbols.begin(), analysis.importedSymbols.end()) !=
        analysis.importedSymbols.end())
        __builtin_trap();
    if (analysis.importedSymbols.size() > MachOAnalyzer::maxSymbols) __builtin_trap();
    if (analysis.linkedLibraries.size() > MachOAnalyzer::maxCommands) __builtin_trap();
    if (analysis.suspiciousImports.size() > analysis.importedSymbols.size()) __builtin_trap();
    if (!analysis.isMachO) {
        MachOAnalysis empty;
        empty.isFat = analysis.isFat;
        if (!(analysis == empty)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    MemoryByteSource memory(bytes);
    const auto whole = MachOAnalyzer::analyze(memory);
    check(whole);
    HalfSource half(bytes);
    const auto cut = MachOAnalyzer::analyze(half);
    check(cut);
    if (cut.isMachO && !whole.isMachO) __builtin_trap();
    (void)MachOAnalyzer::shannonEntropy(bytes, static_cast<std::int64_t>(size / 3),
                                        static_cast<std::int64_t>(size / 2));
    return 0;
}
