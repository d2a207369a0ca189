/*
 * Holds the settings in memory and funnels changes through setSettings(), which stays silent when
 * nothing differs. The setters for mode, schedule and exclusions edit a copy, hand it over and
 * then write the file. The schedule is a chain of timers in which each tick arms the next, and a
 * non-null schedulerTask_ is what counts as running. Clearing the scan cache goes to the engine's
 * queue and reports back through statusReported().
 */
#include "Glimmerhold/Model/SettingsModel.hpp"

#include "Glimmerhold/Model/ModelJobs.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace glimmerhold {

namespace {

// The scheduler's interval, in hours: a hand-edited settings file cannot make it overflow.
constexpr std::int64_t maxScheduledHours = 8760;

} // namespace

SettingsModel::SettingsModel(const avcore::AppPaths& paths, const std::filesystem::path& home,
                             Services services, WorkQueue& engineQueue, QObject* parent)
    : QObject(parent)
    , store_(paths, home)
    , services_(std::move(services))
    , engineQueue_(engineQueue)
    , settings_(avcore::AppSettings::defaults(home)) {
    // A caller may leave the clock and timers null; both are dereferenced later without a check.
    if (!services_.clock) services_.clock = std::make_shared<SystemClock>();
    if (!services_.timers) services_.timers = std::make_shared<QtTimerService>();
}

SettingsModel::~SettingsModel() {
    // The pending timer's callback captures this model, so it is cancelled before the members go.
    if (schedulerTask_) schedulerTask_->cancel();
}

void SettingsModel::load() {
    setSettings(store_.load());
}

void SettingsModel::setSettings(const avcore::AppSettings& value) {
    if (settings_ == value) return;
    settings_ = value;
    Q_EMIT settingsChanged();
}

void SettingsModel::saveSettings() {
    try {
        store_.save(settings_);
    } catch (const std::system_error&) {
        // A settings file that cannot be written keeps the previous one; the edit stays in memory.
    }
}

void SettingsModel::setOperatingMode(avcore::OperatingMode mode) {
    auto updated = settings_;
    updated.operatingMode = mode;
    setSettings(updated);
    saveSettings();
    // Emitted after the new mode is stored, so a slot that reads settings() already sees it.
    Q_EMIT operatingModeSet(mode);
    if (mode == avcore::OperatingMode::alwaysOn) {
        if (settings_.scheduledScanEnabled) startScheduler();
        return;
    }
    stopScheduler();
}

void SettingsModel::setScheduledScans(bool enabled) {
    auto updated = settings_;
    updated.scheduledScanEnabled = enabled;
    setSettings(updated);
    saveSettings();
    if (enabled)
        startScheduler();
    else
        stopScheduler();
}

void SettingsModel::startScheduler() {
    if (schedulerTask_) return;
    // Out-of-range values are pulled in: 0 becomes 1 hour, 10000 becomes 8760. Interval and kind
    // are copied here, so later edits take effect only after a stop and a new start.
    const auto hours = std::clamp<std::int64_t>(settings_.scheduledIntervalHours, 1, maxScheduledHours);
    schedulerInterval_ = std::chrono::hours(hours);
    schedulerKind_ = settings_.scheduledScanKind;
    scheduleNextScan();
    Q_EMIT schedulerRunningChanged();
}

void SettingsModel::stopScheduler() {
    if (!schedulerTask_) return;
    schedulerTask_->cancel();
    schedulerTask_.reset();
    Q_EMIT schedulerRunningChanged();
}

void SettingsModel::scheduleNextScan() {
    schedulerTask_ = services_.timers->after(schedulerInterval_, [this] {
        // The tick is announced before the next timer is armed, with the same stored interval.
        Q_EMIT scheduledScanDue(schedulerKind_);
        scheduleNextScan();
    });
}

void SettingsModel::scheduledScanStarted() {
    lastScheduledScan_ = services_.clock->now();
    Q_EMIT lastScheduledScanChanged();
}

void SettingsModel::addExcludedPath(const std::filesystem::path& path) {
    const auto text = path.string();
    // Paths compare as exact text, so "/a/b" and "/a/b/" are two entries; a duplicate returns
    // without writing the file.
    if (std::find(settings_.excludedPaths.begin(), settings_.excludedPaths.end(), text) !=
        settings_.excludedPaths.end())
        return;
    auto updated = settings_;
    updated.excludedPaths.push_back(text);
    setSettings(updated);
    saveSettings();
}

void SettingsModel::removeExcludedPath(const std::string& path) {
    auto updated = settings_;
    // Removes every equal entry; an unknown path changes nothing and emits nothing, but the file
    // is still written.
    std::erase(updated.excludedPaths, path);
    setSettings(updated);
    saveSettings();
}

void SettingsModel::clearScanCache() {
    if (!engine_) return;
    // The job holds its own reference to the engine, so a later setEngine() cannot take it away
    // midway.
    postJob(
        this, engineQueue_,
        [engine = engine_](std::stop_token) {
            engine->clearScanCache();
            return true;
        },
        [this](bool) {
            Q_EMIT statusReported(QStringLiteral("Scan cache cleared — next scan re-checks every file."));
        });
}

} // namespace glimmerhold
