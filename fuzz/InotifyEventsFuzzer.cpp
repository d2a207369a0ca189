// Buffers of inotify records of any shape: split without reading outside the buffer; every name lies in
// the buffer and is one a path may be built from; no more records than the buffer has headers for.
#include "AVCore/Platform/Inotify.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/inotify.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using avcore::platform::InotifyRecord;
    std::vector<InotifyRecord> records;
    avcore::platform::splitInotifyRecords(avcore::ByteView(data, size), records);
    if (records.size() > size / sizeof(inotify_event)) std::abort();
    const auto* begin = reinterpret_cast<const char*>(data);
    for (const auto& record : records) {
        const auto& name = record.name;
        if (!name.empty() && (name.data() < begin || name.data() + name.size() > begin + size)) std::abort();
        if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
            std::abort();
        if (name == "." || name == "..") std::abort();
    }
    return 0;
}
