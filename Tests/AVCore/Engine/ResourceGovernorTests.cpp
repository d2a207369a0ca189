/*
 * Checks how a pressure level turns into a worker count and a pause, and how that level is worked
 * out from thermal zone and platform profile files. The first tests hand the governor a lambda
 * that returns a chosen level; the later ones write a fake /sys tree into a temporary folder and
 * let the governor read it. The governor asks its pressure source again for each answer, so a test
 * can change a variable or a file between two calls and expect the next answer to follow.
 */
#include "AVCore/Engine/ResourceGovernor.hpp"
#include "AVCore/Platform/PowerState.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace avcore;
using Pressure = ResourceGovernor::Pressure;

TEST(ResourceGovernor, ConcurrencyAndPauseFollowThePressureOnlyWhenThrottling) {
    struct Case {
        bool throttle;
        int base;
        Pressure pressure;
        int concurrency;
        std::uint64_t pauseNanos;
    };
    // Elevated pressure halves the base with integer division and critical pressure leaves one
    // worker, but the result never drops below 1: 5 gives 5 / 2 = 2, while 1 gives 0 and is raised
    // to 1. The pause depends on the level alone, not on the base.
    const Case cases[] = {
        {true, 5, Pressure::normal, 5, 0},
        {true, 5, Pressure::elevated, 2, 20'000'000},
        {true, 5, Pressure::critical, 1, 200'000'000},
        {true, 1, Pressure::elevated, 1, 20'000'000},
        {true, 2, Pressure::elevated, 1, 20'000'000},
        {true, 8, Pressure::critical, 1, 200'000'000},
        {true, 0, Pressure::normal, 1, 0}, // the base is at least 1
        {true, -3, Pressure::elevated, 1, 20'000'000},
        {false, 5, Pressure::normal, 5, 0},
        {false, 5, Pressure::elevated, 5, 0},
        {false, 5, Pressure::critical, 5, 0},
        {false, 0, Pressure::critical, 1, 0},
    };
    for (const auto& c : cases) {
        // The lambda holds a reference to the loop's case, so the governor is built inside the
        // loop and does not outlive it.
        const ResourceGovernor governor(c.throttle, c.base, [&] { return c.pressure; });
        EXPECT_EQ(governor.concurrency(), c.concurrency)
            << c.throttle << " " << c.base << " " << static_cast<int>(c.pressure);
        EXPECT_EQ(governor.throttleNanos(), c.pauseNanos)
            << c.throttle << " " << c.base << " " << static_cast<int>(c.pressure);
    }
}

TEST(ResourceGovernor, EveryCallReadsThePressureAfresh) {
    Pressure now = Pressure::normal;
    // Counts calls to the pressure source, which shows a cached level as well as a needless read.
    int reads = 0;
    // Both variables are captured by reference, so assigning to the level below changes what the
    // existing governor sees.
    const ResourceGovernor governor(true, 6, [&] {
        ++reads;
        return now;
    });
    EXPECT_EQ(governor.concurrency(), 6);
    now = Pressure::critical;
    EXPECT_EQ(governor.concurrency(), 1);
    EXPECT_EQ(governor.throttleNanos(), 200'000'000u);
    now = Pressure::elevated;
    EXPECT_EQ(governor.throttleNanos(), 20'000'000u);
    // Two concurrency calls and two pause calls came before this, with exactly one read for each.
    EXPECT_EQ(reads, 4);

    // Without throttling the pressure is not even read.
    const ResourceGovernor relaxed(false, 6, [&] {
        // Shares the counter with the first governor, so a single read here would push it past 4.
        ++reads;
        return Pressure::critical;
    });
    EXPECT_EQ(relaxed.concurrency(), 6);
    EXPECT_EQ(relaxed.throttleNanos(), 0u);
    EXPECT_EQ(reads, 4);
}

TEST(ResourceGovernor, RawValuesNameTheThreeLevels) {
    EXPECT_EQ(ResourceGovernor::pressureFromRawValue(0), Pressure::normal);
    EXPECT_EQ(ResourceGovernor::pressureFromRawValue(1), Pressure::elevated);
    EXPECT_EQ(ResourceGovernor::pressureFromRawValue(2), Pressure::critical);
    // Values on either side of the range give no level at all; they are not clamped to the nearest
    // one.
    EXPECT_EQ(ResourceGovernor::pressureFromRawValue(3), std::nullopt);
    EXPECT_EQ(ResourceGovernor::pressureFromRawValue(-1), std::nullopt);
}

namespace {

struct Trip {
    // Both fields are text and not numbers, so that a case can write something that does not
    // parse, such as "x".
    std::string type;
    std::string temp;
};

struct Zone {
    std::string temp;
    std::vector<Trip> trips;
    std::string mode; // empty: no mode file
};

// A fake /sys folder with thermal zones and, when given, a platform profile.
void writeSys(const std::filesystem::path& sys, const std::vector<Zone>& zones, const std::string& profile) {
    // The position in the list becomes the zone number, so the first zone is thermal_zone0, the
    // name a later test uses to rewrite a temperature.
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const auto zone = sys / "class" / "thermal" / ("thermal_zone" + std::to_string(z));
        test::writeFile(zone / "temp", zones[z].temp + "\n");
        // An empty mode leaves the file out altogether, which is a different input from a mode
        // file with an empty line.
        if (!zones[z].mode.empty()) test::writeFile(zone / "mode", zones[z].mode + "\n");
        for (std::size_t t = 0; t < zones[z].trips.size(); ++t) {
            // Type and temperature of one trip point are paired by their shared number, as in
            // trip_point_0_type and trip_point_0_temp.
            const std::string prefix = "trip_point_" + std::to_string(t) + "_";
            test::writeFile(zone / (prefix + "type"), zones[z].trips[t].type + "\n");
            test::writeFile(zone / (prefix + "temp"), zones[z].trips[t].temp + "\n");
        }
    }
    // Cooling devices live beside the zones and are not zones.
    test::writeFile(sys / "class" / "thermal" / "cooling_device0" / "temp", "999999\n");
    if (!profile.empty()) test::writeFile(sys / "firmware" / "acpi" / "platform_profile", profile + "\n");
}

} // namespace

