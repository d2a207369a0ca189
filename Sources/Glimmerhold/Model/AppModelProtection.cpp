// The model's definition updates, real-time protection, settings, operating mode and scheduled scans.
#include "Glimmerhold/Model/AppModel.hpp"

#include "AVCore/Integration/DetectionLogReader.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Platform/SqliteBackup.hpp"
#include "Glimmerhold/Model/ActivityLog.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace glimmerhold {

// Definition updates.

namespace {

// An incremental update needs fewer versions than this between the local and the remote daily database.
constexpr std::int64_t incrementLimit = 31;
// Four hours, or 14400 seconds. scheduleAutoUpdate() arms one turn of this length at a time.
constexpr std::chrono::seconds periodicUpdateInterval{4 * 3600};
// The scheduler's interval, in hours: a hand-edited settings file cannot make it overflow.
constexpr std::int64_t maxScheduledHours = 8760;

QString plain(std::int64_t value) {
    return Format::plainInteger(value);
}

} // namespace

// What the update worker hands to finishUpdate() on the main thread. The text goes into the status
// line as it stands, so it must be presentable.
struct UpdateResult {
    bool ok = false;
    QString text; // success: the outcome text; failure: the error's description
    // Decides how finishUpdate() treats a failure: as a pause that the throttle remembers, or as a
    // plain failure that leaves the throttle alone.
    bool rateLimited = false;
    // Read only when rateLimited is set; empty when the source gave no waiting time.
    std::optional<double> retryAfter;

    static UpdateResult success(QString text) { return {true, std::move(text), false, std::nullopt}; }
    static UpdateResult failure(QString text, bool rateLimited = false,
                                std::optional<double> retryAfter = std::nullopt) {
        return {false, std::move(text), rateLimited, retryAfter};
    }
};

// The sheet's flags are set before the attempt, since that can fail before this call returns.
// Clearing the success flag keeps an earlier update's success from showing for this one.
void AppModel::startUpdate() {
    setShowingUpdateSheet(true);
    setUpdateSucceeded(false);
    updateDefinitions(true);
}

void AppModel::updateDefinitions(bool force) {
    runUpdate(force, nullptr);
}

