// Stand-ins for the application model's outside services, shared by the model's tests, the window's tests
// and the application benchmarks: an engine whose scans the caller feeds (or a benchmark overrides), an
// opener that can fail, a clock the caller sets, timers fired by hand, a scripted mirror, and services
// that record what the model asked of them.
#pragma once

#include "Glimmerhold/Model/BackgroundServices.hpp"
#include "Glimmerhold/Model/DefinitionSource.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/Notifier.hpp"
#include "Glimmerhold/Model/ProtectionMonitors.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/TimerService.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace glimmerhold::testing {

using namespace std::chrono_literals;

// A one-shot gate that worker threads wait on until the test opens it.
class Gate {
public:
    // The flag is set under the mutex, so a thread that has just found it false cannot miss the
    // notification. It is never reset: once open, every later wait() returns true at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One scan the model asked for: the roots and settings it passed and the channel the test feeds.
struct FakeScan {
    std::vector<std::filesystem::path> roots;
    avcore::ScanKind kind;
    avcore::AppSettings settings;
    std::shared_ptr<avcore::Channel<avcore::ScanEvent>> channel;
    std::shared_future<void> cancelled; // ready once the model let go of the stream
};

// Declared outside FakeEngine because the constructor there has the default argument "= {}". The
// default member initializers of a nested struct could not yet be used at that point.
struct FakeCounts {
    std::int64_t hash = 0, pattern = 0, logical = 0, allowlist = 0;
    std::optional<std::int64_t> version;
};

// An engine that does no real work: loads, patches and recompiles are recorded and swap in
// scripted counts, and scans are handed to the caller through waitForScan(). One mutex guards the
// records and the counts, since the model may call from worker threads while the caller reads.
class FakeEngine : public ModelEngine {
public:
    using Counts = FakeCounts;

    explicit FakeEngine(Counts counts = {})
        : counts_(counts) {}

    // Records the scan and hands the model a channel the caller feeds; a benchmark overrides it to feed
    // the model itself.
    avcore::Stream<avcore::ScanEvent> scan(std::vector<std::filesystem::path> roots, avcore::ScanKind kind,
                                           avcore::AppSettings settings) override {
        // The stream returned below and the entry kept in scans_ share this one channel, so events
        // the caller writes reach the model. The cancel hook is installed before either side gets
        // the channel, so a cancellation cannot come too early to be noticed.
        auto channel = std::make_shared<avcore::Channel<avcore::ScanEvent>>();
        auto cancelled = std::make_shared<std::promise<void>>();
        // A promise can be fulfilled only once, so this relies on the hook running at most once
        // per channel.
        channel->setOnCancel([cancelled] { cancelled->set_value(); });
        {
            std::lock_guard lock(mutex_);
            scans_.push_back(
                {std::move(roots), kind, std::move(settings), channel, cancelled->get_future().share()});
        }
        scanned_.notify_all();
        return avcore::Stream<avcore::ScanEvent>(channel);
    }

