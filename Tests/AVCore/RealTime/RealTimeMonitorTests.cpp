#include "AVCore/RealTime/RealTimeMonitor.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "Support/TempDir.hpp"
#include "Support/WatchTestSupport.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TempDir;
using testing::writeQuickly;
using namespace std::chrono_literals;

constexpr std::string_view marker = "CASTOVANE-TEST-MARKER";

// A stand-in engine: a file whose content holds the marker is a detection. It records every path it is
// asked about and every scan that has read its file. With blockingOpen it
// opens files the naive way (a plain blocking open), as an engine that trusts its caller would, so a FIFO
// handed to it would stall the monitor for good.
class MarkerEngine : public DetectionEngine {
public:
    explicit MarkerEngine(bool blockingOpen = false)
        : blockingOpen_(blockingOpen) {}

    Stream<ScanEvent> scan(std::vector<fs::path>, ScanKind, AppSettings) override {
        Stream<ScanEvent> none;
        none.channel()->close();
        return none;
    }

    std::optional<Finding> scanFile(const fs::path& file, const AppSettings&) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(file.string());
        }
        const std::string content = read(file);
        {
            std::lock_guard lock(mutex_);
            done_.push_back(file.string());
            changed_.notify_all();
        }
        if (content.find(marker) == std::string::npos) return std::nullopt;
        return Finding::make({.id = Uuid::random(),
                              .path = file.string(),
                              .threatName = "Test.Marker",
                              .kind = FindingKind::patternSignature,
                              .severity = Severity::high,
                              .fileSize = static_cast<std::int64_t>(content.size()),
                              .detectedAt = Date::now()});
    }

    int scansOf(const fs::path& path) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(asked_.begin(), asked_.end(), path.string()));
    }
    // Until count scans of path in all have read the file and finished.
    bool waitForFinishedScans(const fs::path& path, int count) { return waitIn(done_, path, count); }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    bool waitIn(const std::vector<std::string>& paths, const fs::path& path, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::eventBound, [&] {
            return std::count(paths.begin(), paths.end(), path.string()) >= count;
        });
    }

    std::string read(const fs::path& file) const {
        std::string content;
        char buffer[4096];
        if (blockingOpen_) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return content;
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                content.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            return content;
        }
        auto opened = platform::RegularFile::open(file);
        if (!opened) return content;
        Bytes bytes;
        opened->readUpTo(bytes, 1 << 20);
        return std::string(asText(bytes));
    }

    const bool blockingOpen_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    std::vector<std::string> done_;
};

// A clock that stands still until a test moves it.
class ManualClock {
public:
    RealTimeMonitor::Clock clock() const {
        return [now = now_] { return Clock::time_point(Clock::duration(now->load())); };
    }
    void advance(Clock::duration by) { *now_ += by.count(); }

private:
    std::shared_ptr<std::atomic<Clock::rep>> now_ =
        std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
};

class RealTimeMonitorTest : public ::testing::Test {
protected:
    void makeMonitor(RealTimeMonitor::Clock clock = &Clock::now, DetectionEngine* engine = nullptr) {
        monitor_ = std::make_unique<RealTimeMonitor>(engine ? *engine : engine_, ownData(), std::move(clock));
    }
    // A new monitor over the temporary root.
    Stream<Finding> watchRoot(RealTimeMonitor::Clock clock = &Clock::now, DetectionEngine* engine = nullptr) {
        makeMonitor(std::move(clock), engine);
        return monitor_->start({root_.path().string()}, AppSettings{});
    }

    fs::path ownData() const { return root_ / "data" / "Castovane"; }
    std::string at(std::string_view name) const { return (root_ / name).string(); }
    static std::string matching(std::string_view name) {
        return std::string(name) + " " + std::string(marker);
    }

    // Takes findings until every expected path has had one (or the bound passes); counts them by path.
    static std::map<std::string, int> findingsUntil(Stream<Finding>& stream, std::set<std::string> expected) {
        std::map<std::string, int> counts;
        const auto deadline = Clock::now() + testing::eventBound;
        while (!expected.empty() && Clock::now() < deadline) {
            auto finding = stream.next(deadline - Clock::now());
            if (!finding) {
                if (stream.isFinished()) break;
                continue;
            }
            ++counts[finding->path];
            expected.erase(finding->path);
        }
        EXPECT_TRUE(expected.empty()) << expected.size() << " finding(s) never came, e.g. "
                                      << (expected.empty() ? std::string() : *expected.begin());
        return counts;
    }

