/*
 * Checks where the application keeps its files, how it moves files from an earlier layout, and how
 * it tests for access to protected files. AppPaths is built either from one base folder, which
 * then holds everything, or from separate data, config and cache folders. The move test uses both
 * forms on the same data folder, the first as the old layout and the second as the new one. Tests
 * that touch the disk work inside a temporary folder, while the environment test changes variables
 * of the whole process and puts them back at the end.
 */
#include "AVCore/Model/AppPaths.hpp"
#include "Support/TempDir.hpp"
#include "Support/Unprivileged.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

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

// With separate folders, the subfolder for config and cache is spelled in lower case while the one
// for data keeps its capital. On a case-sensitive file system these are different names, so the
// spelling matters.
TEST(AppPaths, SettingsAndCacheHaveFoldersOfTheirOwnKind) {
    const AppPaths paths(AppPaths::Folders{"/data", "/config", "/cache"});
    EXPECT_EQ(paths.appSupport(), "/data/Castovane");
    EXPECT_EQ(paths.signatureStore(), "/data/Castovane/Definitions/signatures.sqlite");
    EXPECT_EQ(paths.settingsFile(), "/config/castovane/settings.json");
    EXPECT_EQ(paths.scanCache(), "/cache/castovane/scancache.sqlite");
}

