#include "Brindlemark/ExecAuthoriser.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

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
        return authoriser.decide(program.string(), authoriser.examine(*file));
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

} // namespace
} // namespace avcore::brindlemark
