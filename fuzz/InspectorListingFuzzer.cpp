// The tool listings the inspectors read, whose text is partly chosen by whoever starts a process or
// loads a driver: lsof, ps, the kernel-extension and profiles listings. The first byte picks the reader.
#include "AVCore/Inspectors/AdwareSpywareInspector.hpp"
#include "AVCore/Inspectors/NetworkInspector.hpp"
#include "AVCore/Inspectors/RootkitInspector.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        const auto connections = NetworkInspector::parse(input);
        for (const auto& connection : connections)
            if (connection.name.empty() || connection.remote.empty()) __builtin_trap();
        break;
    }
    case 1: {
        const auto pids = RootkitInspector::parsePsLines(Shell::splitLines(input));
        const auto finding =
            RootkitInspector::hiddenFinding({2, 3, 4}, pids, [](std::int32_t) { return true; });
        if (finding && finding->score != 85) __builtin_trap();
        break;
    }
    case 2:
        for (const auto& line : Shell::splitLines(input))
            if (const auto identifier = RootkitInspector::kextIdentifier(line);
                identifier && (identifier->find('.') == std::string_view::npos ||
                               identifier->find('/') != std::string_view::npos))
                __builtin_trap();
        break;
    default:
        (void)AdwareSpywareInspector::profileCount(input);
        break;
    }
    return 0;
}