// Starts an attempt or joins the running one; done may be empty. It is called before this returns
// when no attempt can start, and otherwise from endUpdate() with the other waiters.
void AppModel::runUpdate(bool force, std::function<void()> done) {
    // Holds done by reference, so it may be used only while this call is on the stack. An attempt
    // that goes on to the worker moves done into updateWaiters_ instead.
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
    // A joining call does not pass its force on to the running attempt and emits no signal of its
    // own: endUpdate() signals once for all who wait.
    if (updateRunning_) {
        // One attempt at a time: the running one goes on and its state is what the sheet shows.
        if (done) updateWaiters_.push_back(std::move(done));
        return;
    }
    const auto now = services_.clock->now();
    // Asked only when no attempt runs. A value is the time the block ends. An unforced attempt
    // that is blocked ends quietly and leaves the state and status line as they were.
    if (const auto until = updateThrottle_.blockedUntil(force, now)) {
        if (force) {
            // Whole minutes, rounded down but at least 1: 150 seconds left gives 2, and 40 seconds
            // gives 0, which is raised to 1.
            const auto minutes =
                std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc((*until - now) / 60.0)));
            const QString text = QStringLiteral("Definitions checked recently. Next check in ~") +
                                 plain(minutes) +
                                 QStringLiteral(" min (ClamAV's mirror limits how often we may download).");
            setStatusMessage(text);
            setUpdateState({UpdateState::Kind::failed, std::nullopt, text});
        }
        finished();
        return;
    }
    if (!services_.definitions) {
        finished();
        return;
    }
    // Set here on the main thread, before the job is posted, so a second call joins this attempt
    // even if the worker has not begun. It stays set until endUpdate().
    updateRunning_ = true;
    if (done) updateWaiters_.push_back(std::move(done));
    const auto attempt = ++updateAttempt_;
    // Zero means that no download is open; real downloads are numbered from 1.
    openDownload_ = 0;
    setUpdateState({UpdateState::Kind::downloading, std::nullopt, {}});

    // The attempt runs on the update worker; its steps and progress come back tagged with the attempt.
    const auto post = [this](auto function) {
        // Queued calls to this object run on its thread in the order posted, and Qt drops them
        // once the object is destroyed. The steps below rely on that order.
        QMetaObject::invokeMethod(this, std::move(function), Qt::QueuedConnection);
    };
    const auto step = [this, attempt, post](UpdateState state) {
        post([this, attempt, state] { applyUpdateStep(attempt, state); });
    };
    // Shared because progressFor is copied into the job: its copies must count on together, so
    // that no two downloads of the attempt get the same number.
    auto downloads = std::make_shared<std::atomic<std::uint64_t>>(0);
    // To be called once for each download, just before it starts. It posts the opening of a new
    // number and returns a callback tagged with it; the opening is posted first, so it arrives
    // ahead of that download's progress.
    const auto progressFor = [this, attempt, post, downloads] {
        const auto download = ++*downloads;
        post([this, attempt, download] {
            if (attempt == updateAttempt_) openDownload_ = download;
        });
        return DefinitionSource::Progress([this, attempt, download,
                                           post](const avcore::DefinitionDownloadProgress& progress) {
            // Worked out here, because the progress object is only lent for the length of the
            // callback; the posted call carries just the fraction.
            const auto fraction = progress.fraction();
            post([this, attempt, download, fraction] { applyDownloadProgress(attempt, download, fraction); });
        });
    };
    // Closing a download makes its late progress harmless. If download 1 is closed and compiling
    // begins, a fraction still tagged 1 finds 0 open, or later 2, and cannot turn the state back
    // to downloading.
    const auto closeDownload = [this, attempt, post] {
        post([this, attempt] {
            if (attempt == updateAttempt_) openDownload_ = 0;
        });
    };
    // The job gets copies of the engine pointer, the setting and the path, taken on the main
    // thread. A setting changed during the update therefore counts from the next attempt on.
    updateQueue_->post([this, attempt, engine = engine_, source = services_.definitions,
                        includeMain = settings_.includeMainDatabase, raw = paths_.rawDefinitions(), step,
                        progressFor, closeDownload, post](std::stop_token stop) {
        // Starts as a failure without text; the branches and handlers below replace it.
        UpdateResult result;
        try {
            // The main database comes first, and an error in it ends the whole attempt through the
            // outer handlers, before the daily one is tried.
            if (includeMain) {
                const auto outcome =
                    source->updateIfNeeded(avcore::DefinitionDatabase::main, progressFor(), stop);
                closeDownload();
                // Any other outcome brought no new file, so the base definitions are left as they
                // are.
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
            // The error code form does not throw: a folder that cannot be read counts as having no
            // raw files, which leads to the whole container.
            std::error_code error;
            const bool hasRaw = std::filesystem::exists(raw / "daily.info", error);
            // Needs both versions to be known. A local version ahead of the remote one also counts
            // as up to date.
            if (local && remote && *local >= *remote) {
                result = UpdateResult::success(QStringLiteral("Already up to date (v") + plain(*local) +
                                               QStringLiteral(")"));
            } else {
                bool patched = false;
                // Increments patch the raw files, so these must exist. From version 100 to 130 the
                // gap is 30 and the patches 101 to 130 are applied; to 131 the gap is 31 and the
                // whole container is fetched.
                if (hasRaw && local && remote && *remote - *local < incrementLimit) {
                    // Sets the state back to downloading, which a main database compiled just
                    // before would have left at compiling. There is no fraction, as the increments
                    // report no progress.
                    step({UpdateState::Kind::downloading, std::nullopt, {}});
                    patched = true;
                    // The versions must go in ascending order without gaps, as each increment
                    // builds on the one before. The remote version is higher here, so the loop
                    // runs at least once.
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
                        // The raw files are compiled once, after the last patch, and not after
                        // each version. An EngineError here is not caught by the loop's handlers:
                        // it fails the attempt instead of leading to the whole container.
                        engine->recompileRaw(raw, *remote);
                        // From version 100 to 103 the text reads "Updated via 3 increments
                        // (v103)"; a count of 1 drops the plural s.
                        const auto count = *remote - *local;
                        result = UpdateResult::success(
                            QStringLiteral("Updated via ") + plain(count) + QStringLiteral(" increment") +
                            (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" (v") +
                            plain(*remote) + QStringLiteral(")"));
                    }
                }
                if (!patched) {
                    step(UpdateState::compiling());
                    const auto url = source->download(avcore::DefinitionDatabase::daily, progressFor(), stop);
                    closeDownload();
                    engine->loadDefinitions(url, raw);
                    // The version shown is the remote one asked for earlier; if that was unknown,
                    // the text says v0.
                    result = UpdateResult::success(QStringLiteral("Updated (full, v") +
                                                   plain(remote.value_or(0)) + QStringLiteral(")"));
                }
            }
        } catch (const DefinitionSourceError& error) {
            // Only errors of the source carry the rate limit and waiting time that finishUpdate()
            // passes to the throttle.
            result = UpdateResult::failure(QString::fromStdString(error.what()), error.rateLimited(),
                                           error.retryAfter());
        } catch (const EngineError& error) {
            result = UpdateResult::failure(QString::fromStdString(error.what()));
        }
        // A download that threw skipped its own closing, so its number may still be open here.
        // After a normal end this changes nothing.
        closeDownload();
        // Posted last, so the attempt's steps and progress have been applied before its result is.
        post([this, attempt, result] { finishUpdate(attempt, result); });
    });
}

