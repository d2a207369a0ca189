/*
 * Turns what the monitors report into what the application shows and acts on. A start or stop
 * request is posted to a one-worker queue, and a started monitor's stream is attached to a reader
 * whose batches come back to this object's thread. There each finding joins the in-memory list,
 * the alerts and the activity log, and goes out by signal for the detection action; the reader is
 * acknowledged once its batch is used up. The execution guard's log is read separately, and both
 * lists feed the short live list. An engine must be set before a start can succeed.
 */
#include "Glimmerhold/Model/ProtectionModel.hpp"

#include "AVCore/Integration/DetectionLogReader.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "Glimmerhold/Model/ActivityLog.hpp"
#include "Glimmerhold/Model/ModelJobs.hpp"

#include <QMetaObject>
#include <algorithm>
#include <utility>

namespace glimmerhold {

// The monitors' queue gets a single worker: with two, a stop and the start after it could run at
// the same time.
ProtectionModel::ProtectionModel(Folders folders, Services services, SettingsModel& settings,
                                 WorkQueue& background, QObject* parent)
    : QObject(parent)
    , folders_(std::move(folders))
    , services_(std::move(services))
    , settings_(settings)
    , background_(background)
    , monitorQueue_(std::make_unique<WorkQueue>(1)) {
    // refreshESLog calls the clock without a null check, so a caller that passes none gets the
    // system clock.
    if (!services_.clock) services_.clock = std::make_shared<SystemClock>();
    // Leaving the always-on mode stops the monitors but does not touch realtimeEnabled, so coming
    // back to it resumes protection only if the user had it on.
    connect(&settings_, &SettingsModel::operatingModeSet, this, [this](avcore::OperatingMode mode) {
        if (mode == avcore::OperatingMode::alwaysOn)
            startIfEnabled();
        else
            stopRealtime();
    });
}

ProtectionModel::~ProtectionModel() {
    // The readers first: nothing may call back into a model being taken apart. The monitors end their
    // watches before the engine goes.
    if (realtimeTask_) realtimeTask_->stop();
    if (ransomwareTask_) ransomwareTask_->stop();
    // Goes before the direct stop calls below, because until then only this queue's jobs may touch
    // the monitors.
    monitorQueue_.reset();
    realtimeTask_.reset();
    ransomwareTask_.reset();
    if (monitor_) monitor_->stop();
    if (ransomwareMonitor_) ransomwareMonitor_->stop();
}

void ProtectionModel::startIfEnabled() {
    if (settings_.settings().realtimeEnabled) startRealtime();
}

// The choice is saved whether or not the start succeeds: without an engine it is kept, and
// startIfEnabled can act on it later.
void ProtectionModel::setRealtimeProtection(bool on) {
    auto changed = settings_.settings();
    changed.realtimeEnabled = on;
    settings_.setSettings(changed);
    settings_.saveSettings();
    if (on)
        startRealtime();
    else
        stopRealtime();
}

void ProtectionModel::startRealtime() {
    if (!engine_ || !services_.monitors) {
        // Nothing runs: observers showing a switch for it learn that it stays off.
        Q_EMIT realtimeActiveChanged();
        return;
    }
    // Another start would replace the reader of the watch already running.
    if (realtimeActive_) return;
    if (services_.notifier) services_.notifier->requestAuthorization();
    // Made on the first start and kept through later stops, so a restart reuses the same monitor
    // with the engine it was made from.
    if (!monitor_) monitor_ = services_.monitors->fileMonitor(engine_, folders_.appSupport);
    if (!monitor_) {
        Q_EMIT realtimeActiveChanged();
        return;
    }
    // Set before the queued job has run: active means that the start was accepted, not that the
    // watch is already in place.
    setRealtimeActive(true);
    realtimeTask_ = makeFindingReader();
    // The job owns copies of the pointers, the folders and the settings, as it may run after a
    // stop has cleared realtimeTask_ or after the settings have changed.
    monitorQueue_->post([monitor = monitor_, reader = realtimeTask_,
                         folders = settings_.settings().watchedFolders, settings = settings_.settings()](
                            std::stop_token) { reader->attach(monitor->start(folders, settings)); });
    if (settings_.settings().ransomwareProtection) startRansomwareProtection();
}

void ProtectionModel::stopRealtime() {
    // Clearing realtimeTask_ also makes batches already queued to this thread fail the check in
    // makeFindingReader; the monitor's own stop follows on the queue.
    if (auto reader = std::exchange(realtimeTask_, nullptr)) reader->stop();
    if (monitor_) monitorQueue_->post([monitor = monitor_](std::stop_token) { monitor->stop(); });
    setRealtimeActive(false);
    stopRansomwareProtection();
}

void ProtectionModel::startRansomwareProtection() {
    // A held ransomwareMonitor_ marks this protection as running. Returning here or below leaves
    // the file monitor working on its own.
    if (ransomwareMonitor_ || !services_.monitors) return;
    ransomwareMonitor_ = services_.monitors->ransomwareMonitor();
    if (!ransomwareMonitor_) return;
    auto folders = services_.monitors->protectedFolders(folders_.home);
    ransomwareTask_ = makeFindingReader();
    monitorQueue_->post([monitor = ransomwareMonitor_, reader = ransomwareTask_, folders = std::move(folders),
                         settings = settings_.settings()](std::stop_token) {
        reader->attach(monitor->start(folders, settings));
    });
}

void ProtectionModel::stopRansomwareProtection() {
    if (auto reader = std::exchange(ransomwareTask_, nullptr)) reader->stop();
    // The job keeps the old monitor alive until it is stopped, while the emptied member lets a
    // start right afterwards make a new one, whose job queues behind this stop.
    if (auto monitor = std::move(ransomwareMonitor_)) {
        ransomwareMonitor_.reset();
        monitorQueue_->post([monitor](std::stop_token) { monitor->stop(); });
    }
}

std::shared_ptr<FindingReader> ProtectionModel::makeFindingReader() {
    // Batches of a reader that has been stopped or replaced meanwhile are dropped on arrival.
    auto reader = std::make_shared<FindingReader>(nullptr);
    // The callback needs a pointer to the reader, so it is set after construction. The pointer is
    // weak: a shared one held inside the reader would keep it alive for good.
    reader->setDeliver(
        [this, weak = std::weak_ptr<FindingReader>(reader)](std::vector<avcore::Finding> found) {
            // Queued, so the batch is handled on this object's thread whichever thread delivers
            // it; Qt discards the call if the object is destroyed first.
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

void ProtectionModel::handleRealtimeFindings(const std::shared_ptr<FindingReader>& reader,
                                             std::vector<avcore::Finding> found) {
    // A burst is taken in a slice at a time, so the window keeps answering between slices.
    constexpr std::size_t slice = 32;
    // Seventy findings, for example, take passes of 32, 32 and 6. An empty batch skips the loop
    // but is still acknowledged.
    const auto count = std::min(slice, found.size());
    for (std::size_t index = 0; index < count; ++index) {
        const auto& finding = found[index];
        // Each goes to the front, so a batch A, B, C ends up as C, B, A ahead of the older ones.
        realtimeDetections_.insert(realtimeDetections_.begin(), finding);
        Q_EMIT realtimeDetectionsChanged();
        // A burst sounds once and gives one notification.
        if (!threatAlerts_)
            threatAlerts_ =
                std::make_unique<ThreatAlerts>(services_.notifier, services_.sounds, services_.timers);
        threatAlerts_->add(finding,
                           settings_.settings().detectionAction == avcore::DetectionAction::reportOnly
                               ? avcore::SoundEvent::threatFound
                               : avcore::SoundEvent::blocked);
        ActivityLog::realtimeDetection(finding);
    }
    // Done once for the slice rather than for each finding, since it sorts both lists again.
    refreshLiveActivity();
    // The detection action, read now, runs on the vault's action worker, so a burst of quarantines never
    // holds up the window.
    Q_EMIT detectionsToActOn(
        std::vector<avcore::Finding>(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count)));
    if (count < found.size()) {
        // Only the unhandled part travels on, and it is dropped if the reader is destroyed before
        // the next pass.
        found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
        QMetaObject::invokeMethod(
            this,
            [this, weak = std::weak_ptr<FindingReader>(reader), found = std::move(found)]() mutable {
                if (auto reader = weak.lock()) handleRealtimeFindings(reader, std::move(found));
            },
            Qt::QueuedConnection);
        return;
    }
    // Reached only with the last slice, so the reader is not released while part of its batch
    // still waits.
    reader->acknowledge();
}

void ProtectionModel::refreshESLog() {
    // The log is read on a background worker; of reads that overlap, the latest one asked for wins.
    const auto generation = ++esLogGeneration_;
    postJob(
        this, background_,
        [log = avcore::ExtPaths(folders_.systemFolder).detectionsLog(), now = services_.clock->now()](
            std::stop_token) { return avcore::DetectionLog::readFindings(log, now); },
        [this, generation](std::vector<avcore::Finding> found) {
            // If reads 4 and 5 overlap, the result of 4 finds the counter at 5 and is dropped
            // without a signal; esLogRefreshed comes with read 5.
            if (generation != esLogGeneration_) return;
            // Empty before and after means no change; otherwise the list is replaced and announced
            // without comparing contents.
            if (!found.empty() || !esLogDetections_.empty()) {
                esLogDetections_ = std::move(found);
                refreshLiveActivity();
                Q_EMIT esLogDetectionsChanged();
            }
            Q_EMIT esLogRefreshed();
        });
}

std::vector<avcore::Finding> ProtectionModel::unifiedRealtimeDetections() const {
    // In-application findings go in first, and the stable sort keeps that order among equal times.
    std::vector<avcore::Finding> all = realtimeDetections_;
    all.insert(all.end(), esLogDetections_.begin(), esLogDetections_.end());
    std::stable_sort(all.begin(), all.end(), [](const avcore::Finding& a, const avcore::Finding& b) {
        return a.detectedAt > b.detectedAt;
    });
    return all;
}

void ProtectionModel::refreshLiveActivity() {
    // Ordered as the merged list is, but only the rows' places are sorted: the lists may be long.
    std::vector<const avcore::Finding*> all;
    // With 3 in-application and 12 logged findings, 15 pointers are sorted and 10 findings copied.
    // The pointers are valid only while neither list changes, so they stay local to this call.
    all.reserve(realtimeDetections_.size() + esLogDetections_.size());
    for (const auto& finding : realtimeDetections_)
        all.push_back(&finding);
    for (const auto& finding : esLogDetections_)
        all.push_back(&finding);
    std::stable_sort(all.begin(), all.end(), [](const avcore::Finding* a, const avcore::Finding* b) {
        return a->detectedAt > b->detectedAt;
    });
    std::vector<avcore::Finding> newest;
    for (std::size_t i = 0; i < all.size() && i < liveActivityLimit; ++i)
        newest.push_back(*all[i]);
    liveActivity_.show(newest);
}

void ProtectionModel::addWatchedFolder(const std::filesystem::path& folder) {
    const auto path = folder.string();
    if (std::find(settings_.settings().watchedFolders.begin(), settings_.settings().watchedFolders.end(),
                  path) != settings_.settings().watchedFolders.end())
        return;
    auto updated = settings_.settings();
    updated.watchedFolders.push_back(path);
    settings_.setSettings(updated);
    settings_.saveSettings();
    // A running monitor was given a copy of the folders at its start, so a new list needs a
    // restart, which takes the ransomware monitor along.
    if (realtimeActive_) {
        stopRealtime();
        startRealtime();
    }
}

void ProtectionModel::removeWatchedFolder(const std::string& path) {
    auto updated = settings_.settings();
    std::erase(updated.watchedFolders, path);
    settings_.setSettings(updated);
    settings_.saveSettings();
    if (realtimeActive_) {
        stopRealtime();
        startRealtime();
    }
}

void ProtectionModel::setRealtimeActive(bool value) {
    // Signals real changes only; a refused start emits the signal itself.
    if (realtimeActive_ == value) return;
    realtimeActive_ = value;
    Q_EMIT realtimeActiveChanged();
}

} // namespace glimmerhold
