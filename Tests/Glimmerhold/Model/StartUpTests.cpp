/*
 * Takes the model through its launch and checks what the user would see on the way. A launch opens
 * the signature store, seeds it from the shipped daily container if it is empty, then warms the
 * engine up. The harness runs this to its end and records the status lines, while tests that must
 * look in between build the model by hand and hold warm-up behind a gate. Fakes and saved files
 * have to be in place before the start, because the launch reads them.
 */
#include "Fakes.hpp"

#include "AVCore/Model/SettingsStore.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using Counts = FakeEngine::Counts;

struct StartUpCase {
    const char* name;
    Counts counts;
    std::vector<QString> statuses;
    QString loadingDetail; // as warm-up began
};

TEST(StartUp, StatusTextsByWhatTheEngineHolds) {
    // The first three counts make up the signature total and the fourth, the allowlist, stays out
    // of it: 1000000 + 150000 + 50000 gives 1,200,000, with 3 allowlist entries beside it. The
    // fifth is the definition version.
    const std::vector<StartUpCase> cases = {
        {"empty", {}, {"No virus definitions yet — update to begin protecting."}, "Preparing…"},
        {"one",
         {1, 0, 0, 0, 7},
         {"Protected • 1 signatures loaded"},
         "Building detection engine… (1 signatures)"},
        {"many",
         {1000000, 150000, 50000, 3, 7},
         {"Protected • 1,200,000 signatures loaded"},
         "Building detection engine… (1,200,000 signatures)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        // Replaced before start(), which is when the model opens the engine.
        harness.engine = std::make_shared<FakeEngine>(c.counts);
        std::vector<QString> details;
        auto& model = harness.start();
        EXPECT_EQ(harness.statuses, c.statuses);
        EXPECT_TRUE(model.isReady());
        EXPECT_FALSE(model.databaseLoading());
        EXPECT_EQ(model.loadingDetail(), c.loadingDetail);
        EXPECT_EQ(model.definitions().signatureCount(), c.counts.hash + c.counts.pattern + c.counts.logical);
        EXPECT_EQ(model.definitions().allowlistCount(), c.counts.allowlist);
        EXPECT_EQ(model.definitions().definitionVersion(), c.counts.version);
        // Warm-up runs once even for an empty store, so the splash ends the same way in all three
        // cases.
        EXPECT_EQ(harness.engine->warmUps(), 1);
    }
}

TEST(StartUp, AStoreThatCannotOpenLeavesTheScreensUsable) {
    ModelHarness harness;
    // Puts a container where seeding would find it. Without it, the empty load list below would
    // prove nothing, as there would be nothing to seed from.
    avcore::test::writeFile(harness.roots.resources / "Definitions" / "daily.cvd", "not used");
    auto& model = harness.start("database disk image is malformed");
    EXPECT_EQ(harness.statuses,
              std::vector<QString>{"Failed to open signature store: database disk image is malformed"});
    EXPECT_FALSE(model.isReady());
    // A failed open must end the loading state too, or the splash would stay up for good.
    EXPECT_FALSE(model.databaseLoading());
    EXPECT_EQ(model.definitions().signatureCount(), 0);
    EXPECT_TRUE(harness.engine->loads().empty()); // no seeding without an engine
    EXPECT_EQ(harness.engine->warmUps(), 0);
    // Operations that need the engine do nothing.
    model.startScan(avcore::ScanKind::quick, {harness.roots.home});
    EXPECT_EQ(model.scanPhase(), AppModel::ScanPhase::idle);
    EXPECT_TRUE(harness.telemetry->lines.empty());
}

TEST(StartUp, SeedsTheShippedDailyWhenTheStoreIsEmpty) {
    ModelHarness harness;
    avcore::test::writeFile(harness.roots.resources / "Definitions" / "daily.cvd", "container");
    // The engine starts empty and reports these counts once the container is loaded: 2 + 1
    // signatures at version 42, which is where the 3 and the v42 in the last status line come
    // from.
    harness.engine->countsAfterLoad({2, 1, 0, 0, 42});
    std::vector<UpdateState::Kind> states;
    auto& model = harness.start();
    EXPECT_EQ(harness.statuses,
              (std::vector<QString>{"No virus definitions yet — update to begin protecting.",
                                    "Loading bundled virus definitions…",
                                    "Protected • 3 signatures (bundled, v42)"}));
    ASSERT_EQ(harness.engine->loads().size(), 1u);
    EXPECT_EQ(harness.engine->loads()[0].first, harness.roots.resources / "Definitions" / "daily.cvd");
    // The second half of a recorded load is the raw definitions folder that the model passes along
    // with the container.
    EXPECT_EQ(harness.engine->loads()[0].second, model.paths().rawDefinitions());
    EXPECT_EQ(model.definitions().updateState(), UpdateState::idle());
    EXPECT_EQ(model.definitions().definitionVersion(), 42);
    // The detail is written as warm-up begins. It names 3 signatures and not an empty store, so
    // seeding has to come before warm-up.
    EXPECT_EQ(model.loadingDetail(), "Building detection engine… (3 signatures)");
    // The load's date is kept and saved.
    EXPECT_EQ(model.settingsModel().settings().lastDefinitionUpdate, harness.clock->now());
    const auto saved = avcore::SettingsStore(model.paths(), harness.roots.home).load();
    EXPECT_EQ(saved.lastDefinitionUpdate, harness.clock->now());
}

TEST(StartUp, AFailedSeedSaysSoAndReturnsToIdle) {
    ModelHarness harness;
    avcore::test::writeFile(harness.roots.resources / "Definitions" / "daily.cvd", "container");
    harness.engine->failLoadsWith("bad container header");
    auto& model = harness.start();
    // The lines before the last are not checked here. The engine's own error text must reach the
    // user unchanged after the colon.
    EXPECT_EQ(harness.statuses.back(), "Bundled definitions could not be loaded: bad container header");
    EXPECT_EQ(model.definitions().updateState(), UpdateState::idle());
    // A date here would make the failed seed pass for a real update.
    EXPECT_FALSE(model.settingsModel().settings().lastDefinitionUpdate);
}

TEST(StartUp, TheSplashStaysUntilWarmUpEnds) {
    ModelHarness harness;
    harness.engine = std::make_shared<FakeEngine>(Counts{5, 0, 0, 0, 1});
    harness.engine->logicalAfterWarmUp(4);
    auto gate = std::make_shared<Gate>();
    // Holds warm-up until the gate opens. harness.start() returns once loading is over, so it
    // could not show the moment between the bootstrapped signal and the end of warm-up, and the
    // model is built by hand instead.
    harness.engine->holdWarmUp(gate);
    harness.opener = nullptr;
    ModelServices services;
    services.engineOpener = std::make_shared<FakeOpener>(harness.engine);
    services.clock = harness.clock;
    AppModel model(harness.roots, services);
    bool bootstrapped = false;
    // Connected before bootstrap(), so the signal cannot be missed.
    QObject::connect(&model, &AppModel::bootstrapped, [&] { bootstrapped = true; });
    QSignalSpy logical(&model.definitions(), &DefinitionsModel::logicalCountChanged);
    model.bootstrap();
    ASSERT_TRUE(waitUntil([&] { return bootstrapped; }));
    // Ready and still loading at once: the engine can be used from here on, while the splash waits
    // for warm-up.
    EXPECT_TRUE(model.isReady());
    EXPECT_TRUE(model.databaseLoading());
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
    // Warm-up adds 4 logical signatures to the 5 loaded ones, giving 9, and the change is
    // announced a single time.
    EXPECT_EQ(model.definitions().logicalCount(), 4);
    EXPECT_EQ(model.definitions().signatureCount(), 9);
    EXPECT_EQ(logical.count(), 1);
}

// Warm-up builds the logical signatures, so the count grows after the start-up's count line was written:
// the line follows it while it is still shown, as the dashboard's tile does.
TEST(StartUp, TheCountLineFollowsTheCountWarmUpAdds) {
    struct Case {
        const char* name;
        bool shipsDaily; // an empty store is seeded from the shipped daily first
        std::vector<QString> statuses;
    };
    // Both kinds of count line are rewritten in their own wording. From the store, 990 + 10 gives
    // 1,000 and warm-up's 50 make it 1,050. After seeding, 2 + 1 gives 3 and then 53, with the
    // bundled note and version kept.
    const std::vector<Case> cases = {
        {"store", false, {"Protected • 1,000 signatures loaded", "Protected • 1,050 signatures loaded"}},
        {"seeded",
         true,
         {"No virus definitions yet — update to begin protecting.", "Loading bundled virus definitions…",
          "Protected • 3 signatures (bundled, v42)", "Protected • 53 signatures (bundled, v42)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        harness.engine = std::make_shared<FakeEngine>(c.shipsDaily ? Counts{} : Counts{990, 10, 0, 0, 7});
        if (c.shipsDaily) {
            avcore::test::writeFile(harness.roots.resources / "Definitions" / "daily.cvd", "container");
            harness.engine->countsAfterLoad({2, 1, 0, 0, 42});
        }
        // Set before start(), since warm-up is part of the launch and takes the number from here.
        harness.engine->logicalAfterWarmUp(50);
        auto& model = harness.start();
        EXPECT_EQ(harness.statuses, c.statuses);
        EXPECT_EQ(model.statusMessage(), c.statuses.back());
    }
}

TEST(StartUp, ALineWrittenDuringWarmUpIsNotReplacedByTheCount) {
    ModelHarness harness;
    harness.engine = std::make_shared<FakeEngine>(Counts{5, 0, 0, 0, 1});
    harness.engine->logicalAfterWarmUp(4);
    auto gate = std::make_shared<Gate>();
    // The gate keeps warm-up open long enough for another status line to be written in the
    // meantime.
    harness.engine->holdWarmUp(gate);
    ModelServices services;
    services.engineOpener = std::make_shared<FakeOpener>(harness.engine);
    services.clock = harness.clock;
    AppModel model(harness.roots, services);
    bool bootstrapped = false;
    QObject::connect(&model, &AppModel::bootstrapped, [&] { bootstrapped = true; });
    model.bootstrap();
    ASSERT_TRUE(waitUntil([&] { return bootstrapped; }));
    EXPECT_EQ(model.statusMessage(), "Protected • 5 signatures loaded");
    // A path with no file behind it, so the quarantine fails and leaves a line the user needs to
    // read.
    const auto missing = harness.roots.home / "gone.exe";
    ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(missing.string())); }));
    const QString failure = model.statusMessage();
    EXPECT_TRUE(failure.startsWith("Quarantine failed: ")) << failure.toStdString();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
    // The count itself still goes from 5 to 9. Only the rewriting of the line depends on whether
    // the count line is still the one shown.
    EXPECT_EQ(model.definitions().signatureCount(), 9);
    EXPECT_EQ(model.statusMessage(), failure);
}