void AppModel::applyUpdateStep(std::uint64_t attempt, const UpdateState& state) {
    if (attempt != updateAttempt_ || !updateRunning_) return;
    setUpdateState(state);
}

void AppModel::applyDownloadProgress(std::uint64_t attempt, std::uint64_t download,
                                     std::optional<double> fraction) {
    // Progress of an attempt that has ended, or of a download that is over, changes nothing.
    if (attempt != updateAttempt_ || !updateRunning_ || download != openDownload_) return;
    setUpdateState({UpdateState::Kind::downloading, fraction, {}});
}

// Ends the attempt on the main thread. A failure ends at once; a success first fetches the new
// count and version, and updateRunning_ stays set meanwhile, so no other attempt can start in
// between.
void AppModel::finishUpdate(std::uint64_t attempt, UpdateResult result) {
    if (attempt != updateAttempt_ || !updateRunning_) return;
    openDownload_ = 0;
    if (!result.ok) {
        if (result.rateLimited) {
            // Recorded before anyone waiting is told, so an attempt started from a waiter already
            // meets the new block.
            updateThrottle_.recordRateLimited(result.retryAfter, services_.clock->now());
            setUpdateState({UpdateState::Kind::failed, std::nullopt, result.text});
            setStatusMessage(QStringLiteral("Definition update paused: ") + result.text);
            ActivityLog::updateFinished("paused: " + result.text.toStdString(), true);
        } else {
            setUpdateState({UpdateState::Kind::failed, std::nullopt, result.text});
            setStatusMessage(QStringLiteral("Definition update failed: ") + result.text);
            ActivityLog::updateFinished("failed: " + result.text.toStdString(), true);
        }
        // Comes after the state and status text, so that waiters and signal handlers find the
        // final outcome.
        endUpdate();
        return;
    }
    // The counts come first because the status text below quotes signatureCount_.
    refreshCounts([this, text = result.text] {
        // The version is asked of the engine again, not taken from the attempt, whose remote
        // version may have been unknown.
        onEngine([engine = engine_](std::stop_token) { return engine->sourceVersion(); },
                 [this, text](std::optional<std::int64_t> version) {
                     setDefinitionVersion(version);
                     // Copied only now, after the queued steps, so settings the user changed
                     // during the update are kept when this copy is written back.
                     auto updated = settings_;
                     updated.lastDefinitionUpdate = services_.clock->now();
                     setSettings(updated);
                     saveSettings();
                     // Every successful attempt is recorded, including one that found the
                     // definitions already up to date.
                     updateThrottle_.recordCheck(services_.clock->now());
                     setStatusMessage(text + QStringLiteral(" • ") + Format::groupedInteger(signatureCount_) +
                                      QStringLiteral(" signatures"));
                     ActivityLog::updateFinished(statusMessage_.toStdString(), false);
                     // Back to idle, which the periodic turns in scheduleAutoUpdate() require
                     // before they start an update.
                     setUpdateState(UpdateState::idle());
                     setUpdateSucceeded(true);
                     endUpdate();
                 });
    });
}

