// Reads small files that the inspectors examine (property lists, desktop entries, unit files) through
// the regular-file door with a size cap, so a FIFO, a device or a huge file never stalls or floods them.
#pragma once

#include "AVCore/Platform/PropertyList.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace avcore::PropertyListFile {

inline constexpr std::size_t maxFileSize = 16u << 20;

// The whole content of a regular file of at most maxBytes; none for anything else or on a read error.
std::optional<std::string> readBoundedFile(const std::filesystem::path& path,
                                           std::size_t maxBytes = maxFileSize);

// The property list (XML or binary) in the file; none when unreadable, too large or malformed.
std::optional<platform::PropertyListValue> read(const std::filesystem::path& path);

} // namespace avcore::PropertyListFile