TEST(StartUp, RunsOncePerModel) {
    ModelHarness harness;
    auto& model = harness.start();
    QSignalSpy status(&model, &AppModel::statusMessageChanged);
    // start() has already bootstrapped this model. A second run would open the store again and
    // write its status lines again, and the two checks below look for exactly that.
    model.bootstrap();
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.opener->opens.load(), 1);
    EXPECT_EQ(status.count(), 0);
}

TEST(StartUp, LoadsSettingsReportsAndVaultAndRunsTheBackgroundChecks) {
    ModelHarness harness;
    auto settings = avcore::AppSettings::defaults(harness.roots.home);
    settings.soundEffects = true;
    settings.detectionAction = avcore::DetectionAction::quarantine;
    harness.savedSettings = settings;
    // The reports are saved under the folder the model will use, before it starts, so it finds
    // them as left by an earlier run.
    const avcore::ReportStore reports(avcore::AppPaths(harness.roots.userData).reports());
    auto older = makeReport({});
    auto newer = makeReport({makeFinding("/x")});
    // The 100 seconds make the order certain. The list is sorted newest first, so this report must
    // come out at index 0.
    newer.startedAt = older.startedAt + 100;
    reports.save(older);
    reports.save(newer);
    harness.security = std::make_shared<FakeSecurity>(SecurityStatus{true, true, false, "2190"});
    harness.releaseCheck = std::make_shared<FakeReleaseCheck>(std::nullopt);
    ModelHarness& h = harness;
    auto& model = h.start();
    EXPECT_EQ(model.settingsModel().settings(), settings);
    EXPECT_EQ(model.reports().size(), 2u);
    ASSERT_TRUE(model.lastReport());
    EXPECT_EQ(*model.lastReport(), newer);
    // Compares addresses: lastReport() has to point at the object in the list.
    EXPECT_EQ(model.reports()[0].get(), model.lastReport()); // the newest one, not a copy of it
    EXPECT_EQ(*model.reports()[1], older);
    // The status comes from the newest report, which holds one finding. The older one is empty and
    // would have given no threats.
    EXPECT_EQ(model.protectionStatus().kind, ProtectionStatus::Kind::threatsFound);
    EXPECT_EQ(model.protectionStatus().threats, 1);
    EXPECT_TRUE(std::filesystem::is_directory(model.paths().appSupport() / "SoundPacks")); // sounds are on
    // The security status is fetched in the background and may arrive after the launch has ended.
    ASSERT_TRUE(waitUntil([&] { return model.systemSecurity().has_value(); }));
    EXPECT_EQ(model.systemSecurity()->xprotectVersion, "2190");
}

