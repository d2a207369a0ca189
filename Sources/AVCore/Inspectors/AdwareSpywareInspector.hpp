// Looks for what spyware and adware leave behind: other makers' programs holding powerful privacy grants,
// installed configuration profiles, and a browser default search engine that is no well-known provider.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Integration/Shell.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class AdwareSpywareInspector final : public Inspector {
public:
    static constexpr double commandTimeout = 15;
    static constexpr std::size_t maxJsonDepth = 64;

    static constexpr std::array<std::string_view, 6> allowedSearchProviders = {
        "google.com", "bing.com", "duckduckgo.com", "yahoo.com", "ecosia.org", "startpage.com"};

    // homeFolder holds the privacy database and the browser's preferences; the runner outlives this object.
    AdwareSpywareInspector(std::string homeFolder, CommandRunner& runner, std::stop_token stop = {});

    std::string title() const override { return "Spyware & adware indicators"; }
    // Privacy grants, then configuration profiles, then the search engine.
    std::vector<Finding> inspect() override;

    std::filesystem::path privacyDatabasePath() const;
    std::filesystem::path chromePreferencesPath() const;

    // One finding per non-system client granted a watched service in the database; none when it is
    // missing, unreadable or malformed.
    static std::vector<Finding> privacyFindings(const std::filesystem::path& database);

    // The number of installed profiles that a "profiles list" output names; 0 when it says there are none.
    static std::size_t profileCount(const std::string& output);

    // The default search engine's address in a Chrome Preferences document, when it has one.
    static std::optional<std::string> searchURL(std::string_view preferences);

    std::vector<Finding> configProfileFindings() const;
    std::vector<Finding> browserHijackFindings() const;

private:
    std::string homeFolder_;
    CommandRunner& runner_;
    std::stop_token stop_;
};

} // namespace avcore
