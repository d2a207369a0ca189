/*
 * Keeps the signature database current and publishes its counts, version and update state. Engine
 * jobs run on queues, and their answers come back to this object, which alone changes its fields
 * and emits the signals. An update has three legs: runUpdate decides whether an attempt may start,
 * a job on the update worker downloads and loads, and finishUpdate records the result and releases
 * the waiting callers. Messages from that worker carry the attempt's number, so late ones can be
 * told apart and dropped.
 */
#include "Glimmerhold/Model/DefinitionsModel.hpp"

#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Platform/SqliteBackup.hpp"
#include "AVCore/Updater/BundledDefinitions.hpp"
#include "Glimmerhold/Model/ActivityLog.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/ModelJobs.hpp"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <utility>

namespace glimmerhold {

DefinitionsModel::DefinitionsModel(const avcore::AppPaths& paths, std::filesystem::path resources,
                                   Services services, SettingsModel& settings, WorkQueue& engineQueue,
                                   WorkQueue& background, QObject* parent)
    : QObject(parent)
    , paths_(paths)
    , resources_(std::move(resources))
    , services_(std::move(services))
    , settings_(settings)
    , engineQueue_(engineQueue)
    , background_(background)
    , updateThrottle_(paths_.appSupport())
    , updateQueue_(std::make_unique<WorkQueue>(1)) {
    // Clock and timers get defaults when the caller passes none. The source gets none, and without
    // it runUpdate ends before an attempt begins.
    if (!services_.clock) services_.clock = std::make_shared<SystemClock>();
    if (!services_.timers) services_.timers = std::make_shared<QtTimerService>();
    // Reacts only when the mode is set from here on; the mode already in force is not read, so a
    // first start needs its own call of startPeriodicUpdates.
    connect(&settings_, &SettingsModel::operatingModeSet, this, [this](avcore::OperatingMode mode) {
        if (mode == avcore::OperatingMode::alwaysOn)
            startPeriodicUpdates();
        else
            stopPeriodicUpdates();
    });
}

DefinitionsModel::~DefinitionsModel() {
    // The running attempt is asked to stop before the state it reports into goes.
    updateQueue_.reset();
    // The pending callback holds this object, so it must not be left to fire later.
    if (autoUpdateTask_) autoUpdateTask_->cancel();
}

// Jobs passed here carry their own copy of the engine pointer and do not read engine_. A setEngine
// call in the meantime therefore neither frees the engine under a queued job nor swaps it.
template <typename Work, typename Then>
void DefinitionsModel::onEngine(Work work, Then then) {
    postJob(this, engineQueue_, std::move(work), std::move(then));
}

void DefinitionsModel::setEngine(std::shared_ptr<ModelEngine> engine) {
    engine_ = std::move(engine);
}

// The counts are read in one engine job and travel to the model together.
struct Counts {
    std::int64_t total = 0, hash = 0, pattern = 0, logical = 0, allowlist = 0;
};

// Without an engine, then runs before this call returns and the counts stay as they were. With
// one, it runs after the new counts are stored, so callers may read signatureCount_ in it.
void DefinitionsModel::refreshCounts(std::function<void()> then) {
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
            // Only a count that differs is stored and signalled. Each signal follows its own
            // field, so a directly connected slot that reads another count may still see the old
            // value, as with the allowlist count during signatureCountChanged.
            const auto store = [this](qint64& field, qint64 value, void (DefinitionsModel::*changed)()) {
                if (field == value) return;
                field = value;
                Q_EMIT(this->*changed)();
            };
            store(signatureCount_, counts.total, &DefinitionsModel::signatureCountChanged);
            store(hashCount_, counts.hash, &DefinitionsModel::hashCountChanged);
            store(patternCount_, counts.pattern, &DefinitionsModel::patternCountChanged);
            store(logicalCount_, counts.logical, &DefinitionsModel::logicalCountChanged);
            store(allowlistCount_, counts.allowlist, &DefinitionsModel::allowlistCountChanged);
            if (then) then();
        });
}