TEST(StartUp, ARepeatedEqualWriteNotifiesNobody) {
    ModelHarness harness;
    auto& model = harness.start();
    QSignalSpy access(&model, &AppModel::hasFullDiskAccessChanged);
    QSignalSpy settings(&model.settingsModel(), &SettingsModel::settingsChanged);
    QSignalSpy selected(&model, &AppModel::selectedFindingChanged);
    QSignalSpy entries(&model, &AppModel::quarantineEntriesChanged);
    model.setHasFullDiskAccess(model.hasFullDiskAccess());
    model.settingsModel().setSettings(model.settingsModel().settings());
    model.setSelectedFinding(std::nullopt);
    model.setQuarantineEntries(model.quarantineEntries());
    // Counts cannot be negative, so a sum of zero means that none of the four signals was sent.
    EXPECT_EQ(access.count() + settings.count() + selected.count() + entries.count(), 0);
    // The other half of the check: a real change is announced once, and repeating the same finding
    // adds nothing. Without it, signals that never fire would pass the test.
    model.setHasFullDiskAccess(!model.hasFullDiskAccess());
    const auto finding = makeFinding("/a");
    model.setSelectedFinding(finding);
    model.setSelectedFinding(finding);
    EXPECT_EQ(access.count(), 1);
    EXPECT_EQ(selected.count(), 1);
}

TEST(StartUp, DefinitionFreshness) {
    ModelHarness harness;
    auto& model = harness.start();
    EXPECT_EQ(model.definitions().definitionFreshness(), "never updated");
    auto settings = model.settingsModel().settings();
    // 2 * 3600 seconds before the harness clock, which stands still, so the text is always "2 hr.
    // ago" however long the test takes.
    settings.lastDefinitionUpdate = harness.clock->now() - 2 * 3600;
    model.settingsModel().setSettings(settings);
    EXPECT_EQ(model.definitions().definitionFreshness(), "updated 2 hr. ago");
}

} // namespace
} // namespace glimmerhold::testing
