/*
 * Tests the user settings: the texts their enums are stored as, their defaults, and the store that
 * keeps them in one JSON file. Loading does not fail the caller: a missing file, or one bad value
 * anywhere in it, gives the complete defaults, whereas an absent or null key just keeps its own
 * default. Saving writes the full record, creates the application's folders, and throws when the
 * file system refuses, leaving the previous file as it was. The home folder is passed in, since
 * the default watched folders are built from it.
 */
#include "AVCore/Model/SettingsStore.hpp"

#include "AVCore/Platform/JsonFile.hpp"

#include "Support/FileSizeLimit.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using testing::TempDir;

const std::filesystem::path home = "/home/tester";

// A store in a temporary data folder, for the fixed home folder above.
struct StoreFixture {
    // The order of these members matters: they are initialised from top to bottom, paths from temp
    // and store from paths.
    TempDir temp;
    AppPaths paths{temp.path()};
    SettingsStore store{paths, home};

    // Writes past the store, so that a test can place text that save would not produce.
    void writeSettings(std::string_view text) const { testing::writeFile(paths.settingsFile(), text); }
};

// All twenty fields differ from their defaults. As load falls back to defaults, a field that got
// lost would go unnoticed if it had its default value here, so a new setting needs a line in this
// function too.
AppSettings everyFieldChanged() {
    AppSettings s = AppSettings::defaults(home);
    s.operatingMode = OperatingMode::onDemand;
    s.soundEffects = true;
    s.lastScanReminder = Date::fromReferenceSeconds(765432100.125);
    s.detectionAction = DetectionAction::deleteFile;
    s.realtimeEnabled = true;
    s.watchedFolders = {"/srv/share", "/home/tester/caf\xe9"};
    // This and the negative interval below are odd but legal for the store, which must give them
    // back unchanged instead of clamping them.
    s.maxFileSize = -1;
    s.scanArchives = false;
    s.autoUpdateDefinitions = false;
    s.includeMainDatabase = true;
    s.scheduledScanEnabled = true;
    s.scheduledScanKind = ScanKind::realtime;
    s.scheduledIntervalHours = -5;
    // A time before the reference date: both the sign and the fraction have to survive.
    s.lastDefinitionUpdate = Date::fromReferenceSeconds(-12.5);
    // The empty text must be kept as an entry and not filtered out.
    s.excludedPaths = {"/home/tester/VMs", ""};
    s.detectPUA = false;
    s.ransomwareProtection = false;
    s.networkInspection = false;
    s.useScanCache = false;
    s.throttleUnderPressure = false;
    return s;
}

TEST(SettingsEnums, RawValuesAndLabels) {
    ASSERT_EQ(allOperatingModes.size(), 2u);
    EXPECT_EQ(rawValue(allOperatingModes[0]), "alwaysOn");
    EXPECT_EQ(label(OperatingMode::alwaysOn), "Always-on protection");
    EXPECT_EQ(rawValue(allOperatingModes[1]), "onDemand");
    EXPECT_EQ(label(OperatingMode::onDemand), "On-demand (manual / monthly)");
    const std::pair<std::string_view, std::string_view> actions[] = {
        {"reportOnly", "Report only"}, {"quarantine", "Quarantine"}, {"delete", "Delete"}};
    ASSERT_EQ(allDetectionActions.size(), 3u);
    // The table has the order of allDetectionActions, which is compared position by position.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rawValue(allDetectionActions[i]), actions[i].first);
        EXPECT_EQ(label(allDetectionActions[i]), actions[i].second);
        EXPECT_EQ(detectionActionFromRaw(actions[i].first), allDetectionActions[i]);
    }
    EXPECT_EQ(operatingModeFromRaw("onDemand"), OperatingMode::onDemand);
    EXPECT_FALSE(operatingModeFromRaw("AlwaysOn"));
    // The stored text is delete, although the enumerator is called deleteFile. Files hold the raw
    // text, so renaming the enumerator is harmless but changing the text would make existing
    // settings fail to load.
    EXPECT_FALSE(detectionActionFromRaw("deleteFile"));
}

