// The check for a newer release of the application: fetches the vendor's small JSON manifest of the newest
// published build and tells whether it is newer than the running one. Every failure means "no update known".
#pragma once

#include "AVCore/Platform/Http.hpp"
#include "AVCore/Util/Json.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace avcore {

// The newest published build, as the release host describes it.
struct ReleaseManifest {
    std::string version;
    std::optional<std::int64_t> build;
    std::string url; // where the user downloads the build; always an http or https URL once decoded
    std::optional<std::string> notes;
    std::optional<std::string> minOS;
    std::optional<std::string> sha256;

    bool operator==(const ReleaseManifest&) const = default;
};

json::Value toJson(const ReleaseManifest& manifest);
// Requires "version" and "url" as texts; optional keys of the wrong type, or a url that is not http or
// https, throw json::DecodeError. Unknown keys are ignored.
ReleaseManifest releaseManifestFromJson(const json::Value& value);

// Whether text is an absolute http or https URL with a host and no blanks or control characters, so that
// opening it in a browser can only ever start a web download.
bool isWebURL(std::string_view text);

struct AppUpdate {
    ReleaseManifest manifest;
    bool isNewer = false; // the manifest's version is newer than the running one

    bool operator==(const AppUpdate&) const = default;
};

class AppUpdateChecker {
public:
    static constexpr std::string_view manifestURL = "https://releases.castovane.app/Castovane/manifest.json";
    // The largest manifest read; a longer answer counts as unreadable.
    static constexpr std::size_t maxManifestBytes = 1024 * 1024;

    // currentVersion is the running application's version text.
    AppUpdateChecker(std::string currentVersion, std::shared_ptr<platform::HttpClient> session);

    const std::string& currentVersion() const { return currentVersion_; }

    // Fetches and decodes the manifest at url; none on any failure. Never throws.
    std::optional<AppUpdate> check(const std::string& url, std::stop_token stop = {}) const;

    // Whether dotted version a is strictly newer than b: parts compared as integers from the left, a
    // missing part counting as 0 and a part that is not a number as 0.
    static bool isVersion(std::string_view a, std::string_view newerThan);

private:
    std::string currentVersion_;
    std::shared_ptr<platform::HttpClient> session_;
};

} // namespace avcore
