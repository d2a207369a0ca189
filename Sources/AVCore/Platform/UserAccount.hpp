// Who this process runs as: its real user, and what the system's account database says of that user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace avcore::platform {

// The real user ID of this process.
std::uint32_t realUserId();

// The account name of the process's real user; its number in decimal when the account database has no
// entry for it.
std::string realUserName();

// The home folder recorded for the process's real user; none when there is no entry or its folder is not
// an absolute path.
std::optional<std::filesystem::path> accountHomeFolder();

} // namespace avcore::platform
