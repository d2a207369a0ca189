// The one rule by which heuristic detectors turn weighted observations ("signals") into a score, a
// severity, a verdict, a threat class and, once a threshold is reached, a Finding.
#pragma once

#include "AVCore/Model/Finding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace avcore {

class ThreatScorer {
public:
    struct Signal {
        std::string description; // one reason, shown to the user
        int weight = 0;          // points out of 100; negative weights lower the sum
        std::optional<ThreatClass> suggestedClass;

        bool operator==(const Signal&) const = default;
    };

    ThreatScorer() = default;

    // Appends one signal at the end.
    void add(std::string description, int weight, std::optional<ThreatClass> threatClass);

    const std::vector<Signal>& signals() const { return signals_; }

    // The sum of all weights clamped to 0...100.
    int score() const;
    // By the sum: below 40 clean, 40 to 69 suspicious, 70 or more malicious.
    Verdict verdict() const;
    // By the sum: below 25 info, below 40 low, below 60 medium, below 85 high, else critical.
    Severity severity() const;
    // The suggested class with the largest total of non-negative weights; among equal totals the class
    // suggested first wins. Unknown when no signal suggests a class.
    ThreatClass threatClass() const;
    // The descriptions of all signals, in the order they were added.
    std::vector<std::string> descriptions() const;

    // A finding once score() reaches threshold (equal counts), else none. Without a detail, the first
    // signal's description stands in. The class is stored as computed, unknown included.
    std::optional<Finding> makeFinding(std::string path, std::string name, FindingKind kind,
                                       std::optional<std::int64_t> fileSize,
                                       std::optional<std::string> sha256, std::optional<std::string> detail,
                                       int threshold) const;

    // The severity of a raw (unclamped) sum of weights.
    static Severity severityFor(std::int64_t sum);

private:
    std::int64_t sum() const;

    std::vector<Signal> signals_;
};

} // namespace avcore
