#include "AVCore/Model/AppPaths.hpp"
#include "Support/TempDir.hpp"
#include "Support/Unprivileged.hpp"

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
    test::TempDir home;
    const auto tcc = home / "Library/Application Support/com.apple.TCC/TCC.db";
    test::writeFile(tcc, "x");
    test::writeFile(home / "Library/Safari/CloudTabs.db", "y");
    std::filesystem::permissions(tcc, std::filesystem::perms::none);
    test::handToUnprivilegedUser(home.path());
    // Root reads every file: the probe runs as an ordinary user.
    const auto probe = [&](const std::filesystem::path& folder) {
        return test::runUnprivileged([&] { return SystemAccess::hasFullDiskAccess(folder) ? 1 : 0; });
    };
    EXPECT_EQ(probe(home.path()), 0) << "an unreadable TCC.db is no access, whatever CloudTabs.db is";
    std::filesystem::permissions(tcc, std::filesystem::perms::owner_read);
    EXPECT_EQ(probe(home.path()), 1);
}
