// The program's own inspection, investigation and security-status services on this machine.
#include "AVCore/Inspectors/SystemPaths.hpp"
#include "AVCore/Static/StaticReport.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace glimmerhold {
namespace {

const std::filesystem::path fixtures =
    std::filesystem::path(CASTOVANE_SOURCE_DIR) / "Tests/AVCore/Static/Fixtures";

TEST(SystemAnalysisServices, InvestigationReadsTheFileItIsGiven) {
    SystemInvestigationService service;
    const auto result = service.investigate(fixtures / "macho-arm64-ptrace");
    EXPECT_EQ(result.file, fixtures / "macho-arm64-ptrace");
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(result.report->analysis.isMachO);
    EXPECT_EQ(result.report->analysis.arch, "arm64");

    const auto missing = service.investigate(fixtures / "no-such-file");
    ASSERT_TRUE(missing.report);
    EXPECT_FALSE(missing.report->analysis.isMachO);
    EXPECT_FALSE(missing.report->finding);
}

// The service knows the user's home: a program in its Downloads folder runs from an unusual place.
TEST(SystemAnalysisServices, InvestigationCountsTheUsersDownloadsAsAnUnusualPlace) {
    // Not below /tmp, which is an unusual place of its own: in the folder the test runs in, or in the
    // user's home where that folder is itself below one (a checkout in /tmp).
    std::filesystem::path base = std::filesystem::current_path();
    const auto unusual = [](const std::filesystem::path& folder) {
        return avcore::SystemPaths::isSuspiciousLocation((folder / "tool").string(), "");
    };
    if (unusual(base) && std::getenv("HOME")) base = std::getenv("HOME");
    if (unusual(base)) GTEST_SKIP() << "no usual place to write to";
    struct Home {
        std::filesystem::path path;
        ~Home() { std::filesystem::remove_all(path); }
    } home{base / ("investigation-home-" + std::to_string(::getpid()))};
    const auto program = home.path / "Downloads" / "tool";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(fixtures / "elf-x86_64-ptrace", program);
    const auto signalsOf = [&](SystemInvestigationService& service) {
        const auto result = service.investigate(program);
        return result.report && result.report->finding ? result.report->finding->signals
                                                       : std::vector<std::string>{};
    };
    const auto has = [](const std::vector<std::string>& signals) {
        return std::find(signals.begin(), signals.end(), "runs from an unusual location") != signals.end();
    };
    SystemInvestigationService withHome(home.path);
    SystemInvestigationService withoutHome;
    EXPECT_TRUE(has(signalsOf(withHome)));
    EXPECT_FALSE(has(signalsOf(withoutHome)));
}

TEST(SystemAnalysisServices, SecurityStatusIsAbsentWhereNothingCanBeAsked) {
    // An empty system folder has none of the tools and no XProtect.
    SystemSecurityStatusService service("/nonexistent-castovane-root");
    EXPECT_FALSE(service.current());
}

TEST(SystemAnalysisServices, AStoppedInspectionReturnsPromptly) {
    SystemInspectionService service("/nonexistent-castovane-home");
    service.stop();
    // Whatever it finds on this machine, a stopped run comes back and never throws.
    EXPECT_NO_THROW(service.inspect(true));
}

} // namespace
} // namespace glimmerhold
