// Every per-user location of the application: its data under "Castovane" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), its settings under "castovane" in the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) and its scan cache under "castovane" in the cache folder
// ($XDG_CACHE_HOME, else ~/.cache). The folders are passed in, so tests use temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace avcore {

class AppPaths {
public:
    static constexpr std::string_view bundleIdentifier = "com.castovane.app";

    // The user's base folders of the three kinds.
    struct Folders {
        std::filesystem::path data;
        std::filesystem::path config;
        std::filesystem::path cache;
    };

    // Every location in one folder, "Castovane" in userDataFolder (the layout of earlier versions, which
    // tools and tests keep using).
    explicit AppPaths(std::filesystem::path userDataFolder)
        : appSupport_(userDataFolder / "Castovane")
        , configFolder_(appSupport_)
        , cacheFolder_(appSupport_) {}
    // The data in folders.data, the settings in folders.config and the scan cache in folders.cache.
    explicit AppPaths(const Folders& folders)
        : appSupport_(folders.data / "Castovane")
        , configFolder_(folders.config / "castovane")
        , cacheFolder_(folders.cache / "castovane") {}

    // The current user's base folders: each $XDG_… variable when it is an absolute path, else its
    // default below the home folder ($HOME, else the user database's entry). None without a home folder.
    static std::optional<Folders> currentUserFolders();
    static std::optional<AppPaths> forCurrentUser();

    std::filesystem::path appSupport() const { return appSupport_; }
    std::filesystem::path configFolder() const { return configFolder_; }
    std::filesystem::path cacheFolder() const { return cacheFolder_; }
    std::filesystem::path settingsFile() const { return configFolder_ / "settings.json"; }
    std::filesystem::path definitions() const { return appSupport() / "Definitions"; }
    std::filesystem::path rawDefinitions() const { return definitions() / "raw" / "daily"; }
    std::filesystem::path reports() const { return appSupport() / "Reports"; }
    std::filesystem::path quarantine() const { return appSupport() / "Quarantine"; }
    std::filesystem::path signatureStore() const { return definitions() / "signatures.sqlite"; }
    std::filesystem::path scanCache() const { return cacheFolder_ / "scancache.sqlite"; }

    // Creates appSupport, definitions, quarantine, reports, then the configuration and cache folders, in
    // that order, with missing parents; stops at the first failure and returns false. Existing folders
    // count as success.
    bool ensureDirectories() const;

    // Moves the settings file and the scan cache that earlier versions kept in appSupport to their own
    // folders, once: a file is moved only while its new place is empty, whole or not at all. The files
    // that could not be moved, with the errno value; those stay where they were and are still used
    // nowhere (the settings and the cache start afresh at the new place).
    struct MoveFailure {
        std::filesystem::path file;
        int error;
    };
    std::vector<MoveFailure> moveEarlierFiles() const;

private:
    std::filesystem::path appSupport_;
    std::filesystem::path configFolder_;
    std::filesystem::path cacheFolder_;
};

// The current user's home folder: $HOME when it is an absolute path, else the user database's entry.
std::optional<std::filesystem::path> currentHomeFolder();

// Whether the application may read the user's protected files. Linux has no such permission, so the probe
// files never exist and the answer is true; the algorithm is kept for platforms where they do.
namespace SystemAccess {

bool hasFullDiskAccess(const std::filesystem::path& homeFolder);

// The address of the settings pane that grants the permission; absent here, where there is none.
std::optional<std::string_view> fullDiskAccessSettingsURL();

} // namespace SystemAccess
} // namespace avcore
