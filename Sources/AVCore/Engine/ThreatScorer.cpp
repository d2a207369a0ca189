/*
 * Collects weighted signals about one subject and derives a score, verdict, severity and threat
 * class from them, on demand and without caching. Signals are added first; makeFinding then
 * combines the results into a finding if the score reaches the threshold. Order of adding matters:
 * it settles class ties and picks the default detail.
 */
#include "AVCore/Engine/ThreatScorer.hpp"

#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <utility>

namespace avcore {

void ThreatScorer::add(std::string description, int weight, std::optional<ThreatClass> threatClass) {
    signals_.push_back(Signal{std::move(description), weight, threatClass});
}

std::int64_t ThreatScorer::sum() const {
    // Summed in 64 bits so that many int weights cannot overflow; negative weights lower the
    // total.
    std::int64_t total = 0;
    for (const auto& signal : signals_)
        total += signal.weight;
    return total;
}

int ThreatScorer::score() const {
    // Only the reported score is clamped; verdict and severity use the raw sum. Weights 70 and 50
    // sum to 120 and score 100, while a sum of -10 scores 0.
    return static_cast<int>(std::clamp<std::int64_t>(sum(), 0, 100));
}

Verdict ThreatScorer::verdict() const {
    return verdictFromScore(sum());
}

Severity ThreatScorer::severityFor(std::int64_t sum) {
    // Each bound belongs to the higher level: 24 is info, 25 is low. Negative sums are info too.
    if (sum < 25) return Severity::info;
    if (sum < 40) return Severity::low;
    if (sum < 60) return Severity::medium;
    if (sum < 85) return Severity::high;
    return Severity::critical;
}

Severity ThreatScorer::severity() const {
    return severityFor(sum());
}

ThreatClass ThreatScorer::threatClass() const {
    // Classes in the order of their first suggestion, so that ties go to the earliest.
    std::vector<std::pair<ThreatClass, std::int64_t>> totals;
    for (const auto& signal : signals_) {
        if (!signal.suggestedClass) continue;
        auto it = std::find_if(totals.begin(), totals.end(),
                               [&](const auto& entry) { return entry.first == *signal.suggestedClass; });
        if (it == totals.end()) it = totals.insert(totals.end(), {*signal.suggestedClass, 0});
        // A negative weight takes nothing from its class, but the class is still listed, so it can
        // be returned with a total of 0.
        it->second += std::max(signal.weight, 0);
    }
    if (totals.empty()) return ThreatClass::unknown;
    auto best = totals.front();
    for (const auto& entry : totals)
        if (entry.second > best.second) best = entry;
    return best.first;
}

std::vector<std::string> ThreatScorer::descriptions() const {
    std::vector<std::string> result;
    result.reserve(signals_.size());
    for (const auto& signal : signals_)
        result.push_back(signal.description);
    return result;
}

std::optional<Finding> ThreatScorer::makeFinding(std::string path, std::string name, FindingKind kind,
                                                 std::optional<std::int64_t> fileSize,
                                                 std::optional<std::string> sha256,
                                                 std::optional<std::string> detail, int threshold) const {
    const int clamped = score();
    // A score equal to the threshold yields a finding; with a threshold of 0 or less, even no
    // signals do.
    if (clamped < threshold) return std::nullopt;
    if (!detail && !signals_.empty()) detail = signals_.front().description;
    return Finding::make({.id = Uuid::random(),
                          .path = std::move(path),
                          .threatName = std::move(name),
                          .kind = kind,
                          .severity = severity(),
                          .fileSize = fileSize,
                          .sha256 = std::move(sha256),
                          .detail = std::move(detail),
                          .detectedAt = Date::now(),
                          .threatClass = threatClass(),
                          .score = clamped,
                          .signals = descriptions()});
}

} // namespace avcore
