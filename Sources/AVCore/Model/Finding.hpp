// The one record of a detection, its enumerations, the threat class derived from a signature name,
// default scores and verdict cut-offs. Its JSON form is in FindingJson.hpp.
#pragma once

#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

enum class FindingKind { hashSignature, patternSignature, logicalSignature, heuristic, behavioral, pua };
enum class Severity { info = 0, low = 1, medium = 2, high = 3, critical = 4 };
enum class Verdict { clean, suspicious, malicious };
enum class ThreatClass {
    unknown,
    trojan,
    ransomware,
    rootkit,
    spyware,
    adware,
    pua,
    riskware,
    worm,
    backdoor
};

inline constexpr std::array<ThreatClass, 10> allThreatClasses = {
    ThreatClass::unknown, ThreatClass::trojan,  ThreatClass::ransomware, ThreatClass::rootkit,
    ThreatClass::spyware, ThreatClass::adware,  ThreatClass::pua,        ThreatClass::riskware,
    ThreatClass::worm,    ThreatClass::backdoor};

std::string_view rawValue(FindingKind kind);
std::optional<FindingKind> findingKindFromRaw(std::string_view text);
std::string_view rawValue(Verdict verdict);
std::optional<Verdict> verdictFromRaw(std::string_view text);
std::string_view rawValue(ThreatClass threatClass);
std::optional<ThreatClass> threatClassFromRaw(std::string_view text);
std::optional<Severity> severityFromRaw(std::int64_t value);
constexpr int rawValue(Severity severity) {
    return static_cast<int>(severity);
}

std::string_view label(ThreatClass threatClass);
std::string_view symbol(ThreatClass threatClass);
std::string_view label(Severity severity);

// Threat class from a signature name by the ordered substring rules (ransom, rootkit, spy/keylog/stealer,
// adware/adload, backdoor, worm, pua prefix or ".pua.", trojan/dropper/agent), else unknown.
ThreatClass threatClassFromSignatureName(std::string_view name);

// The score of a finding made without one: 95 for the signature kinds, 80 behavioral, 50 pua, and for
// heuristic 10, 35, 55, 75 or 90 by severity.
int defaultScore(FindingKind kind, Severity severity);

// Below 40 clean, 40 to 69 suspicious, 70 and above malicious.
Verdict verdictFromScore(std::int64_t score);

struct Finding {
    Uuid id;
    std::string path;
    std::string threatName;
    FindingKind kind = FindingKind::heuristic;
    Severity severity = Severity::info;
    std::optional<std::int64_t> fileSize;
    std::optional<std::string> sha256;
    std::optional<std::string> detail;
    Date detectedAt;
    ThreatClass threatClass = ThreatClass::unknown;
    std::int64_t score = 0;
    std::vector<std::string> signals;

    // What a finding is made from, named where it is made:
    //     Finding::make({.id = Uuid::random(), .path = path, .threatName = name, .kind = kind, ...});
    // Every field has its initialiser, so that a field left out of a designated list is no warning.
    struct Fields {
        Uuid id{};
        std::string path{};
        std::string threatName{};
        FindingKind kind = FindingKind::heuristic;
        Severity severity = Severity::info;
        std::optional<std::int64_t> fileSize{};
        std::optional<std::string> sha256{};
        std::optional<std::string> detail{};
        Date detectedAt{};
        std::optional<ThreatClass> threatClass{}; // none: from the name
        std::optional<std::int64_t> score{};      // none: from kind and severity
        std::vector<std::string> signals{};
    };

    // The memberwise maker: an absent class comes from the name, an absent score from kind and severity.
    static Finding make(Fields fields);

    Verdict verdict() const { return verdictFromScore(score); }

    bool operator==(const Finding&) const = default;
};

} // namespace avcore
