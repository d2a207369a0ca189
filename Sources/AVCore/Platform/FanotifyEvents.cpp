/*
 * Walks a buffer of back-to-back fanotify records from front to back, using each record's own
 * length to find the next. A record's fields are checked against the bytes left before its length
 * moves the offset. Each good record is sorted by its mask and descriptor into overflow,
 * permission or notice. The first bad one stops the walk, with the earlier records and the count
 * of bytes they took kept in the result.
 */
#include "AVCore/Platform/FanotifyEvents.hpp"

#include <cstring>
#include <sys/fanotify.h>

namespace avcore::platform {

namespace {

constexpr std::uint64_t permissionEvents = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_OPEN_EXEC_PERM;

// Copies the bytes out instead of casting the pointer, because a byte buffer promises neither the
// alignment nor the object type that a direct load would need.
template <typename T>
T readAt(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

FanotifyEvents FanotifyEvents::split(ByteView buffer) {
    FanotifyEvents events;
    const std::uint8_t* bytes = buffer.data();
    std::size_t offset = 0;
    // The subtraction cannot wrap: offset grows only by lengths already checked to fit in what is
    // left.
    while (buffer.size() - offset >= FAN_EVENT_METADATA_LEN) {
        const std::uint8_t* at = bytes + offset;
        const auto eventLength = readAt<std::uint32_t>(at + offsetof(fanotify_event_metadata, event_len));
        const auto version = readAt<std::uint8_t>(at + offsetof(fanotify_event_metadata, vers));
        const auto metadataLength =
            readAt<std::uint16_t>(at + offsetof(fanotify_event_metadata, metadata_len));
        // These checks must come before the length is used. A length of 0 would leave offset where
        // it is and loop forever, and one past the end would send the next read outside the
        // buffer.
        if (version != FANOTIFY_METADATA_VERSION || eventLength < FAN_EVENT_METADATA_LEN ||
            eventLength > buffer.size() - offset || metadataLength < FAN_EVENT_METADATA_LEN ||
            metadataLength > eventLength) {
            events.malformed = true;
            return events;
        }
        FanotifyRecord record;
        record.mask = readAt<std::uint64_t>(at + offsetof(fanotify_event_metadata, mask));
        record.descriptor = readAt<std::int32_t>(at + offsetof(fanotify_event_metadata, fd));
        record.processId = readAt<std::int32_t>(at + offsetof(fanotify_event_metadata, pid));
        // Folds every negative value into -1, so callers have one value to test for.
        if (record.descriptor < 0) record.descriptor = -1;
        // Overflow is tested first, whatever other bits are set. A permission event counts as one
        // only with a descriptor, since the answer to the kernel names the event by it.
        if (record.mask & FAN_Q_OVERFLOW) {
            record.kind = FanotifyRecord::Kind::overflow;
        } else if (record.mask & permissionEvents && record.descriptor >= 0) {
            record.kind = FanotifyRecord::Kind::permission;
        } else {
            record.kind = FanotifyRecord::Kind::notice;
        }
        events.records.push_back(record);
        offset += eventLength;
        events.consumed = offset;
    }
    // With two 24-byte records in a 60-byte buffer, consumed is 48 and the 12 bytes left over set
    // malformed.
    if (offset < buffer.size()) events.malformed = true; // a fragment too short for a record
    return events;
}

} // namespace avcore::platform