// The flag is cleared and the waiters are taken out before anyone is told, because a handler or
// waiter may start the next attempt and add to updateWaiters_ while this loop runs.
void AppModel::endUpdate() {
    updateRunning_ = false;
    auto waiters = std::move(updateWaiters_);
    // A moved-from vector has no promised content; clearing it makes sure that no waiter is called
    // twice.
    updateWaiters_.clear();
    Q_EMIT updateAttemptFinished();
    for (auto& waiter : waiters)
        waiter();
}

// Each timer fires once and its callback arms the next, whether or not an update was started. The
// kept task lets setOperatingMode() cancel the chain.
void AppModel::scheduleAutoUpdate() {
    autoUpdateTask_ = services_.timers->after(periodicUpdateInterval, [this] {
        // A failed state waits for a later success; a running scan lets this turn pass.
        if (updateState_ == UpdateState::idle() && scanPhase_ != ScanPhase::scanning && !updateRunning_)
            updateDefinitions(false);
        scheduleAutoUpdate();
    });
}

void AppModel::loadLocalSignatures(const std::filesystem::path& file) {
    if (!engine_) return;
    onEngine(
        [engine = engine_, file](std::stop_token) {
            // The error is turned into text on the worker, and an empty string means success to
            // the main thread.
            try {
                engine->loadLooseSignatures(file);
                return QString();
            } catch (const EngineError& error) {
                // An error without a description must not come back as an empty string, or it
                // would be taken for success.
                return QString::fromStdString(error.what()).isEmpty() ? QStringLiteral("unknown error")
                                                                      : QString::fromStdString(error.what());
            }
        },
        [this](QString error) {
            if (!error.isEmpty()) {
                setStatusMessage(QStringLiteral("Could not load signatures: ") + error);
                return;
            }
            // Counted again before the message, so that the total includes the signatures just
            // loaded.
            refreshCounts([this] {
                setStatusMessage(QStringLiteral("Loaded local signatures • ") +
                                 Format::groupedInteger(signatureCount_) + QStringLiteral(" total"));
            });
        });
}

// Real-time protection.

void AppModel::setRealtimeProtection(bool on) {
    auto changed = settings();
    changed.realtimeEnabled = on;
    // Stored before the monitors are touched: startRealtime() reads the settings in force, and the
    // user's choice is kept even if nothing can be started.
    setSettings(changed);
    saveSettings();
    if (on)
        startRealtime();
    else
        stopRealtime();
}

// Safe to repeat: while protection is active a second call returns early, so a change of folders
// needs stopRealtime() first.
void AppModel::startRealtime() {
    if (!engine_ || !services_.monitors) {
        // Nothing runs: observers showing a switch for it learn that it stays off.
        Q_EMIT realtimeActiveChanged();
        return;
    }
    if (realtimeActive_) return;
    if (services_.notifier) services_.notifier->requestAuthorization();
    // The file monitor is made once and reused after a stop, unlike the ransomware monitor, which
    // is made anew at each start.
    if (!monitor_) monitor_ = services_.monitors->fileMonitor(engine_, paths_.appSupport());
    if (!monitor_) {
        Q_EMIT realtimeActiveChanged();
        return;
    }
    setRealtimeActive(true);
    // A new reader for each start lets makeFindingReader() tell this run's batches from those of
    // an earlier one.
    realtimeTask_ = makeFindingReader();
    // Starting happens off the main thread with copies of the folders and settings, so later edits
    // do not reach a running monitor.
    monitorQueue_->post(
        [monitor = monitor_, reader = realtimeTask_, folders = settings_.watchedFolders,
         settings = settings_](std::stop_token) { reader->attach(monitor->start(folders, settings)); });
    if (settings_.ransomwareProtection) startRansomwareProtection();
}

