// Buffers of any shape as a read of the launch channel could return them: split without crashing, every
// record lies inside the buffer, and the split stops where it cannot go on.
#include "AVCore/Platform/FanotifyEvents.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/fanotify.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using avcore::platform::FanotifyEvents;
    using avcore::platform::FanotifyRecord;
    const auto events = FanotifyEvents::split(avcore::ByteView(data, size));
    if (events.consumed > size) std::abort();
    if (events.records.size() > size / FAN_EVENT_METADATA_LEN) std::abort();
    if (!events.malformed && events.consumed != size) std::abort();
    for (const auto& record : events.records) {
        if (record.descriptor < -1) std::abort();
        if (record.kind == FanotifyRecord::Kind::permission && record.descriptor < 0) std::abort();
    }
    return 0;
}
