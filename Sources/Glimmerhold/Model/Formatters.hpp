// How every screen and status line writes numbers, sizes, durations and dates, in the user's locale
// (QLocale's default).
#pragma once

#include "AVCore/Util/Date.hpp"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string_view>

namespace glimmerhold::Format {

// The locale's integer format with grouping: 1200000 → "1,200,000" in English.
QString groupedInteger(std::int64_t value);

// Plain decimal digits, no grouping ("%lld").
QString plainInteger(std::int64_t value);

// A byte count as file sizes are written, decimal units: 999 → "999 bytes", 1 → "1 byte",
// 1500 → "2 KB", 209715200 → "209.7 MB", 3500000000 → "3.5 GB".
QString byteCount(std::int64_t bytes);

// Seconds with one decimal and "s": 2.25 → "2.3s" ("%.1fs").
QString seconds(double value);

// The locale's date pattern with the month abbreviated and no weekday, taken from its long pattern:
// "MMM d, yyyy" in American English, "d. MMM yyyy" in German; without the year "MMM d" and "d. MMM".
QString abbreviatedDatePattern(const QLocale& locale, bool withYear = true);

// A date in a list row: abbreviated date and short time in the local time zone, in the locale's order
// ("Dec 12, 2026, 10:55 PM"; "12. Dez. 2026, 22:55" in German).
QString rowDate(avcore::Date date);

// How long ago date was, against now, in abbreviated units: "2 hr. ago", "5 min. ago", "1 day ago",
// "in 3 wk."; under a second "now". A whole unit is counted once reached (89 minutes is "1 hr. ago").
QString relativeTime(avcore::Date date, avcore::Date now);

// Text that came from the system (a path, a file or threat name) as one line that shows every character
// that would otherwise break or disguise it: control characters (C0, DEL, C1) as "\xNN" with two upper-case
// hex digits, the line and paragraph separators and the direction marks and controls as "\u{XXXX}".
// Everything else, backslashes included, is kept. Bytes that are not UTF-8 read as U+FFFD.
QString visibleLine(const QString& text);
QString visibleLine(std::string_view text);

} // namespace glimmerhold::Format