// Two engine jobs in a row, the counts and then the version, so that then finds both renewed.
void DefinitionsModel::refresh(std::function<void()> then) {
    refreshCounts([this, then = std::move(then)] {
        // Tested in here because refreshCounts calls this function even when there is no engine.
        if (!engine_) {
            if (then) then();
            return;
        }
        onEngine([engine = engine_](std::stop_token) { return engine->sourceVersion(); },
                 [this, then](std::optional<std::int64_t> version) {
                     setDefinitionVersion(version);
                     if (then) then();
                 });
    });
}

// Every outcome calls then, and without testing it first, so the caller must pass a real function.
void DefinitionsModel::seedBundledDefinitions(std::function<void()> then) {
    const auto daily = avcore::BundledDefinitions::url(resources_, avcore::DefinitionDatabase::daily);
    if (!engine_ || !daily) {
        then();
        return;
    }
    setUpdateState(UpdateState::compiling());
    Q_EMIT statusReported(QStringLiteral("Loading bundled virus definitions…"));
    onEngine(
        [engine = engine_, cvd = *daily, raw = paths_.rawDefinitions()](std::stop_token) {
            // The exception ends on the worker and crosses over as text. Empty text means success,
            // which is why an error without a message has to become "unknown error".
            try {
                engine->loadDefinitions(cvd, raw);
                return QString();
            } catch (const EngineError& error) {
                return QString::fromStdString(error.what()).isEmpty() ? QStringLiteral("unknown error")
                                                                      : QString::fromStdString(error.what());
            }
        },
        [this, then = std::move(then)](QString error) {
            // A failed load ends in the idle state, not the failed one: the reason goes to the
            // status line only, and the caller goes on.
            if (!error.isEmpty()) {
                Q_EMIT statusReported(QStringLiteral("Bundled definitions could not be loaded: ") + error);
                setUpdateState(UpdateState::idle());
                then();
                return;
            }
            // The status text is built from signatureCount_ and definitionVersion_, so the refresh
            // has to finish first. A version the engine could not give is shown as v0.
            refresh([this, then] {
                recordUpdateIfNone();
                Q_EMIT statusReported(
                    QStringLiteral("Protected • ") + Format::groupedInteger(signatureCount_) +
                    QStringLiteral(" signatures (bundled, v") +
                    Format::plainInteger(definitionVersion_.value_or(0)) + QStringLiteral(")"));
                setUpdateState(UpdateState::idle());
                then();
            });
        });
}

// The current time is stored only when there is no update time yet, so seeding does not overwrite
// the time of an earlier update. The settings are saved in either case.
void DefinitionsModel::recordUpdateIfNone() {
    if (!settings_.settings().lastDefinitionUpdate) {
        auto updated = settings_.settings();
        updated.lastDefinitionUpdate = services_.clock->now();
        settings_.setSettings(updated);
    }
    settings_.saveSettings();
}

void DefinitionsModel::bundledStoreInstalled() {
    // The same test as inside recordUpdateIfNone, made here to avoid its save when a time is
    // already stored.
    if (!settings_.settings().lastDefinitionUpdate) recordUpdateIfNone();
}

// Rewrites a "Protected" status line for the present count and gives nothing for a line it does
// not recognise. With 120 before and 150 now, "Protected • 120 signatures loaded" becomes
// "Protected • 150 signatures loaded", while a line that states 99 is left alone. The ending,
// bundled version included, is kept as it was.
std::optional<QString> DefinitionsModel::countLineNow(const QString& status, qint64 before) const {
    const QString stated =
        QStringLiteral("Protected • ") + Format::groupedInteger(before) + QStringLiteral(" signatures");
    if (!status.startsWith(stated)) return std::nullopt;
    const QString rest = status.mid(stated.size());
    if (rest != QStringLiteral(" loaded") && !rest.startsWith(QStringLiteral(" (bundled, v")))
        return std::nullopt;
    return QStringLiteral("Protected • ") + Format::groupedInteger(signatureCount_) +
           QStringLiteral(" signatures") + rest;
}

