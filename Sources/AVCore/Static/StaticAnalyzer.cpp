/*
 * Runs the format analysers on one file, gathers the system's evidence about it and turns both
 * into a weighted score and a finding. The formats are tried in the order Mach-O, PE, ELF, and the
 * first match decides which evidence is collected, which score overload runs and which rule names
 * are reported. The score functions work on results already collected and run no tools themselves.
 * Positive weights speak against a file and negative ones for it. Long lists of evidence are cut
 * so that one kind cannot add points without limit.
 */
#include "AVCore/Static/StaticAnalyzer.hpp"

#include "AVCore/Inspectors/SystemPaths.hpp"
#include "AVCore/Static/ByteSource.hpp"
#include "AVCore/Static/ElfAnalyzer.hpp"
#include "AVCore/Static/MachOAnalyzer.hpp"
#include "AVCore/Static/PEAnalyzer.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace avcore::StaticAnalyzer {

namespace {

// In bits per byte, where 8 is the maximum. Compressed or encrypted data comes close to 8, and a
// value equal to the threshold already counts.
constexpr double packedEntropy = 7.2;
// At these caps imports add at most 6 * 14 = 84 points and disassembly findings at most 4 * 12 =
// 48.
constexpr std::size_t importSignals = 6;
constexpr std::size_t disassemblySignals = 4;

// Two decimals with a full stop, whatever the process's locale.
std::string twoDecimals(double value) {
    char buffer[64];
    // to_chars writes no terminating zero, so the string is built up to the returned end. The
    // entropies passed in are at most 8 for Mach-O files, far within the buffer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    return std::string(buffer, end);
}

// Works on the description text, not on the symbol: "keylogging (event tap)" contains "keylog" and
// gives spyware, while "anti-debugging (ptrace)" matches no word and gives trojan. Rewording a
// description can therefore change the class.
ThreatClass classify(std::string_view description) {
    const auto lower = text::toLowerAscii(description);
    for (const std::string_view word : {"keylog", "screen", "surveillance", "input monitoring"})
        if (lower.find(word) != std::string::npos) return ThreatClass::spyware;
    return ThreatClass::trojan;
}

void addSignature(ThreatScorer& scorer, SignatureStatus signStatus) {
    switch (signStatus) {
    case SignatureStatus::valid:
        scorer.add("validly code-signed", -25, std::nullopt);
        break;
    case SignatureStatus::unsignedCode:
        scorer.add("unsigned executable", 20, ThreatClass::trojan);
        break;
    case SignatureStatus::invalid:
        scorer.add("invalid/tampered code signature", 45, ThreatClass::trojan);
        break;
    // The check itself gave no answer, so it counts neither for nor against the file.
    case SignatureStatus::error:
        break;
    }
}

// The part shared by Mach-O and ELF files. A null disassembly means there is none to score.
void addContent(ThreatScorer& scorer, double maxEntropy, const std::vector<std::string>& suspiciousImports,
                const DisassemblyService::Result* disassembly) {
    if (maxEntropy >= packedEntropy)
        scorer.add("high section entropy " + twoDecimals(maxEntropy) + " (likely packed/obfuscated)", 28,
                   ThreatClass::trojan);
    // Mach-O descriptions follow the sorted symbol names, so the alphabet, not the severity,
    // decides which six count.
    for (std::size_t i = 0; i < std::min(importSignals, suspiciousImports.size()); ++i) {
        const auto& description = suspiciousImports[i];
        scorer.add("imports API for " + description, 14, classify(description));
    }
    if (disassembly)
        for (std::size_t i = 0; i < std::min(disassemblySignals, disassembly->suspicious.size()); ++i)
            scorer.add("disassembly: " + disassembly->suspicious[i], 12, ThreatClass::trojan);
}

// The slice name the disassembler selects a universal file's slice by; empty for a CPU type it could
// not be told (the tool then picks).
std::string sliceArchitecture(const std::string& arch) {
    // Names such as "arm" or "0x12" are not in the list and give an empty string.
    for (const std::string_view name : {"x86_64", "arm64", "i386"})
        if (arch == name) return arch;
    return {};
}

template <std::size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& rules) {
    return {rules.begin(), rules.end()};
}

} // namespace

