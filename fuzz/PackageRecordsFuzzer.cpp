// dpkg's database files of any shape: a file list, a checksum list and a diversions file read from the
// same bytes, without crashing, hanging or giving back more than the input holds.
#include "AVCore/Platform/PackageRecords.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto inside = [&](std::string_view part) {
        return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
    };
    std::size_t listed = 0;
    PackageRecords::forEachListedPath(text, [&](std::string_view path) {
        if (!inside(path) || !path.starts_with('/') || path.size() > PackageRecords::maxLineBytes)
            std::abort();
        ++listed;
    });
    if (listed > size) std::abort();
    for (const auto& checksum : PackageRecords::parseChecksums(text, 1000))
        if (!inside(checksum.path) || checksum.path.empty() || checksum.path.starts_with('/')) std::abort();
    const auto diversions = PackageRecords::parseDiversions(text, 1000);
    if (diversions.size() > 1000) std::abort();
    for (const auto& d : diversions)
        if (!inside(d.path) || !inside(d.divertTo) || !inside(d.holder) || d.holder.empty()) std::abort();
    (void)PackageRecords::isPackageName(text);
    return 0;
}
