/*
 * Adapts the analysis library to the service interfaces the model calls. Each call builds its own
 * command runner, with a code-signing checker for inspections and investigations, runs the
 * library's work to its end and returns the answer as a value. Calls share only the folders given
 * at construction and, for inspections, one stop source.
 */
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"

#include "AVCore/Inspectors/InspectionEngines.hpp"
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Integration/SystemSecurityStatus.hpp"
#include "AVCore/Platform/ProcessSource.hpp"
#include "AVCore/Static/StaticAnalyzer.hpp"
#include "AVCore/Static/StaticReport.hpp"

#include <memory>

namespace glimmerhold {

SystemInspectionService::SystemInspectionService(std::filesystem::path home, std::filesystem::path systemRoot)
    : home_(std::move(home))
    , systemRoot_(std::move(systemRoot)) {}

std::vector<avcore::Finding> SystemInspectionService::inspect(bool includeNetwork) {
    avcore::SystemCommandRunner runner;
    const avcore::platform::ProcessSource processes(systemRoot_ / "proc");
    const avcore::SystemCodeSignChecker checker;
    const avcore::InspectionContext context{runner, processes, checker, home_.string(), systemRoot_};
    avcore::BehavioralEngine engine(context, includeNetwork);
    // The token belongs to the whole service, and a stop source cannot be rearmed: after stop() a
    // later inspection starts with its token already stopped.
    return engine.run(stop_.get_token());
}

InspectorReport SystemInvestigationService::investigate(const std::filesystem::path& file) {
    avcore::SystemCommandRunner runner;
    const avcore::SystemCodeSignChecker checker;
    auto report = std::make_shared<const avcore::StaticReport>(
        avcore::StaticAnalyzer::investigate(file.string(), runner, checker, home_.string()));
    return InspectorReport{file, std::move(report)};
}

std::optional<SecurityStatus> SystemSecurityStatusService::current() {
    avcore::SystemCommandRunner runner;
    const auto status = avcore::SystemSecurityStatus::currentIfAnswered(runner, systemRoot_);
    if (!status) return std::nullopt;
    return SecurityStatus{status->sipEnabled, status->gatekeeperEnabled, status->fileVaultEnabled,
                          status->xprotectVersion};
}

} // namespace glimmerhold