void DefinitionsModel::startPeriodicUpdates() {
    // A pending timer blocks a second one, so repeated calls do not stack up. The setting is read
    // here and not on later turns; a cycle under way ends through stopPeriodicUpdates.
    if (settings_.settings().autoUpdateDefinitions && !autoUpdateTask_) scheduleAutoUpdate();
}

void DefinitionsModel::stopPeriodicUpdates() {
    if (autoUpdateTask_) autoUpdateTask_->cancel();
    // The pointer must be emptied as well as cancelled, because startPeriodicUpdates takes a set
    // pointer for a running cycle.
    autoUpdateTask_.reset();
}

QString DefinitionsModel::definitionFreshness() const {
    const auto& last = settings_.settings().lastDefinitionUpdate;
    if (!last) return QStringLiteral("never updated");
    return QStringLiteral("updated ") + Format::relativeTime(*last, services_.clock->now());
}

void DefinitionsModel::setUpdateState(const UpdateState& value) {
    // A repeated step is silent: an attempt sets downloading at its start and again before the
    // increments, and the second one emits nothing if the state has not changed between.
    if (updateState_ == value) return;
    updateState_ = value;
    Q_EMIT updateStateChanged();
}

void DefinitionsModel::setDefinitionVersion(std::optional<std::int64_t> value) {
    if (definitionVersion_ == value) return;
    definitionVersion_ = value;
    Q_EMIT definitionVersionChanged();
}

namespace {

// An incremental update needs fewer versions than this between the local and the remote daily database.
constexpr std::int64_t incrementLimit = 31;
constexpr std::chrono::seconds periodicUpdateInterval{4 * 3600};

QString plain(std::int64_t value) {
    return Format::plainInteger(value);
}

} // namespace

// What the worker hands to finishUpdate. The rate limit fields are read only when ok is false.
struct UpdateResult {
    bool ok = false;
    QString text; // success: the outcome text; failure: the error's description
    bool rateLimited = false;
    std::optional<double> retryAfter;

    static UpdateResult success(QString text) { return {true, std::move(text), false, std::nullopt}; }
    static UpdateResult failure(QString text, bool rateLimited = false,
                                std::optional<double> retryAfter = std::nullopt) {
        return {false, std::move(text), rateLimited, retryAfter};
    }
};

// The success flag is cleared first, because a failing attempt does not touch it and an earlier
// success would otherwise still stand. If an attempt is already running, this request joins it.
void DefinitionsModel::startUpdate() {
    setShowingUpdateSheet(true);
    setUpdateSucceeded(false);
    updateDefinitions(true);
}

void DefinitionsModel::updateDefinitions(bool force) {
    runUpdate(force, nullptr);
}

