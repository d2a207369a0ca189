// Settings, operating mode and scheduled scans through the model.
#include "Fakes.hpp"

#include "AVCore/Model/SettingsStore.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using namespace std::chrono_literals;

// Starts a model with realtime protection, scheduled scans and automatic definition updates all
// off, so a timer or monitor seen later comes from what the test itself turned on. The edit
// callback runs after these defaults and can turn them back on. The settings go to the harness
// before start(), because the launch is what acts on them.
struct ScheduleFixture {
    explicit ScheduleFixture(std::function<void(avcore::AppSettings&)> edit = nullptr) {
        harness.monitors = std::make_shared<FakeMonitors>();
        auto settings = avcore::AppSettings::defaults(harness.roots.home);
        settings.realtimeEnabled = false;
        settings.scheduledScanEnabled = false;
        settings.autoUpdateDefinitions = false;
        if (edit) edit(settings);
        harness.savedSettings = settings;
        harness.start();
    }
    AppModel& model() { return harness.model(); }
    // Reads the settings file through a fresh store, so a check on the result proves that a change
    // was written to disk and not merely held in the model.
    avcore::AppSettings saved() { return avcore::SettingsStore(model().paths(), harness.roots.home).load(); }
    ModelHarness harness;
};

TEST(Scheduler, IntervalIsAtLeastOneHourAndAtMostAYear) {
    // Hours below one are raised to 1h and hours above 8760 (365 days of 24 hours) are cut to
    // 8760h. The largest 64-bit value guards the order of the steps: multiplied by 3600 before the
    // limit is applied, it would overflow.
    const std::vector<std::pair<std::int64_t, std::chrono::seconds>> cases = {
        {0, 1h},
        {-5, 1h},
        {1, 1h},
        {24, 24h},
        {8760, 8760h},
        {6000000, 8760h},
        {std::numeric_limits<std::int64_t>::max(), 8760h}};
    for (const auto& [hours, interval] : cases) {
        SCOPED_TRACE(hours);
        ScheduleFixture fixture;
        auto settings = fixture.model().settingsModel().settings();
        settings.scheduledIntervalHours = hours; // as a hand-edited settings file may hold it
        fixture.model().settingsModel().setSettings(settings);
        fixture.model().settingsModel().setScheduledScans(true);
        // The first check finds a timer with the clamped interval, the second shows that no timer
        // of another length was made beside it.
        EXPECT_EQ(fixture.harness.timers->pending(interval).size(), 1u);
        EXPECT_EQ(fixture.harness.timers->timers.size(), 1u);
        EXPECT_TRUE(fixture.saved().scheduledScanEnabled);
    }
}

TEST(Scheduler, ATickScansWithTheCapturedKindAndSkipsWhileAScanRuns) {
    ScheduleFixture fixture([](avcore::AppSettings& settings) {
        settings.scheduledIntervalHours = 2;
        settings.scheduledScanKind = avcore::ScanKind::full;
    });
    // Captures 2h and the full kind for the timer that starts here.
    fixture.model().settingsModel().setScheduledScans(true);
    // Already running: the interval and kind stay as captured.
    auto settings = fixture.model().settingsModel().settings();
    settings.scheduledIntervalHours = 5;
    fixture.model().settingsModel().setSettings(settings);
    fixture.model().settingsModel().setScheduledScans(true);
    // A timer rebuilt from the edited settings would show up here at 5h.
    EXPECT_EQ(fixture.harness.timers->pending(5h).size(), 0u);

    ASSERT_TRUE(fixture.harness.timers->fire(2h));
    // Index 0 is the first scan the engine receives. The scan is started from the tick and reaches
    // the engine later, so the test waits for it.
    const auto scan = fixture.harness.engine->waitForScan(0);
    EXPECT_EQ(scan.kind, avcore::ScanKind::full);
    EXPECT_EQ(scan.roots, fixture.model().rootsFor(avcore::ScanKind::full));
    ASSERT_TRUE(fixture.model().settingsModel().lastScheduledScan().has_value());
    EXPECT_EQ(*fixture.model().settingsModel().lastScheduledScan(), fixture.harness.clock->now());

    // The scan still runs at the next tick: nothing starts and the recorded time stays.
    fixture.harness.clock->set(fixture.harness.clock->now() + 7200);
    ASSERT_TRUE(fixture.harness.timers->fire(2h));
    // Lets queued work run first, so a second scan that was merely waiting in the event loop would
    // be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.harness.engine->scanCount(), 1u);
    // The clock now stands 7200 seconds past the first tick, so taking them off gives the time
    // recorded then. A skipped tick must not count as a scan.
    EXPECT_EQ(*fixture.model().settingsModel().lastScheduledScan(), fixture.harness.clock->now() - 7200);
    EXPECT_EQ(fixture.harness.timers->pending(2h).size(), 1u); // tried again an interval later

    fixture.model().settingsModel().setScheduledScans(false);
    EXPECT_TRUE(fixture.harness.timers->pending(2h).empty());
}

TEST(Scheduler, ACustomKindScansTheEmptyRootList) {
    // The settings hold a kind but this test gives no folders for it. The tick still starts a
    // scan, with no roots, and is not dropped.
    ScheduleFixture fixture([](avcore::AppSettings& settings) {
        settings.scheduledScanKind = avcore::ScanKind::custom;
        settings.scheduledIntervalHours = 1;
    });
    fixture.model().settingsModel().setScheduledScans(true);
    ASSERT_TRUE(fixture.harness.timers->fire(1h));
    EXPECT_TRUE(fixture.harness.engine->waitForScan(0).roots.empty());
}