    // Puts a complete file at path in one step: written outside the watched folder, then renamed into place.
    // A file written in place may go out with a batch before its close and be scanned half-written; its
    // close then comes within the window and is held for the window's end, which a clock that stands still
    // never reaches.
    void place(const fs::path& path, std::string_view content) {
        const auto staging = outside_ / ("staging-" + std::to_string(++staged_));
        writeQuickly(staging, content);
        fs::rename(staging, path);
    }

    // Places a matching file and waits for its finding. After two of these, the monitor has looked at every
    // held path that was due before the first: it looks at those before it takes the next change.
    void roundTrip(Stream<Finding>& stream) {
        const auto name = "sentinel-" + std::to_string(++sentinels_);
        place(at(name), matching(name));
        findingsUntil(stream, {at(name)});
    }

    // Ends the watch and adds the findings still buffered.
    void stopAndDrain(Stream<Finding>& stream, std::map<std::string, int>& counts) {
        monitor_->stop();
        while (auto finding = stream.next())
            ++counts[finding->path];
    }

    testing::LogSinkReset resetLog_;
    std::shared_ptr<testing::CapturedLog> log_ = testing::CapturedLog::install();
    TempDir root_;
    TempDir outside_;
    MarkerEngine engine_;
    MarkerEngine naiveEngine_{/*blockingOpen=*/true};
    std::unique_ptr<RealTimeMonitor> monitor_; // after the engines: it ends before them
    int sentinels_ = 0;
    int staged_ = 0;
};

TEST_F(RealTimeMonitorTest, MatchingFileDroppedInNewSubfolderOrMovedInYieldsOneFindingEach) {
    testing::writeFile(outside_ / "moved.exe", matching("moved"));
    testing::writeFile(outside_ / "tree/inner/deep.exe", matching("deep"));
    testing::writeFile(root_ / "renamed.part", matching("renamed"));
    auto findings = watchRoot();
    ASSERT_TRUE(monitor_->isRunning());

    writeQuickly(at("dropped.exe"), matching("dropped"));
    writeQuickly(at("clean.txt"), "nothing to see");
    // A new subfolder filled at once: its files can land before its watch is in place.
    fs::create_directories(at("new/deeper"));
    writeQuickly(at("new/a.exe"), matching("a"));
    writeQuickly(at("new/deeper/b.exe"), matching("b"));
    fs::rename(outside_ / "moved.exe", at("moved.exe"));
    fs::rename(outside_ / "tree", at("tree"));
    fs::rename(at("renamed.part"), at("renamed.exe"));

    const std::set<std::string> expected{at("dropped.exe"), at("new/a.exe"),   at("new/deeper/b.exe"),
                                         at("moved.exe"),   at("renamed.exe"), at("tree/inner/deep.exe")};
    auto counts = findingsUntil(findings, expected);
    // The new folders are watched now: a later file in one of them is seen too.
    writeQuickly(at("new/deeper/later.exe"), matching("later"));
    findingsUntil(findings, {at("new/deeper/later.exe")});
    stopAndDrain(findings, counts);

    for (const auto& path : expected)
        EXPECT_EQ(counts[path], 1) << path;
    EXPECT_EQ(counts.size(), expected.size()) << "nothing else is a finding";
    EXPECT_EQ(engine_.scansOf(at("renamed.part")), 0) << "a name renamed away is no longer there";
    for (const auto& asked : engine_.asked())
        EXPECT_FALSE(asked == at("new") || asked == at("new/deeper") || asked == at("tree"))
            << "a folder reached the engine: " << asked;
    EXPECT_TRUE(findings.isFinished()) << "stop ends the stream";
}

