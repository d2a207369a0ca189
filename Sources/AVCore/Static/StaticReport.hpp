// The result of investigating one executable without running it: its structure, signature, origin,
// Gatekeeper verdict, disassembly and, when the observations weigh enough, a finding.
#pragma once

#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Gatekeeper.hpp"
#include "AVCore/Integration/QuarantineOrigin.hpp"
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Static/DisassemblyService.hpp"
#include "AVCore/Static/MachOAnalysis.hpp"
#include "AVCore/Static/PEAnalysis.hpp"

#include <optional>
#include <string>

namespace avcore {

struct StaticReport {
    std::string path;
    MachOAnalysis analysis;
    std::optional<PEAnalysis> pe; // only for files that are not Mach-O
    SignatureStatus signStatus = SignatureStatus::error;
    DisassemblyService::Result disassembly;
    std::optional<QuarantineOrigin> quarantine;
    GatekeeperVerdict gatekeeper;
    std::optional<Finding> finding; // from a score of 40
};

} // namespace avcore
