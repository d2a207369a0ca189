// The definitions that ship with the install, so that the system protects before its first download:
// ClamAV containers under "Definitions" and, under "Definitions/prebuilt", a ready definitions store with
// its raw "daily" folder and a version tag. Installs that store into the user's definitions folder when the
// user's store is missing, empty or from another prebuilt version.
//
// The resources folder is the installed data folder (${CMAKE_INSTALL_DATADIR}/castovane); it is passed in.
#pragma once

#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Updater/DefinitionUpdater.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace avcore::BundledDefinitions {

// Beside the user's store: the tag of the prebuilt store last installed.
inline constexpr std::string_view installedTagFileName = ".prebuilt-version";

// The same tag, recorded inside the installed store before it is moved into place, so that the store
// always knows which prebuilt version it came from, even when the tag file could not be written.
inline constexpr std::string_view installedTagMetaKey = "prebuilt_version";

// resources/Definitions/<raw name>.cvd when that file exists.
std::optional<std::filesystem::path> url(const std::filesystem::path& resources, DefinitionDatabase database);

// Whether any of the three containers ships (tried in the order daily, main, bytecode).
bool hasAny(const std::filesystem::path& resources);

// The version in that container's header; none when it is missing or its header does not parse.
std::optional<std::int64_t> version(const std::filesystem::path& resources, DefinitionDatabase database);

// resources/Definitions/prebuilt/signatures.sqlite when that file exists.
std::optional<std::filesystem::path> prebuiltStore(const std::filesystem::path& resources);

// The text of "prebuilt.version" beside the prebuilt store, whitespace and line breaks trimmed at both ends;
// none without a prebuilt store or when the file cannot be read as UTF-8.
std::optional<std::string> prebuiltVersionTag(const std::filesystem::path& resources);

// Installs the prebuilt store (and its raw daily folder) into the user's definitions folder unless the
// user's store holds definitions and either no tag ships or the installed tag equals the shipped one.
// True when this call installed it.
//
// The new store and raw folder are copied beside their targets under temporary names, flushed, checked
// (the store must open and hold definitions) and only then moved into place; any failure on the way
// leaves the previous definitions as they were. Nothing else may use the user's store meanwhile.
bool installPrebuiltStore(const std::filesystem::path& resources, const AppPaths& paths);

} // namespace avcore::BundledDefinitions