TEST(AppSettings, DefaultsFollowTheGivenHomeFolder) {
    EXPECT_EQ(AppSettings::defaultWatchedFolders(home),
              (std::vector<std::string>{"/home/tester/Downloads", "/home/tester/Desktop"}));
    const auto s = AppSettings::defaults(home);
    EXPECT_EQ(s.watchedFolders, AppSettings::defaultWatchedFolders(home));
    EXPECT_EQ(s.operatingMode, OperatingMode::alwaysOn);
    EXPECT_EQ(s.detectionAction, DetectionAction::reportOnly);
    // This is 200 * 1024 * 1024 bytes, or 200 MiB.
    EXPECT_EQ(s.maxFileSize, 209715200);
    EXPECT_EQ(s.scheduledScanKind, ScanKind::quick);
    EXPECT_EQ(s.scheduledIntervalHours, 24);
    EXPECT_FALSE(s.soundEffects || s.realtimeEnabled || s.includeMainDatabase || s.scheduledScanEnabled);
    EXPECT_TRUE(s.scanArchives && s.autoUpdateDefinitions && s.detectPUA && s.ransomwareProtection &&
                s.networkInspection && s.useScanCache && s.throttleUnderPressure);
    EXPECT_FALSE(s.lastScanReminder || s.lastDefinitionUpdate);
    EXPECT_TRUE(s.excludedPaths.empty());
}

TEST(SettingsStore, MissingFileGivesTheDefaults) {
    StoreFixture f;
    EXPECT_EQ(f.store.load(), AppSettings::defaults(home));
    // Loading must not create the data folder; that is left to save.
    EXPECT_FALSE(std::filesystem::exists(f.paths.appSupport()));
}

TEST(SettingsStore, MissingAndNullKeysKeepTheirDefaults) {
    StoreFixture f;
    f.writeSettings("{}");
    EXPECT_EQ(f.store.load(), AppSettings::defaults(home));

    // The null values count as absent and the unknown key is ignored, so the one usable value
    // still takes effect. Compare the next test, where a value of the wrong type discards
    // everything.
    f.writeSettings(R"({"soundEffects":true,"maxFileSize":null,"lastScanReminder":null,"unknownKey":[1,2]})");
    auto expected = AppSettings::defaults(home);
    expected.soundEffects = true;
    EXPECT_EQ(f.store.load(), expected);
}

TEST(SettingsStore, OneBadValueGivesTheWholeDefaults) {
    StoreFixture f;
    // Each file also turns sounds on, which must be lost with the bad value.
    for (const char* bad : {
             R"({"soundEffects":true,"operatingMode":"sometimes"})",
             R"({"soundEffects":true,"maxFileSize":"200"})",
             R"({"soundEffects":true,"detectionAction":"Quarantine"})",
             R"({"soundEffects":true,"scheduledScanKind":"weekly"})",
             R"({"soundEffects":true,"realtimeEnabled":1})",
             R"({"soundEffects":true,"watchedFolders":"/home"})",
             R"({"soundEffects":true,"excludedPaths":[1]})",
             R"({"soundEffects":true,"scheduledIntervalHours":1.5})",
             R"({"soundEffects":true,"lastDefinitionUpdate":"yesterday"})",
             R"({"soundEffects":true)",
             R"([{"soundEffects":true}])",
             "",
         }) {
        f.writeSettings(bad);
        EXPECT_EQ(f.store.load(), AppSettings::defaults(home)) << bad;
        // Falling back happens in memory. The damaged file is not rewritten by load, so its
        // content can still be recovered until something is saved.
        EXPECT_EQ(testing::readFile(f.paths.settingsFile()), bad); // left in place until the next save
    }
}

