// Archives: extraction under small limits never returns more members or larger ones than the limits allow,
// and stopping the visitor early stops extraction.

#include "AVCore/Engine/ZipArchive.hpp"

using namespace avcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView archive(data, size);
    const ZipArchive::Limits limits{16, 1 << 20, 4 << 20};
    (void)ZipArchive::isZip(archive);
    const auto entries = ZipArchive::entries(archive, limits);
    if (entries.size() > 16) __builtin_trap();
    for (const auto& entry : entries)
        if (entry.data.empty() || entry.data.size() > (1u << 20)) __builtin_trap();

    std::size_t visited = 0;
    ZipArchive::visitEntries(archive, limits, [&](std::string_view, ByteView) { return ++visited < 2; });
    if (visited > 2 || visited > entries.size()) __builtin_trap();
    return 0;
}
