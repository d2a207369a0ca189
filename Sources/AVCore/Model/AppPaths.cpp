#include "AVCore/Model/AppPaths.hpp"

#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/UserAccount.hpp"

#include <cstdlib>
#include <system_error>

namespace avcore {

std::optional<std::filesystem::path> currentHomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    return platform::accountHomeFolder();
}

std::optional<AppPaths> AppPaths::forCurrentUser() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return AppPaths(std::filesystem::path(data));
    const auto home = currentHomeFolder();
    if (!home) return std::nullopt;
    return AppPaths(*home / ".local" / "share");
}

bool AppPaths::ensureDirectories() const {
    for (const auto& folder : {appSupport(), definitions(), quarantine(), reports()}) {
        std::error_code error;
        if (platform::createFolders(folder) != 0 || !std::filesystem::is_directory(folder, error))
            return false;
    }
    return true;
}

namespace SystemAccess {

bool hasFullDiskAccess(const std::filesystem::path& homeFolder) {
    const std::filesystem::path probes[] = {
        homeFolder.string() + "/Library/Application Support/com.apple.TCC/TCC.db",
        homeFolder.string() + "/Library/Safari/CloudTabs.db",
    };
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
