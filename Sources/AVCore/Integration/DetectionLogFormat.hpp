// The line format of the detection log that the execution authoriser appends to and the application reads
// back: "time TAB threat TAB action TAB path LF". Fields are escaped so that no path or name can add a line
// or a field: backslash, control characters, Unicode line breaks and bytes that are not UTF-8 become
// backslash escapes (\\ \t \n \r \xHH); anything else, including every ordinary path, is written as is.
//
// Repeats: a line may stand for detections of the same program, threat and action that the writer held back
// instead of writing one line each. Its action field then ends with the marker " (repeated N times)" (N = 1
// gives " (repeated 1 time)"), N being the detections since the previous line for them. The line still
// splits into the same four fields, so a reader that does not know the marker shows it as part of the action.
#pragma once

#include "AVCore/Util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace avcore::DetectionLog {

std::string escapeField(std::string_view field);

// The original bytes of an escaped field; none when it holds a backslash that starts no escape.
std::optional<std::string> unescapeField(std::string_view field);

// One whole line, LF included: the ISO 8601 UTC time with whole seconds, then the escaped fields.
std::string formatLine(Date time, std::string_view threat, std::string_view action, std::string_view path);

// The line that stands for repeats (at least 1) further detections: formatLine with the marker after the
// escaped action.
std::string formatRepeatLine(Date time, std::string_view threat, std::string_view action,
                             std::string_view path, std::uint64_t repeats);

// " (repeated N times)", or " (repeated 1 time)".
std::string repeatMarker(std::uint64_t repeats);

// The repeat marker that ends an action field as written: its count, and the field without it. None for a
// field that does not end with a well-formed marker (a count of 1 to 10 digits without a leading zero, "time"
// for 1 and "times" otherwise).
struct RepeatMarker {
    std::string_view actionField;
    std::uint64_t repeats = 0;
};
std::optional<RepeatMarker> splitRepeatMarker(std::string_view actionField);

} // namespace avcore::DetectionLog
