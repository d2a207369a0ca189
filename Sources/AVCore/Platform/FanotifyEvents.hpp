// The records of a buffer read from a fanotify descriptor, split without trusting the bytes: a record
// that claims more than the buffer holds, or less than its fixed part, ends the split.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avcore::platform {

struct FanotifyRecord {
    enum class Kind {
        permission, // a launch (or open) held until it is answered through its descriptor
        notice,     // an event that needs no answer; its descriptor, if any, is to be closed
        overflow,   // the kernel dropped events; no descriptor
    };
    Kind kind = Kind::notice;
    int descriptor = -1; // -1 when the record carries none
    int processId = 0;
    std::uint64_t mask = 0;
};

struct FanotifyEvents {
    std::vector<FanotifyRecord> records;
    std::size_t consumed = 0; // bytes of the buffer taken by the records
    bool malformed = false;   // a record could not be read; nothing after it was

    // Splits a buffer as read() returned it.
    static FanotifyEvents split(ByteView buffer);
};

} // namespace avcore::platform