void AppModel::stopRealtime() {
    // Emptying the member first makes batches of this reader that are already queued fail the
    // check on arrival.
    if (auto reader = std::exchange(realtimeTask_, nullptr)) reader->stop();
    if (monitor_) monitorQueue_->post([monitor = monitor_](std::stop_token) { monitor->stop(); });
    setRealtimeActive(false);
    stopRansomwareProtection();
}

void AppModel::startRansomwareProtection() {
    // A monitor that is set means protection is already running; stopRansomwareProtection()
    // empties it again.
    if (ransomwareMonitor_ || !services_.monitors) return;
    ransomwareMonitor_ = services_.monitors->ransomwareMonitor();
    if (!ransomwareMonitor_) return;
    auto folders = services_.monitors->protectedFolders(roots_.home);
    ransomwareTask_ = makeFindingReader();
    monitorQueue_->post(
        [monitor = ransomwareMonitor_, reader = ransomwareTask_, folders = std::move(folders),
         settings = settings_](std::stop_token) { reader->attach(monitor->start(folders, settings)); });
}

void AppModel::stopRansomwareProtection() {
    if (auto reader = std::exchange(ransomwareTask_, nullptr)) reader->stop();
    // Taken out of the member at once, so a new start can make its own monitor, while the job
    // keeps the old one alive until its stop has returned.
    if (auto monitor = std::move(ransomwareMonitor_)) {
        ransomwareMonitor_.reset();
        monitorQueue_->post([monitor](std::stop_token) { monitor->stop(); });
    }
}

// Makes a reader whose batches hop to the main thread. The reader holds the deliver function, so
// that function refers back to it weakly; a shared pointer there would keep the reader alive for
// good.
std::shared_ptr<FindingReader> AppModel::makeFindingReader() {
    // Batches of a reader that has been stopped or replaced meanwhile are dropped on arrival.
    auto reader = std::make_shared<FindingReader>(nullptr);
    reader->setDeliver(
        [this, weak = std::weak_ptr<FindingReader>(reader)](std::vector<avcore::Finding> found) {
            QMetaObject::invokeMethod(
                this,
                [this, weak, found = std::move(found)]() mutable {
                    const auto reader = weak.lock();
                    if (!reader || (reader != realtimeTask_ && reader != ransomwareTask_)) return;
                    handleRealtimeFindings(reader, std::move(found));
                },
                Qt::QueuedConnection);
        });
    return reader;
}

// Takes the first 32 findings and queues the rest as a new call: a batch of 70 goes through as 32,
// 32 and 6. The reader is acknowledged once for the batch, after the last slice.
void AppModel::handleRealtimeFindings(const std::shared_ptr<FindingReader>& reader,
                                      std::vector<avcore::Finding> found) {
    // A burst is taken in a slice at a time, so the window keeps answering between slices.
    constexpr std::size_t slice = 32;
    const auto count = std::min(slice, found.size());
    for (std::size_t index = 0; index < count; ++index) {
        const auto& finding = found[index];
        // Each finding goes to the front, so the last one of a burst ends up first in the list.
        realtimeDetections_.insert(realtimeDetections_.begin(), finding);
        Q_EMIT realtimeDetectionsChanged();
        // A burst sounds once and gives one notification.
        if (!threatAlerts_)
            threatAlerts_ =
                std::make_unique<ThreatAlerts>(services_.notifier, services_.sounds, services_.timers);
        threatAlerts_->add(finding, settings_.detectionAction == avcore::DetectionAction::reportOnly
                                        ? avcore::SoundEvent::threatFound
                                        : avcore::SoundEvent::blocked);
        ActivityLog::realtimeDetection(finding);
    }
    // The detection action, read now, runs on the vault's action worker, so a burst of quarantines never
    // holds up the window.
    actAutomatically(
        std::vector<avcore::Finding>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count)));
    if (count < found.size()) {
        found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
        QMetaObject::invokeMethod(
            this,
            [this, weak = std::weak_ptr<FindingReader>(reader), found = std::move(found)]() mutable {
                // If the reader has been released by then, the remaining slices are dropped.
                if (auto reader = weak.lock()) handleRealtimeFindings(reader, std::move(found));
            },
            Qt::QueuedConnection);
        return;
    }
    reader->acknowledge();
}

