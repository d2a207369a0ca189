/*
 * Checks the detection log from two sides: recordDetection, which takes no time and also feeds the
 * system log, and DetectionLogWriter, which takes the time of each detection as an argument. Tests
 * record detections, then read the file back either raw or through DetectionLog::readEntries, so
 * the written form is held against the reader that depends on it. Most writers get false as their
 * last argument, so held repeat counts come out only when a test calls writeClosedWindows, when
 * another program needs the place, or when the writer is destroyed. That is why several writers
 * live in an inner block that ends before the file is read.
 */
#include "Brindlemark/DetectionLog.hpp"

#include "AVCore/Integration/DetectionLogReader.hpp"
#include "AVCore/Util/Text.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>

namespace avcore::brindlemark {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;

// Exactly four non-empty fields, the first a time such as 2026-03-01T08:15:30Z.
bool hasLineShape(const std::string& line) {
    // A raw tab inside a path would make a fifth field here, so this also checks that paths are
    // escaped.
    const auto fields = text::split(line, '\t');
    if (fields.size() != 4) return false;
    for (const auto field : fields)
        if (field.empty()) return false;
    // In the pattern d stands for a digit and the other characters for themselves. The length test
    // must come before the loop, which indexes the field by pattern position: a time with one
    // digit missing has 19 characters instead of 20 and is turned away there. Only the shape
    // counts, so 9999-99-99T99:99:99Z would pass.
    const std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (fields[0].size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = fields[0][i] >= '0' && fields[0][i] <= '9';
        if (pattern[i] == 'd' ? !digit : fields[0][i] != pattern[i]) return false;
    }
    return true;
}

class RecordDetectionTest : public ::testing::Test {
protected:
    // The sink is set through a free function, not on this fixture's logger, so TearDown has to
    // take it out again or a later test would inherit it.
    void SetUp() override { platform::setLogSink(sink); }
    void TearDown() override { platform::setLogSink(nullptr); }