// Starts an attempt unless something stands in the way, tested in this order: no engine, an
// attempt already running, the throttle, no source. A request that is turned away gets its done
// call before this method returns; one that starts or joins an attempt gets it from endUpdate.
void DefinitionsModel::runUpdate(bool force, std::function<void()> done) {
    // Holds done by reference, so it may be called only before this method returns and before done
    // is moved into updateWaiters_.
    const auto finished = [this, &done] {
        Q_EMIT updateAttemptFinished();
        if (done) done();
    };
    if (!engine_) {
        // Without a definitions store nothing can be brought up to date: a manual attempt says why.
        if (force) {
            setUpdateState({UpdateState::Kind::failed, std::nullopt,
                            engineOpenError_.isEmpty() ? QStringLiteral("no scan engine is available")
                                                       : engineOpenError_});
            ActivityLog::updateFinished("failed: " + updateState_.message.toStdString(), true);
        }
        finished();
        return;
    }
    if (updateRunning_) {
        // One attempt at a time: the running one goes on and its state is what the sheet shows.
        if (done) updateWaiters_.push_back(std::move(done));
        return;
    }
    const auto now = services_.clock->now();
    if (const auto until = updateThrottle_.blockedUntil(force, now)) {
        if (force) {
            // Whole minutes, cut off and never below 1: 150 seconds left read as 2, and 30 seconds
            // would give 0 and read as 1.
            const auto minutes =
                std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc((*until - now) / 60.0)));
            const QString text = QStringLiteral("Definitions checked recently. Next check in ~") +
                                 plain(minutes) +
                                 QStringLiteral(" min (ClamAV's mirror limits how often we may download).");
            Q_EMIT statusReported(text);
            setUpdateState({UpdateState::Kind::failed, std::nullopt, text});
        }
        finished();
        return;
    }
    if (!services_.source) {
        finished();
        return;
    }
    updateRunning_ = true;
    if (done) updateWaiters_.push_back(std::move(done));
    // The new number makes messages still queued from an earlier attempt recognisable as stale.
    const auto attempt = ++updateAttempt_;
    // Downloads are numbered from 1, so 0 matches none and progress is ignored until one is
    // opened.
    openDownload_ = 0;
    setUpdateState({UpdateState::Kind::downloading, std::nullopt, {}});

    // The attempt runs on the update worker; its steps and progress come back tagged with the attempt.
    const auto post = [this](auto function) {
        // Queued calls run later on this object's thread, in the order the worker posted them, and
        // Qt drops those still pending when the object is destroyed. The numbering below relies on
        // that order.
        QMetaObject::invokeMethod(this, std::move(function), Qt::QueuedConnection);
    };
    const auto step = [this, attempt, post](UpdateState state) {
        post([this, attempt, state] { applyUpdateStep(attempt, state); });
    };
    auto downloads = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Gives each download its own number and progress handler. The post that opens the download
    // goes out before the handler exists, so it arrives ahead of the first progress. With the main
    // database as download 1 and the daily one as 2, late progress of 1 no longer matches once 2
    // is open.
    const auto progressFor = [this, attempt, post, downloads] {
        const auto download = ++*downloads;
        post([this, attempt, download] {
            if (attempt == updateAttempt_) openDownload_ = download;
        });
        return DefinitionSource::Progress([this, attempt, download,
                                           post](const avcore::DefinitionDownloadProgress& progress) {
            const auto fraction = progress.fraction();
            post([this, attempt, download, fraction] { applyDownloadProgress(attempt, download, fraction); });
        });
    };
    // Progress delivered after this finds no open download, so it cannot turn a compiling state
    // back into downloading.
    const auto closeDownload = [this, attempt, post] {
        post([this, attempt] {
            if (attempt == updateAttempt_) openDownload_ = 0;
        });
    };
    // The job takes copies of the engine, source, setting and folder on this thread, so it does
    // not read the model's members while they may change. Switching the main database on or off
    // counts from the next attempt.
    updateQueue_->post([this, attempt, engine = engine_, source = services_.source,
                        includeMain = settings_.settings().includeMainDatabase, raw = paths_.rawDefinitions(),
                        step, progressFor, closeDownload, post](std::stop_token stop) {
        UpdateResult result;
        try {
            // The main database goes first when it is wanted. A download or engine error here ends
            // the attempt before the daily database is looked at, and an outcome other than
            // Downloaded loads nothing.
            if (includeMain) {
                const auto outcome =
                    source->updateIfNeeded(avcore::DefinitionDatabase::main, progressFor(), stop);
                closeDownload();
                if (const auto* downloaded = std::get_if<avcore::DefinitionUpdater::Downloaded>(&outcome)) {
                    step(UpdateState::compiling());
                    engine->loadBaseDefinitions(downloaded->url);
                }
            }
            const auto local = engine->sourceVersion();
            std::optional<std::int64_t> remote;
            try {
                remote = source->remoteVersion(avcore::DefinitionDatabase::daily, stop);
            } catch (const DefinitionSourceError&) {
                // An unknown remote version: the whole container follows.
            }
            std::error_code error;
            // With an error code the check cannot throw out of the job; a folder that cannot be
            // examined counts as having no raw files.
            const bool hasRaw = std::filesystem::exists(raw / "daily.info", error);
            // Chooses among three ways. With local version 100, a remote 100 or lower is up to
            // date, a remote 101 to 130 is reached by increments, and 131 is 31 versions away and
            // takes the whole container. A missing local version, remote version or daily.info
            // also leads to the whole container.
            if (local && remote && *local >= *remote) {
                result = UpdateResult::success(QStringLiteral("Already up to date (v") + plain(*local) +
                                               QStringLiteral(")"));
            } else {
                bool patched = false;
                if (hasRaw && local && remote && *remote - *local < incrementLimit) {
                    step({UpdateState::Kind::downloading, std::nullopt, {}});
                    patched = true;
                    // One patch for each version after the local one, in ascending order: from 100
                    // to 103 these are 101, 102 and 103. A failed patch, whether in download or in
                    // applying, does not fail the attempt.
                    for (auto version = *local + 1; version <= *remote; ++version) {
                        try {
                            const auto patch =
                                source->downloadCDIFF(avcore::DefinitionDatabase::daily, version, stop);
                            engine->applyCDIFF(patch, raw);
                        } catch (const DefinitionSourceError&) {
                            patched = false;
                        } catch (const EngineError&) {
                            patched = false;
                        }
                        if (!patched) break; // what was applied stays; the whole container follows
                    }
                    if (patched) {
                        step(UpdateState::compiling());
                        // Runs once after the last patch, not after each one, and an engine error
                        // here fails the attempt instead of falling back to the whole container.
                        engine->recompileRaw(raw, *remote);
                        // A step from 102 to 103 reads "Updated via 1 increment (v103)", one from
                        // 100 to 103 "Updated via 3 increments (v103)".
                        const auto count = *remote - *local;
                        result = UpdateResult::success(
                            QStringLiteral("Updated via ") + plain(count) + QStringLiteral(" increment") +
                            (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" (v") +
                            plain(*remote) + QStringLiteral(")"));
                    }
                }
                // Reached when increments were not possible as well as when one of them failed.
                if (!patched) {
                    step(UpdateState::compiling());
                    const auto url = source->download(avcore::DefinitionDatabase::daily, progressFor(), stop);
                    closeDownload();
                    engine->loadDefinitions(url, raw);
                    result = UpdateResult::success(QStringLiteral("Updated (full, v") +
                                                   plain(remote.value_or(0)) + QStringLiteral(")"));
                }
            }
        } catch (const DefinitionSourceError& error) {
            result = UpdateResult::failure(QString::fromStdString(error.what()), error.rateLimited(),
                                           error.retryAfter());
        } catch (const EngineError& error) {
            result = UpdateResult::failure(QString::fromStdString(error.what()));
        }
        // Closes once more for the paths on which a download threw before its own close; after a
        // normal close it changes nothing.
        closeDownload();
        // Posted last, so the steps and closes of this attempt have been handled by the time the
        // result arrives.
        post([this, attempt, result] { finishUpdate(attempt, result); });
    });
}

