// Every per-user location of the application, under one "Castovane" folder in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). The data folder is passed in, so tests use temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace avcore {

class AppPaths {
public:
    static constexpr std::string_view bundleIdentifier = "com.castovane.app";

    // userDataFolder is the folder that holds per-user application data ("Castovane" is appended).
    explicit AppPaths(std::filesystem::path userDataFolder)
        : userData_(std::move(userDataFolder)) {}

    // The current user's locations: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share,
    // else the home folder of the user database. None when no folder can be found.
    static std::optional<AppPaths> forCurrentUser();

    std::filesystem::path appSupport() const { return userData_ / "Castovane"; }
    std::filesystem::path settingsFile() const { return appSupport() / "settings.json"; }
    std::filesystem::path definitions() const { return appSupport() / "Definitions"; }
    std::filesystem::path rawDefinitions() const { return definitions() / "raw" / "daily"; }
    std::filesystem::path reports() const { return appSupport() / "Reports"; }
    std::filesystem::path quarantine() const { return appSupport() / "Quarantine"; }
    std::filesystem::path signatureStore() const { return definitions() / "signatures.sqlite"; }
    std::filesystem::path scanCache() const { return appSupport() / "scancache.sqlite"; }

    // Creates appSupport, definitions, quarantine and reports, in that order, with missing parents;
    // stops at the first failure and returns false. Existing folders count as success.
    bool ensureDirectories() const;

private:
    std::filesystem::path userData_;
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
