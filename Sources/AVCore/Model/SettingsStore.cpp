/*
 * Loads settings by reading, parsing and overlaying the file on the defaults, and saves them by
 * writing the whole object again.
 */
#include "AVCore/Model/SettingsStore.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/JsonFile.hpp"

#include <system_error>

namespace avcore {

AppSettings SettingsStore::load() const {
    // Built outside the try block so that both handlers can return it.
    const auto defaults = AppSettings::defaults(homeFolder_);
    try {
        const auto bytes = platform::readWholeFile(url(), maximumSettingsFileBytes);
        return appSettingsFromJson(json::parse(asText(bytes)), defaults);
    } catch (const std::system_error&) {
        return defaults; // no file yet, or unreadable
    } catch (const json::DecodeError&) {
        return defaults; // not JSON, or a bad value
    }
}

void SettingsStore::save(const AppSettings& settings) const {
    // Must come first, because a file cannot be created in a missing folder.
    paths_.ensureDirectories();
    platform::writeJsonFile(url(), toJson(settings));
}

} // namespace avcore
