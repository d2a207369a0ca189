/*
 * Judges a path by its text alone: both location tests pass it through normalize and then compare
 * it with fixed prefixes. Those prefixes end in a slash, so the bare folder "/tmp" matches none of
 * them. Symbolic links are not resolved.
 */
#include "AVCore/Inspectors/SystemPaths.hpp"

#include "AVCore/Util/Text.hpp"

#include <vector>

namespace avcore::SystemPaths {

std::string normalize(std::string_view path) {
    const bool absolute = path.starts_with('/');
    const bool trailingSlash = path.size() > 1 && path.ends_with('/');
    std::vector<std::string_view> parts;
    for (const auto part : text::split(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A relative path keeps a ".." that has nothing left to remove: "a/../../b" becomes
            // "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return absolute ? std::string(1, '/') : std::string(path.empty() ? 0 : 1, '.');
    std::string result;
    if (absolute) result.push_back('/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    if (trailingSlash) result += '/';
    return result;
}

namespace {

bool beginsWithAny(std::string_view path, const auto& prefixes) {
    for (const auto prefix : prefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

} // namespace

bool isTrustedLocation(std::string_view path) {
    return beginsWithAny(normalize(path), trustedPrefixes);
}

bool isSuspiciousLocation(std::string_view path, std::string_view homeFolder) {
    const std::string normalized = normalize(path);
    if (beginsWithAny(normalized, suspiciousPrefixes)) return true;
    if (homeFolder.empty()) return false;
    std::string home = normalize(homeFolder);
    // normalize keeps a trailing slash, and with it the joined prefix would hold "//", which no
    // normalised path contains. A home folder of "/" becomes empty here and gives "/Downloads/".
    while (!home.empty() && home.back() == '/')
        home.pop_back();
    return normalized.starts_with(home + "/Downloads/");
}

} // namespace avcore::SystemPaths
