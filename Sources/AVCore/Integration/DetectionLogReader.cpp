/*
 * Turns the end of the detection log into findings, oldest first. readFindings relies on
 * readEntries, which takes a bounded tail of the log, puts the tail of the previous generation
 * before it when the log alone has too few lines, and passes the joined text to parseEntries. A
 * file that cannot be opened or read gives no text instead of an error, and a line without four
 * fields is skipped.
 */
#include "AVCore/Integration/DetectionLogReader.hpp"

#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Text.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <array>

namespace avcore::DetectionLog {

namespace {

// The last count non-empty lines of text, oldest first.
std::vector<std::string_view> lastLines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t end = text.size();
    while (end > 0 && lines.size() < count) {
        // The text is scanned backwards. With "a\nb\n" the first pass finds only the empty piece
        // after the last line feed and skips it; the next two give "b" and "a".
        const auto lineFeed = text.rfind('\n', end - 1);
        const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        if (start < end) lines.push_back(text.substr(start, end - start));
        if (lineFeed == std::string_view::npos) break;
        end = lineFeed;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

// Does not check bounds: at + count must lie within text, which parseTime ensures by testing the
// length first.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, so a leap day comes last in the
    // shifted year and needs no special case.
    year -= month <= 2;
    // Integer division rounds toward zero, so a negative year is moved down first: -1 gives -400 /
    // 400 = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Months count from March as 0, so 1 April gives (153 * 1 + 2) / 5 = 31, the days of March
    // before it.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// A field with a broken escape is shown as it stands, so the detection is not lost.
std::string unescapedOrAsWritten(std::string_view field) {
    if (auto unescaped = unescapeField(field)) return std::move(*unescaped);
    return std::string(field);
}

// Whether text, read from the end of a file, holds linesRead whole non-empty lines after its first line
// feed (the piece before it may be the end of a longer line).
bool holdsEnoughLines(std::string_view text) {
    const auto firstLineFeed = text.find('\n');
    if (firstLineFeed == std::string_view::npos) return false;
    return lastLines(text.substr(firstLineFeed + 1), linesRead).size() == linesRead;
}

} // namespace

std::optional<Date> parseTime(std::string_view text) {
    // 2026-03-01T08:15:30Z or 2026-03-01T10:15:30+02:00
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is tested before daysInMonth uses it as an array index. A leap second written as
    // 60 is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;

    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        if ((text[19] != '+' && text[19] != '-') || text[22] != ':') return std::nullopt;
        const auto offsetHours = digits(text, 20, 2);
        const auto offsetMinutes = digits(text, 23, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // The offset is later subtracted to reach UTC: 10:15:30+02:00 gives 7200 seconds and so
        // the same moment as 08:15:30Z.
        offsetSeconds = (*offsetHours * 60 + *offsetMinutes) * 60 * (text[19] == '-' ? -1 : 1);
    }
    const std::int64_t days =
        daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t unixSeconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return Date::fromUnixSeconds(static_cast<double>(unixSeconds));
}

std::vector<Entry> parseEntries(std::string_view text, Date now) {
    const auto lines = lastLines(text, linesRead);
    if (lines.empty()) return {};
    // The lines are views into text, so the first kept line and the end of text bound one range.
    // Bytes that are not UTF-8 inside it discard every entry; those before it do not matter.
    const std::string_view region(lines.front().data(),
                                  static_cast<std::size_t>(text.data() + text.size() - lines.front().data()));
    if (!text::isValidUtf8(region)) return {};

    std::vector<Entry> entries;
    entries.reserve(lines.size());
    for (const auto line : lines) {
        const auto fields = text::split(line, '\t', 4);
        if (fields.size() != 4) continue;
        const auto marker = splitRepeatMarker(fields[2]);
        // An unreadable time becomes now, so the entry is kept. The marker is already split off,
        // and only the action before it is unescaped.
        entries.push_back(Entry{parseTime(fields[0]).value_or(now), unescapedOrAsWritten(fields[1]),
                                unescapedOrAsWritten(marker ? marker->actionField : fields[2]),
                                unescapedOrAsWritten(fields[3]), marker ? marker->repeats : 0});
    }
    return entries;
}

std::string readTail(const std::filesystem::path& log) {
    auto file = platform::RegularFile::open(log);
    if (!file) return {};
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(file->size(), 0));
    // Most logs give their last lines in the first window; a window that holds too few is widened.
    std::size_t window = 64u << 10;
    for (;;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(window, size));
        const std::uint64_t offset = size - length;
        std::string tail(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const auto n =
                file->readAt(tail.data() + got, length - got, static_cast<std::int64_t>(offset + got));
            if (!n) return {};
            if (*n == 0) break; // the file shrank while being read
            got += *n;
        }
        tail.resize(got);
        // The window reached the start of the file, so its first line is whole and nothing is cut
        // off.
        if (offset == 0) return tail;
        // At maxTailBytes the window is accepted even with too few lines, which also guarantees
        // that the loop ends.
        if (holdsEnoughLines(tail) || window >= maxTailBytes) {
            // The window starts inside a line: keep only the whole lines after it.
            const auto firstLineFeed = tail.find('\n');
            if (firstLineFeed == std::string::npos) return {};
            tail.erase(0, firstLineFeed + 1);
            return tail;
        }
        // The window grows fourfold, from 64 KiB to 256 KiB and so on up to the limit, and is read
        // again in full.
        window = std::min(window * 4, maxTailBytes);
    }
}

std::filesystem::path previousGeneration(const std::filesystem::path& log) {
    auto path = log;
    path += ".1";
    return path;
}

std::vector<Entry> readEntries(const std::filesystem::path& log, Date now) {
    std::string text = readTail(log);
    if (lastLines(text, linesRead).size() < linesRead) {
        std::string older = readTail(previousGeneration(log));
        if (!older.empty()) {
            // Without this line feed, an unfinished last line of the older file would run into the
            // first line of the newer one.
            if (older.back() != '\n') older += '\n';
            text.insert(0, older);
        }
    }
    return parseEntries(text, now);
}

Finding findingFor(const Entry& entry) {
    // parseEntries took the marker off the action, so it is rebuilt from the count. The identifier
    // is random, so reading the same log twice gives different identifiers.
    return Finding::make({.id = Uuid::random(),
                          .path = entry.path,
                          .threatName = entry.threat,
                          .kind = FindingKind::hashSignature,
                          .severity = Severity::high,
                          .detail = "Execution guard • " + entry.action +
                                    (entry.repeats > 0 ? repeatMarker(entry.repeats) : std::string()),
                          .detectedAt = entry.time});
}

std::vector<Finding> readFindings(const std::filesystem::path& log, Date now) {
    const auto entries = readEntries(log, now);
    std::vector<Finding> findings;
    findings.reserve(entries.size());
    for (const auto& entry : entries)
        findings.push_back(findingFor(entry));
    return findings;
}

} // namespace avcore::DetectionLog
