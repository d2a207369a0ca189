#include "Glimmerhold/Model/ScanSessionModel.hpp"

#include <QMetaObject>
#include <system_error>
#include <utility>

namespace glimmerhold {

namespace fs = std::filesystem;

ScanSessionModel::ScanSessionModel(Services services, fs::path home, fs::path reportsFolder, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , home_(std::move(home))
    , reportStore_(std::move(reportsFolder))
    , findings_(new FindingListModel(this))
    , reportQueue_(std::make_unique<WorkQueue>(1)) {}

ScanSessionModel::~ScanSessionModel() {
    // The readers first: a reader's thread may be handing on a batch to this model right now.
    reader_.reset();
    retiredReaders_.clear();
    reportQueue_.reset();
}

template <typename Work, typename Then>
void ScanSessionModel::onReportQueue(Work work, Then then) {
    reportQueue_->post(
        [this, work = std::move(work), then = std::make_shared<Then>(std::move(then))](std::stop_token stop) {
            auto result = std::make_shared<decltype(work(stop))>(work(stop));
            if (stop.stop_requested()) return;
            QMetaObject::invokeMethod(
                this, [then, result] { (*then)(std::move(*result)); }, Qt::QueuedConnection);
        });
}

std::vector<fs::path> ScanSessionModel::rootsFor(avcore::ScanKind kind) const {
    switch (kind) {
    case avcore::ScanKind::quick: {
        std::vector<fs::path> roots;
        for (const auto& candidate :
             {home_ / "Downloads", home_ / "Desktop", fs::path("/tmp"), home_ / "Library" / "LaunchAgents"})
            if (services_.files->exists(candidate)) roots.push_back(candidate);
        return roots;
    }
    case avcore::ScanKind::full:
        return {home_};
    case avcore::ScanKind::custom:
    case avcore::ScanKind::realtime:
        return {};
    }
    return {};
}

void ScanSessionModel::startScan(avcore::ScanKind kind, std::vector<fs::path> roots,
                                 const avcore::AppSettings& settings) {
    if (!engine_ || phase_ == ScanPhase::scanning) return;
    if (!findings_->empty()) {
        findings_->clear();
        Q_EMIT findingsChanged();
    }
    setFilesScanned(0);
    setCurrentScanPath(QString());
    setPhase(ScanPhase::scanning);
    if (services_.sounds) services_.sounds->play(avcore::SoundEvent::scanStarted);
    services_.telemetry->scanStarted(avcore::rawValue(kind));

    if (reader_) {
        reader_->stop();
        retiredReaders_.push_back(std::move(reader_));
    }
    reapReaders();
    const auto generation = ++generation_;
    reader_ = std::make_unique<ScanReader>(
        engine_, std::move(roots), kind, settings, generation, [this](ScanBatch batch) {
            auto shared = std::make_shared<ScanBatch>(std::move(batch));
            QMetaObject::invokeMethod(
                this, [this, shared] { applyBatch(std::move(*shared)); }, Qt::QueuedConnection);
        });
}

void ScanSessionModel::cancelScan() {
    if (reader_) {
        reader_->stop();
        retiredReaders_.push_back(std::move(reader_));
        // Whatever the old reader had already handed on is now from another generation and is dropped.
        ++generation_;
    }
    reapReaders();
    setPhase(ScanPhase::idle);
}

void ScanSessionModel::reapReaders() {
    std::erase_if(retiredReaders_, [](const std::unique_ptr<ScanReader>& reader) { return reader->done(); });
}

void ScanSessionModel::applyBatch(ScanBatch batch) {
    if (batch.generation != generation_ || !reader_ || reader_->generation() != batch.generation) return;
    if (!batch.found.empty()) {
        findings_->append(std::move(batch.found));
        Q_EMIT findingsChanged();
    }
    if (batch.progress) {
        setCurrentScanPath(QString::fromStdString(batch.progress->path));
        setFilesScanned(batch.progress->filesDone);
    }
    if (batch.report) finishScan(std::move(*batch.report));
    // finishScan may not have left this reader in place; acknowledge only the reader this batch is from.
    if (reader_ && reader_->generation() == batch.generation) reader_->acknowledge();
}

void ScanSessionModel::finishScan(avcore::ScanReport finished) {
    // The report is held once: the history shares it, and so does the job that saves it.
    lastReport_ = std::make_shared<const avcore::ScanReport>(std::move(finished));
    const auto report = lastReport_;
    Q_EMIT lastReportChanged();
    setPhase(ScanPhase::finished);
    // Writing the report and re-reading the history takes long for a large report: it runs on the report
    // queue, in order, and the history follows when it is through. Only files the history does not hold
    // yet are read; the saved report is the one in hand. A report that cannot be saved is still the last
    // one; it is missing from the history.
    // The scan's lines for the system log go out there too: one per finding, a hundred thousand of them
    // would hold the window for seconds.
    onReportQueue(
        [store = reportStore_, report, history = reports_, telemetry = services_.telemetry](std::stop_token) {
            telemetry->scanFinished(avcore::rawValue(report->kind), report->filesScanned,
                                    static_cast<std::int64_t>(report->threatCount()));
            for (const auto& finding : report->findings)
                telemetry->threatDetected(finding.threatName, avcore::label(finding.threatClass),
                                          finding.score, finding.path);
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
        services_.sounds->play(report->isClean() ? avcore::SoundEvent::scanClean
                                                 : avcore::SoundEvent::threatFound);
    // The action in force works on the report's findings; the list of findings keeps them.
    if (reportHandler_) reportHandler_(report);
}

void ScanSessionModel::loadHistory(std::function<void()> then) {
    onReportQueue(
        [store = reportStore_](std::stop_token) { return store.loadAllShared(); },
        [this, then = std::move(then)](std::vector<std::shared_ptr<const avcore::ScanReport>> loaded) {
            reports_ = std::move(loaded);
            Q_EMIT reportsChanged();
            // A scan that finished meanwhile keeps its newer report; its own reload follows.
            if (!lastReport_) {
                lastReport_ = reports_.empty() ? nullptr : reports_.front();
                Q_EMIT lastReportChanged();
            }
            if (then) then();
        });
}

void ScanSessionModel::removeFindings(const std::vector<avcore::Uuid>& ids) {
    if (findings_->removeIds(ids) > 0) Q_EMIT findingsChanged();
}

void ScanSessionModel::setLastAction(std::optional<ScanActionOutcome> value) {
    lastAction_ = std::move(value);
    Q_EMIT lastActionChanged();
}

void ScanSessionModel::setPhase(ScanPhase value) {
    if (phase_ == value) return;
    phase_ = value;
    Q_EMIT phaseChanged();
}

void ScanSessionModel::setFilesScanned(qint64 value) {
    if (filesScanned_ == value) return;
    filesScanned_ = value;
    Q_EMIT filesScannedChanged();
}

void ScanSessionModel::setCurrentScanPath(const QString& value) {
    if (currentScanPath_ == value) return;
    currentScanPath_ = value;
    Q_EMIT currentScanPathChanged();
}

} // namespace glimmerhold
