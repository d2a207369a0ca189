// Keeps the user's settings as one JSON file ("settings.json" in the application's folder). Loading never
// fails: a missing or bad file gives the defaults, and a file with fewer keys keeps the other defaults.
#pragma once

#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/Settings.hpp"

#include <filesystem>

namespace avcore {

class SettingsStore {
public:
    // A settings file larger than this is treated as bad.
    static constexpr std::size_t maximumSettingsFileBytes = std::size_t{16} << 20;

    // The store over paths.settingsFile(); homeFolder gives the default watched folders.
    SettingsStore(AppPaths paths, std::filesystem::path homeFolder)
        : paths_(std::move(paths))
        , homeFolder_(std::move(homeFolder)) {}

    std::filesystem::path url() const { return paths_.settingsFile(); }

    // The saved settings, or the defaults when the file is missing, unreadable or does not decode (one bad
    // value gives the whole defaults). Missing keys keep their defaults. The bad file stays until saved over.
    AppSettings load() const;

    // Creates the application's folders (ignoring the outcome), then writes the file atomically. Throws the
    // write error (std::system_error); the previous file then stays as it was.
    void save(const AppSettings& settings) const;

private:
    AppPaths paths_;
    std::filesystem::path homeFolder_;
};

} // namespace avcore
