/*
 * Checks how a buffer read from fanotify is split into records, using events built by hand so that
 * no kernel support or privilege is needed. One helper lays out a single event and another joins
 * several into one buffer, as a read may deliver them. split() must return the records in order,
 * say how many bytes it consumed, and flag the buffer as malformed at the first event that does
 * not hold together, while keeping those before it.
 */
#include "AVCore/Platform/FanotifyEvents.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/fanotify.h>

namespace avcore::platform {
namespace {

using Kind = FanotifyRecord::Kind;

// One record as the kernel lays it out; extra bytes stand for information records that follow the fixed
// part within the same event.
Bytes record(std::uint64_t mask, int fd, int pid, std::size_t extra = 0,
             std::uint8_t version = FANOTIFY_METADATA_VERSION) {
    fanotify_event_metadata metadata{};
    // event_len includes the extra bytes and is the step to the next event, while metadata_len
    // covers just the fixed part. With the 24-byte fixed part, extra = 16 gives an event of 40
    // bytes.
    metadata.event_len = static_cast<__u32>(sizeof metadata + extra);
    metadata.vers = version;
    metadata.metadata_len = sizeof metadata;
    metadata.mask = mask;
    metadata.fd = fd;
    metadata.pid = pid;
    // The filler is not zero, so a splitter that stepped by the fixed part alone would run into
    // bytes that form no valid event.
    Bytes bytes(sizeof metadata + extra, 0xEE);
    std::memcpy(bytes.data(), &metadata, sizeof metadata);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(FanotifyEvents, SplitsWellFormedBuffersIntoTheirRecords) {
    const auto launch = record(FAN_OPEN_EXEC_PERM, 7, 1234);
    const auto withInformation = record(FAN_OPEN_EXEC_PERM, 8, 99, 16);
    const auto notice = record(FAN_OPEN_EXEC, 9, 5);
    const auto overflow = record(FAN_Q_OVERFLOW, FAN_NOFD, 0);
    const auto all = join({launch, withInformation, notice, overflow});

    const auto events = FanotifyEvents::split(all);
    EXPECT_FALSE(events.malformed);
    // All 112 bytes must be used: three events of 24 and one of 40.
    EXPECT_EQ(events.consumed, all.size());
    ASSERT_EQ(events.records.size(), 4u);
    EXPECT_EQ(events.records[0].kind, Kind::permission);
    EXPECT_EQ(events.records[0].descriptor, 7);
    EXPECT_EQ(events.records[0].processId, 1234);
    EXPECT_EQ(events.records[1].kind, Kind::permission);
    EXPECT_EQ(events.records[1].descriptor, 8);
    EXPECT_EQ(events.records[2].kind, Kind::notice);
    EXPECT_EQ(events.records[2].descriptor, 9);
    // A queue overflow belongs to no file, so it arrives with FAN_NOFD and is reported with
    // descriptor -1.
    EXPECT_EQ(events.records[3].kind, Kind::overflow);
    EXPECT_EQ(events.records[3].descriptor, -1);

    // A permission event without a descriptor cannot be answered: it is only a notice.
    const auto withoutDescriptor = FanotifyEvents::split(record(FAN_OPEN_EXEC_PERM, FAN_NOFD, 1));
    ASSERT_EQ(withoutDescriptor.records.size(), 1u);
    EXPECT_EQ(withoutDescriptor.records[0].kind, Kind::notice);
    EXPECT_EQ(withoutDescriptor.records[0].descriptor, -1);
}

TEST(FanotifyEvents, StopsAtTheFirstRecordThatCannotBeTrusted) {
    const auto good = record(FAN_OPEN_EXEC_PERM, 7, 1);
    // Starts from a valid event and overwrites one field in its bytes, so that this field alone is
    // the reason for refusing it.
    const auto withLength = [&](std::uint32_t length) {
        auto bytes = record(FAN_OPEN_EXEC_PERM, 8, 2);
        std::memcpy(bytes.data() + offsetof(fanotify_event_metadata, event_len), &length, sizeof length);
        return bytes;
    };
    const auto withMetadataLength = [&](std::uint16_t length) {
        auto bytes = record(FAN_OPEN_EXEC_PERM, 8, 2);
        std::memcpy(bytes.data() + offsetof(fanotify_event_metadata, metadata_len), &length, sizeof length);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes tail;
    };
    // Each tail follows one good event. A tail has 24 bytes, so 4096 runs past the end, 8 is below
    // the fixed part, and a metadata length of 200 exceeds its own event. The last tail has 10
    // bytes, too few to hold even the fixed part.
    const std::vector<Case> cases = {
        {"a length beyond the buffer", withLength(4096)},
        {"a length shorter than the fixed part", withLength(8)},
        {"a zero length, which would never advance", withLength(0)},
        {"a fixed part claimed shorter than it is", withMetadataLength(4)},
        {"a fixed part claimed longer than the event", withMetadataLength(200)},
        {"another metadata version", record(FAN_OPEN_EXEC_PERM, 8, 2, 0, FANOTIFY_METADATA_VERSION + 1)},
        {"a fragment too short for a record", Bytes(10, 0)},
    };
    for (const auto& [what, tail] : cases) {
        const auto events = FanotifyEvents::split(join({good, tail}));
        EXPECT_TRUE(events.malformed) << what;
        ASSERT_EQ(events.records.size(), 1u) << what;
        EXPECT_EQ(events.records[0].descriptor, 7) << what;
        // consumed stops at the end of the good event, and descriptor 8 from the bad tail must not
        // appear among the records.
        EXPECT_EQ(events.consumed, good.size()) << what;
    }
    // An empty buffer is valid and simply holds no records.
    EXPECT_FALSE(FanotifyEvents::split({}).malformed);
    EXPECT_TRUE(FanotifyEvents::split({}).records.empty());
}

} // namespace
} // namespace avcore::platform
