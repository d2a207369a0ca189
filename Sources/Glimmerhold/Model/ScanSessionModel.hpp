// The on-demand scan as the screens see it: the running scan's phase, progress and findings, the last
// report and the history of saved reports. It starts a scan's reader, takes its batches in on the main
// thread, and at the end keeps the report, saves it on its own report queue (the history follows when it
// is through), plays the result sound, logs the scan and hands the report to the action in force. The
// findings are a list model: each batch appends its rows, actions remove theirs by id.
#pragma once

#include "Glimmerhold/Model/FindingListModel.hpp"
#include "Glimmerhold/Model/ScanPhase.hpp"

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Model/Settings.hpp"
#include "Glimmerhold/Model/ScanReader.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

// What the detection action did to the findings of the last scan: the action in force when the scan
// ended and how many of its findings it went through for.
struct ScanActionOutcome {
    avcore::DetectionAction action = avcore::DetectionAction::reportOnly;
    std::size_t done = 0;
    bool operator==(const ScanActionOutcome&) const = default;
};

class ScanSessionModel final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<FileOperations> files;    // required
        std::shared_ptr<SoundEngine> sounds;      // none: no sounds
        std::shared_ptr<TelemetrySink> telemetry; // required
    };

    ScanSessionModel(Services services, std::filesystem::path home, std::filesystem::path reportsFolder,
                     QObject* parent = nullptr);
    // Stops the readers and the report queue; nothing calls back afterwards.
    ~ScanSessionModel() override;

    // The engine scans run on; none before it is open (a scan is then not started).
    void setEngine(std::shared_ptr<ModelEngine> engine) { engine_ = std::move(engine); }
    // Called at the end of every scan with its report, after the sound and the log. The report is the
    // one lastReport() holds, shared: whoever keeps it for longer (the action on its findings) keeps a
    // reference, never a copy.
    void setReportHandler(std::function<void(std::shared_ptr<const avcore::ScanReport>)> handler) {
        reportHandler_ = std::move(handler);
    }

    // Starts a scan of roots with these settings, unless no engine is open or a scan runs already.
    void startScan(avcore::ScanKind kind, std::vector<std::filesystem::path> roots,
                   const avcore::AppSettings& settings);
    // Stops the running scan (what had arrived stays) and goes back to idle.
    void cancelScan();
    // The roots of a quick (the candidates that exist now, in order) or full scan; none for the others.
    std::vector<std::filesystem::path> rootsFor(avcore::ScanKind kind) const;

    // Reads the saved reports on the report queue; then() on the main thread once they are in. The last
    // report becomes the newest saved one unless a scan has finished meanwhile.
    void loadHistory(std::function<void()> then);
    // Takes the findings with these ids out of the list.
    void removeFindings(const std::vector<avcore::Uuid>& ids);

    ScanPhase phase() const { return phase_; }
    qint64 filesScanned() const { return filesScanned_; }
    const QString& currentScanPath() const { return currentScanPath_; }
    // The running or last scan's findings, in the order found.
    const FindingListModel& findings() const { return *findings_; }
    FindingListModel& findings() { return *findings_; }
    // The last finished scan's report; null before the first.
    const avcore::ScanReport* lastReport() const { return lastReport_.get(); }
    // The saved reports, newest first, shared: after a scan whose report was saved, the newest entry is
    // the very report lastReport() gives.
    const std::vector<std::shared_ptr<const avcore::ScanReport>>& reports() const { return reports_; }
    // What the detection action did to the last scan's findings; none before it is through. Set by the
    // one who carries the action out.
    const std::optional<ScanActionOutcome>& lastAction() const { return lastAction_; }
    void setLastAction(std::optional<ScanActionOutcome> value);

Q_SIGNALS:
    void phaseChanged();
    void filesScannedChanged();
    void currentScanPathChanged();
    // The number of findings changed (the list model announces which rows).
    void findingsChanged();
    void lastReportChanged();
    void reportsChanged();
    void lastActionChanged();

private:
    void applyBatch(ScanBatch batch);
    void finishScan(avcore::ScanReport report);
    void reapReaders();
    void setPhase(ScanPhase value);
    void setFilesScanned(qint64 value);
    void setCurrentScanPath(const QString& value);
    // Runs work on the report queue, then then(result) on the main thread unless this model is gone.
    template <typename Work, typename Then>
    void onReportQueue(Work work, Then then);

    Services services_;
    std::filesystem::path home_;
    avcore::ReportStore reportStore_;
    std::shared_ptr<ModelEngine> engine_;
    std::function<void(std::shared_ptr<const avcore::ScanReport>)> reportHandler_;

    ScanPhase phase_ = ScanPhase::idle;
    qint64 filesScanned_ = 0;
    QString currentScanPath_;
    FindingListModel* findings_; // a child of this model
    std::shared_ptr<const avcore::ScanReport> lastReport_;
    std::vector<std::shared_ptr<const avcore::ScanReport>> reports_;
    std::optional<ScanActionOutcome> lastAction_;

    std::uint64_t generation_ = 0;
    std::unique_ptr<ScanReader> reader_;
    std::vector<std::unique_ptr<ScanReader>> retiredReaders_;
    // Declared last: destroyed first, so no job outlives the state it writes.
    std::unique_ptr<WorkQueue> reportQueue_;
};

} // namespace glimmerhold
