#include "AVCore/Engine/ScanRun.hpp"

#include "AVCore/Engine/FileWalker.hpp"
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Platform/PageBuffer.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/TaskGroup.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace avcore {
namespace {

// Walked files asked about in one call to the cache.
constexpr std::size_t cacheLookupBatch = 256;

// What one evaluation hands back to the run.
struct Outcome {
    std::string path;
    Evaluation evaluation;
    std::size_t largeContent = 0; // its share of the tables' large-content budget
};

// Sleeps for nanos, or less when stop is requested meanwhile.
void pause(std::uint64_t nanos, const std::stop_token& stop) {
    if (nanos == 0) return;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::nanoseconds(nanos), [] { return false; });
}

// The metadata of a walked entry. Entries the folder listing already shows to be folders, links or
// special files are not regular: no call is needed for them; the others are looked up relative to their
// open folder. A root is walked as what it names, so a root that is a link to a file is scanned as that
// file; a link below a root never is.
std::optional<ScanEngine::FileMeta> walkedMeta(const FileWalker::Entry& entry,
                                               const FileWalker::Iterator& walk,
                                               const std::vector<std::filesystem::path>& roots) {
    using Type = FileWalker::EntryType;
    if (entry.type == Type::directory || entry.type == Type::symbolicLink || entry.type == Type::other)
        return ScanEngine::FileMeta{};
    if (const auto info = walk.statLastEntry()) return ScanEngine::fileMetaFrom(*info);
    auto meta = ScanEngine::fileMeta(entry.path);
    if (meta && !meta->isRegular && std::find(roots.begin(), roots.end(), entry.path) != roots.end())
        return ScanEngine::followedFileMeta(entry.path);
    return meta;
}

platform::Logger& scanLog() {
    static platform::Logger logger("com.castovane.app", "scan");
    return logger;
}

void logNotEntered(const std::string& path, FileWalker::NotEntered why) {
    scanLog().info("Not examined: " + path +
                   (why == FileWalker::NotEntered::pseudoFileSystem
                        ? " — a file system of kernel state, not of files"
                        : " — its path is too long to name the files below it"));
}

} // namespace

