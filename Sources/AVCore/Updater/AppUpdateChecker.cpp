/*
 * Turns a release manifest fetched over HTTP into an answer about the running version. The check
 * downloads into a bounded sink, decodes the JSON into a manifest whose URL has been vetted, then
 * compares dotted versions number by number. Decoding problems travel as json::DecodeError and,
 * like HTTP errors, end in the check as an empty result. The checker's own state is the version
 * text and the shared HTTP client, and a check changes neither member.
 */
#include "AVCore/Updater/AppUpdateChecker.hpp"

#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <vector>

namespace avcore {

namespace {

// Manifest texts are read as plain JSON strings: the manifest is foreign JSON, so none of the store
// conventions (exact bytes under "<key>.bytes") applies to it.
std::optional<std::string> optionalText(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    // An explicit null counts as an absent key, so "notes": null decodes like a manifest without
    // notes, while "version": null is reported as missing.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw json::DecodeError("key \"" + std::string(key) + "\": not a text");
    return it->get<std::string>();
}

std::string requiredText(const json::Value& object, std::string_view key) {
    auto value = optionalText(object, key);
    if (!value) throw json::DecodeError("key \"" + std::string(key) + "\": missing");
    return std::move(*value);
}

// Empty parts are dropped rather than read as 0, so "1..2" gives 1, 2 and compares equal to "1.2".
std::vector<std::int64_t> versionParts(std::string_view version) {
    std::vector<std::int64_t> parts;
    for (const auto part : text::split(version, '.'))
        if (!part.empty()) parts.push_back(text::parseInt64OrZero(part));
    return parts;
}

} // namespace

json::Value toJson(const ReleaseManifest& manifest) {
    json::Value object = json::Value::object();
    json::putText(object, "version", manifest.version);
    if (manifest.build) object["build"] = *manifest.build;
    json::putText(object, "url", manifest.url);
    json::putOptionalText(object, "notes", manifest.notes);
    json::putOptionalText(object, "minOS", manifest.minOS);
    json::putOptionalText(object, "sha256", manifest.sha256);
    return object;
}

ReleaseManifest releaseManifestFromJson(const json::Value& value) {
    json::requireObject(value);
    ReleaseManifest manifest;
    manifest.version = requiredText(value, "version");
    manifest.build = json::getOptionalInt(value, "build");
    manifest.url = requiredText(value, "url");
    manifest.notes = optionalText(value, "notes");
    manifest.minOS = optionalText(value, "minOS");
    manifest.sha256 = optionalText(value, "sha256");
    // Decoding fails as a whole here, so no caller receives a manifest whose url has not passed
    // this test.
    if (!isWebURL(manifest.url)) throw json::DecodeError("key \"url\": not an http or https URL");
    return manifest;
}

bool isWebURL(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) {
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be rejected as control characters.
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        }))
        return false;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto scheme = text::toLowerAscii(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return !authority.empty() && authority.front() != ':';
}

AppUpdateChecker::AppUpdateChecker(std::string currentVersion, std::shared_ptr<platform::HttpClient> session)
    : currentVersion_(std::move(currentVersion))
    , session_(std::move(session)) {}

std::optional<AppUpdate> AppUpdateChecker::check(const std::string& url, std::stop_token stop) const {
    // libcurl keeps no local cache, so every check fetches the manifest afresh.
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(60);
    platform::BoundedBodySink sink(maxManifestBytes, platform::BoundedBodySink::AtLimit::noteExcess,
                                   [](int status) { return status == 200; });
    try {
        session_->get(request, sink, stop);
    } catch (const platform::HttpError&) {
        return std::nullopt;
    }
    if (!sink.head() || sink.head()->status != 200 || sink.exceeded()) return std::nullopt;
    try {
        auto manifest = releaseManifestFromJson(json::parse(asText(sink.body())));
        // Compared before the manifest is moved: the braces below evaluate left to right, so an
        // inline call there would read a moved-from version.
        const bool newer = isVersion(manifest.version, currentVersion_);
        return AppUpdate{std::move(manifest), newer};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

bool AppUpdateChecker::isVersion(std::string_view a, std::string_view newerThan) {
    const auto x = versionParts(a);
    const auto y = versionParts(newerThan);
    // Runs to the longer length, so "1.2" equals "1.2.0" and neither is newer; "1.10" beats "1.9"
    // because 10 > 9 as integers.
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const std::int64_t left = i < x.size() ? x[i] : 0;
        const std::int64_t right = i < y.size() ? y[i] : 0;
        if (left != right) return left > right;
    }
    return false;
}

} // namespace avcore
