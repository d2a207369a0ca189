// How every screen turns a score into a verdict and a colour, and a severity into a colour: below 40
// clean in the safe colour, 40 to 69 suspicious in the warning colour, 70 and above malicious in the
// danger colour; high and critical in danger, medium in warning, info and low in the secondary text.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include <QColor>
#include <QString>

namespace glimmerhold {

QColor verdictColor(avcore::Verdict verdict);
QColor scoreColor(std::int64_t score);
QColor severityColor(avcore::Severity severity);
// "clean", "suspicious", "malicious".
QString verdictWord(avcore::Verdict verdict);
// The kind's raw value: "hashSignature", "heuristic", …
QString kindText(avcore::FindingKind kind);
// "Threat score 87, malicious".
QString scoreAccessibleName(std::int64_t score, avcore::Verdict verdict);

} // namespace glimmerhold
