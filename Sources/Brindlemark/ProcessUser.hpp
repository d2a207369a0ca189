// The user a launch is made by: the real user of the launching process, as /proc tells it (unlike the
// owner of its /proc folder, a process cannot hide it by making itself undumpable).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace avcore::brindlemark {

// The real user id of the process; none when it is gone or its status cannot be read.
std::optional<std::uint32_t> realUserOf(int processId);

// The real user id in the text of a /proc/PID/status file; none when it holds no well-formed Uid line.
std::optional<std::uint32_t> realUserInStatus(std::string_view status);

} // namespace avcore::brindlemark
