/*
 * Works out where the current user's files go, creates those folders, moves files over from their
 * earlier place and probes protected files for read access. An empty optional travels from
 * currentHomeFolder through currentUserFolders to forCurrentUser, so a caller gets all three base
 * folders or none. moveEarlierFiles creates the target folders it needs, so it does not depend on
 * ensureDirectories having run.
 */
#include "AVCore/Model/AppPaths.hpp"

#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/UserAccount.hpp"

#include <cstdlib>
#include <system_error>

namespace avcore {

std::optional<std::filesystem::path> currentHomeFolder() {
    // An empty or relative HOME is passed over, since a relative path would change meaning with
    // the working directory.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    return platform::accountHomeFolder();
}

namespace {

// The absolute path in the environment variable, else none.
std::optional<std::filesystem::path> absoluteFromEnvironment(const char* variable) {
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::filesystem::path(value);
    return std::nullopt;
}

} // namespace

std::optional<AppPaths::Folders> AppPaths::currentUserFolders() {
    const auto data = absoluteFromEnvironment("XDG_DATA_HOME");
    const auto config = absoluteFromEnvironment("XDG_CONFIG_HOME");
    const auto cache = absoluteFromEnvironment("XDG_CACHE_HOME");
    std::optional<std::filesystem::path> home;
    // The home folder matters only when a variable is missing, and the dereferences below rely on
    // this check. With HOME=/home/u and just XDG_CACHE_HOME=/tmp/c set, the result is
    // /home/u/.local/share, /home/u/.config and /tmp/c.
    if (!data || !config || !cache) {
        home = currentHomeFolder();
        if (!home) return std::nullopt;
    }
    return Folders{data ? *data : *home / ".local" / "share", config ? *config : *home / ".config",
                   cache ? *cache : *home / ".cache"};
}

std::optional<AppPaths> AppPaths::forCurrentUser() {
    const auto folders = currentUserFolders();
    if (!folders) return std::nullopt;
    return AppPaths(*folders);
}

bool AppPaths::ensureDirectories() const {
    for (const auto& folder :
         {appSupport(), definitions(), quarantine(), reports(), configFolder(), cacheFolder()}) {
        std::error_code error;
        if (platform::createFolders(folder) != 0 || !std::filesystem::is_directory(folder, error))
            return false;
    }
    return true;
}

std::vector<AppPaths::MoveFailure> AppPaths::moveEarlierFiles() const {
    std::vector<MoveFailure> failures;
    // True means the file really moved; false covers both nothing to do and a failure, and only
    // failures are recorded.
    const auto move = [&failures](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code error;
        // Equal paths occur in the one-folder layout. The link itself is examined, so a symbolic
        // link at the old place stays there.
        if (from == to || !std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error)))
            return false;
        // Even a dangling link counts as occupying the new place.
        if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) return false;
        if (const int created = platform::createFolders(to.parent_path()); created != 0) {
            failures.push_back({from, created});
            return false;
        }
        if (const int moved = platform::moveFile(from, to); moved != 0) {
            failures.push_back({from, moved});
            return false;
        }
        return true;
    };
    const auto earlier = appSupport();
    move(earlier / "settings.json", settingsFile());
    // The cache's write-ahead log goes with it; its shared-memory index is rebuilt by SQLite.
    const auto earlierCache = earlier / "scancache.sqlite";
    // SQLite finds the log by the database's name, so the log may follow only once the database
    // has moved.
    if (move(earlierCache, scanCache())) {
        move(earlierCache.string() + "-wal", scanCache().string() + "-wal");
        platform::removePath(earlierCache.string() + "-shm");
    }
    return failures;
}

namespace SystemAccess {

bool hasFullDiskAccess(const std::filesystem::path& homeFolder) {
    const std::filesystem::path probes[] = {
        homeFolder.string() + "/Library/Application Support/com.apple.TCC/TCC.db",
        homeFolder.string() + "/Library/Safari/CloudTabs.db",
    };
    // The first probe that exists decides alone; with none present, nothing shows a restriction
    // and the answer is true.
    for (const auto& probe : probes) {
        std::error_code error;
        if (!std::filesystem::exists(probe, error)) continue;
        return platform::canOpenForReading(probe);
    }
    return true;
}

std::optional<std::string_view> fullDiskAccessSettingsURL() {
    return std::nullopt;
}

} // namespace SystemAccess
} // namespace avcore
