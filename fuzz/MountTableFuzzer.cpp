// Mount table lines of any shape: parsed without crashing; every entry has a mount point and a type,
// and the devtmpfs devices read from them are no more than the lines that could name one.
#include "AVCore/Platform/FileSystemType.hpp"
#include "AVCore/Platform/MountTable.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : avcore::platform::MountTable::parse(text))
        if (entry.mountPoint.empty() || entry.type.empty() || entry.mountPoint.size() > size) std::abort();
    // Every device found stands for one line naming devtmpfs.
    if (avcore::platform::parseDevtmpfsDevices(text).size() > size / 20) std::abort();
    return 0;
}