TEST(AppPaths, CurrentUserFoldersFollowTheXdgVariablesAndTheirDefaults) {
    struct Case {
        const char* data;
        const char* config;
        const char* cache;
        AppPaths::Folders expected;
    };
    // A null pointer stands for a variable that is not set, an empty string for one set to
    // nothing; both lead to the default under HOME.
    const Case cases[] = {
        {"/d", "/c", "/k", {"/d", "/c", "/k"}},
        {nullptr, nullptr, nullptr, {"/home/u/.local/share", "/home/u/.config", "/home/u/.cache"}},
        // A relative value is not a folder the user chose: the default stands.
        {"rel", "/c", "", {"/home/u/.local/share", "/c", "/home/u/.cache"}},
    };
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after a later setenv.
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The first three follow the order of the values in each case, since both are read with the
    // same index. HOME comes last: it is saved and restored but stays fixed across the cases.
    const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"};
    std::optional<std::string> kept[4];
    for (int i = 0; i < 4; ++i)
        kept[i] = keep(names[i]);
    for (const auto& c : cases) {
        ::setenv("HOME", "/home/u", 1);
        const char* values[] = {c.data, c.config, c.cache};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        const auto folders = AppPaths::currentUserFolders();
        ASSERT_TRUE(folders);
        EXPECT_EQ(folders->data, c.expected.data);
        EXPECT_EQ(folders->config, c.expected.config);
        EXPECT_EQ(folders->cache, c.expected.cache);
    }
    // A variable that was absent before is removed again, not set to an empty string, so code that
    // runs later in this process finds it as it was.
    for (int i = 0; i < 4; ++i) {
        if (kept[i])
            ::setenv(names[i], kept[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

TEST(AppPaths, EarlierSettingsAndCacheAreMovedOnceAndNeverOverwriteNewer) {
    test::TempDir dir;
    const AppPaths earlier(dir / "data");
    // Shares its data folder with the earlier layout, so only the settings and the cache change
    // place.
    const AppPaths paths(AppPaths::Folders{dir / "data", dir / "config", dir / "cache"});
    test::writeFile(earlier.settingsFile(), "{\"old\":1}");
    test::writeFile(earlier.scanCache(), "cache");
    // SQLite keeps these two files beside a database. The -wal file can hold committed changes
    // that are not yet in the main file, so it has to travel with it or those changes are lost.
    test::writeFile(earlier.scanCache().string() + "-wal", "wal");
    test::writeFile(earlier.scanCache().string() + "-shm", "shm");

    // An empty result means that nothing went wrong. It is also the answer further down, when the
    // target already exists or there is nothing to move.
    EXPECT_TRUE(paths.moveEarlierFiles().empty());
    EXPECT_EQ(test::readFile(paths.settingsFile()), "{\"old\":1}");
    EXPECT_EQ(test::readFile(paths.scanCache()), "cache");
    EXPECT_EQ(test::readFile(paths.scanCache().string() + "-wal"), "wal");
    for (const auto& gone : {earlier.settingsFile(), earlier.scanCache(),
                             std::filesystem::path(earlier.scanCache().string() + "-wal"),
                             std::filesystem::path(earlier.scanCache().string() + "-shm")})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;

    // A file left at the earlier place later (an earlier version run again) never replaces the new one.
    test::writeFile(earlier.settingsFile(), "{\"older\":1}");
    EXPECT_TRUE(paths.moveEarlierFiles().empty());
    EXPECT_EQ(test::readFile(paths.settingsFile()), "{\"old\":1}");
    // The file left behind keeps its content: it is neither moved over the new one nor deleted.
    EXPECT_EQ(test::readFile(earlier.settingsFile()), "{\"older\":1}");

    // The one-folder layout has nothing to move.
    EXPECT_TRUE(earlier.moveEarlierFiles().empty());
    // Here the old and the new place are the same path, so a move that copied and then removed the
    // source would destroy the settings.
    EXPECT_EQ(test::readFile(earlier.settingsFile()), "{\"older\":1}");
}

TEST(AppPaths, EnsureDirectoriesCreatesTheFoldersAndIsRepeatable) {
    test::TempDir dir;
    const AppPaths paths(dir.path());
    EXPECT_TRUE(paths.ensureDirectories());
    // The second call finds the folders in place and must count that as success.
    EXPECT_TRUE(paths.ensureDirectories());
    for (const auto& folder : {paths.definitions(), paths.quarantine(), paths.reports()})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    // The folder for raw definitions is not among those created here, so code that writes there
    // cannot rely on this call.
    EXPECT_FALSE(std::filesystem::exists(paths.rawDefinitions()));
}

TEST(AppPaths, EnsureDirectoriesFailsWhenTheFolderIsAFile) {
    test::TempDir dir;
    test::writeFile(dir / "Castovane", "not a folder");
    const AppPaths paths(dir.path());
    EXPECT_FALSE(paths.ensureDirectories());
    // The failed call must leave the file that stands in the way untouched.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "Castovane"));
}

TEST(SystemAccess, WithoutProbeFilesAccessIsAssumed) {
    test::TempDir home;
    // The new folder contains none of the probed files, and a file that does not exist says
    // nothing about access, so the answer is yes.
    EXPECT_TRUE(SystemAccess::hasFullDiskAccess(home.path()));
    EXPECT_EQ(SystemAccess::fullDiskAccessSettingsURL(), std::nullopt);
}

TEST(SystemAccess, AnUnreadableFirstProbeMeansNoAccess) {
    test::TempDir home;
    const auto tcc = home / "Library/Application Support/com.apple.TCC/TCC.db";
    test::writeFile(tcc, "x");
    test::writeFile(home / "Library/Safari/CloudTabs.db", "y");
    // The first probe file loses all permissions while the second stays readable. The first one
    // that exists decides, so the readable file must not turn the answer into yes.
    std::filesystem::permissions(tcc, std::filesystem::perms::none);
    test::handToUnprivilegedUser(home.path());
    // Root reads every file: the probe runs as an ordinary user.
    const auto probe = [&](const std::filesystem::path& folder) {
        // The answer comes back as a number, 1 for access and 0 for none, and is compared in that
        // form below.
        return test::runUnprivileged([&] { return SystemAccess::hasFullDiskAccess(folder) ? 1 : 0; });
    };
    EXPECT_EQ(probe(home.path()), 0) << "an unreadable TCC.db is no access, whatever CloudTabs.db is";
    // Only the mode of the first file changes between the two probes, so the new answer can come
    // from nothing else.
    std::filesystem::permissions(tcc, std::filesystem::perms::owner_read);
    EXPECT_EQ(probe(home.path()), 1);
}