TEST_F(RealTimeMonitorTest, BurstOfThousandsOfWritesYieldsEveryMatchingFileOnce) {
    constexpr int fileCount = 3000;
    for (int folder = 0; folder < 10; ++folder)
        fs::create_directories(at("f" + std::to_string(folder)));
    auto findings = watchRoot();
    std::set<std::string> expected;
    for (int i = 0; i < fileCount; ++i) {
        const auto path = at("f" + std::to_string(i % 10) + "/file-" + std::to_string(i));
        const bool matches = i % 7 == 0;
        writeQuickly(path, matches ? matching(path) : "clean " + path);
        if (matches) expected.insert(path);
    }
    auto counts = findingsUntil(findings, expected);
    stopAndDrain(findings, counts);
    for (const auto& path : expected)
        EXPECT_EQ(counts[path], 1) << path;
    EXPECT_EQ(counts.size(), expected.size());
    EXPECT_EQ(log_->errorCount(), 0u);
}

// The last write to a file is scanned even when it comes within the window of an earlier scan of the file:
// here a slow writer whose half-written file was scanned before the matching part arrived.
TEST_F(RealTimeMonitorTest, FileCompletedWithinTheWindowOfAScanOfItsFirstPartIsScannedAgain) {
    auto findings = watchRoot();
    const fs::path slow = at("download.bin");
    const int fd = ::open(slow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first part, clean ", 18), 18);
    // A file still being written goes out after the watcher's latency, before its close.
    ASSERT_TRUE(engine_.waitForFinishedScans(slow, 1));
    const std::string rest = matching("rest");
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fd);

    auto counts = findingsUntil(findings, {slow.string()});
    EXPECT_EQ(engine_.scansOf(slow), 2);
    stopAndDrain(findings, counts);
    EXPECT_EQ(counts[slow.string()], 1);
}

TEST_F(RealTimeMonitorTest, APathIsLetThroughOncePerWindowAndItsLastChangeWhenTheWindowEnds) {
    ManualClock clock;
    auto findings = watchRoot(clock.clock());
    const fs::path file = at("saved.doc");
    const auto windowPasses = [&] {
        clock.advance(RealTimeMonitor::dedupWindow + 500ms);
        roundTrip(findings);
        roundTrip(findings);
    };

    place(file, "clean draft");
    ASSERT_TRUE(engine_.waitForFinishedScans(file, 1));
    place(file, matching("second save"));
    roundTrip(findings);
    EXPECT_EQ(engine_.scansOf(file), 1) << "a second change within the window is not scanned at once";

    // When the window ends, the held change is scanned, since the file changed after its scan.
    clock.advance(RealTimeMonitor::dedupWindow + 500ms);
    findingsUntil(findings, {file.string()});
    EXPECT_EQ(engine_.scansOf(file), 2);

    // A file whose scan gave a finding is not held: a change within the window after it is dropped...
    place(file, matching("third save"));
    roundTrip(findings);
    windowPasses();
    EXPECT_EQ(engine_.scansOf(file), 2);

    // ...and a change after the window is scanned at once.
    place(file, matching("fourth save"));
    findingsUntil(findings, {file.string()});
    EXPECT_EQ(engine_.scansOf(file), 3);

    // A held path whose file did not change after its scan is not scanned again.
    const fs::path untouched = at("untouched.txt");
    place(untouched, "clean");
    ASSERT_TRUE(engine_.waitForFinishedScans(untouched, 1));
    testing::touchForWriting(untouched); // a change event that changes nothing
    roundTrip(findings);
    windowPasses();
    EXPECT_EQ(engine_.scansOf(untouched), 1);
}

TEST_F(RealTimeMonitorTest, FifosAndLinksNeverReachTheEngineAndDoNotStallTheMonitor) {
    ManualClock clock;
    auto findings = watchRoot(clock.clock(), &naiveEngine_);
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside_ / "outside-pipe").c_str(), 0600), 0);
    fs::create_symlink(outside_ / "outside-pipe", at("link-to-pipe"));
    fs::create_symlink("/dev/zero", at("link-to-device"));

    // A regular file whose change was seen and which is a FIFO by the time it is scanned: the item is
    // looked at again just before the scan. Here the second change of the file is held for the end of its
    // window, and the file replaced by a FIFO meanwhile.
    const fs::path replaced = at("replaced");
    place(replaced, "clean");
    ASSERT_TRUE(naiveEngine_.waitForFinishedScans(replaced, 1));
    place(replaced, "changed");
    roundTrip(findings);
    fs::remove(replaced);
    ASSERT_EQ(::mkfifo(replaced.c_str(), 0600), 0);
    clock.advance(RealTimeMonitor::dedupWindow + 500ms);
    roundTrip(findings);
    roundTrip(findings);

    // Had a FIFO been opened, a writer releases the stalled reader, so that the test can end.
    for (const fs::path& fifo : {root_ / "pipe", outside_ / "outside-pipe", replaced}) {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
    for (const auto* name : {"pipe", "link-to-pipe", "link-to-device"})
        EXPECT_EQ(naiveEngine_.scansOf(at(name)), 0) << name;
    EXPECT_EQ(naiveEngine_.scansOf(replaced), 1) << "only while it was a regular file";
}

