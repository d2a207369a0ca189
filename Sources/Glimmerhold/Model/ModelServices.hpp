// Everything the application model is handed from outside: its root folders and its services. The
// program passes the real ones; tests pass temporary folders and fakes. A service left empty is a
// capability this build does not have: the operations that need it do nothing.
#pragma once

#include "Glimmerhold/Model/BackgroundServices.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/Notifier.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"

#include <filesystem>
#include <memory>

namespace glimmerhold {

struct ModelRoots {
    std::filesystem::path userData;  // the per-user data folder ("Castovane" is made inside it)
    std::filesystem::path home;      // the user's home folder
    std::filesystem::path resources; // the installed data folder (definitions and sounds shipped with us)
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
    // Threads for background jobs (start-up steps, inspections, investigations, the release check).
    int backgroundWorkers = 3;
};

} // namespace glimmerhold
