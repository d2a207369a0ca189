/*
 * Runs the model with the real engine opener on the shipped definitions, in temporary folders: a
 * first start installs and loads the store, a scan then finds the test file, and the date of the
 * install is kept in the settings. Each test prepares its folders and services, makes the model,
 * starts it and runs the event loop until it is both bootstrapped and done loading; results are
 * read only after that. Models made over the same folders share what lies on disk, which is how a
 * restart is played.
 */
#include "Fakes.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Model/SettingsStore.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// The standard antivirus test file, as hexadecimal text so that this source is no detection itself.
constexpr std::string_view testFileHex =
    "58354f2150254041505b345c505a58353428505e2937434329377d2445494341522d53"
    "54414e444152442d414e544956495255532d544553542d46494c452124482b482a";

// Starts the model and waits until its definitions are loaded: the status lines it wrote meanwhile, or
// none when it did not get there.
std::optional<std::vector<QString>> bootstrapAndWait(AppModel& model) {
    std::vector<QString> statuses;
    const auto collecting = QObject::connect(&model, &AppModel::statusMessageChanged,
                                             [&] { statuses.push_back(model.statusMessage()); });
    bool bootstrapped = false;
    const auto waiting = QObject::connect(&model, &AppModel::bootstrapped, [&] { bootstrapped = true; });
    model.bootstrap();
    // Both conditions are needed: the signal by itself does not say that the definitions have
    // finished loading.
    const bool loaded = waitUntil([&] { return bootstrapped && !model.databaseLoading(); });
    // The lambdas write to locals of this function, so they are disconnected before either return;
    // the model lives on and may change its status again.
    QObject::disconnect(collecting);
    QObject::disconnect(waiting);
    if (!loaded) return std::nullopt;
    return statuses;
}

TEST(RealEngine, FirstStartInstallsTheShippedStoreAndACustomScanFindsTheTestFile) {
    avcore::test::TempDir dir;
    const ModelRoots roots{dir / "data", dir / "home", CASTOVANE_BUNDLED_DATA_DIR};
    std::filesystem::create_directories(roots.home);
    ModelServices services;
    services.engineOpener = std::make_shared<ScanEngineOpener>();
    auto telemetry = std::make_shared<RecordingTelemetry>();
    services.telemetry = telemetry;
    AppModel model(roots, services);
    const auto loaded = bootstrapAndWait(model);
    ASSERT_TRUE(loaded);
    // Refers into the optional, so loaded has to stay alive as long as the lines are read.
    const auto& statuses = *loaded;
    ASSERT_TRUE(model.isReady());
    ASSERT_GE(model.definitions().signatureCount(), 1);
    // Exactly two lines, the install and then the loaded count; any further status during start-up
    // fails here.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Loaded bundled virus definitions.");
    EXPECT_EQ(statuses[1],
              "Protected • " + QString::number(model.definitions().signatureCount()) + " signatures loaded");

    // parseHex gives an optional, so the result is checked before its bytes are written out as the
    // sample.
    const auto bytes = avcore::Hashing::parseHex(testFileHex);
    ASSERT_TRUE(bytes);
    const auto folder = dir / "scan";
    avcore::test::writeFile(folder / "clean.txt", "nothing to see");
    avcore::test::writeFile(folder / "sample.com", std::string(bytes->begin(), bytes->end()));
    model.startScan(avcore::ScanKind::custom, {folder});
    ASSERT_TRUE(waitUntil(
        [&] { return model.scanPhase() == AppModel::ScanPhase::finished && !model.reports().empty(); }));
    ASSERT_EQ(model.findings().size(), 1u);
    EXPECT_EQ(model.findings()[0].path, (folder / "sample.com").string());
    EXPECT_NE(model.findings()[0].threatName.find("Eicar"), std::string::npos);
    ASSERT_TRUE(model.lastReport());
    // The clean file counts as scanned too, though only the other one gives a finding.
    EXPECT_EQ(model.lastReport()->filesScanned, 2);
    ASSERT_EQ(model.reports().size(), 1u);
    // Pointers are compared: the last report is the very object in the list, not a copy of it.
    EXPECT_EQ(model.reports()[0].get(), model.lastReport());
    EXPECT_TRUE(std::filesystem::exists(model.paths().reports() / (model.lastReport()->id.text() + ".json")));
}

// The shipped store installed at first start is the definitions' last update: the Update tile, the
// settings and the footer never read "never updated" while it protects. An update recorded before stays,
// and a later start (nothing installed) changes nothing.
TEST(RealEngine, TheShippedStoreInstalledCountsAsTheLastUpdate) {
    avcore::test::TempDir dir;
    const ModelRoots roots{dir / "data", dir / "home", CASTOVANE_BUNDLED_DATA_DIR};
    std::filesystem::create_directories(roots.home);
    auto clock = std::make_shared<FakeClock>();
    const auto installedAt = clock->now();
    // Each call plays one run of the application: a new model and new services over the same
    // folders and clock. The model is gone when the call returns, so the next one has only what
    // was saved. A failed wait leaves the lambda before check runs, but not the test.
    const auto startOnce = [&](const std::function<void(AppModel&)>& check) {
        ModelServices services;
        services.engineOpener = std::make_shared<ScanEngineOpener>();
        services.clock = clock;
        AppModel model(roots, services);
        bool bootstrapped = false;
        QObject::connect(&model, &AppModel::bootstrapped, [&] { bootstrapped = true; });
        model.bootstrap();
        ASSERT_TRUE(waitUntil([&] { return bootstrapped && !model.databaseLoading(); }));
        check(model);
    };
    startOnce([&](AppModel& model) {
        EXPECT_EQ(model.settingsModel().settings().lastDefinitionUpdate, installedAt);
        // A separate store reads the file back, which shows that the date was saved and not just
        // held in memory.
        EXPECT_EQ(avcore::SettingsStore(model.paths(), roots.home).load().lastDefinitionUpdate, installedAt);
        EXPECT_EQ(model.definitions().definitionFreshness(), "updated now");
    });
    // Two hours on, a restart must leave the date alone, so only the text ages.
    clock->set(installedAt + 2 * 3600);
    startOnce([&](AppModel& model) {
        EXPECT_EQ(model.settingsModel().settings().lastDefinitionUpdate, installedAt);
        EXPECT_EQ(model.definitions().definitionFreshness(), "updated 2 hr. ago");
    });

    // A date recorded before the install is kept.
    avcore::test::TempDir other;
    const ModelRoots again{other / "data", other / "home", CASTOVANE_BUNDLED_DATA_DIR};
    std::filesystem::create_directories(again.home);
    auto settings = avcore::AppSettings::defaults(again.home);
    settings.lastDefinitionUpdate = installedAt - 86400;
    (void)again.appPaths().ensureDirectories();
    // Saved before the model is made, so that its start-up finds the older date.
    avcore::SettingsStore(again.appPaths(), again.home).save(settings);
    ModelServices services;
    services.engineOpener = std::make_shared<ScanEngineOpener>();
    services.clock = clock;
    AppModel model(again, services);
    const auto loaded = bootstrapAndWait(model);
    ASSERT_TRUE(loaded);
    const auto& statuses = *loaded;
    ASSERT_FALSE(statuses.empty());
    // Shows that the store really was installed in this run; otherwise the kept date below would
    // prove nothing.
    EXPECT_EQ(statuses[0], "Loaded bundled virus definitions.");
    EXPECT_EQ(model.settingsModel().settings().lastDefinitionUpdate, installedAt - 86400);
}

} // namespace
} // namespace glimmerhold::testing
