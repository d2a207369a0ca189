/*
 * Pins the exact texts the user reads: grouped numbers, byte sizes, durations, relative and
 * absolute dates, control characters made visible, the capability rows and the version. The tests
 * are mostly tables of input and expected text, and need neither a model nor an event loop. One
 * piece of state is shared: row dates are written in the default locale of the process, which one
 * test changes and puts back. The plain row date test relies on that default.
 */
#include "Glimmerhold/Model/Branding.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/ProtectionCapabilities.hpp"

#include <gtest/gtest.h>

namespace glimmerhold {
namespace {

using avcore::Date;

TEST(Formatters, NumbersSizesAndDurations) {
    EXPECT_EQ(Format::groupedInteger(1200000), "1,200,000");
    EXPECT_EQ(Format::groupedInteger(0), "0");
    EXPECT_EQ(Format::groupedInteger(-4321), "-4,321");
    EXPECT_EQ(Format::plainInteger(1200000), "1200000");

    // Units step by 1000, not 1024. KB are whole numbers, so 1500 rounds up to 2 KB; 999499 is
    // still 999 KB, while 999500 rounds to 1000 KB and moves on to 1 MB. MB and GB show up to one
    // decimal, TB two, and a zero decimal is left off.
    const std::vector<std::pair<std::int64_t, QString>> sizes = {
        {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},         {1000, "1 KB"},
        {1500, "2 KB"},          {999499, "999 KB"},     {999500, "1 MB"},           {2000000, "2 MB"},
        {209715200, "209.7 MB"}, {3500000000, "3.5 GB"}, {1234567890123, "1.23 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(Format::byteCount(bytes), text) << bytes;

    EXPECT_EQ(Format::seconds(2.25), "2.2s"); // printf rounding of the binary value
    EXPECT_EQ(Format::seconds(0), "0.0s");
    // Durations stay in seconds past a minute, with one decimal: 61.96 rounds to 62.0.
    EXPECT_EQ(Format::seconds(61.96), "62.0s");
}

TEST(Formatters, RelativeTimesInAbbreviatedUnits) {
    const auto now = Date::fromReferenceSeconds(800000000);
    // One unit is named and the rest is dropped: 89 minutes read as 1 hour, 65 days as 2 months. A
    // part of a second still reads as now, and a negative number lies in the future.
    const std::vector<std::pair<double, QString>> cases = {
        {0, "now"},
        {0.4, "now"},
        {1, "1 sec. ago"},
        {59, "59 sec. ago"},
        {60, "1 min. ago"},
        {2 * 3600, "2 hr. ago"},
        {89 * 60, "1 hr. ago"},
        {86400, "1 day ago"},
        {3 * 86400, "3 days ago"},
        {14 * 86400, "2 wk. ago"},
        {65 * 86400, "2 mo. ago"},
        {800 * 86400, "2 yr. ago"},
        {-3 * 60, "in 3 min."},
    };
    for (const auto& [secondsBack, text] : cases)
        EXPECT_EQ(Format::relativeTime(now - secondsBack, now), text) << secondsBack;
}

TEST(Formatters, RowDatesInTheLocalZone) {
    // 2026-12-12 22:55:00 UTC; the tests run with TZ=UTC.
    EXPECT_EQ(Format::rowDate(Date::fromUnixSeconds(1797116100)), "Dec 12, 2026, 10:55 PM");
}

// Dates follow the order and words of the user's locale, not one fixed pattern: a German user reads
// "12. Dez. 2026", not "Dez. 12, 2026".
TEST(Formatters, RowDatesFollowTheLocale) {
    struct Case {
        QLocale locale;
        QString row, pattern, withoutYear;
    };
    const std::vector<Case> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 12, 2026, 10:55 PM", "MMM d, yyyy", "MMM d"},
        {QLocale(QLocale::German, QLocale::Germany), "12. Dez. 2026, 22:55", "d. MMM yyyy", "d. MMM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "12 Dec 2026, 22:55", "d MMM yyyy", "d MMM"},
    };
    // A default-constructed QLocale is the current default, kept here to be put back at the end.
    const QLocale before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // rowDate takes no locale and follows the default, while the pattern function gets its
        // locale as an argument.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(Format::abbreviatedDatePattern(c.locale), c.pattern);
        EXPECT_EQ(Format::abbreviatedDatePattern(c.locale, false), c.withoutYear);
        EXPECT_EQ(Format::rowDate(Date::fromUnixSeconds(1797116100)), c.row);
    }
    // The default belongs to the whole process. The checks above are EXPECTs, so a failed one
    // still reaches this line and later tests keep their locale.
    QLocale::setDefault(before);
}

TEST(Formatters, SystemTextShowsEveryLineBreakingOrDisguisingCharacterOnOneLine) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/home/u/plain name.txt", "/home/u/plain name.txt"},
        {"/tmp/a\nEICAR cleaned", "/tmp/a\\x0AEICAR cleaned"},
        {"tab\there\rcr", "tab\\x09here\\x0Dcr"},
        {QString::fromUtf8("nul\0x", 5), "nul\\x00x"},
        {QStringLiteral("del\x7F c1\u0085 \u009B"), "del\\x7F c1\\x85 \\x9B"},
        {QStringLiteral("line\u2028para\u2029"), "line\\u{2028}para\\u{2029}"},
        {QStringLiteral("invoice\u202Etxt.exe"), "invoice\\u{202E}txt.exe"},
        {QStringLiteral("\u2066iso\u2069 \u200Emark"), "\\u{2066}iso\\u{2069} \\u{200E}mark"},
        {QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 \\x41"),
         QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80 \\x41")},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(Format::visibleLine(raw), shown) << raw.toStdString();
        // The byte-string overload must agree with the QString one; the temporary string lives
        // until the call is over, so the view stays valid.
        EXPECT_EQ(Format::visibleLine(std::string_view(raw.toStdString())), shown) << raw.toStdString();
    }
    // A name whose bytes are not UTF-8 still gives one line.
    EXPECT_EQ(Format::visibleLine(std::string_view("bad\xFF\n")), QString::fromUtf8("bad\xEF\xBF\xBD\\x0A"));
}

TEST(ProtectionCapabilities, FiveRowsWithTheirSwitches) {
    // The arguments switch real-time monitoring, scheduled scans and launch blocking, in that
    // order; the other two rows have no argument.
    const auto rows = ProtectionCapabilities::current(false, true, false);
    const std::vector<ProtectionCapability> expected = {
        {"ondemand", "On-demand scanning", "Quick, Full & Custom scans", true, false},
        {"realtime", "Real-time file monitoring", "Folder watching — scans new & changed files", false,
         false},
        {"scheduled", "Scheduled scans", "Automatic periodic scans", true, false},
        {"heuristics", "System inspection", "Processes, persistence & extensions", true, false},
        {"blocking", "Process-launch blocking", "Kernel-level on-access deny", false, true},
    };
    EXPECT_EQ(rows, expected);
    // Each argument is the opposite of the one in the first call, so every switch is seen both on
    // and off.
    const auto allOn = ProtectionCapabilities::current(true, false, true);
    EXPECT_TRUE(allOn[1].active);
    EXPECT_FALSE(allOn[2].active);
    EXPECT_TRUE(allOn[4].active);
}

TEST(Branding, EmptyBuildVersionReadsOneZeroZero) {
    EXPECT_EQ(Branding::versionFrom(""), "1.0.0");
    EXPECT_EQ(Branding::versionFrom("2.3.1"), "2.3.1");
    // The version depends on the build, so the test asks only that there is one.
    EXPECT_FALSE(Branding::version().empty());
}

} // namespace
} // namespace glimmerhold
