/*
 * Checks the text form of a detection: four tab-separated fields closed by one line feed, with
 * bytes that could break that shape written as backslash escapes. formatLine builds the line,
 * while escapeField and unescapeField are tested as inverses, first on chosen paths and then on
 * random bytes. Unescaping must also refuse a backslash that starts no known escape.
 */
#include "AVCore/Integration/DetectionLogFormat.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace avcore {
namespace {

TEST(DetectionLogLine, IsTimeThreatActionAndPathSeparatedByTabsAndEndedByLineFeed) {
    // 2026-03-01T08:15:30Z plus a fraction that must not show.
    const Date time = Date::fromUnixSeconds(1772352930.75);
    // The fraction is cut off, not rounded: 1772352930.75 still shows second 30, where rounding
    // would show 31.
    EXPECT_EQ(DetectionLog::formatLine(time, "Win.Trojan.Agent-1234567-0", "BLOCKED", "/usr/local/bin/tool"),
              "2026-03-01T08:15:30Z\tWin.Trojan.Agent-1234567-0\tBLOCKED\t/usr/local/bin/tool\n");
    EXPECT_EQ(DetectionLog::formatLine(time, "Unix.Malware.Kaiji-1", "ALLOWED (report-only)",
                                       "/home/ana/Téléchargements/mon programme ✓"),
              "2026-03-01T08:15:30Z\tUnix.Malware.Kaiji-1\tALLOWED (report-only)\t"
              "/home/ana/Téléchargements/mon programme ✓\n");
}

TEST(DetectionLogLine, EscapesWhatWouldForgeOrCorruptLines) {
    struct Case {
        std::string raw;
        std::string escaped;
    };
    // Control characters, backslashes and bytes that are not valid UTF-8 are escaped, the last
    // byte by byte. U+0085, U+2028 and U+2029 are valid but break lines for some readers, so they
    // are escaped too; a no-break space or an emoji passes unchanged.
    const std::vector<Case> cases = {
        {"/tmp/ordinary path-1.0 (copy)", "/tmp/ordinary path-1.0 (copy)"},
        {"/tmp/a\tb", "/tmp/a\\tb"},
        {"/tmp/x\n2026-01-01T00:00:00Z\tFake\tBLOCKED\t/bin/ls",
         "/tmp/x\\n2026-01-01T00:00:00Z\\tFake\\tBLOCKED\\t/bin/ls"},
        {"/tmp/cr\rlf", "/tmp/cr\\rlf"},
        {"/tmp/back\\slash", "/tmp/back\\\\slash"},
        {"/tmp/\x01\x1f\x7f", "/tmp/\\x01\\x1f\\x7f"},
        {std::string("/tmp/nul\0byte", 13), "/tmp/nul\\x00byte"},
        {"/tmp/latin1-\xe9t\xe9", "/tmp/latin1-\\xe9t\\xe9"},
        {"/tmp/cut-\xe2\x82", "/tmp/cut-\\xe2\\x82"},
        {"/tmp/overlong-\xc0\xaf", "/tmp/overlong-\\xc0\\xaf"},
        {"/tmp/surrogate-\xed\xa0\x80", "/tmp/surrogate-\\xed\\xa0\\x80"},
        {"/tmp/nel-\xc2\x85", "/tmp/nel-\\xc2\\x85"},
        {"/tmp/ls-\xe2\x80\xa8-ps-\xe2\x80\xa9", "/tmp/ls-\\xe2\\x80\\xa8-ps-\\xe2\\x80\\xa9"},
        {"/tmp/\xc2\xa0nbsp-\xf0\x9f\x98\x80", "/tmp/\xc2\xa0nbsp-\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectionLog::escapeField(c.raw), c.escaped);
        EXPECT_EQ(DetectionLog::unescapeField(c.escaped), c.raw);
    }

    // Whatever the fields, the line splits back into exactly four fields and the originals.
    const std::string line =
        DetectionLog::formatLine(Date::now(), "Name\twith\ttabs", "BLOCKED", cases[2].raw);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // Three tabs separate four fields, so the tabs inside the name and the path must have become
    // escapes.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3);
}

TEST(DetectionLogLine, EscapingRoundTripsArbitraryBytes) {
    // The fixed seed repeats the same 5000 inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20260301);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    for (int i = 0; i < 5000; ++i) {
        std::string raw(static_cast<std::size_t>(length(random)), '\0');
        for (auto& c : raw)
            c = static_cast<char>(byte(random));
        const std::string escaped = DetectionLog::escapeField(raw);
        // The explicit length 4 keeps the NUL in the search set; without it the string would end
        // before that byte.
        EXPECT_EQ(escaped.find_first_of(std::string("\t\n\r\0", 4)), std::string::npos);
        EXPECT_EQ(DetectionLog::unescapeField(escaped), raw);
    }
}

TEST(DetectionLogLine, UnescapeRefusesBackslashesThatStartNoEscape) {
    // A cut-off or non-hex escape makes the whole field unreadable: the result is nullopt, not a
    // partly decoded string.
    for (const std::string bad : {"trailing\\", "\\q", "\\x4", "\\xg0", "\\x"})
        EXPECT_EQ(DetectionLog::unescapeField(bad), std::nullopt) << bad;
}

} // namespace
} // namespace avcore
