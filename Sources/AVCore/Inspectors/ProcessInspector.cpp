#include "AVCore/Inspectors/ProcessInspector.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"

#include <unordered_set>

namespace avcore {

ProcessInspector::ProcessInspector(const platform::ProcessSource& processes, const CodeSignChecker& checker,
                                   std::string homeFolder)
    : processes_(processes)
    , checker_(checker)
    , homeFolder_(std::move(homeFolder)) {}

std::optional<Finding> ProcessInspector::judge(const std::string& path) const {
    if (SystemPaths::isTrustedLocation(path)) return std::nullopt;
    ThreatScorer scorer;
    if (SystemPaths::isSuspiciousLocation(path, homeFolder_))
        scorer.add("runs from an unusual location", 35, ThreatClass::trojan);
    switch (checker_.status(path)) {
    case SignatureStatus::error:
        break;
    case SignatureStatus::unsignedCode:
        scorer.add("executable is unsigned", 30, ThreatClass::spyware);
        break;
    case SignatureStatus::invalid:
        scorer.add("code signature is invalid (tampered)", 55, ThreatClass::trojan);
        break;
    case SignatureStatus::valid:
        scorer.add("validly code-signed", -20, std::nullopt);
        break;
    }
    return scorer.makeFinding(path, threatName, FindingKind::heuristic, std::nullopt, std::nullopt,
                              std::string("Running process"), 40);
}

std::vector<Finding> ProcessInspector::inspect() {
    std::unordered_set<std::string> paths;
    for (auto& [pid, path] : processes_.pidPathMap())
        paths.insert(std::move(path));
    std::vector<Finding> findings;
    for (const auto& path : paths)
        if (auto finding = judge(path)) findings.push_back(std::move(*finding));
    return findings;
}

} // namespace avcore