    // Cuts the file at line feeds and marks a last line that lacks one, so a line cut short cannot
    // pass as whole. "a\nb" gives "a" and "b<no line feed>", "a\n" gives just "a", and an empty
    // file gives no lines.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        const std::string content = readFile(paths.detectionsLog());
        std::size_t start = 0;
        while (start < content.size()) {
            const auto end = content.find('\n', start);
            if (end == std::string::npos) {
                lines.push_back(content.substr(start) + "<no line feed>");
                break;
            }
            lines.push_back(content.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    TempDir temp;
    // Neither folder of this path exists at first, so the first recording has to create both. The
    // member must stay below temp, from which it is initialised.
    ExtPaths paths{temp / "missing" / "Castovane"};
    std::shared_ptr<testing::CapturingLogSink> sink = std::make_shared<testing::CapturingLogSink>();
    platform::Logger log{"com.castovane.app.esext", "es"};
};

TEST_F(RecordDetectionTest, FirstDetectionCreatesTheFolderAndALogOfThatLineThenAppends) {
    recordDetection(paths, log, "/opt/bad", "Unix.Trojan.Mirai-1-0", "BLOCKED");
    // The path holds a real tab. Both logs are expected to show it as a backslash and a t, which
    // keeps the line at four fields.
    recordDetection(paths, log, "/opt/bad\tcopy", "Unix.Trojan.Mirai-1-0", "ALLOWED (report-only)");

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_TRUE(hasLineShape(line)) << line;
    // Only the end of the line is compared, because recordDetection stamps the line itself;
    // hasLineShape has covered the time.
    EXPECT_TRUE(lines[0].ends_with("\tUnix.Trojan.Mirai-1-0\tBLOCKED\t/opt/bad"));
    EXPECT_TRUE(lines[1].ends_with("\tUnix.Trojan.Mirai-1-0\tALLOWED (report-only)\t/opt/bad\\tcopy"));

    struct stat info {};
    ASSERT_EQ(::stat(paths.detectionsLog().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u); // the application reads it as its user

    const auto logged = sink->messages();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, platform::LogLevel::error);
    EXPECT_EQ(logged[0].subsystem, "com.castovane.app.esext");
    EXPECT_EQ(logged[0].category, "es");
    EXPECT_EQ(logged[0].text, "THREAT Unix.Trojan.Mirai-1-0 at /opt/bad -> BLOCKED");
    EXPECT_EQ(logged[1].text, "THREAT Unix.Trojan.Mirai-1-0 at /opt/bad\\tcopy -> ALLOWED (report-only)");
}

TEST_F(RecordDetectionTest, AppendsToAnExistingLogAndNeverReplacesIt) {
    testing::writeFile(paths.detectionsLog(), "earlier line\n");
    recordDetection(paths, log, "/opt/bad", "Threat", "BLOCKED");
    const auto lines = logLines();
    // The second line carries the current time, so its presence is counted and only the earlier
    // line is compared in full.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
}

TEST_F(RecordDetectionTest, DoesNotWriteThroughASymbolicLinkOrIntoAFifo) {
    const auto elsewhere = temp / "elsewhere.txt";
    testing::writeFile(elsewhere, "not the log\n");
    // Nothing has been recorded yet, so the folder must be made here before a link can be placed
    // in it.
    std::filesystem::create_directories(paths.root());
    std::filesystem::create_symlink(elsewhere, paths.detectionsLog());
    recordDetection(paths, log, "/opt/bad", "Threat", "BLOCKED");
    EXPECT_EQ(readFile(elsewhere), "not the log\n");
    // The target staying unchanged is not enough: the link must also not have been swapped for a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(paths.detectionsLog()));

    // A FIFO without a reader would block an ordinary open for writing.
    std::filesystem::remove(paths.detectionsLog());
    // mkfifo refuses a name that exists, hence the removal of the link first.
    ASSERT_EQ(::mkfifo(paths.detectionsLog().c_str(), 0644), 0);
    recordDetection(paths, log, "/opt/bad", "Threat", "BLOCKED");
    EXPECT_TRUE(std::filesystem::is_fifo(paths.detectionsLog()));

    // The system log hears of every detection, whatever became of the file.
    EXPECT_EQ(sink->matching("THREAT Threat at /opt/bad -> BLOCKED").size(), 2u);
}

// The path of the attack: 3.8 KB of folders named by 0xFF bytes, each byte of which the log escapes as
// four characters.
std::string pathOfFfFolders() {
    // Each round adds 61 bytes, so the loop stops after 63 rounds at 3843 bytes and the result has
    // 3847. Escaped, the 3780 bytes of 0xFF become 15120 characters. The path stays below Linux's
    // limit of 4096 bytes.
    std::string path;
    while (path.size() < 3800)
        path += "/" + std::string(60, '\xff');
    return path + "/bad";
}

// A file that does not exist counts as 0 instead of throwing; the older generation is missing
// until the log has rotated once.
std::uint64_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Adds both generations, so that a rotation during a test does not hide growth.
std::uint64_t logBytes(const ExtPaths& paths) {
    return sizeOrZero(paths.detectionsLog()) +
           sizeOrZero(DetectionLog::previousGeneration(paths.detectionsLog()));
}

TEST_F(RecordDetectionTest, AFloodOfOneProgramUnderALongPathGrowsTheLogByAFewLines) {
    const std::string path = pathOfFfFolders();
    for (int i = 0; i < 2834; ++i)
        recordDetection(paths, log, path, "Unix.Trojan.Mirai-1-0", "BLOCKED");
    const std::uint64_t grown = logBytes(paths);
    std::cout << "[ flood    ] 2834 detections of one " << path.size() << "-byte path: log grew by " << grown
              << " bytes\n";
    // The bound is 12 MiB. Written out one by one, 2834 lines of about 15 KB would carry some 43
    // million bytes, so repeats have to be counted rather than written.
    EXPECT_LE(grown, 12u << 20);
    // The first line is written at once; the application sees the detection straight away.
    const auto entries = DetectionLog::readEntries(paths.detectionsLog(), Date::now());
    // At least one, not exactly one: the real clock runs here, so a window may close during the
    // loop and add a repeat line. The path comparison below also shows that the reader undoes the
    // escaping.
    ASSERT_GE(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, path);
    EXPECT_EQ(sink->matching("THREAT Unix.Trojan.Mirai-1-0").size(), 2834u);
}

// A writer whose windows close only when the test says so.
class DetectionLogWriterTest : public ::testing::Test {
protected:
    // Drops empty pieces, such as the one after the last line feed. Unlike logLines above, it does
    // not mark a missing line feed.
    std::vector<std::string> lines() {
        std::vector<std::string> lines;
        const std::string content = readFile(paths.detectionsLog());
        for (const auto line : text::split(content, '\n'))
            if (!line.empty()) lines.emplace_back(line);
        return lines;
    }

    TempDir temp;
    ExtPaths paths{temp / "Castovane"};
    const Date t0 = Date::fromUnixSeconds(1772352930); // 2026-03-01T08:15:30Z
};

TEST_F(DetectionLogWriterTest, TheFloodSimulationWritesTwoLinesAndTheReaderCountsEveryLaunch) {
    const std::string path = pathOfFfFolders();
    {
        DetectionLogWriter writer(paths, {}, false);
        // The times run from t0 to just under t0 + 10: the last is 10 * 2833 / 2834, about 9.996
        // s. The file keeps whole seconds, which is why the repeat line reads back as t0 + 9.
        for (int i = 0; i < 2834; ++i)
            writer.record(path, "Unix.Trojan.Mirai-1-0", "BLOCKED", t0 + 10.0 * i / 2834);
        writer.writeClosedWindows(t0 + 60);
        writer.writeClosedWindows(t0 + 120); // no repeats in that window: nothing more
    }
    const std::uint64_t grown = logBytes(paths);
    std::cout << "[ flood    ] 2834 launches in 10 s under a " << path.size() << "-byte path: log grew by "
              << grown << " bytes\n";
    EXPECT_LE(grown, 12u << 20);
    EXPECT_EQ(lines().size(), 2u);

    const auto entries = DetectionLog::readEntries(paths.detectionsLog(), t0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (DetectionLog::Entry{t0, "Unix.Trojan.Mirai-1-0", "BLOCKED", path, 0}));
    EXPECT_EQ(entries[1].path, path);
    // The first of the 2834 launches has its own line with 0 repeats, which leaves 2833 for the
    // count.
    EXPECT_EQ(entries[1].repeats, 2833u);
    EXPECT_EQ(entries[1].time, t0 + 9); // the last repeat, in whole seconds
    EXPECT_EQ(DetectionLog::findingFor(entries[1]).detail, "Execution guard • BLOCKED (repeated 2833 times)");
}

TEST_F(DetectionLogWriterTest, RepeatsWithinAWindowAreCountedAndARunEndsWithAQuietWindow) {
    // Path, threat and decision together make up what is counted, and two such combinations are
    // held at a time. A change in one of the three therefore gives a new line and may push out the
    // oldest window.
    DetectionLogWriter writer(paths, {.repeatWindowSeconds = 10, .maxCountedPrograms = 2}, false);
    writer.record("/opt/a", "T", "BLOCKED", t0);
    writer.record("/opt/a", "T", "BLOCKED", t0 + 1);
    writer.record("/opt/a", "T", "BLOCKED", t0 + 2);
    writer.record("/opt/a", "T", "ALLOWED (report-only)", t0 + 3); // another decision: its own line
    // A third program beyond the two counted writes out the oldest window (/opt/a BLOCKED, 2 repeats)...
    writer.record("/opt/a", "Other", "BLOCKED", t0 + 3); // another threat: its own line
    writer.record("/opt/b", "T", "BLOCKED", t0 + 4);     // ...and the next one the window without repeats
    writer.record("/opt/a", "T", "BLOCKED", t0 + 5);     // its run ended: written at once again
    writer.record("/opt/a", "T", "BLOCKED", t0 + 6);
    // The two windows held were opened at t0 + 4 and t0 + 5 and last 10 s, so the earliest closes
    // at t0 + 14.
    writer.writeClosedWindows(t0 + 9); // nothing has closed yet
    writer.writeClosedWindows(t0 + 15);
    writer.record("/opt/a", "T", "BLOCKED", t0 + 16); // the run goes on in the next window
    writer.writeClosedWindows(t0 + 25);
    writer.writeClosedWindows(t0 + 35); // a quiet window ends the run
    writer.record("/opt/a", "T", "BLOCKED", t0 + 36);

    // This is the order of writing, not of time. A repeat line bears the time of its last repeat
    // but is written when its window ends, so 08:15:32 stands below 08:15:33.
    const std::vector<std::string> expected = {
        "2026-03-01T08:15:30Z\tT\tBLOCKED\t/opt/a",
        "2026-03-01T08:15:33Z\tT\tALLOWED (report-only)\t/opt/a",
        "2026-03-01T08:15:32Z\tT\tBLOCKED (repeated 2 times)\t/opt/a",
        "2026-03-01T08:15:33Z\tOther\tBLOCKED\t/opt/a",
        "2026-03-01T08:15:34Z\tT\tBLOCKED\t/opt/b",
        "2026-03-01T08:15:35Z\tT\tBLOCKED\t/opt/a",
        "2026-03-01T08:15:36Z\tT\tBLOCKED (repeated 1 time)\t/opt/a",
        "2026-03-01T08:15:46Z\tT\tBLOCKED (repeated 1 time)\t/opt/a",
        "2026-03-01T08:16:06Z\tT\tBLOCKED\t/opt/a",
    };
    EXPECT_EQ(lines(), expected);
}

TEST_F(DetectionLogWriterTest, ACountStillHeldIsWrittenWhenTheWriterEndsAndByItsOwnThread) {
    {
        // The block ends the writer before the file is read; its destructor has to write the one
        // repeat still held.
        DetectionLogWriter writer(paths, {}, false);
        writer.record("/opt/a", "T", "BLOCKED", t0);
        writer.record("/opt/a", "T", "BLOCKED", t0 + 1);
    }
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_TRUE(lines()[1].ends_with("\tBLOCKED (repeated 1 time)\t/opt/a"));

    // With its own thread a short window closes without anyone calling in.
    DetectionLogWriter writer(paths, {.repeatWindowSeconds = 0.05}, true);
    // Real times are needed, because no call in this part hands the writer a time at which to
    // close the window.
    writer.record("/opt/b", "T", "BLOCKED", Date::now());
    writer.record("/opt/b", "T", "BLOCKED", Date::now());
    bool written = false;
    for (int i = 0; i < 3000 && !written; ++i) {
        const auto all = lines();
        // Two lines are left from the first writer, and /opt/b adds its first line and its repeat
        // line. The size is tested first so that all[3] exists.
        written = all.size() == 4 && all[3].ends_with("\tBLOCKED (repeated 1 time)\t/opt/b");
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polls a file: bound 30 s
    }
    EXPECT_TRUE(written);
}

TEST_F(DetectionLogWriterTest, RotatesAtItsBoundKeepingOneGenerationThatTheReaderReadsAcross) {
    const auto log = paths.detectionsLog();
    const auto older = DetectionLog::previousGeneration(log);
    std::vector<std::string> written;
    {
        DetectionLogWriter writer(paths, {.rotateAtBytes = 4096}, false);
        for (int i = 0; i < 300; ++i) {
            const std::string path = "/opt/program-" + std::to_string(i);
            // No path occurs twice, so no repeat lines mix in and file order equals the order of
            // written. The 300 lines come to about 14 KB, which forces at least three rotations at
            // 4096 bytes and loses the oldest lines.
            writer.record(path, "T", "BLOCKED", t0);
            written.push_back(path);
            // Checked after each line, so the bound has to hold throughout and not just at the
            // end.
            ASSERT_LE(sizeOrZero(log), 4096u);
            ASSERT_LE(sizeOrZero(older), 4096u);
        }
    }
    EXPECT_EQ(log.filename().string() + ".1", older.filename().string());
    // Both files hold whole lines, the older one the lines just before the current one's.
    const auto entries = DetectionLog::readEntries(log, t0);
    // More entries than the current file has lines means that the reader took in the older
    // generation too.
    ASSERT_GT(entries.size(), lines().size());
    // Lines are lost from the front, so the two lists are matched at their ends: with 150 entries
    // left of 300, entry 0 must be written[150].
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].path, written[written.size() - entries.size() + i]);