// A Windows file is settled first and returns early, so its signature status, Gatekeeper verdict
// and disassembly are not used. With every Windows rule met it scores 30 + 25 + 12 + 12 = 79.
ThreatScorer score(const MachOAnalysis& analysis, const std::optional<PEAnalysis>& pe,
                   SignatureStatus signStatus, const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine,
                   const std::optional<GatekeeperVerdict>& gatekeeper) {
    ThreatScorer scorer;
    if (pe && pe->isPE) {
        scorer.add(std::string("Windows ") + (pe->isDLL ? "DLL" : "executable") + " (runnable here via Wine)",
                   30, ThreatClass::riskware);
        if (pe->maxEntropy >= packedEntropy)
            scorer.add("high section entropy " + twoDecimals(pe->maxEntropy) + " (packed)", 25,
                       ThreatClass::trojan);
        // The networking libraries are joined into one entry, so importing all three adds 12
        // points once. They are compared in lower case but shown as the file spells them.
        std::string networking;
        for (const auto& name : pe->importedDLLs) {
            const auto lower = text::toLowerAscii(name);
            if (lower == "ws2_32.dll" || lower == "wininet.dll" || lower == "winhttp.dll")
                networking += (networking.empty() ? "" : ", ") + name;
        }
        if (!networking.empty())
            scorer.add("imports Windows networking (" + networking + ")", 12, ThreatClass::spyware);
        if (quarantine) scorer.add("downloaded from the internet", 12, ThreatClass::trojan);
        return scorer;
    }
    // A file that is neither format gets an empty scorer, whatever its quarantine or signature
    // says.
    if (!analysis.isMachO) return scorer;

    if (quarantine)
        scorer.add("downloaded from the internet via " + quarantine->agent, 12, ThreatClass::trojan);
    if (gatekeeper) {
        // A rejection is tested first, so a rejected file gets no credit for being notarized.
        if (gatekeeper->outcome == GatekeeperVerdict::Outcome::rejected)
            scorer.add("rejected by Gatekeeper (" + gatekeeper->source + ")", 35, ThreatClass::trojan);
        else if (gatekeeper->isNotarized())
            scorer.add("notarized by Apple", -20, std::nullopt);
    }
    addSignature(scorer, signStatus);
    if (analysis.isEncrypted) scorer.add("binary is encrypted (LC_ENCRYPTION_INFO)", 30, ThreatClass::trojan);
    addContent(scorer, analysis.maxEntropy, analysis.suspiciousImports, disassembly);
    return scorer;
}

// The ELF counterpart has no Gatekeeper verdict and weighs the file's location instead, at the
// same 35 points as a Gatekeeper rejection.
ThreatScorer score(const ElfAnalysis& elf, SignatureStatus signStatus,
                   const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine, bool unusualLocation) {
    ThreatScorer scorer;
    if (!elf.isELF) return scorer;
    if (quarantine)
        scorer.add("downloaded from the internet via " + quarantine->agent, 12, ThreatClass::trojan);
    if (unusualLocation) scorer.add("runs from an unusual location", 35, ThreatClass::trojan);
    addSignature(scorer, signStatus);
    addContent(scorer, elf.maxEntropy, elf.suspiciousImports, disassembly);
    return scorer;
}

// Leaves pe empty for a Mach-O file and sets it for any other, while elf is set just when that
// analyser recognised the file. The branches below depend on this.
StaticReport investigate(const std::string& path, CommandRunner& runner, const CodeSignChecker& codeSigning,
                         std::string_view homeFolder) {
    StaticReport report;
    report.path = path;
    // One open serves every analyser and gives the size of the very file they read.
    auto source = FileByteSource::open(path);
    std::optional<std::int64_t> fileSize;
    if (source) {
        fileSize = static_cast<std::int64_t>(source->size());
        report.analysis = MachOAnalyzer::analyze(*source);
        if (!report.analysis.isMachO) report.pe = PEAnalyzer::analyze(*source);
        if (report.pe && !report.pe->isPE) {
            auto elf = ElfAnalyzer::analyze(*source);
            if (elf.isELF) report.elf = std::move(elf);
        }
    } else {
        // An unopened file is recorded like an unrecognised one, with a PE analysis whose isPE is
        // false. Its size stays empty, and the checks by path below still run.
        report.pe = PEAnalysis{};
    }
    report.signStatus = codeSigning.status(path);
    report.quarantine = QuarantineXattr::origin(path);
    // Stays empty unless the file is Mach-O. The "n/a" verdict set further down goes into the
    // report but not into the score.
    std::optional<GatekeeperVerdict> gatekeeper;
    ThreatScorer scorer;
    if (report.analysis.isMachO) {
        gatekeeper = Gatekeeper::assess(runner, path);
        report.gatekeeper = *gatekeeper;
        // A universal file is disassembled on the slice that was analysed, not on the host's.
        DisassemblyService::Target target;
        // A thin file has one architecture, so the target keeps its default.
        if (report.analysis.isFat) target.architecture = sliceArchitecture(report.analysis.arch);
        report.disassembly = DisassemblyService::disassemble(runner, path, disassemblyLines, target);
        scorer = score(report.analysis, report.pe, report.signStatus, &report.disassembly, report.quarantine,
                       gatekeeper);
        report.appliedRules = names(machORules);
    } else {
        report.gatekeeper = GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "n/a"};
        if (report.elf) {
            // The format is named explicitly and the architecture left empty, since an ELF file
            // has no slices to choose from.
            report.disassembly = DisassemblyService::disassemble(
                runner, path, disassemblyLines, {DisassemblyService::Target::Format::elf, {}});
            scorer = score(*report.elf, report.signStatus, &report.disassembly, report.quarantine,
                           SystemPaths::isSuspiciousLocation(path, homeFolder));
            report.appliedRules = names(elfRules);
        } else {
            // Reached by Windows files and by unrecognised ones. The latter get an empty scorer
            // and no rule names, and neither kind is disassembled.
            scorer =
                score(report.analysis, report.pe, report.signStatus, nullptr, report.quarantine, gatekeeper);
            if (report.pe && report.pe->isPE) report.appliedRules = names(windowsRules);
        }
    }
    // Every path ends here, so an unrecognised file also goes through makeFinding, with no
    // evidence in its scorer.
    report.finding = scorer.makeFinding(
        path, threatName, FindingKind::heuristic, fileSize, std::nullopt,
        "Static analysis of " + std::filesystem::path(path).filename().string(), findingThreshold);
    return report;
}

} // namespace avcore::StaticAnalyzer
