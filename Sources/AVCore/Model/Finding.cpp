/*
 * Translates the finding enumerations to stored names, display labels and symbols, and supplies
 * the class, score and verdict of a finding. The tables are indexed by enumerator value, so their
 * order must follow the declarations in the header, and a new enumerator needs an entry in each
 * table for its type. Finding::make fills an absent class or score through the rules here. The
 * verdict is not stored: it is computed from the score on request.
 */
#include "AVCore/Model/Finding.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

// These names are written to JSON and looked up again on reading, so renaming one makes records
// that hold the old name fail to decode.
constexpr std::array<std::string_view, 6> findingKindNames = {
    "hashSignature", "patternSignature", "logicalSignature", "heuristic", "behavioral", "pua"};
constexpr std::array<std::string_view, 3> verdictNames = {"clean", "suspicious", "malicious"};
// This table and the two after it run parallel in ThreatClass order. Too few initialisers would
// still compile and leave empty views at the end.
constexpr std::array<std::string_view, 10> classNames = {
    "unknown", "trojan", "ransomware", "rootkit", "spyware", "adware", "pua", "riskware", "worm", "backdoor"};
constexpr std::array<std::string_view, 10> classLabels = {
    "Threat", "Trojan", "Ransomware", "Rootkit", "Spyware", "Adware", "PUA", "Riskware", "Worm", "Backdoor"};
// Several classes share a symbol, so a symbol cannot be mapped back to its class.
constexpr std::array<std::string_view, 10> classSymbols = {"ant",
                                                           "ant",
                                                           "lock.rotation",
                                                           "bolt.shield",
                                                           "eye.trianglebadge.exclamationmark",
                                                           "megaphone",
                                                           "exclamationmark.triangle",
                                                           "exclamationmark.triangle",
                                                           "ladybug",
                                                           "ladybug"};
constexpr std::array<std::string_view, 5> severityLabels = {"Info", "Low", "Medium", "High", "Critical"};

} // namespace

std::string_view rawValue(FindingKind kind) {
    // The value must be a declared enumerator, as the index is not checked.
    return findingKindNames[static_cast<std::size_t>(kind)];
}
std::optional<FindingKind> findingKindFromRaw(std::string_view text) {
    return avcore::text::caseNamed<FindingKind>(findingKindNames, text);
}
std::string_view rawValue(Verdict verdict) {
    return verdictNames[static_cast<std::size_t>(verdict)];
}
std::optional<Verdict> verdictFromRaw(std::string_view text) {
    return avcore::text::caseNamed<Verdict>(verdictNames, text);
}
std::string_view rawValue(ThreatClass threatClass) {
    return classNames[static_cast<std::size_t>(threatClass)];
}
std::optional<ThreatClass> threatClassFromRaw(std::string_view text) {
    return avcore::text::caseNamed<ThreatClass>(classNames, text);
}

std::optional<Severity> severityFromRaw(std::int64_t value) {
    // The range is tested on the full 64-bit value, before the cast narrows it: 4294967296 would
    // otherwise turn into 0, which is info.
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<Severity>(value);
}

std::string_view label(ThreatClass threatClass) {
    return classLabels[static_cast<std::size_t>(threatClass)];
}
std::string_view symbol(ThreatClass threatClass) {
    return classSymbols[static_cast<std::size_t>(threatClass)];
}
std::string_view label(Severity severity) {
    return severityLabels[static_cast<std::size_t>(severity)];
}

ThreatClass threatClassFromSignatureName(std::string_view name) {
    // The name is lowered once, so the words tested below must be in lower case.
    const auto lower = text::lowerCaseForMatching(name);
    auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The first rule that matches wins, so specific words come before general ones:
    // "Win.Trojan.Ransom-1" is ransomware, and "PUA.Win.Adware.X" is adware although it starts
    // with pua.
    if (contains("ransom")) return ThreatClass::ransomware;
    if (contains("rootkit")) return ThreatClass::rootkit;
    if (contains("spy") || contains("keylog") || contains("stealer")) return ThreatClass::spyware;
    if (contains("adware") || contains("adload")) return ThreatClass::adware;
    if (contains("backdoor")) return ThreatClass::backdoor;
    if (contains("worm")) return ThreatClass::worm;
    // Three letters could turn up inside a longer word, so they count only at the start or between
    // dots.
    if (lower.starts_with("pua") || contains(".pua.")) return ThreatClass::pua;
    if (contains("trojan") || contains("dropper") || contains("agent")) return ThreatClass::trojan;
    // No rule yields riskware; a finding has that class only when it is given explicitly.
    return ThreatClass::unknown;
}

int defaultScore(FindingKind kind, Severity severity) {
    switch (kind) {
    case FindingKind::hashSignature:
    case FindingKind::patternSignature:
    case FindingKind::logicalSignature:
        return 95;
    case FindingKind::behavioral:
        return 80;
    case FindingKind::pua:
        return 50;
    case FindingKind::heuristic:
        // Severity affects the score of heuristic findings alone. Through the verdict cut-offs,
        // low (35) comes out clean, medium (55) suspicious and high (75) malicious.
        switch (severity) {
        case Severity::info:
            return 10;
        case Severity::low:
            return 35;
        case Severity::medium:
            return 55;
        case Severity::high:
            return 75;
        case Severity::critical:
            return 90;
        }
    }
    // Reached only for a value outside the enumerators, since each declared case returns above.
    return 0;
}

Verdict verdictFromScore(std::int64_t score) {
    // The higher cut-off must be tested first. Scores are not clamped, so a negative one is clean
    // and one above 100 is malicious.
    if (score >= 70) return Verdict::malicious;
    if (score >= 40) return Verdict::suspicious;
    return Verdict::clean;
}

Finding Finding::make(Fields fields) {
    Finding f;
    f.id = fields.id;
    // The class has to be derived before threatName is moved out of fields below.
    f.threatClass =
        fields.threatClass ? *fields.threatClass : threatClassFromSignatureName(fields.threatName);
    // Presence is tested, not the value, so an explicit score of 0 is kept.
    f.score = fields.score ? *fields.score : defaultScore(fields.kind, fields.severity);
    f.path = std::move(fields.path);
    f.threatName = std::move(fields.threatName);
    f.kind = fields.kind;
    f.severity = fields.severity;
    f.fileSize = fields.fileSize;
    f.sha256 = std::move(fields.sha256);
    f.detail = std::move(fields.detail);
    f.detectedAt = fields.detectedAt;
    f.signals = std::move(fields.signals);
    return f;
}

} // namespace avcore
