// Disassembly listings: any text gives at most the five flags, each once, in the same order on every
// scan, and the same flags however the lines are split into views.

#include "AVCore/Static/DisassemblyService.hpp"

#include <algorithm>
#include <string>

using namespace avcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
        if (end == text.npos) break;
        start = end + 1;
    }
    const auto flags = DisassemblyService::scanSuspicious(lines);
    if (flags.size() > 5) __builtin_trap();
    auto sorted = flags;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) __builtin_trap();
    const std::vector<std::string> copies(lines.begin(), lines.end());
    if (DisassemblyService::scanSuspicious(std::vector<std::string_view>(copies.begin(), copies.end())) !=
        flags)
        __builtin_trap();
    std::reverse(lines.begin(), lines.end());
    if (DisassemblyService::scanSuspicious(lines) != flags) __builtin_trap();
    return 0;
}
