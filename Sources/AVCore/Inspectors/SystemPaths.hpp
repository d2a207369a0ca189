// The two location tests the inspectors share: folders whose programs come with the system or a package
// manager (trusted) and folders where malware likes to run from (suspicious). Paths are normalised
// lexically first, so "/usr/bin/../../tmp/x" is judged as "/tmp/x".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace avcore::SystemPaths {

inline constexpr std::array<std::string_view, 10> trustedPrefixes = {
    "/System/", "/usr/libexec/",   "/usr/sbin/",     "/usr/bin/",   "/bin/",
    "/sbin/",   "/Library/Apple/", "/opt/homebrew/", "/usr/local/", "/Applications/"};

// The last entry is this system's shared-memory folder, writable by everyone and often executable.
inline constexpr std::array<std::string_view, 6> suspiciousPrefixes = {
    "/tmp/", "/private/tmp/", "/var/tmp/", "/private/var/tmp/", "/Users/Shared/", "/dev/shm/"};

// Removes "." components, resolves ".." against the component before it (never above the root) and
// folds repeated "/", without looking at the file system. A trailing "/" is kept.
std::string normalize(std::string_view path);

// Begins (after normalising) with one of trustedPrefixes; case-sensitive.
bool isTrustedLocation(std::string_view path);

// Begins (after normalising) with one of suspiciousPrefixes, or with homeFolder + "/Downloads/". The home
// folder is passed in (a trailing "/" is ignored); an empty one tests no Downloads folder.
bool isSuspiciousLocation(std::string_view path, std::string_view homeFolder);

} // namespace avcore::SystemPaths