void DefinitionsModel::applyUpdateStep(std::uint64_t attempt, const UpdateState& state) {
    // The number alone is not enough: it stays the same after the attempt ends until another
    // starts, so updateRunning_ is tested too.
    if (attempt != updateAttempt_ || !updateRunning_) return;
    setUpdateState(state);
}

void DefinitionsModel::applyDownloadProgress(std::uint64_t attempt, std::uint64_t download,
                                             std::optional<double> fraction) {
    // Progress of an attempt that has ended, or of a download that is over, changes nothing.
    if (attempt != updateAttempt_ || !updateRunning_ || download != openDownload_) return;
    setUpdateState({UpdateState::Kind::downloading, fraction, {}});
}

// A failure is settled at once. A success first needs the new counts and version from the engine,
// and updateRunning_ stays true meanwhile, so no second attempt can start in between.
void DefinitionsModel::finishUpdate(std::uint64_t attempt, UpdateResult result) {
    if (attempt != updateAttempt_ || !updateRunning_) return;
    openDownload_ = 0;
    if (!result.ok) {
        if (result.rateLimited) {
            // Of the failures, only a rate limit is recorded in the throttle; after another kind
            // this method adds no wait before the next attempt.
            updateThrottle_.recordRateLimited(result.retryAfter, services_.clock->now());
            setUpdateState({UpdateState::Kind::failed, std::nullopt, result.text});
            Q_EMIT statusReported(QStringLiteral("Definition update paused: ") + result.text);
            ActivityLog::updateFinished("paused: " + result.text.toStdString(), true);
        } else {
            setUpdateState({UpdateState::Kind::failed, std::nullopt, result.text});
            Q_EMIT statusReported(QStringLiteral("Definition update failed: ") + result.text);
            ActivityLog::updateFinished("failed: " + result.text.toStdString(), true);
        }
        endUpdate();
        return;
    }
    refreshCounts([this, text = result.text] {
        onEngine([engine = engine_](std::stop_token) { return engine->sourceVersion(); },
                 [this, text](std::optional<std::int64_t> version) {
                     setDefinitionVersion(version);
                     // An "Already up to date" result comes through here too, so the stored time
                     // is that of the last successful check, even when nothing new was loaded.
                     auto updated = settings_.settings();
                     updated.lastDefinitionUpdate = services_.clock->now();
                     settings_.setSettings(updated);
                     settings_.saveSettings();
                     updateThrottle_.recordCheck(services_.clock->now());
                     // Needs the refreshed count, as in "Updated via 3 increments (v103) • 500
                     // signatures".
                     const QString outcome = text + QStringLiteral(" • ") +
                                             Format::groupedInteger(signatureCount_) +
                                             QStringLiteral(" signatures");
                     updateOutcome_ = outcome;
                     Q_EMIT statusReported(outcome);
                     ActivityLog::updateFinished(outcome.toStdString(), false);
                     // State and success flag are final before endUpdate, so the waiters and the
                     // slots of updateAttemptFinished see the finished picture.
                     setUpdateState(UpdateState::idle());
                     setUpdateSucceeded(true);
                     endUpdate();
                 });
    });
}