    // The paths are recorded before the scripted error is thrown, so loads() also lists failed
    // attempts. A failed load leaves the counts as they were.
    void loadDefinitions(const std::filesystem::path& cvd,
                         const std::filesystem::path& rawDirectory) override {
        std::lock_guard lock(mutex_);
        loaded_.push_back({cvd, rawDirectory});
        if (loadError_) throw EngineError(EngineError::Kind::definitionsFailed, *loadError_);
        // Replaces all counts, the version included. Without countsAfterLoad() the replacement is
        // all zeros and no version, so whatever the constructor was given is lost on the first
        // successful load.
        counts_ = countsAfterLoad_;
    }
    // Unlike loadDefinitions(), leaves the counts untouched even on success; they change only with
    // the later recompileRaw().
    void loadBaseDefinitions(const std::filesystem::path& cvd) override {
        std::lock_guard lock(mutex_);
        baseLoads_.push_back(cvd);
        if (loadError_) throw EngineError(EngineError::Kind::definitionsFailed, *loadError_);
    }
    void applyCDIFF(avcore::ByteView patch, const std::filesystem::path&) override {
        std::lock_guard lock(mutex_);
        patches_.emplace_back(patch.begin(), patch.end());
        // The patch is already in the list here, so its size is the number of the current patch.
        // With failPatchesFrom(2) the first call sees 1 >= 2 and passes, the second sees 2 >= 2
        // and throws; patchCount() is then 2, the failed one included.
        if (patchError_ && patches_.size() >= *patchError_)
            throw EngineError(EngineError::Kind::definitionsFailed, "patch does not apply");
    }
    void recompileRaw(const std::filesystem::path&, std::int64_t version) override {
        std::lock_guard lock(mutex_);
        recompiles_.push_back(version);
        counts_ = countsAfterLoad_;
        // Must follow the assignment above, which would otherwise overwrite the requested version
        // with the scripted one.
        counts_.version = version;
    }
    std::int64_t loadLooseSignatures(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex_);
        // Checked before recording, the other way round from loadDefinitions(): looseLoads() lists
        // only the loads that succeeded.
        if (loadError_) throw EngineError(EngineError::Kind::definitionsFailed, *loadError_);
        looseLoads_.push_back(file);
        counts_ = countsAfterLoad_;
        // Returns the whole scripted hash count, not the number added by this file.
        return counts_.hash;
    }
    void clearScanCache() override {
        std::lock_guard lock(mutex_);
        ++cacheClears_;
    }
    void warmUp() override {
        // Waits before taking the mutex. Holding it here would block the count getters and scan()
        // for as long as the gate is shut. warmUps() goes up only after the wait, so it stays 0
        // while the first warm-up is held.
        if (warmUpGate_) warmUpGate_->wait();
        std::lock_guard lock(mutex_);
        ++warmUps_;
        // Only the logical count changes, and without logicalAfterWarmUp() it keeps its value.
        counts_.logical = logicalAfterWarmUp_.value_or(counts_.logical);
    }
    // The allowlist is left out of the sum: with 3 hash, 2 pattern, 1 logical and 5 allowlist
    // entries the result is 6.
    std::int64_t signatureCount() override {
        std::lock_guard lock(mutex_);
        return counts_.hash + counts_.pattern + counts_.logical;
    }
    std::int64_t hashSignatureCount() override { return locked().hash; }
    std::int64_t patternSignatureCount() override { return locked().pattern; }
    std::int64_t logicalSignatureCount() override { return locked().logical; }
    std::int64_t allowlistCount() override { return locked().allowlist; }
    std::optional<std::int64_t> sourceVersion() override { return locked().version; }

    // Scripting, before the model runs.
    void failLoadsWith(std::string message) { loadError_ = std::move(message); }
    void countsAfterLoad(Counts counts) { countsAfterLoad_ = counts; }
    void logicalAfterWarmUp(std::int64_t count) { logicalAfterWarmUp_ = count; }
    void holdWarmUp(std::shared_ptr<Gate> gate) { warmUpGate_ = std::move(gate); }
    // The n-th patch applied (counting from 1) and every later one fail.
    void failPatchesFrom(std::size_t n) { patchError_ = n; }
    // Takes the lock, unlike the setters above, so the version can change while the model is
    // running. A later load or recompile overwrites it.
    void setVersion(std::optional<std::int64_t> version) {
        std::lock_guard lock(mutex_);
        counts_.version = version;
    }

    // The index-th scan the model started, once it has started it.
    FakeScan waitForScan(std::size_t index = 0) {
        std::unique_lock lock(mutex_);
        if (!scanned_.wait_for(lock, 10s, [&] { return scans_.size() > index; }))
            throw std::runtime_error("the model started no scan");
        return scans_[index];
    }
    // This and the getters that follow return copies taken under the lock, so the caller can go
    // through a result while the model keeps adding to the lists.
    std::size_t scanCount() {
        std::lock_guard lock(mutex_);
        return scans_.size();
    }
    int warmUps() {
        std::lock_guard lock(mutex_);
        return warmUps_;
    }
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> loads() {
        std::lock_guard lock(mutex_);
        return loaded_;
    }
    std::vector<std::filesystem::path> baseLoads() {
        std::lock_guard lock(mutex_);
        return baseLoads_;
    }
    std::size_t patchCount() {
        std::lock_guard lock(mutex_);
        return patches_.size();
    }
    std::vector<std::int64_t> recompiles() {
        std::lock_guard lock(mutex_);
        return recompiles_;
    }
    std::vector<std::filesystem::path> looseLoads() {
        std::lock_guard lock(mutex_);
        return looseLoads_;
    }
    int cacheClears() {
        std::lock_guard lock(mutex_);
        return cacheClears_;
    }

private:
    // Returns a snapshot of the counts. It must not be called with mutex_ held, as the mutex is
    // not recursive. Two getters in a row take two snapshots, and a load may fall between them.
    Counts locked() {
        std::lock_guard lock(mutex_);
        return counts_;
    }

