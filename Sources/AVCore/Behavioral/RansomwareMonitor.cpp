#include "AVCore/Behavioral/RansomwareMonitor.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <system_error>

namespace avcore {

namespace {

namespace fs = std::filesystem;

constexpr double watchLatency = 0.5;
constexpr int findingThreshold = 40;

// The path with the symbolic links of its folder resolved, and its last component as it is: a canary
// replaced by a link stays at its own path (and is then no canary), rather than becoming the link's
// target. When the folder cannot be resolved, the path is taken as it reads.
std::string resolvedPath(const std::string& path) {
    const fs::path given = fs::path(path).lexically_normal();
    std::error_code error;
    if (given.has_filename()) {
        if (auto folder = fs::canonical(given.parent_path(), error); !error)
            return (folder / given.filename()).string();
    }
    return given.string();
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// True when the file holds exactly the marker. At most the marker's length plus one byte is read, and
// only from a regular file at the path itself: a canary replaced by a symbolic link (to an intact copy or
// anything else) has changed, and one replaced by something huge, a FIFO or a device cannot stall the
// monitor.
bool canaryIsIntact(const std::string& path) {
    auto file = platform::RegularFile::open(path, false);
    if (!file) return false;
    Bytes content;
    if (file->readUpTo(content, RansomwareMonitor::canaryMarker.size() + 1) != 0) return false;
    return asText(content) == RansomwareMonitor::canaryMarker;
}

// Whether anything is at the path: a file, a folder, a link (even one that leads nowhere).
bool anythingAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Writes a fresh canary where nothing is; a folder where none can be placed is still watched for mass
// changes.
void placeCanary(const fs::path& path) {
    try {
        platform::writeFileAtomicallyNoReplace(path, asBytes(RansomwareMonitor::canaryMarker));
    } catch (const std::system_error&) {
    }
}

} // namespace

RansomwareMonitor::RansomwareMonitor(Clock clock)
    : clock_(std::move(clock)) {}

RansomwareMonitor::~RansomwareMonitor() {
    stop();
}

std::vector<fs::path> RansomwareMonitor::defaultProtectedFolders(const fs::path& homeFolder) {
    std::vector<fs::path> folders;
    for (const char* name : {"Documents", "Desktop", "Pictures"}) {
        std::error_code error;
        if (fs::exists(homeFolder / name, error)) folders.push_back(homeFolder / name);
    }
    return folders;
}

Stream<Finding> RansomwareMonitor::start(const std::vector<fs::path>& folders) {
    std::lock_guard lifecycle(lifecycleMutex_);
    stopWatching();

    std::set<std::string> canaries;
    std::vector<std::string> watched;
    for (const auto& folder : folders) {
        watched.push_back(folder.string());
        const fs::path canary = folder / canaryFileName;
        // Anything at the canary's name (a link too, even one that leads nowhere) is left as it is.
        if (!anythingAt(canary)) placeCanary(canary);
        if (anythingAt(canary)) canaries.insert(resolvedPath(canary.string()));
    }
    {
        std::lock_guard state(stateMutex_);
        canaryPaths_ = std::move(canaries);
    }

    // Removals and replacements by something other than a file count only for canaries: a vanished or
    // replaced canary trips; ordinary deletions are no change.
    FSEventsWatcher::Options options;
    options.deliverAnyChangeOf = [](std::string_view path) {
        return fs::path(path).filename().string() == canaryFileName;
    };
    watcher_ = std::make_unique<FSEventsWatcher>(std::move(watched), watchLatency, std::move(options));

    auto findings = std::make_shared<Channel<Finding>>();
    Stream<Finding> stream(findings);
    watcher_->start();
    task_ = std::jthread([this, changes = watcher_->changes(), findings](std::stop_token stop) {
        while (auto path = changes->receive(stop)) {
            auto finding = evaluate(*path);
            if (finding && !findings->send(std::move(*finding))) break;
        }
        findings->close();
    });
    findings->setOnCancel([source = task_.get_stop_source()]() mutable { source.request_stop(); });
    return stream;
}

void RansomwareMonitor::stop() {
    std::lock_guard lifecycle(lifecycleMutex_);
    stopWatching();
}

void RansomwareMonitor::stopWatching() {
    if (task_.joinable()) task_.request_stop();
    if (watcher_) watcher_->stop(); // finishes changes, which ends the loop and the findings stream
    if (task_.joinable()) task_.join();
    task_ = std::jthread();
    watcher_.reset();
    std::lock_guard state(stateMutex_);
    recentChanges_.clear();
}

std::set<std::string> RansomwareMonitor::canaryPaths() const {
    std::lock_guard state(stateMutex_);
    return canaryPaths_;
}

std::optional<Finding> RansomwareMonitor::evaluate(const std::string& changedPath) {
    std::lock_guard state(stateMutex_);
    const Date now = clock_();
    const std::string path = resolvedPath(changedPath);

    if (canaryPaths_.count(path) != 0 && !canaryIsIntact(path)) {
        auto finding = canaryTrippedFinding(path, now);
        // A canary that is gone is put back at once, so the folder is never left without one; one that
        // changed stays as it is (it trips again on its next change).
        if (!anythingAt(path)) placeCanary(path);
        return finding;
    }

    recentChanges_.push_back(now);
    std::erase_if(recentChanges_, [&](Date at) { return now - at > massWindow; });
    if (static_cast<int>(recentChanges_.size()) < massThreshold) return std::nullopt;
    recentChanges_.clear();
    return massChangeFinding(folderOf(path), now);
}

namespace {

// A finding of this monitor, its severity, class, score and signals as the scorer gives them.
Finding behaviouralFinding(const ThreatScorer& scorer, std::string path, std::string name, std::string detail,
                           Date now) {
    return Finding::make({.id = Uuid::random(),
                          .path = std::move(path),
                          .threatName = std::move(name),
                          .kind = FindingKind::behavioral,
                          .severity = scorer.severity(),
                          .detail = std::move(detail),
                          .detectedAt = now,
                          .threatClass = scorer.threatClass(),
                          .score = scorer.score(),
                          .signals = scorer.descriptions()});
}

} // namespace

std::optional<Finding> RansomwareMonitor::canaryTrippedFinding(const std::string& canaryPath, Date now) {
    ThreatScorer scorer;
    scorer.add("A protected canary file was modified or deleted", 95, ThreatClass::ransomware);
    scorer.add("location: " + folderOf(canaryPath), 0, ThreatClass::ransomware);
    if (scorer.score() < findingThreshold) return std::nullopt;
    return behaviouralFinding(scorer, canaryPath, std::string(canaryTrippedName),
                              "Canary file altered — possible encryption in progress", now);
}

std::optional<Finding> RansomwareMonitor::massChangeFinding(const std::string& folder, Date now) {
    ThreatScorer scorer;
    scorer.add(std::to_string(massThreshold) + "+ files changed in protected folders within " +
                   std::to_string(static_cast<int>(massWindow)) + "s (bulk modification)",
               65, ThreatClass::ransomware);
    if (scorer.score() < findingThreshold) return std::nullopt;
    return behaviouralFinding(scorer, folder, std::string(massChangeName),
                              "Unusually rapid file modification", now);
}

} // namespace avcore
