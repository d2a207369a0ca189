// The program's own inspection, investigation and security-status services on this machine.
#include "AVCore/Static/StaticReport.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"

#include <gtest/gtest.h>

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
