// The application's model: it owns the models of each concern (definitions, protection, inspection,
// settings, the vault, the system around the scans), starts the system and drives scans; the screens are
// handed the models they show. It lives on the main thread; slow work runs on the engine's queue, the report
// queue or the background workers, all owned here and shared with the feature models, and comes back by
// queued call. Results of work that was superseded or cancelled meanwhile (a cancelled scan) are dropped on
// arrival.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "Glimmerhold/Model/DefinitionsModel.hpp"
#include "Glimmerhold/Model/InspectionModel.hpp"
#include "Glimmerhold/Model/ModelServices.hpp"
#include "Glimmerhold/Model/ProtectionModel.hpp"
#include "Glimmerhold/Model/ProtectionStatus.hpp"
#include "Glimmerhold/Model/ScanPhase.hpp"
#include "Glimmerhold/Model/ScanSessionModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/SystemStatusModel.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(bool databaseLoading READ databaseLoading NOTIFY databaseLoadingChanged)
    Q_PROPERTY(QString loadingDetail READ loadingDetail NOTIFY loadingDetailChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(ScanPhase scanPhase READ scanPhase NOTIFY scanPhaseChanged)
    Q_PROPERTY(qint64 filesScanned READ filesScanned NOTIFY filesScannedChanged)
    Q_PROPERTY(QString currentScanPath READ currentScanPath NOTIFY currentScanPathChanged)

public:
    using ScanPhase = glimmerhold::ScanPhase;

    AppModel(ModelRoots roots, ModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    const avcore::AppPaths& paths() const { return paths_; }
    const ModelRoots& roots() const { return roots_; }

    // The models of each concern.
    DefinitionsModel& definitions() { return *definitions_; }
    ProtectionModel& protection() { return *protection_; }
    InspectionModel& inspection() { return *inspection_; }
    SettingsModel& settingsModel() { return *settingsModel_; }
    // The vault: its entries and the actions on detected files.
    VaultModel& vault() { return *vault_; }
    // File access, the system's hardening and the release check.
    SystemStatusModel& systemStatus() { return *systemStatus_; }

    // Start-up: folders, settings, sounds, the access probe, the shipped definitions, the engine, reports,
    // the vault, warm-up and the background checks. Returns at once; bootstrapped() follows when the
    // sequence is through (warm-up and the background checks may still run). Runs once per model: later
    // calls do nothing.
    void bootstrap();

    // Scans.
    void startScan(avcore::ScanKind kind, std::vector<std::filesystem::path> roots);
    void cancelScan();
    std::vector<std::filesystem::path> rootsFor(avcore::ScanKind kind) const;

    // File actions.
    void quarantine(const avcore::Finding& finding);
    void deleteFile(const avcore::Finding& finding);
    void restore(const avcore::QuarantineEntry& entry);

    // Observed state.
    bool isReady() const { return isReady_; }
    bool databaseLoading() const { return databaseLoading_; }
    const QString& loadingDetail() const { return loadingDetail_; }
    bool hasFullDiskAccess() const { return systemStatus_->hasFullDiskAccess(); }
    void setHasFullDiskAccess(bool value) { systemStatus_->setHasFullDiskAccess(value); }
    const std::optional<SecurityStatus>& systemSecurity() const { return systemStatus_->systemSecurity(); }
    const std::optional<avcore::AppUpdate>& availableAppUpdate() const {
        return systemStatus_->availableAppUpdate();
    }
    // The status line: what the application did last, from whichever model did it.
    const QString& statusMessage() const { return statusMessage_; }
    // The on-demand scan: its phase, progress, findings, last report and history.
    ScanSessionModel& scanSession() { return *scanSession_; }
    const ScanSessionModel& scanSession() const { return *scanSession_; }
    ScanPhase scanPhase() const { return scanSession_->phase(); }
    qint64 filesScanned() const { return scanSession_->filesScanned(); }
    const QString& currentScanPath() const { return scanSession_->currentScanPath(); }
    const FindingListModel& findings() const { return scanSession_->findings(); }
    // The last finished scan's report; null before the first.
    const avcore::ScanReport* lastReport() const { return scanSession_->lastReport(); }
    // The saved reports, newest first. Reports are shared, not copied: after a scan whose report was
    // saved, the newest entry is the very report lastReport() gives.
    const std::vector<std::shared_ptr<const avcore::ScanReport>>& reports() const {
        return scanSession_->reports();
    }
    const std::vector<avcore::QuarantineEntry>& quarantineEntries() const { return vault_->entries(); }
    // The quarantine screen's reload after it deleted entries.
    void setQuarantineEntries(std::vector<avcore::QuarantineEntry> value);
    // The vault the model quarantines into and restores from; the quarantine screen deletes through it.
    const avcore::QuarantineManager& quarantineManager() const { return vault_->manager(); }
    const std::optional<avcore::Finding>& selectedFinding() const { return selectedFinding_; }
    void setSelectedFinding(std::optional<avcore::Finding> value);
    // What the detection action did to the last scan's findings; none before it is through.
    const std::optional<ScanActionOutcome>& lastScanAction() const { return scanSession_->lastAction(); }

    ProtectionStatus protectionStatus() const;

Q_SIGNALS:
    void isReadyChanged();
    void databaseLoadingChanged();
    void loadingDetailChanged();
    void hasFullDiskAccessChanged();
    void systemSecurityChanged();
    void availableAppUpdateChanged();
    void statusMessageChanged();
    void scanPhaseChanged();
    void filesScannedChanged();
    void currentScanPathChanged();
    void findingsChanged();
    void lastReportChanged();
    void reportsChanged();
    void quarantineEntriesChanged();
    void selectedFindingChanged();
    void lastScanActionChanged();

    // The start-up sequence is through.
    void bootstrapped();

private:
    // Runs work on the engine's queue (in posting order) or on a background worker, then then(result) on
    // the main thread, unless the model is gone by then.
    template <typename Work, typename Then>
    void onEngine(Work work, Then then);
    template <typename Work, typename Then>
    void inBackground(Work work, Then then);
    template <typename Work, typename Then>
    void runOn(WorkQueue& queue, Work work, Then then);

    void openEngine();
    void afterEngineOpened();
    void afterReportsLoaded();
    void warmUpLogicalMatcher();
    void startServicesOfMode();
    void runScheduledScan(avcore::ScanKind kind);

    // The detection action in force now on findings found by a scan or the real-time monitors; a
    // quarantine failure sets the status text, a delete failure is silent. With ofLastScan, what it did
    // becomes lastScanAction().
    void actAutomatically(ActionFindings found, bool ofLastScan = false);
    // Forwards the scan session's changes as this model's and hands it the finished scans' reports.
    void connectScanSession();
    void removeFromFindings(const std::vector<avcore::Uuid>& ids);

    void setStatusMessage(const QString& value);
    void setLoadingDetail(const QString& value);
    void setDatabaseLoading(bool value);
    void setIsReady(bool value);

    ModelRoots roots_;
    ModelServices services_;
    avcore::AppPaths paths_;

    // The queues the feature models share; destroyed before any model (see the destructor).
    std::unique_ptr<WorkQueue> engineQueue_;
    std::unique_ptr<WorkQueue> background_;

    std::unique_ptr<SettingsModel> settingsModel_;
    std::unique_ptr<DefinitionsModel> definitions_;
    std::unique_ptr<ProtectionModel> protection_;
    std::unique_ptr<InspectionModel> inspection_;
    std::unique_ptr<VaultModel> vault_;
    std::unique_ptr<SystemStatusModel> systemStatus_;
    // The settings in force (the settings model's), as scans and file actions read them.
    const avcore::AppSettings& settings_;

    std::shared_ptr<ModelEngine> engine_;
    bool isReady_ = false;
    bool databaseLoading_ = true;
    QString loadingDetail_ = QStringLiteral("Starting up…");
    QString statusMessage_ = QStringLiteral("Initializing…");
    std::optional<avcore::Finding> selectedFinding_;
    std::uint64_t scanActionGeneration_ = 0;

    bool bootstrapStarted_ = false;
    std::unique_ptr<ScanSessionModel> scanSession_;
};

} // namespace glimmerhold
