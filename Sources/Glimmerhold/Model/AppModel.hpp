// The application's single state object. It starts the system, drives scans, acts on detected files,
// inspects the system and investigates files; the screens read its properties (each with one change
// signal) and call its operations. It lives on the main thread; slow work runs on the engine's queue or
// the background workers and comes back by queued call. Results of work that was superseded or
// cancelled meanwhile (a cancelled scan, an earlier investigation) are dropped on arrival.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"
#include "Glimmerhold/Model/FindingReader.hpp"
#include "Glimmerhold/Model/ModelServices.hpp"
#include "Glimmerhold/Model/ScanReader.hpp"
#include "Glimmerhold/Model/ThreatAlerts.hpp"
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

// What the shield, the tray icon and the dashboard show.
struct ProtectionStatus {
    enum class Kind { threatsFound, protectedClean, scanning };
    Kind kind = Kind::protectedClean;
    std::int64_t threats = 0; // with threatsFound
    bool operator==(const ProtectionStatus&) const = default;
};

// A definition update as the update sheet shows it.
struct UpdateState {
    enum class Kind { downloading, failed, idle, compiling };
    Kind kind = Kind::idle;
    std::optional<double> fraction; // downloading: 0...1, none without a known total size
    QString message;                // failed: the text shown

    static UpdateState idle() { return {}; }
    static UpdateState compiling() { return {Kind::compiling, std::nullopt, {}}; }
    bool operator==(const UpdateState&) const = default;
};

// How one update attempt ended (made on the update worker).
struct UpdateResult;

