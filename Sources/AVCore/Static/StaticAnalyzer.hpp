// Investigates one file the user picked, without running it: Mach-O, PE or ELF structure, code signature
// (for ELF, package verification through the same checker), download origin, Gatekeeper assessment and
// disassembly, weighed into a score, a verdict and, from 40, a finding. Never fails; blocks for up to
// about a minute while the tools run, so keep it off the interface thread. Several investigations may
// run at once.
#pragma once

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Static/StaticReport.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace avcore::StaticAnalyzer {

inline constexpr const char* threatName = "Static.SuspiciousBinary";
inline constexpr int findingThreshold = 40;
inline constexpr std::size_t disassemblyLines = 4000;

// The rules each format is weighed by, as the report names them. ELF files get the Mach-O rules that
// carry over (symbol names without the leading underscore; the code-signing check is package
// verification here) and the location rule of the process inspector; there is no Gatekeeper and no
// encryption command.
inline constexpr std::array<std::string_view, 7> machORules = {
    "download origin", "Gatekeeper",         "code signature", "encryption",
    "section entropy", "suspicious imports", "disassembly"};
inline constexpr std::array<std::string_view, 4> windowsRules = {
    "Windows program", "section entropy", "Windows networking imports", "download origin"};
inline constexpr std::array<std::string_view, 6> elfRules = {"download origin",      "unusual location",
                                                             "package verification", "section entropy",
                                                             "suspicious imports",   "disassembly"};

// homeFolder is the user's home, whose Downloads folder is an unusual place for a program to run from;
// an empty one leaves that folder out (the other unusual places still count).
StaticReport investigate(const std::string& path, CommandRunner& runner, const CodeSignChecker& codeSigning,
                         std::string_view homeFolder = {});

// The weighed observations. pe is given only for files that are not Mach-O; a disassembly and a
// Gatekeeper verdict only when they were asked for.
ThreatScorer score(const MachOAnalysis& analysis, const std::optional<PEAnalysis>& pe,
                   SignatureStatus signStatus, const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine,
                   const std::optional<GatekeeperVerdict>& gatekeeper);

// The weighed observations of an ELF file; unusualLocation says the file lies where programs are not
// installed (a temporary folder, the Downloads folder).
ThreatScorer score(const ElfAnalysis& elf, SignatureStatus signStatus,
                   const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine, bool unusualLocation);

} // namespace avcore::StaticAnalyzer
