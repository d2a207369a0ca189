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
    // The action in force when the scan ends, not the one when it started, on the report's findings: the
    // action shares them with the report (a copy of a large report would stall the window).
    session->setReportHandler([this](std::shared_ptr<const avcore::ScanReport> report) {
        const auto* findings = &report->findings;
        actAutomatically(
            ActionFindings(std::shared_ptr<const std::vector<avcore::Finding>>(std::move(report), findings)),
            true);
    });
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