TEST_F(RealTimeMonitorTest, OwnDataFolderIsNeverScannedButItsNamesakesAre) {
    fs::create_directories(ownData() / "Quarantine");
    fs::create_directories(root_ / "data" / "CastovaneOld");
    auto findings = watchRoot();
    writeQuickly((ownData() / "settings.json").string(), matching("own"));
    writeQuickly((ownData() / "Quarantine" / "X.qf").string(), matching("own"));
    writeQuickly((root_ / "data" / "CastovaneOld" / "kept.exe").string(), matching("namesake"));
    auto counts = findingsUntil(findings, {(root_ / "data" / "CastovaneOld" / "kept.exe").string()});
    roundTrip(findings);
    stopAndDrain(findings, counts);
    EXPECT_EQ(counts.size(), 1u);
    for (const auto& asked : engine_.asked())
        EXPECT_FALSE(asked.starts_with(ownData().string() + "/")) << asked;
}

// The application's own writes: a file restored from quarantine must not be detected and quarantined again at
// once. The vault lies in the data folder, inside the watched folder, as it may when a user watches home.
TEST_F(RealTimeMonitorTest, RestoreFromQuarantineIsNotScannedWhenTheMonitorWasTold) {
    ManualClock clock; // the window of the first detection must not be what keeps the restores out
    auto findings = watchRoot(clock.clock());
    const QuarantineManager vault(ownData() / "Quarantine");
    const fs::path told = at("invoice.pdf.exe");
    const fs::path untold = at("other.exe");

    place(told, matching("invoice"));
    place(untold, matching("other"));
    std::map<std::string, Finding> detected;
    while (detected.size() < 2) {
        auto finding = findings.next(testing::eventBound);
        ASSERT_TRUE(finding);
        detected.emplace(finding->path, *finding);
    }
    const auto toldEntry = vault.quarantine(detected.at(told.string()));
    const auto untoldEntry = vault.quarantine(detected.at(untold.string()));
    clock.advance(RealTimeMonitor::dedupWindow * 5);

    monitor_->ignoreNextChanges(told.string());
    vault.restore(toldEntry);
    vault.restore(untoldEntry);
    ASSERT_TRUE(fs::exists(told));
    // Without the word to the monitor a restore is caught, so what keeps the other one out is the list.
    auto counts = findingsUntil(findings, {untold.string()});
    roundTrip(findings);
    stopAndDrain(findings, counts);
    EXPECT_EQ(counts.count(told.string()), 0u);
    EXPECT_EQ(engine_.scansOf(told), 1) << "the restored file was scanned again";
    const std::string toldTemporary = platform::atomicTemporaryPrefix(told).string();
    for (const auto& asked : engine_.asked()) {
        EXPECT_FALSE(asked.starts_with(ownData().string() + "/")) << "the vault was scanned: " << asked;
        EXPECT_FALSE(asked.starts_with(toldTemporary)) << "the restore's temporary file: " << asked;
    }
}