    std::mutex mutex_;
    std::condition_variable scanned_;
    Counts counts_;
    Counts countsAfterLoad_;
    std::optional<std::int64_t> logicalAfterWarmUp_;
    std::optional<std::string> loadError_;
    std::shared_ptr<Gate> warmUpGate_;
    std::vector<FakeScan> scans_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> loaded_;
    std::vector<std::filesystem::path> baseLoads_;
    std::vector<avcore::Bytes> patches_;
    std::optional<std::size_t> patchError_;
    std::vector<std::int64_t> recompiles_;
    std::vector<std::filesystem::path> looseLoads_;
    int cacheClears_ = 0;
    int warmUps_ = 0;
};

// Hands out the same engine on every open, so the caller can keep its own pointer and script or
// inspect what the model uses.
class FakeOpener final : public EngineOpener {
public:
    explicit FakeOpener(std::shared_ptr<ModelEngine> engine, std::optional<std::string> error = std::nullopt)
        : engine_(std::move(engine))
        , error_(std::move(error)) {}
    std::shared_ptr<ModelEngine> open(const avcore::AppPaths&) override {
        // Counted before the error check, so failed attempts count too. With an error set, every
        // open throws.
        ++opens;
        if (error_) throw EngineError(EngineError::Kind::openFailed, *error_);
        return engine_;
    }
    std::atomic<int> opens{0};

private:
    std::shared_ptr<ModelEngine> engine_;
    std::optional<std::string> error_;
};

// Time stands still until set() is called. There is no lock, so set() must not run while another
// thread may call now().
class FakeClock final : public Clock {
public:
    avcore::Date now() const override { return now_; }
    void set(avcore::Date date) { now_ = date; }

private:
    // The same moment at which makeFinding() and makeReport() place their records, so by default a
    // sample finding is exactly as old as the clock says now.
    avcore::Date now_ = avcore::Date::fromReferenceSeconds(800000000);
};

// Plays nothing and keeps the files in the order asked for, repeats included.
class RecordingSoundOutput final : public SoundOutput {
public:
    void play(const std::filesystem::path& file) override { played.push_back(file); }
    std::vector<std::filesystem::path> played;
};

// Keeps every request without merging or dropping duplicates. The members are plain and unlocked,
// so read them only when no other thread can still be posting.
class RecordingNotifier final : public Notifier {
public:
    void requestAuthorization() override { ++authorizations; }
    void postThreat(const avcore::Finding& finding) override { posted.push_back(finding); }
    // total is kept beside the findings because it is passed separately and need not equal the
    // length of the list.
    void postSummary(const std::vector<avcore::Finding>& first, std::size_t total) override {
        summaries.push_back({first, total});
    }
    int authorizations = 0;
    std::vector<avcore::Finding> posted;
    std::vector<std::pair<std::vector<avcore::Finding>, std::size_t>> summaries;
};

// Turns each call into one line of text, so a test can compare the whole sequence, order included.
// A scan of kind "quick" with 12 files and 3 threats ends as "finished quick 12 3".
class RecordingTelemetry final : public TelemetrySink {
public:
    void scanStarted(std::string_view kind) override { lines.push_back("started " + std::string(kind)); }
    void scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats) override {
        lines.push_back("finished " + std::string(kind) + " " + std::to_string(files) + " " +
                        std::to_string(threats));
    }
    void threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                        std::string_view path) override {
        lines.push_back("threat " + std::string(name) + " " + std::string(threatClass) + " " +
                        std::to_string(score) + " " + std::string(path));
        // Lets a test check which thread reported the threat. Until the first one the id is
        // default-constructed and equals that of no running thread.
        threatThread = std::this_thread::get_id();
    }
    std::vector<std::string> lines;
    std::thread::id threatThread; // where the last threat line was written
};

