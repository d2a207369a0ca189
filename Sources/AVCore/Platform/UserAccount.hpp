// What the system's account database says of the user this process runs as.
#pragma once

#include <filesystem>
#include <optional>

namespace avcore::platform {

// The home folder recorded for the process's real user; none when there is no entry or its folder is not
// an absolute path.
std::optional<std::filesystem::path> accountHomeFolder();

} // namespace avcore::platform
