// Reads back the detection log that the execution authoriser appends to: the last 200 non-empty lines,
// each of exactly four TAB-separated fields, as detection records or findings. The writer rotates the log,
// keeping one older generation beside it ("<log>.1"); lines missing from the current file are taken from
// the end of that one. Only the end of each file is read, however large it has grown, and reading never
// fails: a missing, unreadable or malformed log gives fewer entries or none.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Util/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::DetectionLog {

// One accepted line, its fields unescaped (a field that cannot be unescaped is kept as written). A line
// with a repeat marker gives the action without it and the count in repeats; any other line repeats 0.
struct Entry {
    Date time;
    std::string threat;
    std::string action;
    std::string path;
    std::uint64_t repeats =
        0; // further detections of the same program, threat and action the line stands for

    bool operator==(const Entry&) const = default;
};

// How many lines are read back, counted from the end.
inline constexpr std::size_t linesRead = 200;
// The most bytes read from the end of the file in search of those lines; a line longer than this is not
// read. The authoriser's longest line (a path of 4096 bytes, every byte escaped) is far below it.
inline constexpr std::size_t maxTailBytes = 4u << 20;

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a zone offset "+HH:MM" / "-HH:MM"; none for anything else,
// fractional seconds included.
std::optional<Date> parseTime(std::string_view text);

// The entries of the last linesRead non-empty lines of the text (lines end at LF), oldest first. A line
// that does not split into exactly four fields at its first three TABs is skipped; a fourth field keeps
// any further TAB. A time that does not parse gives now. Empty when those lines are not valid UTF-8.
std::vector<Entry> parseEntries(std::string_view text, Date now);

// The end of the log holding its last linesRead non-empty lines, starting at a line's start; empty when the
// file is missing, unreadable or not a regular file.
std::string readTail(const std::filesystem::path& log);

// The older generation that rotation leaves beside the log: its path with ".1" appended.
std::filesystem::path previousGeneration(const std::filesystem::path& log);

// parseEntries over readTail of the log, preceded by readTail of its previous generation when the log
// holds fewer than linesRead non-empty lines.
std::vector<Entry> readEntries(const std::filesystem::path& log, Date now);

// The finding the application lists for an entry: a new identifier every time, a high-severity hash
// signature detection at the entry's path, detail "Execution guard • " followed by the action and, for
// an entry that stands for repeats, the repeat marker (" (repeated N times)").
Finding findingFor(const Entry& entry);

// The findings of readEntries, oldest first.
std::vector<Finding> readFindings(const std::filesystem::path& log, Date now);

} // namespace avcore::DetectionLog