// Sends nothing anywhere (the benchmarks' telemetry: recording would weigh on their memory figures).
class QuietTelemetry final : public TelemetrySink {
public:
    void scanStarted(std::string_view) override {}
    void scanFinished(std::string_view, std::int64_t, std::int64_t) override {}
    void threatDetected(std::string_view, std::string_view, std::int64_t, std::string_view) override {}
};

// Answers every inspection with the result last given to answer(), and notes whether the network
// was included each time.
class FakeInspection final : public InspectionService {
public:
    std::vector<avcore::Finding> inspect(bool includeNetwork) override {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(includeNetwork);
            // The gate is copied out under the lock and waited on without it. Otherwise answer()
            // and requests() would block until the gate opened.
            gate = gate_;
        }
        if (gate) gate->wait();
        // The result is read only after the wait, so an answer() given while an inspection is held
        // decides what that inspection returns.
        std::lock_guard lock(mutex_);
        return result_;
    }
    // Replaces result and gate together. Leaving out the gate removes an earlier one for later
    // inspections, but a call already waiting still holds the old gate and needs it opened.
    void answer(std::vector<avcore::Finding> result, std::shared_ptr<Gate> gate = nullptr) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        gate_ = std::move(gate);
    }
    std::vector<bool> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> requests_;
    std::vector<avcore::Finding> result_;
    std::shared_ptr<Gate> gate_;
};

// Each investigation waits on the gate registered for its file.
class FakeInvestigation final : public InvestigationService {
public:
    InspectorReport investigate(const std::filesystem::path& file) override {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            // A file without a registered gate gets a null entry here and goes straight through,
            // so hold() must be called before the investigation starts. The path has to compare
            // equal to the one passed to hold().
            gate = gates_[file];
        }
        if (gate) gate->wait();
        return {file, nullptr};
    }
    // Holding the same file again replaces its gate; an investigation already waiting stays on the
    // earlier one, which it shares.
    std::shared_ptr<Gate> hold(const std::filesystem::path& file) {
        auto gate = std::make_shared<Gate>();
        std::lock_guard lock(mutex_);
        gates_[file] = gate;
        return gate;
    }

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<Gate>> gates_;
};

// Gives the same status on every call, including no status at all when built with nullopt.
class FakeSecurity final : public SecurityStatusService {
public:
    explicit FakeSecurity(std::optional<SecurityStatus> status)
        : status_(std::move(status)) {}
    std::optional<SecurityStatus> current() override { return status_; }

private:
    std::optional<SecurityStatus> status_;
};

// Answers at once with the fixed update, or with none, and does not look at the stop token.
class FakeReleaseCheck final : public ReleaseCheckService {
public:
    explicit FakeReleaseCheck(std::optional<avcore::AppUpdate> update)
        : update_(std::move(update)) {}
    std::optional<avcore::AppUpdate> check(std::stop_token) override { return update_; }

private:
    std::optional<avcore::AppUpdate> update_;
};

// A mirror whose answers the test scripts. Progress of a download is reported from a thread of its own.
class FakeDefinitionSource final : public DefinitionSource {
public:
    // The defaults describe a quiet mirror: the main database is up to date, there is no remote
    // version, and patches and the daily download succeed.
    struct Script {
        Outcome mainOutcome = avcore::DefinitionUpdater::UpToDate{1};
        std::optional<std::int64_t> remote;
        bool remoteFails = false;
        std::optional<std::size_t> patchFailsAt; // the n-th patch download (from 1) fails
        std::filesystem::path downloaded = "/definitions/daily.cvd";
        std::optional<DefinitionSourceError> downloadError;
        std::vector<avcore::DefinitionDownloadProgress> progress; // reported during the daily download
        std::shared_ptr<Gate> holdDownload;                       // the daily download waits on it
    };