TEST_F(RealTimeMonitorTest, AWatchedFolderRemovedAndBroughtBackIsShownMeanwhileAndScannedAgain) {
    using Reason = FSEventsWatcher::UnwatchedFolder::Reason;
    const fs::path folder = root_ / "watched";
    fs::create_directories(folder);
    testing::UnwatchedFoldersRecord unwatched;
    makeMonitor();
    monitor_->setUnwatchedFoldersHandler(unwatched.handler());
    auto findings = monitor_->start({folder.string()}, AppSettings{});

    fs::remove_all(folder);
    ASSERT_TRUE(unwatched.waitFor({{folder.string(), Reason::missing}}));
    EXPECT_EQ(monitor_->unwatchedFolders(),
              (std::vector<RealTimeMonitor::UnwatchedFolder>{{folder.string(), Reason::missing}}));
    EXPECT_TRUE(monitor_->isRunning());

    // It comes back already holding a file: that file is scanned too.
    testing::writeFile(outside_ / "back/inside.exe", matching("inside"));
    fs::rename(outside_ / "back", folder);
    findingsUntil(findings, {(folder / "inside.exe").string()});
    EXPECT_TRUE(unwatched.waitFor({}));
    EXPECT_TRUE(monitor_->unwatchedFolders().empty());
    writeQuickly(folder / "later.exe", matching("later"));
    findingsUntil(findings, {(folder / "later.exe").string()});
}

TEST_F(RealTimeMonitorTest, LifecycleMissingFoldersRestartAndCancel) {
    makeMonitor();
    auto idle = monitor_->start({at("missing")}, AppSettings{});
    EXPECT_TRUE(monitor_->isRunning());
    EXPECT_FALSE(idle.next(50ms)) << "nothing is watched, nothing comes";
    EXPECT_FALSE(idle.isFinished());

    // A second start ends the first stream and watches the new list.
    fs::create_directories(at("second"));
    auto second = monitor_->start({at("second")}, AppSettings{});
    EXPECT_FALSE(idle.next(testing::eventBound));
    EXPECT_TRUE(idle.isFinished());
    writeQuickly(at("second/seen.exe"), matching("seen"));
    findingsUntil(second, {at("second/seen.exe")});

    // Dropping the stream ends the scanning loop; stop then returns and the monitor is idle.
    second.cancel();
    monitor_->stop();
    EXPECT_FALSE(monitor_->isRunning());
    monitor_->stop(); // a second stop does nothing
}

// Runs in a child process: a user namespace of its own lets it take away every inotify instance.
int startWithoutAnyWatching(const fs::path& folder) {
    if (::unshare(CLONE_NEWUSER) != 0) {
        std::fprintf(stderr, "user namespaces unavailable\n");
        return 77;
    }
    {
        std::ofstream limit("/proc/sys/user/max_inotify_instances");
        limit << 0 << std::flush;
        if (!limit) return 77;
    }
    MarkerEngine engine;
    RealTimeMonitor monitor(engine, folder / "data");
    testing::UnwatchedFoldersRecord told;
    monitor.setUnwatchedFoldersHandler(told.handler());
    auto findings = monitor.start({folder.string()}, AppSettings{});
    using Reason = FSEventsWatcher::UnwatchedFolder::Reason;
    const std::vector<RealTimeMonitor::UnwatchedFolder> expected = {{folder.string(), Reason::unavailable}};
    if (!monitor.isRunning()) return 1;
    if (monitor.unwatchedFolders() != expected) return 2;
    if (!told.waitFor(expected)) return 3;
    monitor.stop();
    if (!monitor.unwatchedFolders().empty()) return 4;
    return 0;
}

TEST(RealTimeMonitorUnavailable, WhenTheSystemRefusesToWatchTheMonitorSaysSo) {
    TempDir folder;
    EXPECT_EXIT(
        std::exit(startWithoutAnyWatching(folder.path())),
        [](int status) {
            return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77);
        },
        "");
}

TEST(RealTimeMonitorFileState, OnlyRegularFilesHaveAState) {
    TempDir temp;
    testing::writeFile(temp / "regular", "12345");
    fs::create_directory(temp / "folder");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    fs::create_symlink(temp / "regular", temp / "link-to-regular");
    fs::create_symlink("/dev/null", temp / "link-to-device");

    const auto state = regularFileState((temp / "regular").string());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->size, 5);
    for (const auto* name : {"folder", "fifo", "link-to-regular", "link-to-device", "missing"})
        EXPECT_FALSE(regularFileState((temp / name).string())) << name;
    EXPECT_FALSE(regularFileState("/dev/null"));

    // A rewrite of the same length still changes the state.
    testing::writeFile(temp / "regular", "54321");
    const auto rewritten = regularFileState((temp / "regular").string());
    ASSERT_TRUE(rewritten);
    EXPECT_NE(*rewritten, *state);
}

} // namespace
} // namespace avcore