TEST(OperatingMode, SwitchesStopAndRestartTheThreeServices) {
    ScheduleFixture fixture([](avcore::AppSettings& settings) {
        settings.realtimeEnabled = true;
        settings.scheduledScanEnabled = true;
        settings.autoUpdateDefinitions = true;
        settings.scheduledIntervalHours = 3;
        // The monitor log is compared whole further down, so this test keeps ransomware protection
        // out of the picture.
        settings.ransomwareProtection = false;
    });
    auto& model = fixture.model();
    auto& timers = *fixture.harness.timers;
    // Started at launch in the always-on mode.
    EXPECT_TRUE(model.protection().realtimeActive());
    // The 3h timer is the scheduled scan and the 14400s one the periodic definition update. Their
    // different lengths let the test look up either by its interval.
    EXPECT_EQ(timers.pending(3h).size(), 1u);
    EXPECT_EQ(timers.pending(14400s).size(), 1u);

    model.settingsModel().setOperatingMode(avcore::OperatingMode::onDemand);
    EXPECT_FALSE(model.protection().realtimeActive());
    EXPECT_TRUE(timers.pending(3h).empty());
    EXPECT_TRUE(timers.pending(14400s).empty());
    EXPECT_EQ(fixture.saved().operatingMode, avcore::OperatingMode::onDemand);
    EXPECT_TRUE(fixture.saved().realtimeEnabled); // the service settings stay as they were

    model.settingsModel().setOperatingMode(avcore::OperatingMode::alwaysOn);
    EXPECT_TRUE(model.protection().realtimeActive());
    EXPECT_EQ(timers.pending(3h).size(), 1u);
    EXPECT_EQ(timers.pending(14400s).size(), 1u);
    // Waits until three entries are there before comparing the whole list, which also fixes their
    // order: one start at launch, one stop for on-demand, one start on the way back.
    ASSERT_TRUE(fixture.harness.monitors->log->waitFor(3));
    EXPECT_EQ(fixture.harness.monitors->log->entries(),
              (std::vector<std::string>{"file start", "file stop", "file start"}));

    // The same mode again starts nothing twice.
    model.settingsModel().setOperatingMode(avcore::OperatingMode::alwaysOn);
    EXPECT_EQ(timers.pending(3h).size(), 1u);
    EXPECT_EQ(timers.pending(14400s).size(), 1u);
}

TEST(OperatingMode, OnDemandStartsNothingAtLaunchButScheduledScansMayBeTurnedOn) {
    // All three services are enabled in the settings, so it is the mode alone that holds them back
    // at launch.
    ScheduleFixture fixture([](avcore::AppSettings& settings) {
        settings.operatingMode = avcore::OperatingMode::onDemand;
        settings.realtimeEnabled = true;
        settings.scheduledScanEnabled = true;
        settings.autoUpdateDefinitions = true;
    });
    EXPECT_FALSE(fixture.model().protection().realtimeActive());
    EXPECT_TRUE(fixture.harness.timers->timers.empty());
    // The saved setting is already true, yet the call must still start the timer: what counts is
    // whether the schedule is running, not whether the value changes. The update timer stays off,
    // which leaves exactly one.
    fixture.model().settingsModel().setScheduledScans(true);
    EXPECT_EQ(fixture.harness.timers->timers.size(), 1u);
}

TEST(Settings, ExclusionsSaveOnlyWhenTheyChange) {
    ScheduleFixture fixture;
    auto& model = fixture.model();
    const auto settingsFile = model.paths().settingsFile();
    model.settingsModel().addExcludedPath("/home/u/VMs");
    EXPECT_EQ(fixture.saved().excludedPaths, std::vector<std::string>{"/home/u/VMs"});

    // With the file gone, its return is the sign of a save, so a call that writes nothing can be
    // told from one that writes the same content again.
    std::filesystem::remove(settingsFile);
    model.settingsModel().addExcludedPath("/home/u/VMs"); // already listed: not saved
    EXPECT_FALSE(std::filesystem::exists(settingsFile));

    model.settingsModel().removeExcludedPath("/not/listed"); // saved all the same
    EXPECT_TRUE(std::filesystem::exists(settingsFile));
    model.settingsModel().removeExcludedPath("/home/u/VMs");
    EXPECT_TRUE(fixture.saved().excludedPaths.empty());
}

TEST(Settings, ClearingTheScanCache) {
    {
        ScheduleFixture fixture;
        fixture.model().settingsModel().clearScanCache();
        // The result arrives after clearScanCache() has returned, so the test waits for the start
        // of the line and then compares the whole text.
        ASSERT_TRUE(waitUntil([&] { return fixture.model().statusMessage().startsWith("Scan cache"); }));
        EXPECT_EQ(fixture.model().statusMessage(), "Scan cache cleared — next scan re-checks every file.");
        EXPECT_EQ(fixture.harness.engine->cacheClears(), 1);
    }
    {
        // Here the store fails to open, so there is no engine and no cache to clear. The line
        // about the failed start must stay, not give way to a false success.
        ModelHarness harness;
        auto& model = harness.start("disk I/O error");
        const auto status = model.statusMessage();
        model.settingsModel().clearScanCache();
        QCoreApplication::processEvents();
        EXPECT_EQ(model.statusMessage(), status);
    }
}

} // namespace
} // namespace glimmerhold::testing
