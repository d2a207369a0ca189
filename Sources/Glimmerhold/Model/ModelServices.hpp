// Everything the application model is handed from outside: its root folders and its services. The
// program passes the real ones; tests pass temporary folders and fakes. A service left empty is a
// capability this build does not have: the operations that need it do nothing.
#pragma once

#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Model/AppPaths.hpp"
#include "Glimmerhold/Model/BackgroundServices.hpp"
#include "Glimmerhold/Model/DefinitionSource.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/Notifier.hpp"
#include "Glimmerhold/Model/ProtectionMonitors.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/TimerService.hpp"

#include <filesystem>
#include <memory>

namespace glimmerhold {

struct ModelRoots {
    std::filesystem::path userData;  // the per-user data folder ("Castovane" is made inside it)
    std::filesystem::path home;      // the user's home folder
    std::filesystem::path resources; // the installed data folder (definitions and sounds shipped with us)
    // The system folder shared with the execution guard (its detection log, store and block flag).
    std::filesystem::path systemFolder = std::string(avcore::ExtPaths::systemFolder);
    // The user's configuration and cache folders (the settings and the scan cache go in "castovane" in
    // each); left empty, both stay beside the data in "Castovane", as in tests.
    std::filesystem::path config = {};
    std::filesystem::path cache = {};

    avcore::AppPaths appPaths() const {
        if (config.empty() || cache.empty()) return avcore::AppPaths(userData);
        return avcore::AppPaths(avcore::AppPaths::Folders{userData, config, cache});
    }
};

struct ModelServices {
    std::shared_ptr<EngineOpener> engineOpener;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FileOperations> files;
    std::shared_ptr<SoundEngine> sounds;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<TelemetrySink> telemetry;
    std::shared_ptr<InspectionService> inspection;
    std::shared_ptr<InvestigationService> investigation;
    std::shared_ptr<SecurityStatusService> securityStatus;
    std::shared_ptr<ReleaseCheckService> releaseCheck;
    // The database mirror of definition updates.
    std::shared_ptr<DefinitionSource> definitions;
    // Real-time and ransomware monitors.
    std::shared_ptr<MonitorFactory> monitors;
    // Timers of the periodic updater and the scan scheduler; Qt's when left empty.
    std::shared_ptr<TimerService> timers;
    // Threads for background jobs (start-up steps, inspections, investigations, the release check).
    int backgroundWorkers = 3;
};

} // namespace glimmerhold
