// The result of investigating one executable without running it: its structure (Mach-O, PE or ELF),
// signature, origin, Gatekeeper verdict, disassembly, the rules it was weighed by and, when the
// observations weigh enough, a finding.
#pragma once

#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Gatekeeper.hpp"
#include "AVCore/Integration/QuarantineOrigin.hpp"
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Static/DisassemblyService.hpp"
#include "AVCore/Static/ElfAnalysis.hpp"
#include "AVCore/Static/MachOAnalysis.hpp"
#include "AVCore/Static/PEAnalysis.hpp"

#include <optional>
#include <string>
#include <vector>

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
    std::optional<ElfAnalysis> elf; // only for ELF files (then `pe` is present with isPE false)
    // The scoring rules this file's format was weighed by, by name; empty for a file of no known format.
    std::vector<std::string> appliedRules;
};

} // namespace avcore
