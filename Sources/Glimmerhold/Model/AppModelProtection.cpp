// The model's definition updates, real-time protection, settings, operating mode and scheduled scans.
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"

#include <algorithm>

namespace glimmerhold {

void AppModel::startUpdate() {
    setShowingUpdateSheet(true);
    setUpdateSucceeded(false);
    updateDefinitions(true);
}

void AppModel::updateDefinitions(bool) {
    Q_EMIT updateAttemptFinished();
}

void AppModel::loadLocalSignatures(const std::filesystem::path&) {}

void AppModel::startRealtime() {
    Q_EMIT realtimeActiveChanged();
}

void AppModel::stopRealtime() {
    setRealtimeActive(false);
}

void AppModel::refreshESLog() {}

void AppModel::addWatchedFolder(const std::filesystem::path&) {}

void AppModel::removeWatchedFolder(const std::string&) {}

void AppModel::setOperatingMode(avcore::OperatingMode mode) {
    auto updated = settings_;
    updated.operatingMode = mode;
    setSettings(updated);
    saveSettings();
}

void AppModel::setScheduledScans(bool enabled) {
    auto updated = settings_;
    updated.scheduledScanEnabled = enabled;
    setSettings(updated);
    saveSettings();
}

void AppModel::startScheduler() {}

void AppModel::addExcludedPath(const std::filesystem::path&) {}

void AppModel::removeExcludedPath(const std::string&) {}

void AppModel::clearScanCache() {}

void AppModel::snapshotDefinitions(std::filesystem::path, std::function<void(QString)> then) {
    then(QStringLiteral("not available"));
}

std::vector<avcore::Finding> AppModel::unifiedRealtimeDetections() const {
    std::vector<avcore::Finding> all = realtimeDetections_;
    all.insert(all.end(), esLogDetections_.begin(), esLogDetections_.end());
    std::stable_sort(all.begin(), all.end(), [](const avcore::Finding& a, const avcore::Finding& b) {
        return a.detectedAt > b.detectedAt;
    });
    return all;
}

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
    if (realtimeActive_ == value) return;
    realtimeActive_ = value;
    Q_EMIT realtimeActiveChanged();
}

} // namespace glimmerhold
