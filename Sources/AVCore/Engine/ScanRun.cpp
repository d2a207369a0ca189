#include "AVCore/Engine/ScanRun.hpp"

#include "AVCore/Engine/FileWalker.hpp"
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Engine/ScanPolicy.hpp"
#include "AVCore/Engine/ScratchPool.hpp"
#include "AVCore/Platform/PageBuffer.hpp"
#include "AVCore/Platform/Processors.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/TaskGroup.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <algorithm>
#include <atomic>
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
    bool large = false; // it took a share of the content budget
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
    if (const auto info = walk.statLastEntry()) return ScanPolicy::fileMetaFrom(*info);
    auto meta = ScanPolicy::fileMeta(entry.path);
    if (meta && !meta->isRegular && std::find(roots.begin(), roots.end(), entry.path) != roots.end())
        return ScanPolicy::followedFileMeta(entry.path);
    return meta;
}

ScanCache::FileKey cacheKeyOf(const ScanEngine::FileMeta& meta) {
    return {meta.size, meta.mtime, meta.changeTime, meta.inode, meta.device};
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

// One run's state between its steps: it walks the roots, asks the cache about what it walked, hands the
// files that need a look to the workers (which evaluate them), and reports what comes back. Everything
// but the evaluation runs on the caller's thread.
class ScanRun {
public:
    ScanRun(const ScanRunSetup& setup, Channel<ScanEvent>& events, std::stop_token stop, ScanReport& report)
        : setup_(setup)
        , settings_(setup.settings)
        , events_(events)
        , stop_(std::move(stop))
        , report_(report)
        , throttle_(settings_.throttleUnderPressure &&
                    (setup.kind == ScanKind::full || setup.kind == ScanKind::realtime))
        , governor_(throttle_, std::max(setup.baseConcurrency, 1), setup.pressure)
        , cap_(static_cast<std::size_t>(governor_.concurrency())) // fixed for the whole run
        , policy_(settings_, setup.quarantineFolder)
        , processors_(static_cast<std::size_t>(platform::usableProcessorCount()))
        , recordClean_(setup.cache && setup.recordClean)
        // At most cap files are evaluated at once. Unthrottled, several times as many wait in the group's
        // queue so that a worker that finishes finds its next file at once, and the run collects results
        // in batches rather than waking for each one. Throttled, the run hands out cap files, collects one
        // result at a time and pauses after each.
        , depth_(throttle_ ? cap_ : std::max<std::size_t>(8 * cap_, 64))
        , batch_(throttle_ ? 1 : depth_ / 2)
        , lookupBatch_(setup.cache ? cacheLookupBatch : 1)
        , scratches_(setup.contentBudget)
        , group_(static_cast<int>(cap_)) {}

    // Walks every root, then hands out what is left and collects every result.
    void run() {
        walk();
        if (!stop_.stop_requested()) askCache();
        if (!stop_.stop_requested()) takeCacheAnswers();
        asked_.reset(); // a cancelled run waits for the cache's answer, and handles none of it
        // The big files still waiting, as shares come back.
        while (!deferred_.empty() && !stop_.stop_requested()) {
            handOutDeferred();
            if (!deferred_.empty()) report(1, false);
        }
        // A cancelled run evaluates no file it has not started.
        if (stop_.stop_requested()) inFlight_ -= group_.dropPending();
        while (inFlight_ > 0)
            report(1, false);
    }

private:
    // A walked entry waiting for the cache's answer; without a cache each is handled at once.
    struct Walked {
        std::string path;
        std::optional<ScanEngine::FileMeta> meta; // none: its metadata could not be read
    };
    // A big file waiting for its share of the content budget.
    struct Deferred {
        std::string path;
        ScanEngine::FileMeta meta;
        std::size_t share;
    };
    // The cache answers one batch while the walk lists the next one.
    struct AskedBatch {
        std::vector<Walked> entries;
        std::unique_ptr<ScanCache::PendingAnswers> answers;
    };

    // Walk: lists the candidate files and passes over what need not or must not be read.
    void walk() {
        auto walk = FileWalker(setup_.roots).makeIterator(stop_);
        while (auto entry = walk.next()) {
            if (stop_.stop_requested()) break;
            std::string path = entry->path.string();
            if (entry->notEntered != FileWalker::NotEntered::no) {
                // A folder the walk could not go into is listed like a file that could not be read.
                logNotEntered(path, entry->notEntered);
                walked(Walked{std::move(path), std::nullopt});
                continue;
            }
            const auto meta = walkedMeta(*entry, walk, setup_.roots);
            if (meta) {
                if (!meta->isRegular) continue;
                if (policy_.isOverSizeLimit(meta->size)) continue;
                if (policy_.isQuarantined(path)) continue;
                if (policy_.isExcluded(path)) continue;
            }
            walked(Walked{std::move(path), meta});
        }
    }

    void walked(Walked entry) {
        walked_.push_back(std::move(entry));
        if (walked_.size() >= lookupBatch_) askCache();
    }

    // Ask the cache: the walked entries go to the cache in one call, whose answer is taken when the next
    // batch is ready.
    void askCache() {
        if (!setup_.cache) {
            for (auto& entry : walked_)
                handle(entry, false);
            walked_.clear();
            return;
        }
        takeCacheAnswers();
        // The entries' paths stay where they are when the list moves, so the lookups may point at them.
        AskedBatch batch{std::move(walked_), nullptr};
        walked_.clear();
        std::vector<ScanCache::Lookup> lookups;
        lookups.reserve(batch.entries.size());
        for (const auto& entry : batch.entries)
            if (entry.meta) lookups.push_back({entry.path, cacheKeyOf(*entry.meta)});
        batch.answers = setup_.cache->startAreCachedClean(std::move(lookups), setup_.cacheGeneration);
        asked_ = std::move(batch);
    }

    void takeCacheAnswers() {
        if (!asked_) return;
        const std::vector<bool> cached = asked_->answers->wait();
        std::size_t next = 0;
        for (auto& entry : asked_->entries) {
            if (stop_.stop_requested()) break;
            handle(entry, entry.meta && cached[next++]);
        }
        asked_.reset();
    }

    // Hand out: counts a walked file and gives it to the workers unless the cache knows it clean. Big
    // files (whose content takes a share of the content budget) are handed out with their share taken,
    // only while it fits, or when the run has none out: a worker never waits for the budget while small
    // files are left, and the big ones follow as shares come back.
    void handle(Walked& entry, bool cached) {
        if (!entry.meta) {
            report_.skipped.push_back(entry.path);
            events_.send(ScanEvent::skipped(std::move(entry.path)));
            return;
        }
        ++report_.filesScanned;
        report_.bytesScanned += entry.meta->size;
        if (cached) return;
        const auto share = MatchTables::largeContentShare(entry.meta->size);
        if (share == 0)
            handOut(std::move(entry.path), *entry.meta, std::nullopt);
        else if (!deferred_.empty() || !handOutLarge(entry.path, *entry.meta, share))
            deferred_.push_back(Deferred{std::move(entry.path), *entry.meta, share});
        handOutDeferred();
    }

    // Hands out a big file with its share of the budget: at once when it fits, else only when the run
    // has no share out, after waiting here for the shares held elsewhere (which come back without this
    // run's help). A worker never waits for the budget: a task waiting in the queue may hold the share.
    bool handOutLarge(std::string& path, const ScanEngine::FileMeta& meta, std::size_t share) {
        auto taken = setup_.contentBudget->tryTake(share);
        if (!taken) {
            if (largeInFlight_ > 0) return false;
            taken = setup_.contentBudget->take(share);
        }
        handOut(std::move(path), meta, std::move(taken));
        return true;
    }

    // Hands one file to the workers, with its share of the budget when it is big, then collects what
    // keeps the queue within its depth.
    void handOut(std::string path, const ScanEngine::FileMeta& meta,
                 std::optional<ContentBudget::Share> share) {
        events_.send(ScanEvent::scanning(path, report_.filesScanned));
        const bool large = share.has_value();
        // Shared, as a task is copyable; a task dropped unstarted gives its share back.
        auto held = large ? std::make_shared<ContentBudget::Share>(std::move(*share)) : nullptr;
        group_.add([this, path = std::move(path), size = meta.size, key = cacheKeyOf(meta),
                    held = std::move(held)]() mutable { return evaluate(std::move(path), size, key, held); });
        ++inFlight_;
        if (large) ++largeInFlight_;
        if (inFlight_ >= depth_)
            report(batch_, true);
        else if (!throttle_)
            report(0, true); // what is already done, without waiting
    }

    // Hands out the waiting big files that fit now, in the order they were walked.
    void handOutDeferred() {
        while (!deferred_.empty() && !stop_.stop_requested()) {
            auto& next = deferred_.front();
            if (!handOutLarge(next.path, next.meta, next.share)) break;
            deferred_.pop_front();
        }
    }

    // Counts a worker busy with a file for as long as it lives.
    class BusyWorker {
    public:
        explicit BusyWorker(std::atomic<std::size_t>& busy)
            : busy_(busy)
            , count_(busy.fetch_add(1, std::memory_order_relaxed) + 1) {}
        BusyWorker(const BusyWorker&) = delete;
        BusyWorker& operator=(const BusyWorker&) = delete;
        ~BusyWorker() { busy_.fetch_sub(1, std::memory_order_relaxed); }
        // Workers busy, this one included, when it started.
        std::size_t count() const { return count_; }

    private:
        std::atomic<std::size_t>& busy_;
        const std::size_t count_;
    };

    // Evaluate, on a worker: judges one file and records a clean one in the cache. A large file is judged
    // with the scratch's helper thread only while a processor is spare (when the workers keep every
    // processor busy, a helper would only take turns with another worker; near the end of a run, when
    // workers fall idle, it shortens the last big files), or when it is longer than the matchers' reach:
    // such a file is apt to be the one the whole run waits for. Never while the run may be throttled: it
    // would undo the throttling.
    Outcome evaluate(std::string path, std::int64_t size, const ScanCache::FileKey& key,
                     const std::shared_ptr<ContentBudget::Share>& share) {
        const BusyWorker busy(busyWorkers_);
        EvaluationOptions options = policy_.evaluationOptions();
        options.helperThread = !throttle_ && (busy.count() < processors_ || size > MatchTables::maxScanBytes);
        auto scratch = scratches_.take(setup_.tables);
        // A file that grew since it was walked never waits for the budget either.
        (*scratch).hold(share ? std::move(*share) : setup_.contentBudget->takeNone());
        Evaluation evaluation = setup_.tables.evaluate(*scratch, path, size, options, stop_);
        // Kernel state and files that changed while read are judged for that read only.
        if (recordClean_ && evaluation.isClean() && !evaluation.transient)
            setup_.cache->recordClean(path, key, setup_.cacheGeneration);
        return Outcome{std::move(path), std::move(evaluation), share != nullptr};
    }

    // Report: collects at least atLeast results and turns each into the report and its events.
    void report(std::size_t atLeast, bool walking) {
        for (auto& outcome : group_.collect(std::min(atLeast, inFlight_))) {
            --inFlight_;
            if (outcome.large) --largeInFlight_;
            auto& evaluation = outcome.evaluation;
            if (evaluation.isNotExamined()) {
                // Neither clean nor infected: the user is told the file was not examined.
                if (evaluation.reason == Evaluation::Reason::archiveCutShort)
                    scanLog().info("Not examined: " + outcome.path +
                                   " — the archive holds more members than are extracted");
                report_.skipped.push_back(outcome.path);
                events_.send(ScanEvent::skipped(std::move(outcome.path)));
            } else if (evaluation.isDetected()) {
                // PUA signatures are passed over by the tables themselves while PUA detection is off.
                report_.findings.push_back(*evaluation.finding);
                events_.send(ScanEvent::found(std::move(*evaluation.finding)));
            }
            if (throttle_ && walking) pause(governor_.throttleNanos(), stop_);
        }
    }

    const ScanRunSetup& setup_;
    const AppSettings& settings_;
    Channel<ScanEvent>& events_;
    const std::stop_token stop_;
    ScanReport& report_;
    const bool throttle_;
    const ResourceGovernor governor_;
    const std::size_t cap_;
    const ScanPolicy policy_;
    const std::size_t processors_; // that the process may run on
    std::atomic<std::size_t> busyWorkers_{0};
    const bool recordClean_;
    const std::size_t depth_;
    const std::size_t batch_;
    const std::size_t lookupBatch_;
    std::size_t inFlight_ = 0;
    std::size_t largeInFlight_ = 0; // files handed out with a share of the budget, not yet reported
    ScratchPool scratches_;
    std::deque<Deferred> deferred_;
    std::vector<Walked> walked_;
    std::optional<AskedBatch> asked_;
    // Last, so that its workers are gone before anything they read.
    TaskGroup<Outcome> group_;
};

} // namespace

void runScan(const ScanRunPreparation& prepare, Channel<ScanEvent>& events, std::stop_token stop) {
    ScanReport report;
    report.id = Uuid::random();
    report.startedAt = Date::now();
    events.send(ScanEvent::started(std::nullopt));

    const ScanRunSetup setup = prepare();
    report.kind = setup.kind;
    {
        ScanRun run(setup, events, std::move(stop), report);
        run.run();
    }

    if (setup.cache) setup.cache->flush();
    // The workers are gone; what their pools hold free (archive members, paths, events) goes back.
    platform::releaseFreeMemory();
    report.finishedAt = Date::now();
    events.send(ScanEvent::finished(std::move(report)));
    events.close();
}

} // namespace avcore
