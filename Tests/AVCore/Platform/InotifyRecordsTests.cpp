/*
 * Feeds hand-built inotify buffers to the splitter and compares the records that come out. One
 * helper lays out a single event, another puts several back to back in one buffer, and the table
 * of cases pairs each buffer with the events expected. Two kinds of bad input differ: damage to
 * the layout ends the split, while an unusable name drops just its own record.
 */
#include "AVCore/Platform/Inotify.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/inotify.h>

namespace avcore::platform {
namespace {

// One record as the kernel lays it out: the header, then the name padded with NULs to nameLength bytes.
Bytes record(int watch, std::uint32_t mask, std::uint32_t cookie, std::string_view name,
             std::size_t nameLength) {
    inotify_event header{};
    header.wd = watch;
    header.mask = mask;
    header.cookie = cookie;
    header.len = static_cast<std::uint32_t>(nameLength);
    // The zero fill supplies the padding: "a.txt" with length 16 gives 32 bytes, of which the last
    // 11 are NUL.
    Bytes bytes(sizeof header + nameLength, 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, name.data(), std::min(name.size(), nameLength));
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Expected {
    int watch;
    std::uint32_t mask;
    std::uint32_t cookie;
    std::string name;
    bool operator==(const Expected&) const = default;
    // GoogleTest finds this by argument-dependent lookup and prints the fields of a mismatch
    // instead of raw bytes.
    friend void PrintTo(const Expected& e, std::ostream* out) {
        *out << "{" << e.watch << ", " << e.mask << ", " << e.cookie << ", \"" << e.name << "\"}";
    }
};

TEST(InotifyRecords, SplitsWhatIsWholeAndLeavesOutNamesNoPathMayBeBuiltFrom) {
    const Bytes first = record(1, IN_CREATE, 0, "a.txt", 16);
    const Bytes self = record(2, IN_DELETE_SELF, 0, "", 0);
    const Bytes renamed = record(3, IN_MOVED_TO, 77, "b", 16);
    Bytes cutHeader = record(4, IN_CREATE, 0, "c", 16);
    // Ten bytes are fewer than the 16 of the header, so not even the length can be read.
    cutHeader.resize(10);
    Bytes cutName = record(4, IN_CREATE, 0, "cut-name", 16);
    // 31 of 32 bytes remain: the header is whole, but its name lacks the last padding byte.
    cutName.resize(cutName.size() - 1);
    Bytes hugeLength = record(5, IN_CREATE, 0, "", 0);
    // The length becomes 4294967295. Added to the 16-byte header in 32 bits it would wrap to 15,
    // so a bounds check has to avoid that sum.
    std::memset(hugeLength.data() + offsetof(inotify_event, len), 0xff, sizeof(std::uint32_t));

    struct Case {
        const char* name;
        Bytes buffer;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"whole records, padded names and a folder's own event",
         join({first, self, renamed}),
         {{1, IN_CREATE, 0, "a.txt"}, {2, IN_DELETE_SELF, 0, ""}, {3, IN_MOVED_TO, 77, "b"}}},
        {"a header cut short ends the split", join({first, cutHeader}), {{1, IN_CREATE, 0, "a.txt"}}},
        {"a name cut short by the end of the buffer is left out",
         join({first, cutName}),
         {{1, IN_CREATE, 0, "a.txt"}}},
        {"a length past any buffer ends the split",
         join({first, hugeLength, renamed}),
         {{1, IN_CREATE, 0, "a.txt"}}},
        {"a name that fills its length without a NUL is whole",
         record(6, IN_MODIFY, 0, "exactly8", 8),
         {{6, IN_MODIFY, 0, "exactly8"}}},
        {"names with a separator, dot and dot-dot are left out, the records after them kept",
         join({record(7, IN_CREATE, 0, "../escape", 16), record(7, IN_CREATE, 0, "a/b", 16),
               record(7, IN_CREATE, 0, ".", 16), record(7, IN_CREATE, 0, "..", 16), renamed}),
         {{3, IN_MOVED_TO, 77, "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InotifyRecord> records;
        splitInotifyRecords(c.buffer, records);
        std::vector<Expected> seen;
        for (const auto& r : records)
            seen.push_back({r.watch, r.mask, r.cookie, std::string(r.name)});
        EXPECT_EQ(seen, c.expected);
    }
}

} // namespace
} // namespace avcore::platform
