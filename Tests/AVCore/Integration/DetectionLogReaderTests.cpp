/*
 * Checks how a detection log is turned back into entries and findings. Text goes through
 * parseEntries, which looks at the last 200 non-empty lines; readEntries does the same for a file,
 * reading a bounded tail and filling up from the previous generation of the log when lines are
 * lacking. readFindings then yields findings for display. Lines with a damaged time or escape
 * still give an entry, whereas invalid UTF-8 among the lines read empties the whole result. The
 * shared table of log cases drives both the text and the file route, so the two must agree.
 */
#include "AVCore/Integration/DetectionLogReader.hpp"

#include "AVCore/Integration/DetectionLogFormat.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace avcore {
namespace {

using DetectionLog::Entry;
using test::TempDir;

// Passed to the reader as the current time. It differs from march1, so an entry that fell back to
// it for want of a readable time can be told from one whose time was parsed.
const Date now = Date::fromUnixSeconds(1800000000);
// 2026-03-01T08:15:30Z
const Date march1 = Date::fromUnixSeconds(1772352930);

// Joins the fields without escaping them, unlike formatLine, so that tests can place raw bytes
// such as 0xff in a log.
std::string line(std::string_view time, std::string_view threat, std::string_view action,
                 std::string_view path) {
    return std::string(time) + "\t" + std::string(threat) + "\t" + std::string(action) + "\t" +
           std::string(path) + "\n";
}

TEST(DetectionLogTime, ReadsTheWrittenFormWithAZoneAndNothingElse) {
    struct Case {
        std::string_view text;
        std::optional<double> unixSeconds;
    };
    // Offsets are taken off the local time: 10:15:30+02:00 and 02:45:30-05:30 both give 08:15:30Z.
    // The refused forms cover a wrong length or separator, a sign or blank in place of a digit,
    // and values out of range, including second 60 and an offset of 24 hours.
    const std::vector<Case> cases = {
        {"2026-03-01T08:15:30Z", 1772352930},
        {"2026-03-01T10:15:30+02:00", 1772352930},
        {"2026-03-01T02:45:30-05:30", 1772352930},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-03-01T08:15:30.250Z", std::nullopt}, // fractional seconds
        {"2026-03-01T08:15:30", std::nullopt},      // no zone
        {"2026-03-01T08:15:30z", std::nullopt},
        {"2026-03-01 08:15:30Z", std::nullopt},
        {"2026-03-01T08:15:30+0200", std::nullopt},
        {"2026-03-01T08:15:30+2:000", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt}, // not a leap year
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T08:60:00Z", std::nullopt},
        {"2026-03-01T08:15:60Z", std::nullopt},
        {"2026-03-01T08:15:30+24:00", std::nullopt},
        {"+026-03-01T08:15:30Z", std::nullopt},
        {" 2026-03-01T08:15:30Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = DetectionLog::parseTime(c.text);
        if (c.unixSeconds) {
            ASSERT_TRUE(parsed) << c.text;
            // Comparing doubles exactly works here because the accepted form holds whole seconds.
            EXPECT_EQ(parsed->unixSeconds(), *c.unixSeconds) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(DetectionLogTime, ReadsBackWhatTheWriterWrites) {
    // The writer drops the 0.75, so the time read back equals march1 itself and not the time
    // passed in.
    const std::string written = DetectionLog::formatLine(march1 + 0.75, "T", "BLOCKED", "/p");
    EXPECT_EQ(DetectionLog::parseTime(written.substr(0, written.find('\t'))), march1);
}

// A log of 250 lines whose last ones hold the cases worth reading back; lines 1-50 fall outside the 200 read.
struct LogCase {
    std::string written; // the line as it stands in the log (without its line feed)
    // Without a value the line yields no entry, though it still takes up one of the 200 places.
    std::optional<Entry> read;
};

// Holds the rules for one line. Fewer than four fields give no entry, and tabs after the third
// belong to the path. An unreadable time becomes the time passed as now, and a field with a bad
// escape is kept as written. A repeat marker is split from the action only in its exact form: "1
// time" in the singular, otherwise "times", no leading zero, at most ten digits, and nothing after
// the closing bracket.
std::vector<LogCase> logCases() {
    const std::string t = "2026-03-01T08:15:30Z";
    return {
        {t + "\tUnix.Trojan.Mirai-1\tBLOCKED\t/opt/bad",
         Entry{march1, "Unix.Trojan.Mirai-1", "BLOCKED", "/opt/bad"}},
        {t + "\tThreat\tBLOCKED", std::nullopt},                                               // 3 fields
        {t + "\tThreat\tBLOCKED\t/opt/a\tb", Entry{march1, "Threat", "BLOCKED", "/opt/a\tb"}}, // 5 parts
        {t + "\t\tALLOWED (report-only)\t/opt/x", Entry{march1, "", "ALLOWED (report-only)", "/opt/x"}},
        {"2026-03-01T08:15:30.5Z\tThreat\tBLOCKED\t/opt/f", Entry{now, "Threat", "BLOCKED", "/opt/f"}},
        {"garbage\tThreat\tBLOCKED\t/opt/g", Entry{now, "Threat", "BLOCKED", "/opt/g"}},
        {t + "\tThreat\tBLOCKED\t/opt/tab\\there", Entry{march1, "Threat", "BLOCKED", "/opt/tab\there"}},
        {t + "\tName\\\\x\tBLOCKED\t/opt/\\xe9t\\xe9", Entry{march1, "Name\\x", "BLOCKED", "/opt/\xe9t\xe9"}},
        {t + "\tThreat\tBLOCKED\t/opt/odd\\q",
         Entry{march1, "Threat", "BLOCKED", "/opt/odd\\q"}}, // as written
        {t + "\tThreat\tBLOCKED\t/opt/Téléchargements/é ✓",
         Entry{march1, "Threat", "BLOCKED", "/opt/Téléchargements/é ✓"}},
        {t + "\tThreat\tBLOCKED\t", Entry{march1, "Threat", "BLOCKED", ""}},
        {"2026-03-01T10:15:30+02:00\tThreat\tBLOCKED\t/opt/zone",
         Entry{march1, "Threat", "BLOCKED", "/opt/zone"}},
        // Repeat markers; anything not quite one is part of the action.
        {t + "\tThreat\tBLOCKED (repeated 2833 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED", "/opt/r", 2833}},
        {t + "\tThreat\tBLOCKED (repeated 1 time)\t/opt/r", Entry{march1, "Threat", "BLOCKED", "/opt/r", 1}},
        {t + "\tThreat\tA\\t (repeated 3 times)\t/opt/r", Entry{march1, "Threat", "A\t", "/opt/r", 3}},
        {t + "\tThreat\t (repeated 9999999999 times)\t/opt/r",
         Entry{march1, "Threat", "", "/opt/r", 9999999999}},
        {t + "\tThreat\tBLOCKED (repeated 1 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 1 times)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated 2 time)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 2 time)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated 0 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 0 times)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated 07 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 07 times)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated 10000000000 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 10000000000 times)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated -3 times)\t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated -3 times)", "/opt/r"}},
        {t + "\tThreat\tBLOCKED (repeated 3 times) \t/opt/r",
         Entry{march1, "Threat", "BLOCKED (repeated 3 times) ", "/opt/r"}},
        {t + "\tThreat\tBLOCKED\t/opt/last-without-line-feed",
         Entry{march1, "Threat", "BLOCKED", "/opt/last-without-line-feed"}},
    };
}

// Puts numbered filler lines in front of the cases to reach 250. With the 24 cases of logCases
// that makes 226 fillers. The subtraction is unsigned, so more than 250 cases would wrap around.
std::string logOf250Lines(const std::vector<LogCase>& cases) {
    std::string log;
    const std::size_t filler = 250 - cases.size();
    for (std::size_t i = 1; i <= filler; ++i) {
        log += line("2026-03-01T08:15:30Z", "Filler", "BLOCKED", "/opt/line-" + std::to_string(i));
        // If empty lines took up places in the 200, fewer fillers would be read and the entry
        // count would come out too low.
        if (i % 7 == 0) log += "\n\n"; // empty lines are not lines
    }
    for (const auto& c : cases)
        log += c.written + "\n";
    // Ends the log in the middle of a line, as it were: the final case must be read without its
    // line feed.
    log.pop_back(); // the last line has no line feed
    return log;
}

void expectTheLast200Lines(const std::vector<Entry>& entries, const std::vector<LogCase>& cases) {
    std::vector<Entry> expected;
    for (std::size_t i = 51; i <= 250 - cases.size(); ++i)
        expected.push_back(Entry{march1, "Filler", "BLOCKED", "/opt/line-" + std::to_string(i)});
    for (const auto& c : cases)
        if (c.read) expected.push_back(*c.read);
    // Must stop here on a mismatch, because the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(entries[i], expected[i]) << "entry " << i << ", path " << expected[i].path;
}

TEST(DetectionLogEntries, ReadsTheLast200LinesAsTheirCasesSay) {
    const auto cases = logCases();
    expectTheLast200Lines(DetectionLog::parseEntries(logOf250Lines(cases), now), cases);
}

TEST(DetectionLogEntries, FromTheFileReadsTheSameAsFromItsText) {
    TempDir temp;
    const auto cases = logCases();
    test::writeFile(temp / "log", logOf250Lines(cases));
    expectTheLast200Lines(DetectionLog::readEntries(temp / "log", now), cases);

    const auto findings = DetectionLog::readFindings(temp / "log", now);
    ASSERT_FALSE(findings.empty());
    const Finding& last = findings.back();
    EXPECT_EQ(last.path, "/opt/last-without-line-feed");
    EXPECT_EQ(last.threatName, "Threat");
    // A log line carries no kind, severity or score, so these are fixed values given to a finding
    // from the log. File size and hash stay unset for the same reason.
    EXPECT_EQ(last.kind, FindingKind::hashSignature);
    EXPECT_EQ(last.severity, Severity::high);
    EXPECT_EQ(last.score, 95);
    EXPECT_EQ(last.detail, "Execution guard • BLOCKED");
    EXPECT_EQ(last.detectedAt, march1);
    EXPECT_FALSE(last.fileSize);
    EXPECT_FALSE(last.sha256);

    // The same line read again is a new finding.
    std::set<std::string> ids;
    // The set drops duplicates, so reaching twice the number of findings proves the ids differ
    // both within one reading and between two.
    for (const auto& finding : findings)
        ids.insert(finding.id.text());
    for (const auto& finding : DetectionLog::readFindings(temp / "log", now))
        ids.insert(finding.id.text());
    EXPECT_EQ(ids.size(), 2 * findings.size());
}

// A single invalid byte inside the window discards the good lines as well, while one in front of
// the window has no effect.
TEST(DetectionLogEntries, TextThatIsNotUtf8AmongTheLinesReadGivesNothing) {
    std::string log;
    log += line("2026-03-01T08:15:30Z", "Old\xff", "BLOCKED", "/opt/old"); // before the last 200: not read
    for (int i = 0; i < 200; ++i)
        log += line("2026-03-01T08:15:30Z", "T", "BLOCKED", "/opt/" + std::to_string(i));
    // The log has 201 lines here, so the one with 0xff is just outside the last 200.
    EXPECT_EQ(DetectionLog::parseEntries(log, now).size(), 200u);
    // This line ends its path with 0xc3, which opens a two-byte sequence that the line feed then
    // cuts short. As the newest line it is inside the window.
    log += line("2026-03-01T08:15:30Z", "T", "BLOCKED", "/opt/\xc3");
    EXPECT_TRUE(DetectionLog::parseEntries(log, now).empty());
    EXPECT_TRUE(DetectionLog::parseEntries("", now).empty());
    EXPECT_TRUE(DetectionLog::parseEntries("\n\n\n", now).empty());
}

// Compares the bounded read from the end of a file with parsing its whole text. The tail must be a
// suffix of the log that starts at a line, since a first line cut in half would be parsed as a
// wrong entry.
TEST(DetectionLogTail, ReadsOnlyTheEndOfALargeLogAndAgreesWithTheWholeText) {
    TempDir temp;
    struct Case {
        const char* name;
        std::size_t lines;
        std::size_t pathLength; // long lines make the first window hold too few
    };
    // The long lines take 3041 bytes near the end of the log, so 200 of them need about 608 kB.
    // The log of 150 lines checks that fewer than 200 are returned when there are no more.
    for (const Case c :
         {Case{"short lines", 40000, 20}, Case{"long lines", 2000, 3000}, Case{"few lines", 150, 10}}) {
        std::string log;
        for (std::size_t i = 0; i < c.lines; ++i)
            log += line("2026-03-01T08:15:30Z", "T", "BLOCKED",
                        "/opt/" + std::to_string(i) + std::string(c.pathLength, 'p'));
        test::writeFile(temp / "log", log);
        const std::string tail = DetectionLog::readTail(temp / "log");
        EXPECT_LE(tail.size(), DetectionLog::maxTailBytes) << c.name;
        EXPECT_TRUE(std::string_view(log).ends_with(tail)) << c.name;
        // Either the tail is the whole log, or the byte just before it is the line feed that
        // closed the previous line.
        EXPECT_TRUE(tail.empty() || log.size() == tail.size() || log[log.size() - tail.size() - 1] == '\n')
            << c.name << ": the tail starts at a line";
        const auto fromFile = DetectionLog::readEntries(temp / "log", now);
        EXPECT_EQ(fromFile, DetectionLog::parseEntries(log, now)) << c.name;
        EXPECT_EQ(fromFile.size(), std::min<std::size_t>(c.lines, 200)) << c.name;
    }
}

TEST(DetectionLogTail, ALineLongerThanTheBoundIsLeftOutAndTheLinesAfterItRead) {
    TempDir temp;
    // The path alone fills the bound, so with its other fields this line cannot fit in the tail.
    // The reader has to drop it whole and begin at the next line, giving three entries and not
    // four.
    std::string log =
        "2026-03-01T08:15:30Z\tT\tBLOCKED\t/" + std::string(DetectionLog::maxTailBytes, 'x') + "\n";
    for (int i = 0; i < 3; ++i)
        log += line("2026-03-01T08:15:30Z", "T", "BLOCKED", "/opt/" + std::to_string(i));
    test::writeFile(temp / "log", log);
    const auto entries = DetectionLog::readEntries(temp / "log", now);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "/opt/0");

    // Nothing but one over-long line: nothing to read.
    test::writeFile(temp / "log", std::string(DetectionLog::maxTailBytes + 10, 'x') + "\n");
    EXPECT_TRUE(DetectionLog::readEntries(temp / "log", now).empty());
}

// The count travels inside the action field, so a repeat line keeps the usual four fields. Reading
// moves it into the entry's own count, and findingFor puts it back into the text of the detail.
TEST(DetectionLogEntries, ARepeatLineReadsBackAsWrittenAndShowsItsCount) {
    const std::string written = DetectionLog::formatRepeatLine(march1, "Unix.Trojan.Mirai-1",
                                                               "ALLOWED (report-only)", "/opt/\xff", 12);
    EXPECT_EQ(written,
              "2026-03-01T08:15:30Z\tUnix.Trojan.Mirai-1\tALLOWED (report-only) (repeated 12 times)\t"
              "/opt/\\xff\n");
    const auto entries = DetectionLog::parseEntries(written, now);
    ASSERT_EQ(entries.size(), 1u);
    // The outer parentheses keep the commas in the braces from being taken as separators of macro
    // arguments.
    EXPECT_EQ(entries[0], (Entry{march1, "Unix.Trojan.Mirai-1", "ALLOWED (report-only)", "/opt/\xff", 12}));
    EXPECT_EQ(DetectionLog::findingFor(entries[0]).detail,
              "Execution guard • ALLOWED (report-only) (repeated 12 times)");
}

// Covers the time after a rotation, when the current log is short or absent. Older entries come
// first and current ones follow, 200 at most together.
TEST(DetectionLogTail, LinesMissingFromTheLogAreTakenFromItsPreviousGeneration) {
    TempDir temp;
    const auto log = temp / "realtime-detections.log";
    const auto older = DetectionLog::previousGeneration(log);
    EXPECT_EQ(older, temp / "realtime-detections.log.1");
    const auto lines = [](std::string_view name, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += line("2026-03-01T08:15:30Z", "T", "BLOCKED", std::string(name) + std::to_string(i));
        return text;
    };
    // Passes just the current log's path; finding the older file beside it is left to readEntries.
    const auto paths = [&] {
        std::vector<std::string> paths;
        for (const auto& entry : DetectionLog::readEntries(log, now))
            paths.push_back(entry.path);
        return paths;
    };

    struct Case {
        const char* name;
        // Without a value the file does not exist in that case, which is not the same as an empty
        // file.
        std::optional<std::string> older, current;
        std::size_t count;
        std::string first, last;
    };
    std::string olderWithoutLineFeed = lines("old-", 150);
    olderWithoutLineFeed.pop_back();
    // With 100 new lines the older log supplies its last 100 of 150, hence old-50 first. If an
    // older log lacking its last line feed were simply joined on, old-149 and new-0 would merge,
    // leaving 249 lines and old-49 first. Where 230 new lines fill the window by themselves, the
    // invalid byte in the older log must not empty the result.
    const std::vector<Case> cases = {
        {"both", lines("old-", 150), lines("new-", 100), 200, "old-50", "new-99"},
        {"older without its last line feed", olderWithoutLineFeed, lines("new-", 100), 200, "old-50",
         "new-99"},
        {"current alone suffices", "not UTF-8 \xff\n" + lines("old-", 10), lines("new-", 230), 200, "new-30",
         "new-229"},
        {"no older generation", std::nullopt, lines("new-", 20), 20, "new-0", "new-19"},
        {"rotated, nothing written since", lines("old-", 20), std::nullopt, 20, "old-0", "old-19"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left behind; removing a file that does not exist is no
        // error here.
        std::filesystem::remove(log);
        std::filesystem::remove(older);
        if (c.older) test::writeFile(older, *c.older);
        if (c.current) test::writeFile(log, *c.current);
        const auto read = paths();
        // Stops the test on a wrong count, as front() and back() must not be called on an empty
        // vector.
        ASSERT_EQ(read.size(), c.count) << c.name;
        EXPECT_EQ(read.front(), c.first) << c.name;
        EXPECT_EQ(read.back(), c.last) << c.name;
    }
}

// Neither a missing file nor a directory is reported as an error; both read as an empty log, so
// callers need no check beforehand.
TEST(DetectionLogTail, AMissingLogOrAFolderReadsAsEmpty) {
    TempDir temp;
    EXPECT_EQ(DetectionLog::readTail(temp / "missing"), "");
    EXPECT_EQ(DetectionLog::readTail(temp.path()), "");
    EXPECT_TRUE(DetectionLog::readFindings(temp / "missing", now).empty());
}

} // namespace
} // namespace avcore
