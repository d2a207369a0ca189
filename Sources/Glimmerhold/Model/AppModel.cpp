#include "Glimmerhold/Model/AppModel.hpp"

#include "AVCore/Updater/BundledDefinitions.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <system_error>
#include <utility>

namespace glimmerhold {

AppModel::AppModel(ModelRoots roots, ModelServices services, QObject* parent)
    : QObject(parent)
    , roots_(std::move(roots))
    , services_(std::move(services))
    , paths_(roots_.appPaths())
    , settingsStore_(paths_, roots_.home)
    , settings_(avcore::AppSettings::defaults(roots_.home))
    , updateThrottle_(paths_.appSupport())
    , engineQueue_(std::make_unique<WorkQueue>(1))
    , background_(std::make_unique<WorkQueue>(services_.backgroundWorkers))
    , updateQueue_(std::make_unique<WorkQueue>(1))
    , monitorQueue_(std::make_unique<WorkQueue>(1)) {
    if (!services_.clock) services_.clock = std::make_shared<SystemClock>();
    if (!services_.files) services_.files = std::make_shared<LocalFileOperations>();
    vault_ = std::make_unique<VaultModel>(paths_.quarantine(), services_.files);
    connect(vault_.get(), &VaultModel::entriesChanged, this, &AppModel::quarantineEntriesChanged);
    if (!services_.telemetry) services_.telemetry = std::make_shared<LogTelemetry>();
    if (!services_.timers) services_.timers = std::make_shared<QtTimerService>();
    scanSession_ = std::make_unique<ScanSessionModel>(
        ScanSessionModel::Services{services_.files, services_.sounds, services_.telemetry}, roots_.home,
        paths_.reports());
    connectScanSession();
}

AppModel::~AppModel() {
    // Work first, then the readers: nothing may call back into a model being taken apart. The update
    // attempt is asked to stop; the monitors end their watches before the engine goes.
    if (realtimeTask_) realtimeTask_->stop();
    if (ransomwareTask_) ransomwareTask_->stop();
    updateQueue_.reset();
    monitorQueue_.reset();
    vault_.reset();
    realtimeTask_.reset();
    ransomwareTask_.reset();
    if (monitor_) monitor_->stop();
    if (ransomwareMonitor_) ransomwareMonitor_->stop();
    monitor_.reset();
    ransomwareMonitor_.reset();
    background_.reset();
    engineQueue_.reset();
    scanSession_.reset();
}

// Start-up.

void AppModel::bootstrap() {
    if (bootstrapStarted_) return;
    bootstrapStarted_ = true;
    paths_.ensureDirectories();
    setSettings(settingsStore_.load());
    if (services_.sounds) services_.sounds->setEnabled(settings_.soundEffects);
    setHasFullDiskAccess(avcore::SystemAccess::hasFullDiskAccess(roots_.home));
    setLoadingDetail(QStringLiteral("Loading virus definitions…"));
    inBackground(
        [resources = roots_.resources, paths = paths_](std::stop_token) {
            return avcore::BundledDefinitions::installPrebuiltStore(resources, paths);
        },
        [this](bool installed) {
            if (installed) setStatusMessage(QStringLiteral("Loaded bundled virus definitions."));
            openEngine();
        });
}

namespace {

struct Opened {
    std::shared_ptr<ModelEngine> engine;
    QString error;
};

} // namespace

void AppModel::openEngine() {
    inBackground(
        [opener = services_.engineOpener, paths = paths_](std::stop_token) {
            if (!opener) return Opened{nullptr, QStringLiteral("no scan engine is available")};
            try {
                return Opened{opener->open(paths), {}};
            } catch (const EngineError& error) {
                return Opened{nullptr, QString::fromStdString(error.what())};
            }
        },
        [this](Opened opened) {
            if (!opened.engine) {
                engineOpenError_ = opened.error;
                setStatusMessage(QStringLiteral("Failed to open signature store: ") + opened.error);
                afterEngineOpened();
                return;
            }
            engine_ = std::move(opened.engine);
            scanSession_->setEngine(engine_);
            refreshCounts([this] {
                onEngine(
                    [engine = engine_](std::stop_token) { return engine->sourceVersion(); },
                    [this](std::optional<std::int64_t> version) {
                        setDefinitionVersion(version);
                        setIsReady(true);
                        setStatusMessage(
                            signatureCount_ == 0
                                ? QStringLiteral("No virus definitions yet — update to begin protecting.")
                                : QStringLiteral("Protected • ") + Format::groupedInteger(signatureCount_) +
                                      QStringLiteral(" signatures loaded"));
                        afterEngineOpened();
                    });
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
    const auto continueStartUp = [this] {
        const auto afterFirstUpdate = [this] {
            warmUpLogicalMatcher();
            startBackgroundChecks();
            if (settings_.operatingMode == avcore::OperatingMode::alwaysOn) startServicesOfMode();
            Q_EMIT bootstrapped();
        };
        // Nothing loaded yet: a first unforced update runs before warm-up.
        if (settings_.autoUpdateDefinitions && signatureCount_ == 0)
            runUpdate(false, afterFirstUpdate);
        else
            afterFirstUpdate();
    };
    if (signatureCount_ == 0 && avcore::BundledDefinitions::hasAny(roots_.resources))
        seedBundledDefinitions(continueStartUp);
    else
        continueStartUp();
}

struct Counts {
    std::int64_t total = 0, hash = 0, pattern = 0, logical = 0, allowlist = 0;
};

void AppModel::refreshCounts(std::function<void()> then) {
    if (!engine_) {
        if (then) then();
        return;
    }
    onEngine(
        [engine = engine_](std::stop_token) {
            return Counts{engine->signatureCount(), engine->hashSignatureCount(),
                          engine->patternSignatureCount(), engine->logicalSignatureCount(),
                          engine->allowlistCount()};
        },
        [this, then = std::move(then)](Counts counts) {
            const auto store = [this](qint64& field, qint64 value, void (AppModel::*changed)()) {
                if (field == value) return;
                field = value;
                Q_EMIT(this->*changed)();
            };
            store(signatureCount_, counts.total, &AppModel::signatureCountChanged);
            store(hashCount_, counts.hash, &AppModel::hashCountChanged);
            store(patternCount_, counts.pattern, &AppModel::patternCountChanged);
            store(logicalCount_, counts.logical, &AppModel::logicalCountChanged);
            store(allowlistCount_, counts.allowlist, &AppModel::allowlistCountChanged);
            if (then) then();
        });
}

void AppModel::seedBundledDefinitions(std::function<void()> then) {
    const auto daily = avcore::BundledDefinitions::url(roots_.resources, avcore::DefinitionDatabase::daily);
    if (!engine_ || !daily) {
        then();
        return;
    }
    setUpdateState(UpdateState::compiling());
    setStatusMessage(QStringLiteral("Loading bundled virus definitions…"));
    onEngine(
        [engine = engine_, cvd = *daily, raw = paths_.rawDefinitions()](std::stop_token) {
            try {
                engine->loadDefinitions(cvd, raw);
                return QString();
            } catch (const EngineError& error) {
                return QString::fromStdString(error.what()).isEmpty() ? QStringLiteral("unknown error")
                                                                      : QString::fromStdString(error.what());
            }
        },
        [this, then = std::move(then)](QString error) {
            if (!error.isEmpty()) {
                setStatusMessage(QStringLiteral("Bundled definitions could not be loaded: ") + error);
                setUpdateState(UpdateState::idle());
                then();
                return;
            }
            refreshCounts([this, then] {
                onEngine([engine = engine_](std::stop_token) { return engine->sourceVersion(); },
                         [this, then](std::optional<std::int64_t> version) {
                             setDefinitionVersion(version);
                             if (!settings_.lastDefinitionUpdate) {
                                 auto updated = settings_;
                                 updated.lastDefinitionUpdate = services_.clock->now();
                                 setSettings(updated);
                             }
                             saveSettings();
                             setStatusMessage(
                                 QStringLiteral("Protected • ") + Format::groupedInteger(signatureCount_) +
                                 QStringLiteral(" signatures (bundled, v") +
                                 Format::plainInteger(definitionVersion_.value_or(0)) + QStringLiteral(")"));
                             setUpdateState(UpdateState::idle());
                             then();
                         });
            });
        });
}

void AppModel::warmUpLogicalMatcher() {
    if (!engine_) {
        setDatabaseLoading(false);
        return;
    }
    setLoadingDetail(signatureCount_ >= 1
                         ? QStringLiteral("Building detection engine… (") +
                               Format::groupedInteger(signatureCount_) + QStringLiteral(" signatures)")
                         : QStringLiteral("Preparing…"));
    onEngine(
        [engine = engine_](std::stop_token) {
            engine->warmUp();
            return true;
        },
        [this](bool) { refreshCounts([this] { setDatabaseLoading(false); }); });
}

void AppModel::startBackgroundChecks() {
    if (services_.securityStatus) {
        inBackground([service = services_.securityStatus](std::stop_token) { return service->current(); },
                     [this](std::optional<SecurityStatus> status) {
                         if (!status) return;
                         systemSecurity_ = std::move(status);
                         Q_EMIT systemSecurityChanged();
                     });
    }
    if (services_.releaseCheck) {
        inBackground(
            [service = services_.releaseCheck](std::stop_token stop) { return service->check(stop); },
            [this](std::optional<avcore::AppUpdate> update) {
                availableAppUpdate_ = std::move(update);
                Q_EMIT availableAppUpdateChanged();
            });
    }
}

void AppModel::saveSettings() {
    try {
        settingsStore_.save(settings_);
    } catch (const std::system_error&) {
        // A settings file that cannot be written keeps the previous one; the edit stays in memory.
    }
}

// Derived state.

ProtectionStatus AppModel::protectionStatus() const {
    if (scanPhase() == ScanPhase::scanning) return {ProtectionStatus::Kind::scanning, 0};
    if (const auto* report = lastReport(); report && report->threatCount() > 0)
        return {ProtectionStatus::Kind::threatsFound, static_cast<std::int64_t>(report->threatCount())};
    return {ProtectionStatus::Kind::protectedClean, 0};
}

QString AppModel::definitionFreshness() const {
    if (!settings_.lastDefinitionUpdate) return QStringLiteral("never updated");
    return QStringLiteral("updated ") +
           Format::relativeTime(*settings_.lastDefinitionUpdate, services_.clock->now());
}

// Setters: an equal value notifies nobody.

namespace {

template <typename T, typename Emit>
void assign(T& field, T value, Emit emitChange) {
    if (field == value) return;
    field = std::move(value);
    emitChange();
}

} // namespace

void AppModel::setHasFullDiskAccess(bool value) {
    assign(hasFullDiskAccess_, value, [this] { Q_EMIT hasFullDiskAccessChanged(); });
}
void AppModel::setSettings(const avcore::AppSettings& value) {
    assign(settings_, value, [this] { Q_EMIT settingsChanged(); });
}
void AppModel::setQuarantineEntries(std::vector<avcore::QuarantineEntry> value) {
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
void AppModel::setInspectionPhase(ScanPhase value) {
    assign(inspectionPhase_, value, [this] { Q_EMIT inspectionPhaseChanged(); });
}
void AppModel::setInspectorBusy(bool value) {
    assign(inspectorBusy_, value, [this] { Q_EMIT inspectorBusyChanged(); });
}
void AppModel::setUpdateState(const UpdateState& value) {
    assign(updateState_, value, [this] { Q_EMIT updateStateChanged(); });
}
void AppModel::setDatabaseLoading(bool value) {
    assign(databaseLoading_, value, [this] { Q_EMIT databaseLoadingChanged(); });
}
void AppModel::setIsReady(bool value) {
    assign(isReady_, value, [this] { Q_EMIT isReadyChanged(); });
}
void AppModel::setDefinitionVersion(std::optional<std::int64_t> value) {
    assign(definitionVersion_, value, [this] { Q_EMIT definitionVersionChanged(); });
}

} // namespace glimmerhold
