// The recording of a detection: a message in the system log and one line appended to the detection log that
// the application reads back (line format in AVCore/Integration/DetectionLogFormat.hpp).
#pragma once

#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Date.hpp"
#include "Brindlemark/ExecScanner.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace avcore::brindlemark {

// Logs a detection at error level and appends its line to the detection log, creating the shared folder
// and the log when missing. The log is only ever appended to: it is opened without following a symbolic
// link and never replaced. Failures to write are dropped; this never fails towards its caller.
void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action);

} // namespace avcore::brindlemark
