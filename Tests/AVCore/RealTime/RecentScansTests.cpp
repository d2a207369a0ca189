#include "AVCore/RealTime/RecentScans.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using namespace std::chrono_literals;
using Clock = RecentScans::Clock;

const Clock::time_point t0 = Clock::time_point(1000s);
const RecentScans::FileState someState{1, 2, 3, 4, 5};

TEST(RecentScans, APathIsLetThroughOncePerWindow) {
    RecentScans recent(2s);
    EXPECT_TRUE(recent.admit("/a", t0));
    EXPECT_FALSE(recent.admit("/a", t0 + 1999ms));
    EXPECT_TRUE(recent.admit("/b", t0 + 1999ms)) << "other paths are not held up";
    EXPECT_TRUE(recent.admit("/a", t0 + 2s)) << "the window counts from the last admission";
    EXPECT_FALSE(recent.admit("/a", t0 + 3s));
}

TEST(RecentScans, AChangeWithinTheWindowIsHeldUntilItEndsUnlessTheScanFoundSomething) {
    RecentScans recent(2s);
    ASSERT_TRUE(recent.admit("/clean", t0));
    recent.recordScan("/clean", someState, /*found=*/false);
    ASSERT_TRUE(recent.admit("/found", t0));
    recent.recordScan("/found", someState, /*found=*/true);
    ASSERT_TRUE(recent.admit("/never-scanned", t0 + 500ms)); // vanished before its scan

    EXPECT_FALSE(recent.admit("/clean", t0 + 1s));
    EXPECT_FALSE(recent.admit("/clean", t0 + 1500ms)); // held once, however often it changes
    EXPECT_FALSE(recent.admit("/found", t0 + 1s));
    EXPECT_FALSE(recent.admit("/never-scanned", t0 + 1s));

    EXPECT_EQ(recent.nextDue(), t0 + 2s);
    EXPECT_FALSE(recent.takeDue(t0 + 1999ms));
    const auto first = recent.takeDue(t0 + 2s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/clean");
    EXPECT_EQ(first->lastScanned, someState);
    EXPECT_FALSE(recent.takeDue(t0 + 2s)) << "/never-scanned comes due later, /found not at all";
    const auto second = recent.takeDue(t0 + 3s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, "/never-scanned");
    EXPECT_FALSE(second->lastScanned);
    EXPECT_FALSE(recent.takeDue(t0 + 10s));
    EXPECT_FALSE(recent.nextDue());

    // A held path taken counts as let through when taken.
    EXPECT_FALSE(recent.admit("/clean", t0 + 3500ms));
}

TEST(RecentScans, AHeldPathLetThroughAfterItsWindowIsNotHandedOutAgain) {
    RecentScans recent(2s);
    ASSERT_TRUE(recent.admit("/a", t0));
    ASSERT_FALSE(recent.admit("/a", t0 + 1s));
    EXPECT_TRUE(recent.admit("/a", t0 + 2s)) << "a change after the window goes through at once";
    EXPECT_FALSE(recent.takeDue(t0 + 5s));
}

TEST(RecentScans, PastTheThresholdOnlyTheLastWindowStaysAndSweepsSpaceOutAsTheMemoryGrows) {
    constexpr std::size_t threshold = 4096;
    RecentScans recent(2s, threshold);
    // 4096 paths long ago, then one now: the sweep keeps the entries of the last window only.
    for (std::size_t i = 0; i < threshold; ++i)
        ASSERT_TRUE(recent.admit("/old/" + std::to_string(i), t0));
    EXPECT_EQ(recent.size(), threshold);
    ASSERT_TRUE(recent.admit("/new", t0 + 2s));
    EXPECT_EQ(recent.size(), 1u);
    EXPECT_FALSE(recent.admit("/new", t0 + 2s)) << "the entry just recorded stays";

    // A burst of paths all within one window: a sweep removes nothing, so the next waits until the memory
    // has doubled rather than running again on every new path.
    RecentScans burst(2s, threshold);
    for (std::size_t i = 0; i <= threshold; ++i)
        ASSERT_TRUE(burst.admit("/burst/" + std::to_string(i), t0));
    // Those entries are old by now, but no sweep runs until the memory holds twice what the last one left.
    const std::size_t leftBySweep = threshold + 1;
    for (std::size_t i = 0; i < leftBySweep; ++i)
        ASSERT_TRUE(burst.admit("/later/" + std::to_string(i), t0 + 5s));
    EXPECT_EQ(burst.size(), 2 * leftBySweep);
    ASSERT_TRUE(burst.admit("/last", t0 + 5s));
    EXPECT_EQ(burst.size(), leftBySweep + 1);
}

TEST(RecentScans, HeldPathsSurviveASweep) {
    RecentScans recent(2s, 4);
    ASSERT_TRUE(recent.admit("/held", t0));
    ASSERT_FALSE(recent.admit("/held", t0 + 1s));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(recent.admit("/other/" + std::to_string(i), t0 + 10s)); // sweeps at the fifth entry
    EXPECT_EQ(recent.size(), 5u);
    const auto due = recent.takeDue(t0 + 10s);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->path, "/held");
}

TEST(RecentScans, ClearForgetsEverything) {
    RecentScans recent(2s);
    ASSERT_TRUE(recent.admit("/a", t0));
    ASSERT_FALSE(recent.admit("/a", t0 + 1s));
    recent.clear();
    EXPECT_EQ(recent.size(), 0u);
    EXPECT_FALSE(recent.nextDue());
    EXPECT_TRUE(recent.admit("/a", t0 + 1s));
}

} // namespace
} // namespace avcore
