#include "Brindlemark/DetectionLog.hpp"

#include "AVCore/Util/Text.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace avcore::brindlemark {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;

// Exactly four non-empty fields, the first a time such as 2026-03-01T08:15:30Z.
bool hasLineShape(const std::string& line) {
    const auto fields = text::split(line, '\t');
    if (fields.size() != 4) return false;
    for (const auto field : fields)
        if (field.empty()) return false;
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
    void SetUp() override { platform::setLogSink(sink); }
    void TearDown() override { platform::setLogSink(nullptr); }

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
    ExtPaths paths{temp / "missing" / "Castovane"};
    std::shared_ptr<testing::CapturingLogSink> sink = std::make_shared<testing::CapturingLogSink>();
    platform::Logger log{"com.castovane.app.esext", "es"};
};

TEST_F(RecordDetectionTest, FirstDetectionCreatesTheFolderAndALogOfThatLineThenAppends) {
    recordDetection(paths, log, "/opt/bad", "Unix.Trojan.Mirai-1-0", "BLOCKED");
    recordDetection(paths, log, "/opt/bad\tcopy", "Unix.Trojan.Mirai-1-0", "ALLOWED (report-only)");

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_TRUE(hasLineShape(line)) << line;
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
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
}

TEST_F(RecordDetectionTest, DoesNotWriteThroughASymbolicLinkOrIntoAFifo) {
    const auto elsewhere = temp / "elsewhere.txt";
    testing::writeFile(elsewhere, "not the log\n");
    std::filesystem::create_directories(paths.root());
    std::filesystem::create_symlink(elsewhere, paths.detectionsLog());
    recordDetection(paths, log, "/opt/bad", "Threat", "BLOCKED");
    EXPECT_EQ(readFile(elsewhere), "not the log\n");
    EXPECT_TRUE(std::filesystem::is_symlink(paths.detectionsLog()));

    // A FIFO without a reader would block an ordinary open for writing.
    std::filesystem::remove(paths.detectionsLog());
    ASSERT_EQ(::mkfifo(paths.detectionsLog().c_str(), 0644), 0);
    recordDetection(paths, log, "/opt/bad", "Threat", "BLOCKED");
    EXPECT_TRUE(std::filesystem::is_fifo(paths.detectionsLog()));

    // The system log hears of every detection, whatever became of the file.
    EXPECT_EQ(sink->matching("THREAT Threat at /opt/bad -> BLOCKED").size(), 2u);
}

} // namespace
} // namespace avcore::brindlemark