class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(bool databaseLoading READ databaseLoading NOTIFY databaseLoadingChanged)
    Q_PROPERTY(QString loadingDetail READ loadingDetail NOTIFY loadingDetailChanged)
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess WRITE setHasFullDiskAccess NOTIFY
                   hasFullDiskAccessChanged)
    Q_PROPERTY(qint64 signatureCount READ signatureCount NOTIFY signatureCountChanged)
    Q_PROPERTY(qint64 hashCount READ hashCount NOTIFY hashCountChanged)
    Q_PROPERTY(qint64 patternCount READ patternCount NOTIFY patternCountChanged)
    Q_PROPERTY(qint64 logicalCount READ logicalCount NOTIFY logicalCountChanged)
    Q_PROPERTY(qint64 allowlistCount READ allowlistCount NOTIFY allowlistCountChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(ScanPhase scanPhase READ scanPhase NOTIFY scanPhaseChanged)
    Q_PROPERTY(qint64 filesScanned READ filesScanned NOTIFY filesScannedChanged)
    Q_PROPERTY(QString currentScanPath READ currentScanPath NOTIFY currentScanPathChanged)
    Q_PROPERTY(ScanPhase inspectionPhase READ inspectionPhase NOTIFY inspectionPhaseChanged)
    Q_PROPERTY(bool inspectorBusy READ inspectorBusy NOTIFY inspectorBusyChanged)
    Q_PROPERTY(bool showingUpdateSheet READ showingUpdateSheet WRITE setShowingUpdateSheet NOTIFY
                   showingUpdateSheetChanged)
    Q_PROPERTY(bool updateSucceeded READ updateSucceeded NOTIFY updateSucceededChanged)
    Q_PROPERTY(bool realtimeActive READ realtimeActive NOTIFY realtimeActiveChanged)

public:
    enum class ScanPhase { idle, scanning, finished };
    Q_ENUM(ScanPhase)

    AppModel(ModelRoots roots, ModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    const avcore::AppPaths& paths() const { return paths_; }
    const ModelRoots& roots() const { return roots_; }

    // Start-up: folders, settings, sounds, the access probe, the shipped definitions, the engine, reports,
    // the vault, warm-up and the background checks. Returns at once; bootstrapped() follows when the
    // sequence is through (warm-up and the background checks may still run). Runs once per model: later
    // calls do nothing.
    void bootstrap();

    // Scans.
    void startScan(avcore::ScanKind kind, std::vector<std::filesystem::path> roots);
    void cancelScan();
    std::vector<std::filesystem::path> rootsFor(avcore::ScanKind kind) const;

    // Inspection, investigation and file actions.
    void runSystemInspection();
    void inspectBinary(const std::filesystem::path& file);
    void quarantine(const avcore::Finding& finding);
    void deleteFile(const avcore::Finding& finding);
    void restore(const avcore::QuarantineEntry& entry);

    // Definition updates. startUpdate() opens the update sheet and runs a forced attempt;
    // updateDefinitions(false) is the unforced attempt of start-up and the periodic updater. Only one
    // attempt runs at a time: a request while one runs is refused (a forced one says so in the footer).
    void startUpdate();
    void updateDefinitions(bool force);
    // Adds one signature file the user chose.
    void loadLocalSignatures(const std::filesystem::path& file);

    // Real-time protection: the file monitor over the watched folders and, when enabled, the ransomware
    // monitor. Requests reach the monitors in the order they were made.
    void startRealtime();
    void stopRealtime();
    // The user's switch: keeps the choice in the saved settings, then starts or stops the monitors.
    void setRealtimeProtection(bool on);
    // Rereads the execution guard's detection log (its last 200 lines) into esLogDetections, on a
    // background worker; esLogRefreshed() follows when it is in.
    void refreshESLog();
    void addWatchedFolder(const std::filesystem::path& folder);
    void removeWatchedFolder(const std::string& path);

    // Settings, operating mode and scheduled scans.
    // Writes the settings file; a file that cannot be written keeps the previous one.
    void saveSettings();
    void setOperatingMode(avcore::OperatingMode mode);
    void setScheduledScans(bool enabled);
    // Starts the scan timer if none runs, with the interval (1 to 8760 hours) and kind set now.
    void startScheduler();
    void addExcludedPath(const std::filesystem::path& path);
    void removeExcludedPath(const std::string& path);
    void clearScanCache();

    // A consistent copy of the definitions store written to destination, made on the engine's worker;
    // then(error) on the main thread, with an empty error on success. Provisioning copies it.
    void snapshotDefinitions(std::filesystem::path destination, std::function<void(QString error)> then);

    // Observed state.
    bool isReady() const { return isReady_; }
    bool databaseLoading() const { return databaseLoading_; }
    const QString& loadingDetail() const { return loadingDetail_; }
    bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
    void setHasFullDiskAccess(bool value);
    const avcore::AppSettings& settings() const { return settings_; }
    // The settings screen's edits; not saved here.
    void setSettings(const avcore::AppSettings& value);
    const std::optional<SecurityStatus>& systemSecurity() const { return systemSecurity_; }
    const std::optional<avcore::AppUpdate>& availableAppUpdate() const { return availableAppUpdate_; }
    qint64 signatureCount() const { return signatureCount_; }
    qint64 hashCount() const { return hashCount_; }
    qint64 patternCount() const { return patternCount_; }
    qint64 logicalCount() const { return logicalCount_; }
    qint64 allowlistCount() const { return allowlistCount_; }
    const std::optional<std::int64_t>& definitionVersion() const { return definitionVersion_; }
    const QString& statusMessage() const { return statusMessage_; }
    ScanPhase scanPhase() const { return scanPhase_; }
    qint64 filesScanned() const { return filesScanned_; }
    const QString& currentScanPath() const { return currentScanPath_; }
    const std::vector<avcore::Finding>& findings() const { return findings_; }
    // The last finished scan's report; null before the first.
    const avcore::ScanReport* lastReport() const { return lastReport_.get(); }
    // The saved reports, newest first. Reports are shared, not copied: after a scan whose report was
    // saved, the newest entry is the very report lastReport() gives.
    const std::vector<std::shared_ptr<const avcore::ScanReport>>& reports() const { return reports_; }
    // The vault: its entries and the actions on detected files.
    VaultModel& vault() { return *vault_; }
    const std::vector<avcore::QuarantineEntry>& quarantineEntries() const { return vault_->entries(); }
    // The quarantine screen's reload after it deleted entries.
    void setQuarantineEntries(std::vector<avcore::QuarantineEntry> value);
    // The vault the model quarantines into and restores from; the quarantine screen deletes through it.
    const avcore::QuarantineManager& quarantineManager() const { return vault_->manager(); }
    ScanPhase inspectionPhase() const { return inspectionPhase_; }
    const std::vector<avcore::Finding>& systemFindings() const { return systemFindings_; }
    const std::optional<InspectorReport>& inspectorReport() const { return inspectorReport_; }
    bool inspectorBusy() const { return inspectorBusy_; }
    const std::optional<avcore::Finding>& selectedFinding() const { return selectedFinding_; }
    void setSelectedFinding(std::optional<avcore::Finding> value);
    const UpdateState& updateState() const { return updateState_; }
    bool showingUpdateSheet() const { return showingUpdateSheet_; }
    // The update sheet's close.
    void setShowingUpdateSheet(bool value);
    bool updateSucceeded() const { return updateSucceeded_; }
    bool realtimeActive() const { return realtimeActive_; }
    // In-application detections, newest first.
    const std::vector<avcore::Finding>& realtimeDetections() const { return realtimeDetections_; }
    // The execution guard's detections, oldest first.
    const std::vector<avcore::Finding>& esLogDetections() const { return esLogDetections_; }
    // Both lists, newest first; in-application ones first among equal times.
    std::vector<avcore::Finding> unifiedRealtimeDetections() const;
    const std::optional<avcore::Date>& lastScheduledScan() const { return lastScheduledScan_; }
    // The sound player the model was given (the settings screen's sample); null without one.
    SoundEngine* sounds() const { return services_.sounds.get(); }

    ProtectionStatus protectionStatus() const;
    // "never updated", or "updated " and how long ago ("updated 2 hr. ago").
    QString definitionFreshness() const;

Q_SIGNALS:
    void isReadyChanged();
    void databaseLoadingChanged();
    void loadingDetailChanged();
    void hasFullDiskAccessChanged();
    void settingsChanged();
    void systemSecurityChanged();
    void availableAppUpdateChanged();
    void signatureCountChanged();
    void hashCountChanged();
    void patternCountChanged();
    void logicalCountChanged();
    void allowlistCountChanged();
    void definitionVersionChanged();
    void statusMessageChanged();
    void scanPhaseChanged();
    void filesScannedChanged();
    void currentScanPathChanged();
    void findingsChanged();
    void lastReportChanged();
    void reportsChanged();
    void quarantineEntriesChanged();
    void inspectionPhaseChanged();
    void systemFindingsChanged();
    void inspectorReportChanged();
    void inspectorBusyChanged();
    void selectedFindingChanged();
    void updateStateChanged();
    void showingUpdateSheetChanged();
    void updateSucceededChanged();
    // Also after a start that could not run, so a switch showing it springs back.
    void realtimeActiveChanged();
    void realtimeDetectionsChanged();
    void esLogDetectionsChanged();
    // The latest read of the execution guard's log has arrived (changed or not).
    void esLogRefreshed();
    void lastScheduledScanChanged();
    // An update attempt has ended (succeeded, failed or refused).
    void updateAttemptFinished();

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
    void refreshCounts(std::function<void()> then);
    void seedBundledDefinitions(std::function<void()> then);
    void warmUpLogicalMatcher();
    void startBackgroundChecks();

    void applyScanBatch(ScanBatch batch);
    void finishScan(avcore::ScanReport report);
    void reapScanReaders();
    // The detection action in force now on findings found by a scan or the real-time monitors; a
    // quarantine failure sets the status text, a delete failure is silent.
    void actAutomatically(std::vector<avcore::Finding> found);
    void removeFromFindings(const std::vector<avcore::Uuid>& ids);

    void setStatusMessage(const QString& value);
    void setLoadingDetail(const QString& value);
    void setScanPhase(ScanPhase value);
    void setFilesScanned(qint64 value);
    void setCurrentScanPath(const QString& value);
    void setInspectionPhase(ScanPhase value);
    void setInspectorBusy(bool value);
    void setUpdateState(const UpdateState& value);
    void setDatabaseLoading(bool value);
    void setIsReady(bool value);
    void setDefinitionVersion(std::optional<std::int64_t> value);
    void setUpdateSucceeded(bool value);
    void setRealtimeActive(bool value);

    void runUpdate(bool force, std::function<void()> done);
    void finishUpdate(std::uint64_t attempt, UpdateResult result);
    void applyUpdateStep(std::uint64_t attempt, const UpdateState& state);
    void applyDownloadProgress(std::uint64_t attempt, std::uint64_t download, std::optional<double> fraction);
    void endUpdate();
    void startServicesOfMode();
    void scheduleAutoUpdate();
    void scheduleNextScan();
    void startRansomwareProtection();
    void stopRansomwareProtection();
    std::shared_ptr<FindingReader> makeFindingReader();
    void handleRealtimeFindings(const std::shared_ptr<FindingReader>& reader,
                                std::vector<avcore::Finding> found);

    ModelRoots roots_;
    ModelServices services_;
    avcore::AppPaths paths_;
    avcore::SettingsStore settingsStore_;
    avcore::ReportStore reportStore_;

    std::shared_ptr<ModelEngine> engine_;
    avcore::AppSettings settings_;
    bool isReady_ = false;
    bool databaseLoading_ = true;
    QString loadingDetail_ = QStringLiteral("Starting up…");
    bool hasFullDiskAccess_ = true;
    std::optional<SecurityStatus> systemSecurity_;
    std::optional<avcore::AppUpdate> availableAppUpdate_;
    qint64 signatureCount_ = 0;
    qint64 hashCount_ = 0;
    qint64 patternCount_ = 0;
    qint64 logicalCount_ = 0;
    qint64 allowlistCount_ = 0;
    std::optional<std::int64_t> definitionVersion_;
    QString statusMessage_ = QStringLiteral("Initializing…");
    ScanPhase scanPhase_ = ScanPhase::idle;
    qint64 filesScanned_ = 0;
    QString currentScanPath_;
    std::vector<avcore::Finding> findings_;
    std::shared_ptr<const avcore::ScanReport> lastReport_;
    std::vector<std::shared_ptr<const avcore::ScanReport>> reports_;
    ScanPhase inspectionPhase_ = ScanPhase::idle;
    std::vector<avcore::Finding> systemFindings_;
    std::optional<InspectorReport> inspectorReport_;
    bool inspectorBusy_ = false;
    std::optional<avcore::Finding> selectedFinding_;
    UpdateState updateState_;
    bool showingUpdateSheet_ = false;
    bool updateSucceeded_ = false;
    bool realtimeActive_ = false;
    std::vector<avcore::Finding> realtimeDetections_;
    std::vector<avcore::Finding> esLogDetections_;
    std::optional<avcore::Date> lastScheduledScan_;

    avcore::UpdateThrottle updateThrottle_;
    std::shared_ptr<PendingTimer> autoUpdateTask_;
    std::shared_ptr<PendingTimer> schedulerTask_;
    std::chrono::seconds schedulerInterval_{3600};
    avcore::ScanKind schedulerKind_ = avcore::ScanKind::quick;
    QString engineOpenError_;

    // The running update attempt (one at a time) and the download whose progress it shows.
    std::uint64_t updateAttempt_ = 0;
    bool updateRunning_ = false;
    std::uint64_t openDownload_ = 0;
    std::vector<std::function<void()>> updateWaiters_;

    // Real-time protection: the monitors are touched only by jobs on monitorQueue_, in request order.
    std::shared_ptr<ProtectionMonitor> monitor_;
    std::shared_ptr<ProtectionMonitor> ransomwareMonitor_;
    std::shared_ptr<FindingReader> realtimeTask_;
    std::shared_ptr<FindingReader> ransomwareTask_;

    bool bootstrapStarted_ = false;
    std::uint64_t scanGeneration_ = 0;
    std::uint64_t investigationGeneration_ = 0;
    std::uint64_t esLogGeneration_ = 0;
    std::unique_ptr<ScanReader> scanReader_;
    std::vector<std::unique_ptr<ScanReader>> retiredReaders_;

    // Declared last: destroyed first, so no job outlives the state it writes.
    std::unique_ptr<WorkQueue> engineQueue_;
    std::unique_ptr<WorkQueue> reportQueue_;
    std::unique_ptr<WorkQueue> background_;
    std::unique_ptr<WorkQueue> updateQueue_;
    std::unique_ptr<WorkQueue> monitorQueue_;
    std::unique_ptr<VaultModel> vault_;
    std::unique_ptr<ThreatAlerts> threatAlerts_; // made with the first real-time threat
};

} // namespace glimmerhold