// The running flag is cleared and the list taken out before anyone is called, because a slot or
// waiter may ask for another update at once. That request can then start, and its own waiter goes
// into the fresh list, not the one being walked.
void DefinitionsModel::endUpdate() {
    updateRunning_ = false;
    auto waiters = std::move(updateWaiters_);
    // A moved-from vector has no promised contents, so it is emptied explicitly.
    updateWaiters_.clear();
    Q_EMIT updateAttemptFinished();
    for (auto& waiter : waiters)
        waiter();
}

// Arms one turn, which arms the next when it is done. The first attempt thus comes a full interval
// after the start, and since the turns are not forced, a refusal by the throttle shows no message.
void DefinitionsModel::scheduleAutoUpdate() {
    autoUpdateTask_ = services_.timers->after(periodicUpdateInterval, [this] {
        // Every turn tries, whatever the last attempt came to (a failure shown in the sheet included); the
        // mirror's throttle holds it back when it asked us to wait. A running scan or attempt lets this turn
        // pass.
        if (!scanRunning_ && !updateRunning_) updateDefinitions(false);
        scheduleAutoUpdate();
    });
}

namespace {

// The error is looked at first. Without one, a count of zero means that the file was read but gave
// no signatures.
struct LooseLoad {
    std::int64_t added = 0;
    QString error; // empty when the file was read
};

// Why a file the user chose gave no signatures, as one sentence for the status line.
QString nothingLoaded(const std::filesystem::path& file) {
    // Lower case makes "DAILY.CVD" match as well; the extension includes its dot.
    auto extension = QString::fromStdString(file.extension().string()).toLower();
    const auto name = QString::fromStdString(file.filename().string());
    if (extension == QStringLiteral(".cvd") || extension == QStringLiteral(".cld") ||
        extension == QStringLiteral(".cud"))
        return QStringLiteral("No signatures loaded: ") + name +
               QStringLiteral(" is a signed definitions container, which only a definition update loads.");
    return QStringLiteral("No signatures loaded: ") + name +
           QStringLiteral(" holds no signature lines of a kind its extension names.");
}

} // namespace

