// The program as built, started without a display: it refuses in one line, or draws its screens to files
// when asked, finding its data in the build tree's share/castovane.
#include "ProgramRun.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace castovane::packaging {
namespace {

const std::filesystem::path builtProgram = CASTOVANE_BUILT_PROGRAM;

TEST(Program, WithoutADisplaySaysSoInOneLineAndEndsWithStatus1) {
    avcore::testing::TempDir home;
    const auto run = runWithoutDisplay(builtProgram, {}, home.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, "");
    const auto lines = avcore::Shell::splitLines(run.standardError);
    ASSERT_EQ(lines.size(), 1u) << run.standardError;
    EXPECT_TRUE(lines[0].starts_with("glimmerhold needs a display")) << lines[0];
    // Nothing was started: no data folder was made.
    EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

TEST(Program, RenderScreensWithoutAFolderIsRefused) {
    avcore::testing::TempDir home;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--render-screens"}, std::vector<std::string>{"--render-screens="}}) {
        const auto run = runWithoutDisplay(builtProgram, args, home.path());
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(avcore::Shell::splitLines(run.standardError).size(), 1u) << run.standardError;
    }
}

TEST(Program, HelpAndVersionEndAtOnceAndAnUnknownOptionIsRefusedInOneLine) {
    avcore::testing::TempDir home;
    const auto help = runWithoutDisplay(builtProgram, {"--help"}, home.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("--render-screens <folder>"), std::string::npos)
        << help.standardOutput;
    EXPECT_NE(help.standardOutput.find("--version"), std::string::npos);
    EXPECT_EQ(help.standardOutput.find("platform"), std::string::npos) << "Qt's own options stay hidden";

    const auto version = runWithoutDisplay(builtProgram, {"--version"}, home.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.standardOutput.starts_with("glimmerhold ")) << version.standardOutput;
    EXPECT_EQ(avcore::Shell::splitLines(version.standardOutput).size(), 1u);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"stray-word"}}) {
        const auto run = runWithoutDisplay(builtProgram, args, home.path());
        EXPECT_EQ(run.exitCode, 2) << args.front();
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(avcore::Shell::splitLines(run.standardError).size(), 1u) << run.standardError;
    }
    // None of them started the application: nothing was made in the home folder.
    EXPECT_FALSE(std::filesystem::exists(home / "data"));
    EXPECT_FALSE(std::filesystem::exists(home / ".config"));
}

TEST(Program, RendersEverySectionAndBothSheetsAfterStartUpFromTheBuildTree) {
    avcore::testing::TempDir home;
    const auto folder = home / "screens";
    const auto run = runWithoutDisplay(builtProgram, {"--render-screens", folder.string()}, home.path());
    // The shipped definitions were found beside the program and loaded during start-up.
    expectRenderedScreens(run, folder, "Protected • ");
}

} // namespace
} // namespace castovane::packaging