    Outcome updateIfNeeded(avcore::DefinitionDatabase database, const Progress& onProgress,
                           std::stop_token) override {
        // Each call is recorded before its script is consulted, so calls() also shows the ones
        // that go on to fail.
        record("updateIfNeeded " + std::string(avcore::rawValue(database)));
        const auto script = current();
        // Progress is reported only when the scripted outcome is a download; an up-to-date answer
        // stays silent even if the caller passed a callback.
        if (onProgress && std::holds_alternative<avcore::DefinitionUpdater::Downloaded>(script.mainOutcome))
            report(onProgress, {{avcore::DefinitionDatabase::main, 50, 100}});
        return script.mainOutcome;
    }
    std::optional<std::int64_t> remoteVersion(avcore::DefinitionDatabase, std::stop_token) override {
        record("remoteVersion");
        const auto script = current();
        if (script.remoteFails) throw DefinitionSourceError("remote version unreadable");
        return script.remote;
    }
    avcore::Bytes downloadCDIFF(avcore::DefinitionDatabase, std::int64_t version, std::stop_token) override {
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            // Counts patch downloads over the life of the object, and set() does not reset it.
            // After two downloads, a new script with patchFailsAt = 1 makes the third fail as
            // well, since 3 >= 1.
            count = ++patchDownloads_;
        }
        record("cdiff " + std::to_string(version));
        const auto script = current();
        if (script.patchFailsAt && count >= *script.patchFailsAt) throw DefinitionSourceError("HTTP 404");
        // The same placeholder bytes for every version, enough for FakeEngine, which stores
        // patches without reading them.
        return avcore::Bytes{1, 2, 3};
    }
    std::filesystem::path download(avcore::DefinitionDatabase database, const Progress& onProgress,
                                   std::stop_token) override {
        record("download " + std::string(avcore::rawValue(database)));
        // The script is copied before the wait, so a set() made while the download is held affects
        // only later calls. To change the result of a held download, script it beforehand.
        const auto script = current();
        if (script.holdDownload) script.holdDownload->wait();
        // Comes before the error check, so a failing download still delivers its scripted progress
        // first, like a transfer that breaks off midway.
        if (onProgress) report(onProgress, script.progress);
        if (script.downloadError) throw *script.downloadError;
        return script.downloaded;
    }

    void set(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The progress callback of the last download, kept so that a test can call it late.
    Progress lastProgress() {
        std::lock_guard lock(mutex_);
        return lastProgress_;
    }

private:
    // Saves the callback even when there are no values to report, so lastProgress() works after a
    // download with an empty progress list.
    void report(const Progress& onProgress, const std::vector<avcore::DefinitionDownloadProgress>& values) {
        {
            std::lock_guard lock(mutex_);
            lastProgress_ = onProgress;
        }
        // Joining at once keeps the captured references valid and guarantees that all values have
        // arrived, in order, before the download returns or throws. The callback must not wait for
        // the calling thread, which is blocked in join(), and must not throw, since nothing on
        // this thread would catch it.
        std::thread([&] {
            for (const auto& value : values)
                onProgress(value);
        }).join();
    }
    // Copies the script so that a call works from one consistent version and never waits or throws
    // with the mutex held.
    Script current() {
        std::lock_guard lock(mutex_);
        return script_;
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    Script script_;
    std::vector<std::string> calls_;
    std::size_t patchDownloads_ = 0;
    Progress lastProgress_;
};

// Monitors that record every start and stop in one shared log ("file start", "ransomware stop", ...) and
// hand the test the channel of each start.
class MonitorLog {
public:
    void add(std::string entry, std::shared_ptr<avcore::Channel<avcore::Finding>> channel = nullptr,
             std::vector<std::string> folders = {}) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
            // Only starts bring a channel, so channels_ is shorter than entries_ once something
            // has stopped.
            if (channel) channels_.push_back(std::move(channel));
            if (!folders.empty() || channel) folders_.push_back(std::move(folders));
        }
        changed_.notify_all();
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until the log holds count entries.
    bool waitFor(std::size_t count) {
        // Returns false after ten seconds. Entries are never removed, so a count once reached
        // stays reached and the call can come after the event.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entries_.size() >= count; });
    }
    // The index counts starts, not log entries: after "file start", "file stop", "ransomware
    // start", index 1 is the ransomware channel. An index too high throws std::out_of_range, so
    // wait for the start with waitFor() first.
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel(std::size_t index) {
        std::lock_guard lock(mutex_);
        return channels_.at(index);
    }
    std::vector<std::string> folders(std::size_t index) {
        std::lock_guard lock(mutex_);
        return folders_.at(index);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<std::shared_ptr<avcore::Channel<avcore::Finding>>> channels_;
    std::vector<std::vector<std::string>> folders_;
};

// Detects nothing itself; findings appear on its stream only when the test sends them through the
// channel in the log.
class FakeMonitor final : public ProtectionMonitor {
public:
    FakeMonitor(std::string name, std::shared_ptr<MonitorLog> log)
        : name_(std::move(name))
        , log_(std::move(log)) {}
    avcore::Stream<avcore::Finding> start(const std::vector<std::string>& folders,
                                          const avcore::AppSettings&) override {
        // A new channel for every start, so after a restart the test must fetch the new one from
        // the log; the old one belongs to the earlier stream.
        auto channel = std::make_shared<avcore::Channel<avcore::Finding>>();
        log_->add(name_ + " start", channel, folders);
        return avcore::Stream<avcore::Finding>(channel);
    }
    // Only writes the log entry. The channel is not closed here, so a test can still send a
    // finding after the stop and see what the model does with it.
    void stop() override { log_->add(name_ + " stop"); }

private:
    std::string name_;
    std::shared_ptr<MonitorLog> log_;
};

// Gives all its monitors one log, which makes the order of starts and stops across both kinds
// visible.
class FakeMonitors final : public MonitorFactory {
public:
    std::unique_ptr<ProtectionMonitor> fileMonitor(std::shared_ptr<ModelEngine>,
                                                   const std::filesystem::path&) override {
        // Counts monitors made, not started: restarting an existing one leaves the number alone.
        ++fileMonitorsMade;
        return std::make_unique<FakeMonitor>("file", log);
    }
    std::unique_ptr<ProtectionMonitor> ransomwareMonitor() override {
        return std::make_unique<FakeMonitor>("ransomware", log);
    }
    // Derived from the home directory passed in, without checking that the folder exists:
    // "/home/user" gives "/home/user/Documents".
    std::vector<std::string> protectedFolders(const std::filesystem::path& home) override {
        return {(home / "Documents").string()};
    }
    // Public and shared by pointer, so a test can keep the log after the factory and its monitors
    // are gone.
    std::shared_ptr<MonitorLog> log = std::make_shared<MonitorLog>();
    int fileMonitorsMade = 0;
};

// Timers the test fires by hand.
class FakeTimers final : public TimerService {
public:
    // An empty fire marks a timer as already fired. Cancelling only sets the flag and keeps the
    // callback, along with whatever it captured, for as long as the timer lives.
    struct Pending final : PendingTimer {
        std::chrono::seconds delay;
        std::function<void()> fire;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<PendingTimer> after(std::chrono::seconds delay, std::function<void()> fire) override {
        auto timer = std::make_shared<Pending>();
        timer->delay = delay;
        timer->fire = std::move(fire);
        // The list and the caller share the timer, so a cancel() through the returned pointer is
        // seen by pending().
        timers.push_back(timer);
        return timer;
    }
    // The timers not yet fired nor cancelled with this delay.
    std::vector<std::shared_ptr<Pending>> pending(std::chrono::seconds delay) const {
        std::vector<std::shared_ptr<Pending>> found;
        for (const auto& timer : timers)
            if (!timer->cancelled && timer->fire && timer->delay == delay) found.push_back(timer);
        return found;
    }
    // Fires the one pending timer with this delay; false when there is not exactly one.
    bool fire(std::chrono::seconds delay) {
        const auto found = pending(delay);
        // With two timers of the same delay it is unclear which one is meant, so neither fires. A
        // false result therefore means none or several; pending() tells them apart.
        if (found.size() != 1) return false;
        auto fire = std::move(found.front()->fire);
        // A moved-from std::function has an unspecified value, so it is cleared explicitly for
        // pending() to skip it. This happens before the call because the callback may set a timer
        // with the same delay again, and a nested lookup must not find the old one.
        found.front()->fire = nullptr;
        fire();
        return true;
    }
    // Holds every timer ever requested, fired and cancelled ones included, in order of request;
    // use pending() for those still waiting.
    std::vector<std::shared_ptr<Pending>> timers;
};

// The default arguments stand only here; the definitions must not repeat them.
avcore::Finding makeFinding(std::string path, std::string name = "Eicar-Test-Signature");
avcore::ScanReport makeReport(std::vector<avcore::Finding> findings,
                              avcore::ScanKind kind = avcore::ScanKind::quick);

} // namespace glimmerhold::testing