void AppModel::refreshESLog() {
    // The log is read on a background worker; of reads that overlap, the latest one asked for wins.
    const auto generation = ++esLogGeneration_;
    inBackground([log = avcore::ExtPaths(roots_.systemFolder).detectionsLog(), now = services_.clock->now()](
                     std::stop_token) { return avcore::DetectionLog::readFindings(log, now); },
                 [this, generation](std::vector<avcore::Finding> found) {
                     // If reads 1 and 2 overlap, the result of read 1 is ignored whichever ends
                     // first, and it emits no signal.
                     if (generation != esLogGeneration_) return;
                     if (!found.empty() || !esLogDetections_.empty()) {
                         esLogDetections_ = std::move(found);
                         Q_EMIT esLogDetectionsChanged();
                     }
                     // Emitted even when the list did not change, so that whoever asked learns the
                     // read is over.
                     Q_EMIT esLogRefreshed();
                 });
}

std::vector<avcore::Finding> AppModel::unifiedRealtimeDetections() const {
    std::vector<avcore::Finding> all = realtimeDetections_;
    all.insert(all.end(), esLogDetections_.begin(), esLogDetections_.end());
    // Newest first. The sort is stable, so at equal times the monitors' findings stay ahead of the
    // log's.
    std::stable_sort(all.begin(), all.end(), [](const avcore::Finding& a, const avcore::Finding& b) {
        return a.detectedAt > b.detectedAt;
    });
    return all;
}

void AppModel::addWatchedFolder(const std::filesystem::path& folder) {
    // Folders are compared as text, so two spellings of one folder count as two entries.
    const auto path = folder.string();
    if (std::find(settings_.watchedFolders.begin(), settings_.watchedFolders.end(), path) !=
        settings_.watchedFolders.end())
        return;
    auto updated = settings_;
    updated.watchedFolders.push_back(path);
    setSettings(updated);
    saveSettings();
    // A running monitor works on the list it was started with, so the change takes effect only
    // through a restart.
    if (realtimeActive_) {
        stopRealtime();
        startRealtime();
    }
}

void AppModel::removeWatchedFolder(const std::string& path) {
    auto updated = settings_;
    std::erase(updated.watchedFolders, path);
    setSettings(updated);
    saveSettings();
    if (realtimeActive_) {
        stopRealtime();
        startRealtime();
    }
}

// Settings, operating mode and scheduled scans.

void AppModel::setOperatingMode(avcore::OperatingMode mode) {
    auto updated = settings_;
    updated.operatingMode = mode;
    setSettings(updated);
    saveSettings();
    if (mode == avcore::OperatingMode::alwaysOn) {
        startServicesOfMode();
        return;
    }
    // Any other mode stops the services but leaves their own settings as they are, so a return to
    // always-on brings back the same ones.
    stopRealtime();
    if (schedulerTask_) schedulerTask_->cancel();
    // An empty task is also the sign that nothing is scheduled; without the reset startScheduler()
    // would return early.
    schedulerTask_.reset();
    if (autoUpdateTask_) autoUpdateTask_->cancel();
    autoUpdateTask_.reset();
}

void AppModel::startServicesOfMode() {
    if (settings_.realtimeEnabled) startRealtime();
    if (settings_.scheduledScanEnabled) startScheduler();
    // The task is tested here because scheduleAutoUpdate() has no guard of its own: it must be
    // able to arm itself again from its callback.
    if (settings_.autoUpdateDefinitions && !autoUpdateTask_) scheduleAutoUpdate();
}

