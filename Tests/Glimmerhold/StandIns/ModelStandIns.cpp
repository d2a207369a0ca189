/*
 * Builds sample records: a finding whose path and name the caller picks, and a report wrapped
 * around the caller's findings and scan kind. Apart from those inputs and the ids, which are
 * random on each call, the values are constants that expectations can rely on.
 */
#include "StandIns/ModelStandIns.hpp"

namespace glimmerhold::testing {

avcore::Finding makeFinding(std::string path, std::string name) {
    return avcore::Finding::make({.id = avcore::Uuid::random(),
                                  .path = std::move(path),
                                  .threatName = std::move(name),
                                  .kind = avcore::FindingKind::hashSignature,
                                  .severity = avcore::Severity::high,
                                  .fileSize = 68,
                                  .detectedAt = avcore::Date::fromReferenceSeconds(800000000)});
}

avcore::ScanReport makeReport(std::vector<avcore::Finding> findings, avcore::ScanKind kind) {
    avcore::ScanReport report;
    report.id = avcore::Uuid::random();
    report.kind = kind;
    report.startedAt = avcore::Date::fromReferenceSeconds(800000000);
    report.finishedAt = report.startedAt + 2.5;
    // Stays 12 however many findings are passed in.
    report.filesScanned = 12;
    report.bytesScanned = 4096;
    report.findings = std::move(findings);
    return report;
}

} // namespace glimmerhold::testing
