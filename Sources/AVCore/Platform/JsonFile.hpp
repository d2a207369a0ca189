// Whole files of JSON: read through the file layer, written atomically, coded by the conventions of
// AVCore/Util/Json.hpp.
#pragma once

#include "AVCore/Util/Json.hpp"

#include <filesystem>

namespace avcore::platform {

// Reads and parses a file; an unreadable file or bad text throws (std::system_error or json::DecodeError).
json::Value readJsonFile(const std::filesystem::path& path);

// Encodes compactly and writes atomically; throws std::system_error.
void writeJsonFile(const std::filesystem::path& path, const json::Value& value);

} // namespace avcore::platform
