// Real-time protection as the application shows it: the file monitor over the watched folders, the
// ransomware monitor over the protected folders, the detections they report (with a sound, a
// notification and the detection action in force) and the execution guard's detection log.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/AppPaths.hpp"
#include "Glimmerhold/Model/FindingReader.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/Notifier.hpp"
#include "Glimmerhold/Model/ProtectionMonitors.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/ThreatAlerts.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include "Glimmerhold/Model/DetectionListModel.hpp"

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace glimmerhold {

class ProtectionModel final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<MonitorFactory> monitors; // may be null: no real-time protection
        std::shared_ptr<Notifier> notifier;       // may be null
        std::shared_ptr<SoundEngine> sounds;      // may be null
        std::shared_ptr<Clock> clock;
        std::shared_ptr<TimerService> timers;
    };
    struct Folders {
        std::filesystem::path home;         // the ransomware monitor protects folders of it
        std::filesystem::path appSupport;   // never watched: the application's own data
        std::filesystem::path systemFolder; // the execution guard's (its detection log)
    };

    // background runs the reads of the detection log; it must be stopped before this model goes.
    ProtectionModel(Folders folders, Services services, SettingsModel& settings, WorkQueue& background,
                    QObject* parent = nullptr);
    ~ProtectionModel() override;

    // The engine the file monitor scans with; none before it is open (real-time protection cannot start).
    void setEngine(std::shared_ptr<ModelEngine> engine) { engine_ = std::move(engine); }

    // Requests reach the monitors in the order they were made.
    void startRealtime();
    void stopRealtime();
    // The user's switch: keeps the choice in the saved settings, then starts or stops the monitors.
    void setRealtimeProtection(bool on);
    // Starts the monitors when the settings ask for them (the always-on mode's start).
    void startIfEnabled();
    void addWatchedFolder(const std::filesystem::path& folder);
    void removeWatchedFolder(const std::string& path);
    // Rereads the execution guard's detection log (its last 200 lines) into esLogDetections, on a
    // background worker; esLogRefreshed() follows when it is in.
    void refreshESLog();

    bool realtimeActive() const { return realtimeActive_; }
    // In-application detections, newest first.
    const std::vector<avcore::Finding>& realtimeDetections() const { return realtimeDetections_; }
    // The execution guard's detections, oldest first.
    const std::vector<avcore::Finding>& esLogDetections() const { return esLogDetections_; }
    // Both lists, newest first; in-application ones first among equal times.
    std::vector<avcore::Finding> unifiedRealtimeDetections() const;
    // The newest liveActivityLimit of them, as rows: changed whenever either list changes.
    static constexpr std::size_t liveActivityLimit = 10;
    DetectionListModel& liveActivity() { return liveActivity_; }

Q_SIGNALS:
    // Also after a start that could not run, so a switch showing it springs back.
    void realtimeActiveChanged();
    void realtimeDetectionsChanged();
    void esLogDetectionsChanged();
    // The latest read of the execution guard's log has arrived (changed or not).
    void esLogRefreshed();
    // Detections the detection action in force now is to be taken on.
    void detectionsToActOn(const std::vector<avcore::Finding>& found);

private:
    void setRealtimeActive(bool value);
    void refreshLiveActivity();
    void startRansomwareProtection();
    void stopRansomwareProtection();
    std::shared_ptr<FindingReader> makeFindingReader();
    void handleRealtimeFindings(const std::shared_ptr<FindingReader>& reader,
                                std::vector<avcore::Finding> found);

    Folders folders_;
    Services services_;
    SettingsModel& settings_;
    WorkQueue& background_;
    std::shared_ptr<ModelEngine> engine_;
    bool realtimeActive_ = false;
    std::vector<avcore::Finding> realtimeDetections_;
    std::vector<avcore::Finding> esLogDetections_;
    std::uint64_t esLogGeneration_ = 0;
    DetectionListModel liveActivity_{liveActivityLimit};

    // The monitors are touched only by jobs on monitorQueue_, in request order.
    std::shared_ptr<ProtectionMonitor> monitor_;
    std::shared_ptr<ProtectionMonitor> ransomwareMonitor_;
    std::shared_ptr<FindingReader> realtimeTask_;
    std::shared_ptr<FindingReader> ransomwareTask_;
    std::unique_ptr<WorkQueue> monitorQueue_;
    std::unique_ptr<ThreatAlerts> threatAlerts_; // made with the first real-time threat
};

} // namespace glimmerhold
