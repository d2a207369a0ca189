#include "Brindlemark/LaunchCache.hpp"

#include <gtest/gtest.h>

namespace avcore::brindlemark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr std::int64_t second = 1'000'000'000;
const Clock::time_point seenAt{std::chrono::seconds(1'800'000'000)};

platform::FileVersion versionChangedAt(std::int64_t changeTime) {
    return {
        .device = 2049, .inode = 77, .size = 4096, .changeTime = changeTime, .modificationTime = changeTime};
}

std::int64_t nanosecondsOf(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

TEST(LaunchCache, RemembersOnlyFilesThatSettledBeforeTheyWereRead) {
    struct Case {
        std::int64_t changedBeforeSeen; // nanoseconds
        bool remembered;
    };
    for (const auto& [changedBeforeSeen, remembered] : {
             Case{10 * second, true}, Case{second, true}, Case{second - 1, false}, // within the last second
             Case{0, false},           // changed in the very tick it was read
             Case{-5 * second, false}, // a change time in the future
         }) {
        LaunchCache cache(1s);
        const auto version = versionChangedAt(nanosecondsOf(seenAt) - changedBeforeSeen);
        EXPECT_EQ(cache.remember(version, seenAt), remembered) << changedBeforeSeen;
        EXPECT_EQ(cache.contains(version), remembered) << changedBeforeSeen;
    }
}

TEST(LaunchCache, AnyChangeOfTheVersionIsAMissAndForgetsTheFile) {
    const auto original = versionChangedAt(nanosecondsOf(seenAt) - 60 * second);
    using Change = void (*)(platform::FileVersion&);
    for (const Change change : std::initializer_list<Change>{
             [](platform::FileVersion& v) { v.size += 1; },
             [](platform::FileVersion& v) { v.changeTime += 1; },
             [](platform::FileVersion& v) { v.modificationTime -= second; },
         }) {
        LaunchCache cache(1s);
        ASSERT_TRUE(cache.remember(original, seenAt));
        auto changed = original;
        change(changed);
        EXPECT_FALSE(cache.contains(changed));
        // Changed back (times set back with a tool), the file is still not trusted: it is read again.
        EXPECT_FALSE(cache.contains(original));
    }

    // Another file, or the same inode number on another device, is not the remembered one.
    LaunchCache cache(1s);
    ASSERT_TRUE(cache.remember(original, seenAt));
    auto otherInode = original;
    otherInode.inode += 1;
    auto otherDevice = original;
    otherDevice.device += 1;
    EXPECT_FALSE(cache.contains(otherInode));
    EXPECT_FALSE(cache.contains(otherDevice));
    EXPECT_TRUE(cache.contains(original));
}

TEST(LaunchCache, HoldsNoMoreThanItsCapacity) {
    LaunchCache cache(1s, 8);
    auto version = versionChangedAt(nanosecondsOf(seenAt) - 60 * second);
    for (std::uint64_t inode = 1; inode <= 100; ++inode) {
        version.inode = inode;
        ASSERT_TRUE(cache.remember(version, seenAt));
        EXPECT_TRUE(cache.contains(version)); // the newest is always kept
    }
    EXPECT_EQ(cache.size(), 8u);
}

} // namespace
} // namespace avcore::brindlemark
