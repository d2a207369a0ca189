#include "AVCore/Static/StaticAnalyzer.hpp"

#include "AVCore/Static/ByteSource.hpp"
#include "AVCore/Static/MachOAnalyzer.hpp"
#include "AVCore/Static/PEAnalyzer.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace avcore::StaticAnalyzer {

namespace {

constexpr double packedEntropy = 7.2;
constexpr std::size_t importSignals = 6;
constexpr std::size_t disassemblySignals = 4;

// Two decimals with a full stop, whatever the process's locale.
std::string twoDecimals(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
    return std::string(buffer, end);
}

ThreatClass classify(std::string_view description) {
    const auto lower = text::toLowerAscii(description);
    for (const std::string_view word : {"keylog", "screen", "surveillance", "input monitoring"})
        if (lower.find(word) != std::string::npos) return ThreatClass::spyware;
    return ThreatClass::trojan;
}

} // namespace

ThreatScorer score(const MachOAnalysis& analysis, const std::optional<PEAnalysis>& pe,
                   SignatureStatus signStatus, const DisassemblyService::Result* disassembly,
                   const std::optional<QuarantineOrigin>& quarantine,
                   const std::optional<GatekeeperVerdict>& gatekeeper) {
    ThreatScorer scorer;
    if (pe && pe->isPE) {
        scorer.add(std::string("Windows ") + (pe->isDLL ? "DLL" : "executable") +
                       " (runnable here via Wine)",
                   30, ThreatClass::riskware);
        if (pe->maxEntropy >= packedEntropy)
            scorer.add("high section entropy " + twoDecimals(pe->maxEntropy) + " (packed)", 25,
                       ThreatClass::trojan);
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
    if (!analysis.isMachO) return scorer;

    if (quarantine)
        scorer.add("downloaded from the internet via " + quarantine->agent, 12, ThreatClass::trojan);
    if (gatekeeper) {
        if (gatekeeper->outcome == GatekeeperVerdict::Outcome::rejected)
            scorer.add("rejected by Gatekeeper (" + gatekeeper->source + ")", 35, ThreatClass::trojan);
        else if (gatekeeper->isNotarized())
            scorer.add("notarized by Apple", -20, std::nullopt);
    }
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
    case SignatureStatus::error:
        break;
    }
    if (analysis.isEncrypted) scorer.add("binary is encrypted (LC_ENCRYPTION_INFO)", 30, ThreatClass::trojan);
    if (analysis.maxEntropy >= packedEntropy)
        scorer.add("high section entropy " + twoDecimals(analysis.maxEntropy) + " (likely packed/obfuscated)",
                   28, ThreatClass::trojan);
    for (std::size_t i = 0; i < std::min(importSignals, analysis.suspiciousImports.size()); ++i) {
        const auto& description = analysis.suspiciousImports[i];
        scorer.add("imports API for " + description, 14, classify(description));
    }
    if (disassembly)
        for (std::size_t i = 0; i < std::min(disassemblySignals, disassembly->suspicious.size()); ++i)
            scorer.add("disassembly: " + disassembly->suspicious[i], 12, ThreatClass::trojan);
    return scorer;
}

StaticReport investigate(const std::string& path, CommandRunner& runner, const CodeSignChecker& codeSigning) {
    StaticReport report;
    report.path = path;
    // One open serves both analysers and gives the size of the very file they read.
    auto source = FileByteSource::open(path);
    std::optional<std::int64_t> fileSize;
    if (source) {
        fileSize = static_cast<std::int64_t>(source->size());
        report.analysis = MachOAnalyzer::analyze(*source);
        if (!report.analysis.isMachO) report.pe = PEAnalyzer::analyze(*source);
    } else {
        report.pe = PEAnalysis{};
    }
    report.signStatus = codeSigning.status(path);
    report.quarantine = QuarantineXattr::origin(path);
    std::optional<GatekeeperVerdict> gatekeeper;
    if (report.analysis.isMachO) {
        gatekeeper = Gatekeeper::assess(runner, path);
        report.gatekeeper = *gatekeeper;
        report.disassembly = DisassemblyService::disassemble(runner, path, disassemblyLines);
    } else {
        report.gatekeeper = GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "n/a"};
    }
    const auto scorer =
        score(report.analysis, report.pe, report.signStatus,
              report.analysis.isMachO ? &report.disassembly : nullptr, report.quarantine, gatekeeper);
    report.finding = scorer.makeFinding(
        path, threatName, FindingKind::heuristic, fileSize, std::nullopt,
        "Static analysis of " + std::filesystem::path(path).filename().string(), findingThreshold);
    return report;
}

} // namespace avcore::StaticAnalyzer