    // An older generation that cannot be replaced keeps the bound: the line is dropped, not appended.
    std::filesystem::remove(older);
    // A folder with something in it cannot be overwritten by renaming a file to its name, so the
    // rotation must fail.
    std::filesystem::create_directories(older / "occupied");
    const auto before = readFile(log);
    // The bound leaves 10 bytes free while the next line needs 54, so it fits only after a
    // rotation.
    DetectionLogWriter writer(paths, {.rotateAtBytes = before.size() + 10}, false);
    writer.record("/opt/one-line-too-many", "T", "BLOCKED", t0);
    EXPECT_EQ(readFile(log), before);
}

TEST_F(DetectionLogWriterTest, ThreadsRecordingAtOnceLoseNoDetectionAndSplitNoLine) {
    constexpr int threads = 8;
    constexpr int perThread = 400;
    {
        // The bound of 1 GiB keeps rotation from dropping lines. Holding 3 windows for 5 programs
        // makes the threads push out each other's counts all the time.
        DetectionLogWriter writer(paths, {.rotateAtBytes = 1u << 30, .maxCountedPrograms = 3}, false);
        // Declared after the writer and so destroyed before it: the threads are joined first, then
        // the writer ends and writes its held counts.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&writer, t, this] {
                // The start shifted by t makes threads meet on the same paths. i / 100 is a
                // whole-number division, giving offsets of 0 to 3 s, and threads may hand in times
                // out of order.
                for (int i = 0; i < perThread; ++i)
                    writer.record("/opt/p" + std::to_string((t + i) % 5), "T", "BLOCKED", t0 + i / 100);
            });
    }
    // How the detections split into first lines and counts depends on the threads' timing, but the
    // sum does not: 8 * 400 = 3200.
    std::uint64_t detections = 0;
    for (const auto& line : lines()) {
        EXPECT_TRUE(hasLineShape(line)) << line;
        for (const auto& entry : DetectionLog::parseEntries(line, t0))
            detections += entry.repeats > 0 ? entry.repeats : 1; // a repeat line stands for its count
    }
    EXPECT_EQ(detections, std::uint64_t{threads * perThread});
}

} // namespace
} // namespace avcore::brindlemark
