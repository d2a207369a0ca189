// The model's on-demand scans, run by its scan session: starting and cancelling one, the roots of the
// quick and full scans, and the session's changes forwarded as the model's own.
#include "Glimmerhold/Model/AppModel.hpp"

namespace glimmerhold {

namespace fs = std::filesystem;

void AppModel::connectScanSession() {
    auto* session = scanSession_.get();
    connect(session, &ScanSessionModel::phaseChanged, this, &AppModel::scanPhaseChanged);
    connect(session, &ScanSessionModel::filesScannedChanged, this, &AppModel::filesScannedChanged);
    connect(session, &ScanSessionModel::currentScanPathChanged, this, &AppModel::currentScanPathChanged);
    connect(session, &ScanSessionModel::findingsChanged, this, &AppModel::findingsChanged);
    connect(session, &ScanSessionModel::lastReportChanged, this, &AppModel::lastReportChanged);
    connect(session, &ScanSessionModel::reportsChanged, this, &AppModel::reportsChanged);
    connect(session, &ScanSessionModel::lastActionChanged, this, &AppModel::lastScanActionChanged);
    // The action in force when the scan ends, not the one when it started, on the report's findings.
    session->setReportHandler(
        [this](const avcore::ScanReport& report) { actAutomatically(report.findings, true); });
}

std::vector<fs::path> AppModel::rootsFor(avcore::ScanKind kind) const {
    return scanSession_->rootsFor(kind);
}

void AppModel::startScan(avcore::ScanKind kind, std::vector<fs::path> roots) {
    // The scan takes the settings as they are now, whatever changes while it runs.
    scanSession_->startScan(kind, std::move(roots), settings_);
}

void AppModel::cancelScan() {
    scanSession_->cancelScan();
}

} // namespace glimmerhold
