// Investigates one file the user picked, without running it: Mach-O or PE structure, code signature,
// download origin, Gatekeeper assessment and disassembly, weighed into a score, a verdict and, from 40,
// a finding. Never fails; blocks for up to about a minute while the tools run, so keep it off the
// interface thread. Several investigations may run at once.
#pragma once

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Static/StaticReport.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace avcore::StaticAnalyzer {

inline constexpr const char* threatName = "Static.SuspiciousBinary";
inline constexpr int findingThreshold = 40;
inline constexpr std::size_t disassemblyLines = 4000;

StaticReport investigate(const std::string& path, CommandRunner& runner, const CodeSignChecker& codeSigning);

// The weighed observations. pe is given only for files that are not Mach-O; a disassembly and a
// Gatekeeper verdict only when they were asked for.
ThreatScorer score(const MachOAnalysis& analysis, const std::optional<PEAnalysis>& pe,
                   SignatureStatus signStatus, const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine,
                   const std::optional<GatekeeperVerdict>& gatekeeper);

} // namespace avcore::StaticAnalyzer
