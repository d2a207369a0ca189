#include "Brindlemark/ExecAuthoriser.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include "AVCore/Integration/BlockFlag.hpp"
#include "AVCore/Integration/DetectionLogReader.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace avcore::brindlemark {
namespace {

using avcore::testing::readFile;
using avcore::testing::TempDir;
using avcore::testing::writeFile;

class ExecAuthoriserTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogSink(sink);
        writeFile(temp / "bad", "known bad program");
        writeFile(temp / "clean", "clean program");
        testing::writeStore(paths.store(), {{testing::digestsOf(temp / "bad").md5Hex(), HashAlgorithm::md5,
                                             -1, "Unix.Trojan.Bad-7-0"}});
    }
    void TearDown() override { platform::setLogSink(nullptr); }

    // examine then decide, as the server does for one launch.
    ExecAnswer judge(ExecAuthoriser& authoriser, const std::filesystem::path& program) {
        auto file = platform::RegularFile::open(program);
        EXPECT_TRUE(file);
        ReadProgress progress;
        return authoriser.decide(program.string(), authoriser.examine(*file, progress).threat);
    }

    std::size_t logLineCount() {
        const auto content = readFile(paths.detectionsLog());
        return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    }

    TempDir temp;
    ExtPaths paths{temp / "system"};
    std::shared_ptr<testing::CapturingLogSink> sink = std::make_shared<testing::CapturingLogSink>();
    platform::Logger log{"com.castovane.app.esext", "es"};
};

TEST_F(ExecAuthoriserTest, AnswersByTheDecisionTable) {
    ExecAuthoriser authoriser(ExecScanner::load(paths.store(), ExecScanner::defaultMaxInlineSize), paths,
                              log);
    ASSERT_FALSE(authoriser.isPassthrough());

    EXPECT_EQ(judge(authoriser, temp / "clean"), (ExecAnswer{.allow = true, .cache = true}));
    EXPECT_FALSE(std::filesystem::exists(paths.detectionsLog()));

    // Report-only: allowed, never cached, logged (a repeat within the log's window is counted, not written).
    EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = true, .cache = false}));
    EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = true, .cache = false}));
    EXPECT_EQ(logLineCount(), 1u);

    // Block mode follows the flag's existence at each detection, without a restart; contents do not matter.
    writeFile(paths.blockFlag(), "");
    EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = false, .cache = false}));
    EXPECT_EQ(judge(authoriser, temp / "clean"), (ExecAnswer{.allow = true, .cache = true}));
    std::filesystem::remove(paths.blockFlag());
    EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = true, .cache = false}));

    const auto content = readFile(paths.detectionsLog());
    const auto badPath = (temp / "bad").string();
    EXPECT_NE(content.find("\tUnix.Trojan.Bad-7-0\tALLOWED (report-only)\t" + badPath + "\n"),
              std::string::npos);
    EXPECT_NE(content.find("\tUnix.Trojan.Bad-7-0\tBLOCKED\t" + badPath + "\n"), std::string::npos);
    EXPECT_EQ(logLineCount(), 2u);
    EXPECT_EQ(sink->matching("THREAT Unix.Trojan.Bad-7-0 at " + badPath + " -> BLOCKED").size(), 1u);
    EXPECT_EQ(sink->matching("THREAT Unix.Trojan.Bad-7-0 at " + badPath + " -> ALLOWED (report-only)").size(),
              3u);
}

TEST_F(ExecAuthoriserTest, WithoutAScannerAllowsEverythingWithCaching) {
    writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(std::nullopt, paths, log);
    EXPECT_TRUE(authoriser.isPassthrough());
    EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = true, .cache = true}));
    EXPECT_FALSE(std::filesystem::exists(paths.detectionsLog()));
}

// Block mode is on only while the flag is a regular file itself, as castovane-admin judges it: a link at its
// name, wherever it points, or a folder leaves the daemon in report-only mode. Launches not judged are
// refused only in block mode and recorded either way, with the reason in the threat field.
TEST_F(ExecAuthoriserTest, OnlyARegularFlagFileIsBlockModeForDetectionsAndUnjudgedLaunches) {
    ExecAuthoriser authoriser(ExecScanner::load(paths.store(), ExecScanner::defaultMaxInlineSize), paths,
                              log);
    writeFile(temp / "regular", "");
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void()> make;
        bool block;
    };
    const std::vector<Case> cases = {
        {"none", [] {}, false},
        {"regular file", [&] { writeFile(paths.blockFlag(), ""); }, true},
        {"link to a regular file", [&] { fs::create_symlink(temp / "regular", paths.blockFlag()); }, false},
        {"dangling link", [&] { fs::create_symlink(temp / "missing", paths.blockFlag()); }, false},
        {"folder", [&] { fs::create_directories(paths.blockFlag()); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(paths.blockFlag());
        c.make();
        EXPECT_EQ(isBlockModeOn(paths), c.block) << c.what;
        EXPECT_EQ(authoriser.refusesUnjudged(), c.block) << c.what;
        EXPECT_EQ(judge(authoriser, temp / "bad"), (ExecAnswer{.allow = !c.block, .cache = false})) << c.what;
        EXPECT_EQ(authoriser.notJudged("/opt/slow/tool", "its file system did not answer within 3000 ms"),
                  (ExecAnswer{.allow = !c.block, .cache = false}))
            << c.what;
        const auto content = readFile(paths.detectionsLog());
        const auto action = std::string(c.block ? "BLOCKED" : "ALLOWED (report-only)");
        // Repeats of a line within a minute are counted rather than written again: the line is there once.
        EXPECT_NE(content.find("\tnot judged: its file system did not answer within 3000 ms\t" + action +
                               "\t/opt/slow/tool\n"),
                  std::string::npos)
            << c.what << "\n"
            << content;
    }
    // The application's reader shows such a line like any other, four fields.
    const auto entries = DetectionLog::parseEntries(readFile(paths.detectionsLog()), Date::now());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().threat, "not judged: its file system did not answer within 3000 ms");
}

TEST_F(ExecAuthoriserTest, WithoutAScannerNothingIsRefusedUnjudged) {
    writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(std::nullopt, paths, log);
    EXPECT_FALSE(authoriser.refusesUnjudged());
    EXPECT_TRUE(authoriser.notJudged("/opt/tool", "reason").allow);
}

} // namespace
} // namespace avcore::brindlemark
