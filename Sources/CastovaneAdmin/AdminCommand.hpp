// The work of castovane-admin, the small program the application runs as root through pkexec: it accepts
// exactly five requests on the shared system folder and the authoriser's unit, and nothing else.
//   provision <file>  copy the caller's definitions store into place and make the folder readable to all
//   block-on          create the block-mode flag
//   block-off         remove it
//   enable, disable   enable and start, or stop and disable, the authoriser's systemd unit
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::admin {

// Exit statuses; pkexec itself answers 126 and 127, so they are never used here.
enum class AdminExit : int { success = 0, failed = 1, usage = 2 };

struct AdminSetup {
    std::filesystem::path root; // the shared system folder (absolute)
    std::uint32_t caller = 0;   // the user the request is made for: only their files are provisioned
    CommandRunner* runner = nullptr;
    std::string systemctl = "/usr/bin/systemctl";
};

// The largest store provisioned.
inline constexpr std::uint64_t maxStoreBytes = 8ull << 30;

// Runs the request given as the program's arguments (its own name left out). Anything but the five
// requests, with exactly their arguments, is refused as usage before anything is touched. Messages for
// the person reading pkexec's output go to errors.
AdminExit runAdminCommand(const std::vector<std::string>& arguments, const AdminSetup& setup,
                          std::ostream& errors);

// The calling user named by pkexec's PKEXEC_UID: decimal digits only, none otherwise.
std::optional<std::uint32_t> parseCaller(std::string_view text);

} // namespace avcore::admin
