/*
 * Maps verdicts, severities and finding kinds to theme colours and display text. A bare score is
 * first turned into a verdict, so a colour chosen from a score agrees with one chosen from its
 * verdict.
 */
#include "Glimmerhold/Kit/ScoreColors.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

namespace glimmerhold {

QColor verdictColor(avcore::Verdict verdict) {
    switch (verdict) {
    case avcore::Verdict::clean:
        return Theme::safe();
    case avcore::Verdict::suspicious:
        return Theme::warning();
    case avcore::Verdict::malicious:
        return Theme::danger();
    }
    // Catches a value that no case names. The switch has no default, so compiler warnings can
    // still point out an unhandled enumerator.
    return Theme::safe();
}

QColor scoreColor(std::int64_t score) {
    return verdictColor(avcore::verdictFromScore(score));
}

QColor severityColor(avcore::Severity severity) {
    switch (severity) {
    case avcore::Severity::high:
    case avcore::Severity::critical:
        return Theme::danger();
    case avcore::Severity::medium:
        return Theme::warning();
    case avcore::Severity::info:
    case avcore::Severity::low:
        return Theme::textSecondary();
    }
    return Theme::textSecondary();
}

QString verdictWord(avcore::Verdict verdict) {
    const auto raw = avcore::rawValue(verdict);
    // The length is passed explicitly, so the raw value needs no terminating null.
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString kindText(avcore::FindingKind kind) {
    const auto raw = avcore::rawValue(kind);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString scoreAccessibleName(std::int64_t score, avcore::Verdict verdict) {
    return QStringLiteral("Threat score ") + QString::number(score) + QStringLiteral(", ") +
           verdictWord(verdict);
}

} // namespace glimmerhold