TEST(ResourceGovernor, PressureFromThermalZonesAndThePlatformProfile) {
    // Temperatures are in thousandths of a degree Celsius, as Linux reports them, so passive
    // cooling starts at 80 degrees here.
    const std::vector<Trip> laptop = {{"passive", "80000"}, {"hot", "95000"}, {"critical", "105000"}};
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        std::string profile;
        Pressure expected;
    };
    // Reaching a trip point counts as passing it: 79999 is normal and 80000 is elevated. Passive
    // gives elevated, hot or critical gives critical, and the worst zone decides. A power-saving
    // profile lifts normal to elevated but never lowers critical. Trip points at zero or below are
    // skipped, otherwise a zone at 30000 would seem to be past them.
    const std::vector<Case> cases = {
        {"nothing to read", {}, "", Pressure::normal},
        {"cool", {{"45000", laptop, ""}}, "", Pressure::normal},
        {"just below passive", {{"79999", laptop, ""}}, "", Pressure::normal},
        {"at passive", {{"80000", laptop, ""}}, "", Pressure::elevated},
        {"at hot", {{"95000", laptop, ""}}, "", Pressure::critical},
        {"over critical", {{"110000", {{"critical", "105000"}}, ""}}, "", Pressure::critical},
        {"worst zone counts",
         {{"30000", laptop, ""}, {"81000", laptop, ""}, {"20000", laptop, ""}},
         "",
         Pressure::elevated},
        {"active trips only run fans", {{"70000", {{"active", "60000"}}, ""}}, "", Pressure::normal},
        {"disabled zone", {{"120000", laptop, "disabled"}}, "", Pressure::normal},
        {"enabled zone", {{"120000", laptop, "enabled"}}, "", Pressure::critical},
        {"unset trip point",
         {{"30000", {{"passive", "0"}, {"critical", "-273000"}}, ""}},
         "",
         Pressure::normal},
        {"unreadable temperature", {{"hot", laptop, ""}}, "", Pressure::normal},
        {"unreadable trip",
         {{"90000", {{"passive", "x"}, {"passive", "85000"}}, ""}},
         "",
         Pressure::elevated},
        {"low-power profile", {{"45000", laptop, ""}}, "low-power", Pressure::elevated},
        {"quiet profile", {}, "quiet", Pressure::elevated},
        {"balanced profile", {}, "balanced", Pressure::normal},
        {"performance profile", {}, "performance", Pressure::normal},
        {"critical beats power saving", {{"100000", laptop, ""}}, "low-power", Pressure::critical},
        {"passive with power saving", {{"85000", laptop, ""}}, "quiet", Pressure::elevated},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, since zones left from a case with three of them would
        // still be read in a later case with one.
        test::TempDir sys;
        writeSys(sys.path(), c.zones, c.profile);
        EXPECT_EQ(ResourceGovernor::currentPressure(sys.path()), c.expected) << c.name;
    }
}

TEST(ResourceGovernor, AGovernorOnFakeSysFilesThrottles) {
    test::TempDir sys;
    // 99000 is above the critical trip point of 98000, so the eight workers fall to one.
    writeSys(sys.path(), {{"99000", {{"passive", "70000"}, {"critical", "98000"}}, ""}}, "");
    const ResourceGovernor governor(true, 8, [&] { return ResourceGovernor::currentPressure(sys.path()); });
    EXPECT_EQ(governor.concurrency(), 1);
    EXPECT_EQ(governor.throttleNanos(), 200'000'000u);
    // The zone cools below critical but stays above passive.
    test::writeFile(sys / "class" / "thermal" / "thermal_zone0" / "temp", "75000\n");
    // 75000 lies between 70000 and 98000, which is elevated, and 8 / 2 gives four workers. The
    // governor was not rebuilt, so the new value came from reading the file again.
    EXPECT_EQ(governor.concurrency(), 4);
    EXPECT_EQ(governor.throttleNanos(), 20'000'000u);
}

// The governor reads the machine it is handed: here a /sys folder whose zone is past its hot trip point.
TEST(ResourceGovernor, AGovernorReadsTheMachineItIsHanded) {
    test::TempDir dir;
    const auto sys = dir / "sys";
    writeSys(sys, {{"96000", {{"passive", "80000"}, {"hot", "95000"}}, ""}}, "");
    // The result is a pressure source bound to this folder, which the governor takes in the same
    // place as a lambda.
    const auto machine = ResourceGovernor::machinePressure(sys);
    const ResourceGovernor governor(true, 6, machine);
    EXPECT_EQ(governor.concurrency(), 1);
    EXPECT_EQ(governor.throttleNanos(), ResourceGovernor::criticalPauseNanos);
    // A folder that does not exist counts as normal pressure, so the base of 6 stays whole even
    // with throttling on.
    const ResourceGovernor elsewhere(true, 6, ResourceGovernor::machinePressure(dir / "no-sys"));
    EXPECT_EQ(elsewhere.concurrency(), 6);
}
