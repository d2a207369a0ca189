/*
 * Builds the feature models, connects their signals and leads them through start-up. bootstrap()
 * begins a chain in which each step starts the next from its completion callback: install the
 * prebuilt store, open the engine, load the history, seed or update the definitions if none are
 * loaded, then warm up the matcher and start the services. A missing engine does not break the
 * chain; it goes on with an error in the status line. The state held here changes through setters
 * that signal only real changes, while other signals are passed on from the feature models.
 */
#include "Glimmerhold/Model/AppModel.hpp"

#include "AVCore/Updater/BundledDefinitions.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <system_error>
#include <utility>

namespace glimmerhold {

namespace {

// Fills in only these four services. The others may stay null, so their users have to test for
// that, as bootstrap() does for sounds and openEngine() for the opener.
ModelServices withDefaults(ModelServices services) {
    if (!services.clock) services.clock = std::make_shared<SystemClock>();
    if (!services.files) services.files = std::make_shared<LocalFileOperations>();
    if (!services.telemetry) services.telemetry = std::make_shared<LogTelemetry>();
    if (!services.timers) services.timers = std::make_shared<QtTimerService>();
    return services;
}

} // namespace

// The order of construction matters: the feature models are handed the paths, the services, the
// two queues and the settings model, so all of these must exist before them.
AppModel::AppModel(ModelRoots roots, ModelServices services, QObject* parent)
    : QObject(parent)
    , roots_(std::move(roots))
    , services_(withDefaults(std::move(services)))
    , paths_(roots_.appPaths())
    , engineQueue_(std::make_unique<WorkQueue>(1))
    , background_(std::make_unique<WorkQueue>(services_.backgroundWorkers))
    , settingsModel_(std::make_unique<SettingsModel>(
          paths_, roots_.home, SettingsModel::Services{services_.clock, services_.timers, services_.sounds},
          *engineQueue_))
    , definitions_(std::make_unique<DefinitionsModel>(
          paths_, roots_.resources,
          DefinitionsModel::Services{services_.definitions, services_.clock, services_.timers},
          *settingsModel_, *engineQueue_, *background_))
    , protection_(std::make_unique<ProtectionModel>(
          ProtectionModel::Folders{roots_.home, paths_.appSupport(), roots_.systemFolder},
          ProtectionModel::Services{services_.monitors, services_.notifier, services_.sounds, services_.clock,
                                    services_.timers},
          *settingsModel_, *background_))
    , inspection_(std::make_unique<InspectionModel>(services_.inspection, services_.investigation,
                                                    *settingsModel_, *background_))
    , vault_(std::make_unique<VaultModel>(paths_.quarantine(), services_.files))
    , systemStatus_(std::make_unique<SystemStatusModel>(
          SystemStatusModel::Services{services_.securityStatus, services_.releaseCheck}, roots_.home,
          *background_))
    , settings_(settingsModel_->settings()) {
    connect(vault_.get(), &VaultModel::entriesChanged, this, &AppModel::quarantineEntriesChanged);
    connect(systemStatus_.get(), &SystemStatusModel::hasFullDiskAccessChanged, this,
            &AppModel::hasFullDiskAccessChanged);
    connect(systemStatus_.get(), &SystemStatusModel::systemSecurityChanged, this,
            &AppModel::systemSecurityChanged);
    connect(systemStatus_.get(), &SystemStatusModel::availableAppUpdateChanged, this,
            &AppModel::availableAppUpdateChanged);
    connect(settingsModel_.get(), &SettingsModel::statusReported, this, &AppModel::setStatusMessage);
    connect(definitions_.get(), &DefinitionsModel::statusReported, this, &AppModel::setStatusMessage);
    connect(settingsModel_.get(), &SettingsModel::scheduledScanDue, this, &AppModel::runScheduledScan);
    // Real-time detections come back here because acting on them is this class's task, not the
    // protection model's.
    connect(protection_.get(), &ProtectionModel::detectionsToActOn, this,
            [this](const std::vector<avcore::Finding>& found) { actAutomatically(found); });
    // The definitions model is the context object, so this connection ends when that model is
    // destroyed.
    connect(this, &AppModel::scanPhaseChanged, definitions_.get(),
            [this] { definitions_->setScanRunning(scanPhase() == ScanPhase::scanning); });
    scanSession_ = std::make_unique<ScanSessionModel>(
        ScanSessionModel::Services{services_.files, services_.sounds, services_.telemetry}, roots_.home,
        paths_.reports());
    connectScanSession();
}

AppModel::~AppModel() {
    // Work first, then the readers: nothing may call back into a model being taken apart. The queues the
    // feature models share stop here; each model stops its own workers when it goes, after this.
    vault_.reset();
    // Resetting by hand fixes the order. Left alone, the members would go in the reverse order of
    // their declaration.
    background_.reset();
    engineQueue_.reset();
    scanSession_.reset();
}

// Start-up.

void AppModel::bootstrap() {
    // The flag is set before any work starts, so a second call returns at once even while the
    // first start-up is still going on.
    if (bootstrapStarted_) return;
    bootstrapStarted_ = true;
    paths_.ensureDirectories();
    settingsModel_->load();
    // Needs the settings loaded just above, or the sounds would follow the value from before
    // loading.
    if (services_.sounds) services_.sounds->setEnabled(settings_.soundEffects);
    systemStatus_->recheckFullDiskAccess();
    setLoadingDetail(QStringLiteral("Loading virus definitions…"));
    // The job works on its own copies of the folders and does not touch the model; its result
    // arrives as the argument of the second function.
    inBackground(
        [resources = roots_.resources, paths = paths_](std::stop_token) {
            return avcore::BundledDefinitions::installPrebuiltStore(resources, paths);
        },
        [this](bool installed) {
            // False only skips the message and the notice to the definitions model. The engine is
            // opened either way.
            if (installed) {
                setStatusMessage(QStringLiteral("Loaded bundled virus definitions."));
                definitions_->bundledStoreInstalled();
            }
            openEngine();
        });
}

namespace {

// What the opening job hands back: an engine, or a null engine with the reason in error.
struct Opened {
    std::shared_ptr<ModelEngine> engine;
    QString error;
};

} // namespace

void AppModel::openEngine() {
    inBackground(
        [opener = services_.engineOpener, paths = paths_](std::stop_token) {
            // Without an opener, and when opening throws EngineError, the job returns an error
            // text, so the callback has a single failure path.
            if (!opener) return Opened{nullptr, QStringLiteral("no scan engine is available")};
            try {
                return Opened{opener->open(paths), {}};
            } catch (const EngineError& error) {
                return Opened{nullptr, QString::fromStdString(error.what())};
            }
        },
        [this](Opened opened) {
            // Start-up goes on without an engine, so the history and the vault are still loaded.
            // isReady is not set on this path.
            if (!opened.engine) {
                definitions_->setEngineUnavailable(opened.error);
                setStatusMessage(QStringLiteral("Failed to open signature store: ") + opened.error);
                afterEngineOpened();
                return;
            }
            // The models get the engine before refresh() is called, so whatever its callback sets
            // off finds them all supplied.
            engine_ = std::move(opened.engine);
            settingsModel_->setEngine(engine_);
            definitions_->setEngine(engine_);
            protection_->setEngine(engine_);
            scanSession_->setEngine(engine_);
            definitions_->refresh([this] {
                // Ready comes before the matcher is warmed up; databaseLoading is cleared only
                // after that.
                setIsReady(true);
                const auto count = definitions_->signatureCount();
                setStatusMessage(
                    count == 0 ? QStringLiteral("No virus definitions yet — update to begin protecting.")
                               : QStringLiteral("Protected • ") + Format::groupedInteger(count) +
                                     QStringLiteral(" signatures loaded"));
                afterEngineOpened();
            });
        });
}

void AppModel::afterEngineOpened() {
    // A long history takes a while to read: it is read on the report queue, and start-up goes on when it
    // is in.
    scanSession_->loadHistory([this] { afterReportsLoaded(); });
}

void AppModel::afterReportsLoaded() {
    vault_->reload();
    // The rest of start-up is wrapped in functions because seeding and updating report back
    // through a callback. The signature count is read again inside: if it was 0 and seeding
    // brought 500, the first update is skipped; if it is still 0 and automatic updates are on, the
    // update runs first.
    const auto continueStartUp = [this] {
        const auto afterFirstUpdate = [this] {
            warmUpLogicalMatcher();
            systemStatus_->startChecks();
            // In the other modes start-up leaves real-time protection, the scheduler and periodic
            // updates alone.
            if (settings_.operatingMode == avcore::OperatingMode::alwaysOn) startServicesOfMode();
            // Nothing here waits for the warm-up's completion callback, so a listener must not
            // take this signal to mean that databaseLoading is already false.
            Q_EMIT bootstrapped();
        };
        // Nothing loaded yet: a first unforced update runs before warm-up.
        if (settings_.autoUpdateDefinitions && definitions_->signatureCount() == 0)
            definitions_->runUpdate(false, afterFirstUpdate);
        else
            afterFirstUpdate();
    };
    // Seeding needs both an empty store and bundled definitions to take from; otherwise start-up
    // goes straight on.
    if (definitions_->signatureCount() == 0 && avcore::BundledDefinitions::hasAny(roots_.resources))
        definitions_->seedBundledDefinitions(continueStartUp);
    else
        continueStartUp();
}

void AppModel::warmUpLogicalMatcher() {
    // With no engine there is nothing to build, but the loading state must still be cleared or it
    // would never end.
    if (!engine_) {
        setDatabaseLoading(false);
        return;
    }
    const auto count = definitions_->signatureCount();
    setLoadingDetail(count >= 1 ? QStringLiteral("Building detection engine… (") +
                                      Format::groupedInteger(count) + QStringLiteral(" signatures)")
                                : QStringLiteral("Preparing…"));
    // The job holds its own shared pointer, so the engine stays alive until the warm-up is done.
    onEngine(
        [engine = engine_](std::stop_token) {
            // The true returned after this only gives the job a result; the callback ignores it.
            engine->warmUp();
            return true;
        },
        [this, before = count](bool) {
            // The count from before the warm-up is passed along so that countLineNow() can compare
            // the shown line with it. Without a new line the status message stays, and loading
            // ends in both cases.
            definitions_->refreshCounts([this, before] {
                // The count line the footer still shows follows the count with the logical signatures.
                if (auto line = definitions_->countLineNow(statusMessage_, before)) setStatusMessage(*line);
                setDatabaseLoading(false);
            });
        });
}

void AppModel::startServicesOfMode() {
    // Whether real-time protection is wanted is left to the protection model, while the
    // scheduler's switch is tested here.
    protection_->startIfEnabled();
    if (settings_.scheduledScanEnabled) settingsModel_->startScheduler();
    definitions_->startPeriodicUpdates();
}

void AppModel::runScheduledScan(avcore::ScanKind kind) {
    // A tick that finds a scan running is skipped, not postponed.
    if (scanPhase() == ScanPhase::scanning) return;
    // Comes after the check for a running scan, so the settings model is not told of a skipped
    // tick.
    settingsModel_->scheduledScanStarted();
    startScan(kind, rootsFor(kind));
}

// Derived state.

ProtectionStatus AppModel::protectionStatus() const {
    // Worked out from the scan phase and the last report at each call, so there is no stored
    // status to keep in step.
    return ProtectionStatus::of(scanPhase(), lastReport());
}

// Setters: an equal value notifies nobody.

namespace {

// field and value must have the same type, since T is deduced from both, and that type needs an
// equality operator.
template <typename T, typename Emit>
void assign(T& field, T value, Emit emitChange) {
    if (field == value) return;
    // Stored before the signal goes out, so a slot reads the new value. A slot that sets the same
    // value again ends at the comparison above and does not start a loop.
    field = std::move(value);
    emitChange();
}

} // namespace

void AppModel::setQuarantineEntries(std::vector<avcore::QuarantineEntry> value) {
    // The vault owns the entries; its entriesChanged signal is passed on as
    // quarantineEntriesChanged by the connection made in the constructor.
    vault_->setEntries(std::move(value));
}
void AppModel::setSelectedFinding(std::optional<avcore::Finding> value) {
    assign(selectedFinding_, std::move(value), [this] { Q_EMIT selectedFindingChanged(); });
}
void AppModel::setStatusMessage(const QString& value) {
    assign(statusMessage_, value, [this] { Q_EMIT statusMessageChanged(); });
}
void AppModel::setLoadingDetail(const QString& value) {
    assign(loadingDetail_, value, [this] { Q_EMIT loadingDetailChanged(); });
}
void AppModel::setDatabaseLoading(bool value) {
    assign(databaseLoading_, value, [this] { Q_EMIT databaseLoadingChanged(); });
}
void AppModel::setIsReady(bool value) {
    assign(isReady_, value, [this] { Q_EMIT isReadyChanged(); });
}

} // namespace glimmerhold