void runScan(const ScanRunPreparation& prepare, Channel<ScanEvent>& events, std::stop_token stop) {
    ScanReport report;
    report.id = Uuid::random();
    report.startedAt = Date::now();
    events.send(ScanEvent::started(std::nullopt));

    const ScanRunSetup setup = prepare();
    const AppSettings& settings = setup.settings;
    report.kind = setup.kind;

    const bool throttle =
        settings.throttleUnderPressure && (setup.kind == ScanKind::full || setup.kind == ScanKind::realtime);
    const ResourceGovernor governor(throttle, std::max(setup.baseConcurrency, 1), setup.pressure);
    const auto cap = static_cast<std::size_t>(governor.concurrency()); // fixed for the whole run
    const EvaluationOptions options = ScanEngine::evaluationOptions(settings);
    const std::string quarantine = setup.quarantineFolder ? setup.quarantineFolder->string() : std::string();
    const bool recordClean = setup.cache && setup.recordClean;

    {
        // At most cap files are evaluated at once. Unthrottled, several times as many wait in the group's
        // queue so that a worker that finishes finds its next file at once, and the run collects results
        // in batches rather than waking for each one. Throttled, the run hands out cap files, collects one
        // result at a time and pauses after each.
        TaskGroup<Outcome> group(static_cast<int>(cap));
        const std::size_t depth = throttle ? cap : std::max<std::size_t>(8 * cap, 64);
        const std::size_t batch = throttle ? 1 : depth / 2;
        std::size_t inFlight = 0;
        // Big files (whose content takes a share of the tables' large-content budget) are handed out only
        // while their shares fit in it, or when none is out: a worker never waits for the budget while
        // small files are left, and the big ones follow as shares come back.
        struct Deferred {
            std::string path;
            ScanEngine::FileMeta meta;
            std::size_t largeContent;
        };
        std::deque<Deferred> deferred;
        std::size_t largeInFlight = 0;
        const auto fits = [&](std::size_t share) {
            return share == 0 || largeInFlight == 0 ||
                   largeInFlight + share <= MatchTables::largeContentBudget;
        };

        auto harvest = [&](std::size_t atLeast, bool walking) {
            for (auto& outcome : group.collect(std::min(atLeast, inFlight))) {
                --inFlight;
                largeInFlight -= outcome.largeContent;
                auto& evaluation = outcome.evaluation;
                if (evaluation.isNotExamined()) {
                    // Neither clean nor infected: the user is told the file was not examined.
                    if (evaluation.reason == Evaluation::Reason::archiveCutShort)
                        scanLog().info("Not examined: " + outcome.path +
                                       " — the archive holds more members than are extracted");
                    report.skipped.push_back(outcome.path);
                    events.send(ScanEvent::skipped(std::move(outcome.path)));
                } else if (auto finding =
                               ScanEngine::applyPUAFilter(std::move(evaluation.finding), settings)) {
                    report.findings.push_back(*finding);
                    events.send(ScanEvent::found(std::move(*finding)));
                }
                if (throttle && walking) pause(governor.throttleNanos(), stop);
            }
        };

        // Walked entries wait here until the cache has been asked about all of them in one call; without
        // a cache each is handled at once.
        struct Walked {
            std::string path;
            std::optional<ScanEngine::FileMeta> meta; // none: its metadata could not be read
        };
        std::vector<Walked> walked;
        const std::size_t lookupBatch = setup.cache ? cacheLookupBatch : 1;

        // Hands one file to the workers, then collects what keeps the queue within its depth.
        auto start = [&](std::string path, const ScanEngine::FileMeta& meta, std::size_t largeContent) {
            events.send(ScanEvent::scanning(path, report.filesScanned));
            group.add([&setup, &options, recordClean, stop, path = std::move(path), size = meta.size,
                       mtime = meta.mtime, largeContent]() mutable {
                Evaluation evaluation = setup.tables.evaluate(path, size, options, stop);
                if (evaluation.isDetected() &&
                    !ScanEngine::applyPUAFilter(evaluation.finding, setup.settings))
                    evaluation = Evaluation::clean();
                // Kernel state and files that changed while read are judged for that read only.
                if (recordClean && evaluation.isClean() && !evaluation.transient)
                    setup.cache->recordClean(path, size, mtime, setup.cacheGeneration);
                return Outcome{std::move(path), std::move(evaluation), largeContent};
            });
            ++inFlight;
            largeInFlight += largeContent;
            if (inFlight >= depth)
                harvest(batch, true);
            else if (!throttle)
                harvest(0, true); // what is already done, without waiting
        };
        // Hands out the waiting big files that fit now, in the order they were walked.
        auto startDeferred = [&] {
            while (!deferred.empty() && fits(deferred.front().largeContent) && !stop.stop_requested()) {
                auto next = std::move(deferred.front());
                deferred.pop_front();
                start(std::move(next.path), next.meta, next.largeContent);
            }
        };

        auto handle = [&](Walked& entry, bool cached) {
            if (!entry.meta) {
                report.skipped.push_back(entry.path);
                events.send(ScanEvent::skipped(std::move(entry.path)));
                return;
            }
            ++report.filesScanned;
            report.bytesScanned += entry.meta->size;
            if (cached) return;
            const auto share = MatchTables::largeContentShare(entry.meta->size);
            if (share > 0 && (!deferred.empty() || !fits(share)))
                deferred.push_back(Deferred{std::move(entry.path), *entry.meta, share});
            else
                start(std::move(entry.path), *entry.meta, share);
            startDeferred();
        };

        // The cache answers one batch while the walk lists the next one.
        struct AskedBatch {
            std::vector<Walked> entries;
            std::unique_ptr<ScanCache::PendingAnswers> answers;
        };
        std::optional<AskedBatch> asked;
        auto handleAsked = [&] {
            if (!asked) return;
            const std::vector<bool> cached = asked->answers->wait();
            std::size_t next = 0;
            for (auto& entry : asked->entries) {
                if (stop.stop_requested()) break;
                handle(entry, entry.meta && cached[next++]);
            }
            asked.reset();
        };
        auto handleWalked = [&] {
            if (!setup.cache) {
                for (auto& entry : walked)
                    handle(entry, false);
                walked.clear();
                return;
            }
            handleAsked();
            // The entries' paths stay where they are when the list moves, so the lookups may point at them.
            AskedBatch batch{std::move(walked), nullptr};
            walked.clear();
            std::vector<ScanCache::Lookup> lookups;
            lookups.reserve(batch.entries.size());
            for (const auto& entry : batch.entries)
                if (entry.meta) lookups.push_back({entry.path, entry.meta->size, entry.meta->mtime});
            batch.answers = setup.cache->startAreCachedClean(std::move(lookups), setup.cacheGeneration);
            asked = std::move(batch);
        };

        auto walk = FileWalker(setup.roots).makeIterator(stop);
        while (auto entry = walk.next()) {
            if (stop.stop_requested()) break;
            std::string path = entry->path.string();
            if (entry->notEntered != FileWalker::NotEntered::no) {
                // A folder the walk could not go into is listed like a file that could not be read.
                logNotEntered(path, entry->notEntered);
                walked.push_back(Walked{std::move(path), std::nullopt});
                if (walked.size() >= lookupBatch) handleWalked();
                continue;
            }
            const auto meta = walkedMeta(*entry, walk, setup.roots);
            if (meta) {
                if (!meta->isRegular) continue;
                if (settings.maxFileSize >= 1 && meta->size > settings.maxFileSize) continue;
                if (!quarantine.empty() && path.starts_with(quarantine)) continue;
                if (ScanEngine::isExcluded(path, settings.excludedPaths)) continue;
            }
            walked.push_back(Walked{std::move(path), meta});
            if (walked.size() >= lookupBatch) handleWalked();
        }
        if (!stop.stop_requested()) handleWalked();
        if (!stop.stop_requested()) handleAsked();
        asked.reset(); // a cancelled run waits for the cache's answer, and handles none of it
        // The big files still waiting, as shares come back.
        while (!deferred.empty() && !stop.stop_requested()) {
            startDeferred();
            if (!deferred.empty()) harvest(1, false);
        }
        // A cancelled run evaluates no file it has not started.
        if (stop.stop_requested()) inFlight -= group.dropPending();
        while (inFlight > 0)
            harvest(1, false);
    }

    if (setup.cache) setup.cache->flush();
    // The workers are gone; what their pools hold free (archive members, paths, events) goes back.
    platform::releaseFreeMemory();
    report.finishedAt = Date::now();
    events.send(ScanEvent::finished(std::move(report)));
    events.close();
}

} // namespace avcore