// Without an engine the request is dropped with no status message. Otherwise one of three messages
// follows: the error, the reason nothing was loaded, or the new total.
void DefinitionsModel::loadLocalSignatures(const std::filesystem::path& file) {
    if (!engine_) return;
    onEngine(
        [engine = engine_, file](std::stop_token) {
            try {
                return LooseLoad{engine->loadLooseSignatures(file), {}};
            } catch (const EngineError& error) {
                return LooseLoad{0, QString::fromStdString(error.what()).isEmpty()
                                        ? QStringLiteral("unknown error")
                                        : QString::fromStdString(error.what())};
            }
        },
        [this, file](LooseLoad loaded) {
            if (!loaded.error.isEmpty()) {
                Q_EMIT statusReported(QStringLiteral("Could not load signatures: ") + loaded.error);
                return;
            }
            if (loaded.added <= 0) {
                Q_EMIT statusReported(nothingLoaded(file));
                return;
            }
            // The message states the total of all signatures, not the number just added, so the
            // counts are read again first.
            refreshCounts([this] {
                Q_EMIT statusReported(QStringLiteral("Loaded local signatures • ") +
                                      Format::groupedInteger(signatureCount_) + QStringLiteral(" total"));
            });
        });
}

// Provisioning.

namespace {

// Gives empty text when the copy was made, otherwise the reason. The store is opened read-only, so
// taking a snapshot does not write to it.
QString writeSnapshot(const std::filesystem::path& store, const std::filesystem::path& destination) {
    try {
        auto source =
            avcore::platform::SqliteDatabase::open(store, avcore::platform::SqliteDatabase::Mode::readOnly);
        avcore::platform::backupDatabase(source, destination);
        return {};
    } catch (const avcore::Error& error) {
        return QString::fromStdString(error.what());
    } catch (const std::system_error& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace

// Works without an engine too, since the copy is made from the store's file; the job then runs on
// the background queue. The result text reaches then as writeSnapshot gave it.
void DefinitionsModel::snapshotDefinitions(std::filesystem::path destination,
                                           std::function<void(QString)> then) {
    auto work = [store = paths_.signatureStore(), destination = std::move(destination)](std::stop_token) {
        return writeSnapshot(store, destination);
    };
    // On the engine's worker no definitions change is half done meanwhile.
    if (engine_)
        onEngine(std::move(work), std::move(then));
    else
        postJob(this, background_, std::move(work), std::move(then));
}

void DefinitionsModel::setShowingUpdateSheet(bool value) {
    if (showingUpdateSheet_ == value) return;
    showingUpdateSheet_ = value;
    Q_EMIT showingUpdateSheetChanged();
}

void DefinitionsModel::setUpdateSucceeded(bool value) {
    if (updateSucceeded_ == value) return;
    updateSucceeded_ = value;
    Q_EMIT updateSucceededChanged();
}

} // namespace glimmerhold