TEST(SettingsStore, SavedRecordsLoadBackEqual) {
    StoreFixture f;
    // The second round saves over the file of the first, so it also shows that no value of the old
    // record stays behind.
    for (const auto& settings : {AppSettings::defaults(home), everyFieldChanged()}) {
        f.store.save(settings);
        EXPECT_EQ(f.store.load(), settings);
    }
}

TEST(SettingsStore, SavedDefaultsWriteEveryKeyButTheAbsentDates) {
    StoreFixture f;
    f.store.save(AppSettings::defaults(home));
    // The file is read directly because load would fill any gap with defaults and hide a key that
    // was not written.
    const auto object = platform::readJsonFile(f.paths.settingsFile());
    // Twenty fields less the two dates, which have no value by default and are left out.
    EXPECT_EQ(object.size(), 18u);
    EXPECT_FALSE(object.contains("lastScanReminder"));
    EXPECT_FALSE(object.contains("lastDefinitionUpdate"));
    EXPECT_EQ(object["maxFileSize"], 209715200);
    EXPECT_EQ(object["scheduledIntervalHours"], 24);
    EXPECT_EQ(object["operatingMode"], "alwaysOn");
    EXPECT_EQ(object["detectionAction"], "reportOnly");
    EXPECT_EQ(object["scheduledScanKind"], "quick");
    EXPECT_EQ(object["watchedFolders"], json::parse(R"(["/home/tester/Downloads","/home/tester/Desktop"])"));
    // Saving creates the application's folders too.
    EXPECT_TRUE(std::filesystem::is_directory(f.paths.quarantine()));
    EXPECT_TRUE(std::filesystem::is_directory(f.paths.reports()));
}

TEST(SettingsStore, UnknownKeysAreDroppedAtTheNextSave) {
    StoreFixture f;
    f.writeSettings(R"({"realtimeEnabled":true,"legacyToggle":false})");
    auto settings = f.store.load();
    EXPECT_TRUE(settings.realtimeEnabled);
    // The file is built afresh from the settings record, which has no place for a key it does not
    // know, so nothing is carried over from the old file.
    f.store.save(settings);
    const auto object = platform::readJsonFile(f.paths.settingsFile());
    EXPECT_FALSE(object.contains("legacyToggle"));
    EXPECT_EQ(object["realtimeEnabled"], true);
}

TEST(SettingsStore, AFailedSaveThrowsAndKeepsThePreviousFile) {
    StoreFixture f;
    f.store.save(AppSettings::defaults(home));
    const auto before = testing::readFile(f.paths.settingsFile());
    auto large = everyFieldChanged();
    // 1000 paths of 100 characters make at least 100,000 bytes, far more than the 4096 allowed
    // below, so the write fails partway instead of at opening the file.
    large.excludedPaths.assign(1000, std::string(100, 'x'));
    {
        // The limit sits in its own block so that it covers the failing save and nothing after it.
        const testing::FileSizeLimit limit(4096);
        EXPECT_THROW(f.store.save(large), std::system_error);
    }
    // The old content must be intact to the byte, which rules out writing over the settings file
    // in place.
    EXPECT_EQ(testing::readFile(f.paths.settingsFile()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.paths.appSupport()),
                            std::filesystem::directory_iterator()),
              4); // the three folders and the settings file: no temporary file is left behind
}

TEST(SettingsStore, SaveReportsAFolderThatCannotBeCreated) {
    TempDir temp;
    testing::writeFile(temp / "data", "a file where the data folder should be");
    // A regular file occupies the path of the data folder, so save fails before there is a place
    // to write the settings. The error reaches the caller as std::system_error, the same type as
    // for a failed write.
    const SettingsStore store(AppPaths(temp / "data"), home);
    EXPECT_THROW(store.save(AppSettings::defaults(home)), std::system_error);
}

} // namespace
} // namespace avcore
