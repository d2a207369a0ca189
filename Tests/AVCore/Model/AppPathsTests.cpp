#include "AVCore/Model/AppPaths.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace avcore;

TEST(AppPaths, NamesEveryLocationUnderCastovane) {
    const AppPaths paths("/data");
    EXPECT_EQ(paths.appSupport(), "/data/Castovane");
    EXPECT_EQ(paths.settingsFile(), "/data/Castovane/settings.json");
    EXPECT_EQ(paths.rawDefinitions(), "/data/Castovane/Definitions/raw/daily");
    EXPECT_EQ(paths.signatureStore().parent_path(), paths.definitions());
    EXPECT_EQ(paths.scanCache(), "/data/Castovane/scancache.sqlite");
    EXPECT_EQ(AppPaths::bundleIdentifier, "com.castovane.app");
}

TEST(AppPaths, EnsureDirectoriesCreatesTheFoldersAndIsRepeatable) {
    test::TempDir dir;
    const AppPaths paths(dir.path());
    EXPECT_TRUE(paths.ensureDirectories());
    EXPECT_TRUE(paths.ensureDirectories());
    for (const auto& folder : {paths.definitions(), paths.quarantine(), paths.reports()})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(paths.rawDefinitions()));
}

TEST(AppPaths, EnsureDirectoriesFailsWhenTheFolderIsAFile) {
    test::TempDir dir;
    test::writeFile(dir / "Castovane", "not a folder");
    const AppPaths paths(dir.path());
    EXPECT_FALSE(paths.ensureDirectories());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Castovane"));
}

TEST(SystemAccess, WithoutProbeFilesAccessIsAssumed) {
    test::TempDir home;
    EXPECT_TRUE(SystemAccess::hasFullDiskAccess(home.path()));
    EXPECT_EQ(SystemAccess::fullDiskAccessSettingsURL(), std::nullopt);
}

TEST(SystemAccess, AnUnreadableFirstProbeMeansNoAccess) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::TempDir home;
    const auto tcc = home / "Library/Application Support/com.apple.TCC/TCC.db";
    test::writeFile(tcc, "x");
    test::writeFile(home / "Library/Safari/CloudTabs.db", "y");
    std::filesystem::permissions(tcc, std::filesystem::perms::none);
    EXPECT_FALSE(SystemAccess::hasFullDiskAccess(home.path()));
}
