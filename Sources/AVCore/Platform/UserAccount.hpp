// Who this process runs as: its real user, and what the system's account database says of that user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace avcore::platform {

// The real user ID of this process.
std::uint32_t realUserId();

// The home folder recorded for the process's real user; none when there is no entry or its folder is not
// an absolute path.
std::optional<std::filesystem::path> accountHomeFolder();

} // namespace avcore::platform
