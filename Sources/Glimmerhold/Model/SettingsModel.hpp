// The user's settings as the application holds them: the saved settings and the settings screen's edits,
// the operating mode, the scan schedule, the excluded paths and the engine's scan cache. The models of
// the other concerns read the settings here and follow the operating mode through operatingModeSet().
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/TimerService.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace glimmerhold {

class SettingsModel final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<TimerService> timers;
        std::shared_ptr<SoundEngine> sounds; // may be null
    };

    // engineQueue is the engine's queue (scan cache clearing runs there, in order with the engine's
    // other work); it must be stopped before this model goes.
    SettingsModel(const avcore::AppPaths& paths, const std::filesystem::path& home, Services services,
                  WorkQueue& engineQueue, QObject* parent = nullptr);
    ~SettingsModel() override;

    // Reads the saved settings (start-up).
    void load();
    const avcore::AppSettings& settings() const { return settings_; }
    // The settings screen's edits; not saved here.
    void setSettings(const avcore::AppSettings& value);
    // Writes the settings file; a file that cannot be written keeps the previous one.
    void saveSettings();

    void setOperatingMode(avcore::OperatingMode mode);
    void setScheduledScans(bool enabled);
    // Starts the scan timer if none runs, with the interval (1 to 8760 hours) and kind set now.
    void startScheduler();
    void stopScheduler();
    // Whether the scan timer runs now (scheduled scans are on and the mode lets them run).
    bool schedulerRunning() const { return schedulerTask_ != nullptr; }
    const std::optional<avcore::Date>& lastScheduledScan() const { return lastScheduledScan_; }
    // A scheduled scan has just started.
    void scheduledScanStarted();

    void addExcludedPath(const std::filesystem::path& path);
    void removeExcludedPath(const std::string& path);

    // The engine whose scan cache clearScanCache() clears; none before it is open.
    void setEngine(std::shared_ptr<ModelEngine> engine) { engine_ = std::move(engine); }
    void clearScanCache();

    // The sound player (the settings screen's sample); null without one.
    SoundEngine* sounds() const { return services_.sounds.get(); }

Q_SIGNALS:
    void settingsChanged();
    void lastScheduledScanChanged();
    // The mode was set and saved: always-on starts the services of the mode, any other stops them.
    void operatingModeSet(avcore::OperatingMode mode);
    // The scan timer fired. Whoever runs scans starts one when none runs and says so with
    // scheduledScanStarted(); a tick that finds a scan running is skipped, not postponed.
    void scheduledScanDue(avcore::ScanKind kind);
    void schedulerRunningChanged();
    // A text for the status line.
    void statusReported(const QString& text);

private:
    void scheduleNextScan();

    avcore::SettingsStore store_;
    Services services_;
    WorkQueue& engineQueue_;
    std::shared_ptr<ModelEngine> engine_;
    avcore::AppSettings settings_;
    std::optional<avcore::Date> lastScheduledScan_;
    std::shared_ptr<PendingTimer> schedulerTask_;
    std::chrono::seconds schedulerInterval_{3600};
    avcore::ScanKind schedulerKind_ = avcore::ScanKind::quick;
};

} // namespace glimmerhold
