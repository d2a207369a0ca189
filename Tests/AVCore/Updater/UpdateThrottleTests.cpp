/*
 * Pins down how recorded checks and rate-limit answers hold back later update checks, and how that
 * state lives in a small JSON file. Each test gets a fresh temporary folder and a throttle inside
 * it. The record calls write the file, load reads it back, and blockedUntil turns it into the
 * moment the block ends, or nothing. Times are passed in as offsets from one fixed instant, so no
 * test waits on a real clock.
 */
#include "AVCore/Updater/UpdateThrottle.hpp"
#include "AVCore/Util/Json.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace {

using avcore::Date;
using avcore::UpdateThrottle;
using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

// The quarter second is exact in binary, so the sums below compare exactly, and a file that
// dropped fractions would be noticed.
const Date now = Date::fromReferenceSeconds(800000000.25);

class UpdateThrottleTest : public ::testing::Test {
protected:
    // Declared before throttle, whose initialiser uses this folder.
    TempDir temp;
    UpdateThrottle throttle{temp / "Castovane"};

    void store(const std::string& json) { writeFile(throttle.file(), json); }
};

TEST_F(UpdateThrottleTest, FileLiesInTheGivenFolder) {
    EXPECT_EQ(throttle.file(), temp / "Castovane" / ".update-throttle.json");
}

TEST_F(UpdateThrottleTest, NothingRecordedBlocksNothing) {
    EXPECT_EQ(throttle.load(), UpdateThrottle::State{});
    EXPECT_FALSE(throttle.blockedUntil(false, now));
    EXPECT_FALSE(throttle.blockedUntil(true, now));
}

TEST_F(UpdateThrottleTest, RecentCheckBlocksOnlyUnforcedChecksForAnHour) {
    throttle.recordCheck(now - 1800);
    // Checked 1800 s ago, so the 3600 s hour ends 1800 s from now.
    EXPECT_EQ(throttle.blockedUntil(false, now), now + 1800);
    EXPECT_FALSE(throttle.blockedUntil(true, now));
    EXPECT_FALSE(throttle.blockedUntil(false, now + 1800)); // exactly an hour later: free
    EXPECT_EQ(throttle.blockedUntil(false, now + 1799.5), now + 1800);
}

TEST_F(UpdateThrottleTest, CooldownBlocksEvenForcedChecks) {
    throttle.recordCheck(now);
    // 120 s counted from 100 s ago leaves the cool-down ending at now + 20.
    throttle.recordRateLimited(120, now - 100);
    // The cool-down (20 s left) is returned although lastCheck + 1 hour lies later.
    EXPECT_EQ(throttle.blockedUntil(true, now), now + 20);
    EXPECT_EQ(throttle.blockedUntil(false, now), now + 20);
    // Once it is over, an unforced check still waits for the hour.
    EXPECT_EQ(throttle.blockedUntil(false, now + 20), now + 3600);
    // The end instant itself is already free, and a forced check skips the hour.
    EXPECT_FALSE(throttle.blockedUntil(true, now + 20));
}

TEST_F(UpdateThrottleTest, CooldownIsClampedAndKeepsLastCheck) {
    // Pairs of requested wait and resulting cool-down. Values are held between 60 and 21600 s,
    // infinity lands on the upper bound, and a missing value or NaN gives 3600.
    const std::pair<std::optional<double>, double> cases[] = {
        {5, 60},
        {60, 60},
        {60.5, 60.5},
        {3000, 3000},
        {21600, 21600},
        {100000, 21600},
        {std::nullopt, 3600},
        {-10, 60},
        {std::numeric_limits<double>::infinity(), 21600},
        {std::numeric_limits<double>::quiet_NaN(), 3600},
    };
    throttle.recordCheck(now - 10);
    for (const auto& [retryAfter, seconds] : cases) {
        // Each round replaces the cool-down of the one before, even with a shorter one: 21600 s is
        // followed by 3600 s.
        throttle.recordRateLimited(retryAfter, now);
        const auto state = throttle.load();
        EXPECT_EQ(state.cooldownUntil, now + seconds) << retryAfter.value_or(-1);
        EXPECT_EQ(state.lastCheck, now - 10);
        EXPECT_EQ(UpdateThrottle::cooldownSeconds(retryAfter), seconds);
    }
}

TEST_F(UpdateThrottleTest, CheckAfterACooldownClearsIt) {
    throttle.recordRateLimited(600, now);
    // Only one second into a 600 s cool-down, yet the recorded check removes it.
    throttle.recordCheck(now + 1);
    EXPECT_EQ(throttle.load(), (UpdateThrottle::State{now + 1, std::nullopt}));
    const auto document = avcore::json::parse(readFile(throttle.file()));
    // A cleared cool-down is left out of the file, not written as null.
    EXPECT_EQ(document.size(), 1u);
    EXPECT_EQ(document["lastCheck"].get<double>(), (now + 1).secondsSinceReferenceDate());
}

TEST_F(UpdateThrottleTest, ReadsDatesAsSecondsSince2001) {
    store(R"({"lastCheck": 800000000.25, "cooldownUntil": 800000100, "other": "ignored"})");
    EXPECT_EQ(throttle.load(), (UpdateThrottle::State{now, Date::fromReferenceSeconds(800000100)}));
    // An explicit null reads the same as an absent key.
    store(R"({"cooldownUntil": null})");
    EXPECT_EQ(throttle.load(), UpdateThrottle::State{});
}

TEST_F(UpdateThrottleTest, UnreadableFileCountsAsEmpty) {
    // Covers wrong value types, a top level that is no object, cut-off JSON, an empty file and
    // bytes that are not UTF-8.
    for (const auto* content : {R"({"lastCheck": "yesterday"})", R"({"cooldownUntil": true})", "[1, 2]", "{",
                                "", "\xFF\xFE", "42"}) {
        store(content);
        EXPECT_EQ(throttle.load(), UpdateThrottle::State{}) << content;
        EXPECT_FALSE(throttle.blockedUntil(false, now));
    }
    // Trailing spaces keep this valid JSON, so the size alone must cause the refusal.
    store("{\"lastCheck\": 800000000.25}" + std::string(100 * 1024, ' '));
    EXPECT_EQ(throttle.load(), UpdateThrottle::State{}); // far larger than any state file
    std::filesystem::remove(throttle.file());
    std::filesystem::create_directories(throttle.file());
    EXPECT_EQ(throttle.load(), UpdateThrottle::State{});
}

TEST_F(UpdateThrottleTest, FailureToSaveIsIgnored) {
    // A plain file stands where the parent folder would have to be, so the state folder cannot be
    // created.
    writeFile(temp / "blocker", "x");
    UpdateThrottle blocked(temp / "blocker" / "Castovane");
    blocked.recordCheck(now);
    blocked.recordRateLimited(100, now);
    // The throttle does not fall back on remembered values: what could not be saved does not
    // block.
    EXPECT_EQ(blocked.load(), UpdateThrottle::State{});
    EXPECT_FALSE(blocked.blockedUntil(true, now));
}

} // namespace
