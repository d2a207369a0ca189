// The model's on-demand scans: starting one, taking its events in, finishing and cancelling it.
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"

#include <QMetaObject>
#include <algorithm>
#include <system_error>

namespace glimmerhold {

namespace fs = std::filesystem;

std::vector<fs::path> AppModel::rootsFor(avcore::ScanKind kind) const {
    const auto& home = roots_.home;
    switch (kind) {
    case avcore::ScanKind::quick: {
        std::vector<fs::path> roots;
        for (const auto& candidate :
             {home / "Downloads", home / "Desktop", fs::path("/tmp"), home / "Library" / "LaunchAgents"})
            if (services_.files->exists(candidate)) roots.push_back(candidate);
        return roots;
    }
    case avcore::ScanKind::full:
        return {home};
    case avcore::ScanKind::custom:
    case avcore::ScanKind::realtime:
        return {};
    }
    return {};
}

void AppModel::startScan(avcore::ScanKind kind, std::vector<fs::path> roots) {
    if (!engine_ || scanPhase_ == ScanPhase::scanning) return;
    const bool hadFindings = !findings_.empty();
    // The storage goes too: the new scan's findings grow into storage its reader prepares.
    std::vector<avcore::Finding>().swap(findings_);
    if (hadFindings) Q_EMIT findingsChanged();
    setFilesScanned(0);
    setCurrentScanPath(QString());
    setScanPhase(ScanPhase::scanning);
    if (services_.sounds) services_.sounds->play(avcore::SoundEvent::scanStarted);
    services_.telemetry->scanStarted(avcore::rawValue(kind));

    if (scanReader_) {
        scanReader_->stop();
        retiredReaders_.push_back(std::move(scanReader_));
    }
    reapScanReaders();
    const auto generation = ++scanGeneration_;
    scanReader_ = std::make_unique<ScanReader>(
        engine_, std::move(roots), kind, settings_, generation, [this](ScanBatch batch) {
            auto shared = std::make_shared<ScanBatch>(std::move(batch));
            QMetaObject::invokeMethod(
                this, [this, shared] { applyScanBatch(std::move(*shared)); }, Qt::QueuedConnection);
        });
}

void AppModel::cancelScan() {
    if (scanReader_) {
        scanReader_->stop();
        retiredReaders_.push_back(std::move(scanReader_));
        // Whatever the old reader had already handed on is now from another generation and is dropped.
        ++scanGeneration_;
    }
    reapScanReaders();
    setScanPhase(ScanPhase::idle);
}

void AppModel::reapScanReaders() {
    std::erase_if(retiredReaders_, [](const std::unique_ptr<ScanReader>& reader) { return reader->done(); });
}

void AppModel::applyScanBatch(ScanBatch batch) {
    if (batch.generation != scanGeneration_ || !scanReader_ || scanReader_->generation() != batch.generation)
        return;
    if (!batch.found.empty()) {
        const auto needed = findings_.size() + batch.found.size();
        if (needed > findings_.capacity() && batch.room.capacity() >= needed) {
            // Growing in place would move every finding into fresh pages here; the reader's storage is ready.
            batch.room.insert(batch.room.end(), std::make_move_iterator(findings_.begin()),
                              std::make_move_iterator(findings_.end()));
            findings_.swap(batch.room);
        }
        findings_.insert(findings_.end(), std::make_move_iterator(batch.found.begin()),
                         std::make_move_iterator(batch.found.end()));
        Q_EMIT findingsChanged();
    }
    if (batch.progress) {
        setCurrentScanPath(QString::fromStdString(batch.progress->path));
        setFilesScanned(batch.progress->filesDone);
    }
    if (batch.report) finishScan(std::move(*batch.report));
    // finishScan may not have left this reader in place; acknowledge only the reader this batch is from.
    if (scanReader_ && scanReader_->generation() == batch.generation) scanReader_->acknowledge();
}

void AppModel::finishScan(avcore::ScanReport finished) {
    // The report is held once: the history shares it, and so does the job that saves it.
    lastReport_ = std::make_shared<const avcore::ScanReport>(std::move(finished));
    const auto& report = *lastReport_;
    Q_EMIT lastReportChanged();
    setScanPhase(ScanPhase::finished);
    // Writing the report and re-reading the history takes long for a large report: it runs on the report
    // queue, in order, and the history follows when it is through. Only files the history does not hold
    // yet are read; the saved report is the one in hand. A report that cannot be saved is still the last
    // one; it is missing from the history.
    runOn(
        *reportQueue_,
        [store = reportStore_, report = lastReport_, history = reports_](std::stop_token) {
            auto inHand = history;
            try {
                store.save(*report);
                inHand.push_back(report);
            } catch (const std::system_error&) {
            }
            return store.loadAllShared(inHand);
        },
        [this](std::vector<std::shared_ptr<const avcore::ScanReport>> saved) {
            reports_ = std::move(saved);
            Q_EMIT reportsChanged();
        });
    if (services_.sounds)
        services_.sounds->play(report.isClean() ? avcore::SoundEvent::scanClean
                                                : avcore::SoundEvent::threatFound);
    services_.telemetry->scanFinished(avcore::rawValue(report.kind), report.filesScanned,
                                      static_cast<std::int64_t>(report.threatCount()));
    for (const auto& finding : report.findings)
        services_.telemetry->threatDetected(finding.threatName, avcore::label(finding.threatClass),
                                            finding.score, finding.path);
    // The action in force now, not the one when the scan started, on the report's findings; the list of
    // findings keeps them.
    actAutomatically(report.findings, true);
}

} // namespace glimmerhold