void AppModel::setScheduledScans(bool enabled) {
    auto updated = settings_;
    updated.scheduledScanEnabled = enabled;
    setSettings(updated);
    saveSettings();
    if (enabled) {
        startScheduler();
        return;
    }
    if (schedulerTask_) schedulerTask_->cancel();
    schedulerTask_.reset();
}

void AppModel::startScheduler() {
    // A scheduler already running keeps the interval and scan kind it began with; changed values
    // count from the next start.
    if (schedulerTask_) return;
    // Kept within 1 hour and 365 days: 0 becomes 1, and 10000 becomes 8760.
    const auto hours = std::clamp<std::int64_t>(settings_.scheduledIntervalHours, 1, maxScheduledHours);
    schedulerInterval_ = std::chrono::hours(hours);
    schedulerKind_ = settings_.scheduledScanKind;
    scheduleNextScan();
}

// The first scan comes one full interval after the start, not at once. Each tick arms the next,
// also when it was skipped.
void AppModel::scheduleNextScan() {
    schedulerTask_ = services_.timers->after(schedulerInterval_, [this] {
        // A tick that finds a scan running is skipped, not postponed.
        if (scanPhase_ != ScanPhase::scanning) {
            lastScheduledScan_ = services_.clock->now();
            Q_EMIT lastScheduledScanChanged();
            startScan(schedulerKind_, rootsFor(schedulerKind_));
        }
        scheduleNextScan();
    });
}

void AppModel::addExcludedPath(const std::filesystem::path& path) {
    const auto text = path.string();
    if (std::find(settings_.excludedPaths.begin(), settings_.excludedPaths.end(), text) !=
        settings_.excludedPaths.end())
        return;
    auto updated = settings_;
    updated.excludedPaths.push_back(text);
    setSettings(updated);
    saveSettings();
}

void AppModel::removeExcludedPath(const std::string& path) {
    auto updated = settings_;
    // Removes every entry equal to the text; a path that is not listed leaves the list as it was.
    std::erase(updated.excludedPaths, path);
    setSettings(updated);
    saveSettings();
}

void AppModel::clearScanCache() {
    if (!engine_) return;
    onEngine(
        [engine = engine_](std::stop_token) {
            engine->clearScanCache();
            // The value means nothing; it only gives the follow-up a result to take, so the
            // message appears after the engine has cleared the cache.
            return true;
        },
        [this](bool) {
            setStatusMessage(QStringLiteral("Scan cache cleared — next scan re-checks every file."));
        });
}

// Provisioning.

namespace {

// Returns an empty string on success and the error's text otherwise. The store is opened
// read-only, so taking a snapshot cannot change it.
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

// The callback gets the text of writeSnapshot() on the main thread, empty on success. The paths
// are copied into the job, which outlives this call.
void AppModel::snapshotDefinitions(std::filesystem::path destination, std::function<void(QString)> then) {
    auto work = [store = paths_.signatureStore(), destination = std::move(destination)](std::stop_token) {
        return writeSnapshot(store, destination);
    };
    // On the engine's worker no definitions change is half done meanwhile.
    if (engine_)
        onEngine(std::move(work), std::move(then));
    else
        inBackground(std::move(work), std::move(then));
}

// Setters: an equal value notifies nobody.

void AppModel::setShowingUpdateSheet(bool value) {
    if (showingUpdateSheet_ == value) return;
    showingUpdateSheet_ = value;
    Q_EMIT showingUpdateSheetChanged();
}

void AppModel::setUpdateSucceeded(bool value) {
    if (updateSucceeded_ == value) return;
    updateSucceeded_ = value;
    Q_EMIT updateSucceededChanged();
}

void AppModel::setRealtimeActive(bool value) {
    // Silent when nothing changes, which is why startRealtime() emits the signal itself when
    // protection stays off.
    if (realtimeActive_ == value) return;
    realtimeActive_ = value;
    Q_EMIT realtimeActiveChanged();
}

} // namespace glimmerhold
