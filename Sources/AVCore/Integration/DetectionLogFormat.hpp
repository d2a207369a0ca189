// The line format of the detection log that the execution authoriser appends to and the application reads
// back: "time TAB threat TAB action TAB path LF". Fields are escaped so that no path or name can add a line
// or a field: backslash, control characters, Unicode line breaks and bytes that are not UTF-8 become
// backslash escapes (\\ \t \n \r \xHH); anything else, including every ordinary path, is written as is.
#pragma once

#include "AVCore/Util/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace avcore::DetectionLog {

std::string escapeField(std::string_view field);

// The original bytes of an escaped field; none when it holds a backslash that starts no escape.
std::optional<std::string> unescapeField(std::string_view field);

// One whole line, LF included: the ISO 8601 UTC time with whole seconds, then the escaped fields.
std::string formatLine(Date time, std::string_view threat, std::string_view action, std::string_view path);

} // namespace avcore::DetectionLog
