#include "AVCore/RealTime/RealTimeMonitor.hpp"

#include <algorithm>
#include <system_error>

namespace avcore {

namespace {

namespace fs = std::filesystem;

// folder in its normal form, ending in one "/".
std::string folderPrefix(const fs::path& folder) {
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return prefix;
}

} // namespace

RealTimeMonitor::RealTimeMonitor(DetectionEngine& engine, fs::path ownDataFolder, Clock clock)
    : engine_(engine)
    , ownDataFolder_(std::move(ownDataFolder))
    , clock_(std::move(clock))
    , ignoreList_(std::make_shared<ChangeIgnoreList>())
    , recentlyScanned_(dedupWindow, dedupSweepThreshold) {}

RealTimeMonitor::~RealTimeMonitor() {
    stop();
}

Stream<Finding> RealTimeMonitor::start(const std::vector<std::string>& folders, const AppSettings& settings) {
    std::lock_guard lifecycle(lifecycleMutex_);
    stopWatching();

    std::vector<std::string> kept;
    for (const auto& folder : folders) {
        std::error_code error;
        if (fs::exists(folder, error)) kept.push_back(folder);
    }

    // The data folder as given and, when it exists, with links resolved: watched paths may reach it either
    // way.
    ownDataPrefixes_.clear();
    if (!ownDataFolder_.empty()) {
        ownDataPrefixes_.push_back(folderPrefix(ownDataFolder_));
        std::error_code error;
        if (const auto resolved = fs::canonical(ownDataFolder_, error); !error) {
            if (auto prefix = folderPrefix(resolved); prefix != ownDataPrefixes_.front())
                ownDataPrefixes_.push_back(std::move(prefix));
        }
    }

    FSEventsWatcher::Options options;
    options.ignoreList = ignoreList_;
    options.onUnwatchedFoldersChange = [this, handler = unwatchedHandler_](const auto& folders) {
        setUnwatched(folders);
        if (handler) handler(folders);
    };
    watcher_ = std::make_unique<FSEventsWatcher>(std::move(kept), watchLatency, std::move(options));
    running_ = true;

    auto findings = std::make_shared<Channel<Finding>>();
    Stream<Finding> stream(findings);
    watcher_->start();
    task_ = std::jthread([this, changes = watcher_->changes(), findings, settings](std::stop_token stop) {
        run(stop, changes, findings, settings);
    });
    findings->setOnCancel([source = task_.get_stop_source()]() mutable { source.request_stop(); });
    return stream;
}

void RealTimeMonitor::stop() {
    std::lock_guard lifecycle(lifecycleMutex_);
    stopWatching();
}

void RealTimeMonitor::stopWatching() {
    if (task_.joinable()) task_.request_stop();
    if (watcher_) watcher_->stop(); // finishes changes, which ends the loop and the findings stream
    if (task_.joinable()) task_.join();
    task_ = std::jthread();
    watcher_.reset();
    running_ = false;
    recentlyScanned_.clear();
    setUnwatched({});
}

bool RealTimeMonitor::isRunning() const {
    std::lock_guard lifecycle(lifecycleMutex_);
    return running_;
}

std::vector<RealTimeMonitor::UnwatchedFolder> RealTimeMonitor::unwatchedFolders() const {
    std::lock_guard status(unwatchedMutex_);
    return unwatched_;
}

void RealTimeMonitor::setUnwatchedFoldersHandler(FSEventsWatcher::UnwatchedFoldersHandler handler) {
    std::lock_guard lifecycle(lifecycleMutex_);
    unwatchedHandler_ = std::move(handler);
}

void RealTimeMonitor::setUnwatched(const std::vector<UnwatchedFolder>& folders) {
    std::lock_guard status(unwatchedMutex_);
    unwatched_ = folders;
}

void RealTimeMonitor::ignoreNextChanges(const std::string& path, std::chrono::milliseconds window) {
    ignoreList_->add(path, window);
}

bool RealTimeMonitor::isOwnData(const std::string& path) const {
    return std::any_of(ownDataPrefixes_.begin(), ownDataPrefixes_.end(),
                       [&](const std::string& prefix) { return path.starts_with(prefix); });
}

void RealTimeMonitor::run(std::stop_token stop, const std::shared_ptr<Channel<std::string>>& changes,
                          const std::shared_ptr<Channel<Finding>>& findings, const AppSettings& settings) {
    // Scans path unless it is no regular file now (so nothing that could block a reader reaches the
    // engine: the item may have changed since the watcher looked at it), or it is in the state given (a held
    // path that did not change since its last scan). False once the consumer has gone.
    const auto scan = [&](const std::string& path, const std::optional<RecentScans::FileState>& unchanged) {
        const auto state = regularFileState(path);
        if (!state || (unchanged && *unchanged == *state)) return true;
        auto finding = engine_.scanFile(path, settings);
        recentlyScanned_.recordScan(path, *state, finding.has_value());
        return !finding || findings->send(std::move(*finding));
    };

    bool consumerGone = false;
    while (!stop.stop_requested() && !consumerGone) {
        // Held paths whose window has passed go first: their second look is due.
        auto now = clock_();
        while (!consumerGone && !stop.stop_requested()) {
            auto due = recentlyScanned_.takeDue(now);
            if (!due) break;
            consumerGone = !scan(due->path, due->lastScanned);
        }
        if (consumerGone || stop.stop_requested()) break;

        std::optional<std::string> path;
        if (const auto next = recentlyScanned_.nextDue()) {
            const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*next - now),
                                         std::chrono::milliseconds(1), dedupWindow);
            path = changes->receiveFor(wait, stop);
            if (!path) {
                if (changes->isFinished()) break;
                continue; // time-out (or stop): look at the held paths again
            }
        } else {
            path = changes->receive(stop);
            if (!path) break;
        }

        if (isOwnData(*path) || !recentlyScanned_.admit(*path, clock_())) continue;
        consumerGone = !scan(*path, std::nullopt);
    }
    // A consumer that went away ends the watcher's deliveries too; stop() ends the rest.
    if (consumerGone || findings->isCancelled()) changes->cancel();
    findings->close();
}

} // namespace avcore
