// The detection log that the application reads back: one line per detection, "time TAB threat TAB action
// TAB path LF", appended by the authoriser. Fields are escaped so that no path or name can add a line or
// a field: backslash, control characters, Unicode line breaks and bytes that are not UTF-8 become
// backslash escapes (\\ \t \n \r \xHH); anything else, including every ordinary path, is written as is.
#pragma once

#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Date.hpp"
#include "Brindlemark/ExecScanner.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace avcore::brindlemark {

namespace DetectionLog {

std::string escapeField(std::string_view field);

// The original bytes of an escaped field; none when it holds a backslash that starts no escape.
std::optional<std::string> unescapeField(std::string_view field);

// One whole line, LF included: the ISO 8601 UTC time with whole seconds, then the escaped fields.
std::string formatLine(Date time, std::string_view threat, std::string_view action, std::string_view path);

} // namespace DetectionLog

// Logs a detection at error level and appends its line to the detection log, creating the shared folder
// and the log when missing. The log is only ever appended to: it is opened without following a symbolic
// link and never replaced. Failures to write are dropped; this never fails towards its caller.
void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action);

} // namespace avcore::brindlemark
