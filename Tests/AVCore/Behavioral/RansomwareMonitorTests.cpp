/*
 * Checks RansomwareMonitor against real files in temporary folders: which folders it protects, how
 * it places its canary files, and which findings it sends when files change. A test starts the
 * monitor through the fixture, alters files on disk and then reads the Finding values from the
 * returned stream, waiting a bounded time for each. Time comes from a scripted clock, so the burst
 * tests depend on the times in their table and not on how fast the machine runs. Files that must
 * not count as changes are created before the monitor starts. Per-case monitors are destroyed
 * before the temporary folder they watch.
 */
#include "AVCore/Behavioral/RansomwareMonitor.hpp"

#include "Support/TempDir.hpp"
#include "Support/WatchTestSupport.hpp"

#include <atomic>
#include <gtest/gtest.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr double baseTime = 1000.0;

// A clock that gives, on its n-th call (from 0), the time the script says.
class ScriptedClock {
public:
    // With the default script every call gives the same instant, so all changes in a test lie
    // within one window.
    explicit ScriptedClock(std::function<double(int)> script = [](int) { return baseTime; })
        : state_(std::make_shared<State>(std::move(script))) {}
    // The returned function holds its own share of the state, so it keeps working after this
    // ScriptedClock is gone, as happens when the fixture's start returns.
    RansomwareMonitor::Clock clock() const {
        return [state = state_] { return Date::fromReferenceSeconds(state->script(state->calls++)); };
    }

private:
    // Held through a shared_ptr because the atomic cannot be copied, while a std::function needs a
    // copyable target. All copies of the clock therefore advance one call counter.
    struct State {
        explicit State(std::function<double(int)> s)
            : script(std::move(s)) {}
        std::function<double(int)> script;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_;
};

class RansomwareMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "Documents");
        fs::create_directories(home_ / "Desktop");
    }
    fs::path documents() const { return home_ / "Documents"; }
    fs::path desktop() const { return home_ / "Desktop"; }
    static fs::path canaryIn(const fs::path& folder) { return folder / RansomwareMonitor::canaryFileName; }
    // fs::canonical throws when the path does not exist, so this suits only files and folders that
    // are present at that moment.
    static std::string real(const fs::path& path) { return fs::canonical(path).string(); }

    // Replaces any monitor the fixture already holds. To restart the same monitor, a test calls
    // monitor_->start directly.
    Stream<Finding> start(std::vector<fs::path> folders, ScriptedClock clock = ScriptedClock()) {
        monitor_ = std::make_unique<RansomwareMonitor>(clock.clock());
        return monitor_->start(folders);
    }

    // Reports a missing finding with ADD_FAILURE because the ASSERT macros cannot be used in a
    // function that returns a value. The caller then goes on with a default Finding, so its own
    // checks may fail as well.
    static Finding nextFinding(Stream<Finding>& stream) {
        auto finding = stream.next(testing::eventBound);
        if (!finding) {
            ADD_FAILURE() << "no finding came";
            return {};
        }
        return *finding;
    }

    TempDir home_;
    // Declared after home_ so that it is destroyed first: the monitor is gone before the home
    // folder's TempDir is.
    std::unique_ptr<RansomwareMonitor> monitor_;
};

TEST_F(RansomwareMonitorTest, DefaultProtectedFoldersAreTheExistingOnesOfTheGivenHome) {
    EXPECT_EQ(RansomwareMonitor::defaultProtectedFolders(home_.path()),
              (std::vector<fs::path>{documents(), desktop()}));
    fs::create_directories(home_ / "Pictures");
    // fs::remove deletes only an empty folder, which Desktop still is because no monitor has run
    // here.
    fs::remove(desktop());
    EXPECT_EQ(RansomwareMonitor::defaultProtectedFolders(home_.path()),
              (std::vector<fs::path>{documents(), home_ / "Pictures"}));
}

TEST_F(RansomwareMonitorTest, StartPlacesOneCanaryPerFolderAndNeverRewritesOne) {
    // Missing is never created, and the expected set of canary paths below has no entry for it.
    auto stream = start({documents(), desktop(), home_ / "Missing"});
    EXPECT_EQ(testing::readFile(canaryIn(documents())), RansomwareMonitor::canaryMarker);
    EXPECT_EQ(monitor_->canaryPaths(),
              (std::set<std::string>{real(canaryIn(documents())), real(canaryIn(desktop()))}));
    monitor_->stop();

    // Written while the monitor is stopped, so only the second start could put the marker back,
    // and it must not.
    testing::writeFile(canaryIn(desktop()), "changed while nobody watched");
    auto again = monitor_->start({documents(), desktop()});
    EXPECT_EQ(testing::readFile(canaryIn(desktop())), "changed while nobody watched");
    EXPECT_EQ(monitor_->canaryPaths().size(), 2u);
    // Counting the entries shows that neither start left a second canary or a temporary file
    // behind.
    for (const auto& folder : {documents(), desktop()}) {
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
            ++entries;
        EXPECT_EQ(entries, 1) << folder << " holds only its canary";
    }
}

TEST_F(RansomwareMonitorTest, ModifiedCanaryTripsAtOnce) {
    auto stream = start({documents()});
    testing::writeQuickly(canaryIn(documents()), "encrypted bytes");
    const auto finding = nextFinding(stream);
    EXPECT_EQ(finding.path, real(canaryIn(documents())));
    EXPECT_EQ(finding.threatName, "Behavior.Ransomware.CanaryTripped");
    EXPECT_EQ(finding.kind, FindingKind::behavioral);
    EXPECT_EQ(finding.severity, Severity::critical);
    EXPECT_FALSE(finding.fileSize);
    EXPECT_FALSE(finding.sha256);
    EXPECT_EQ(finding.detail, "Canary file altered — possible encryption in progress");
    EXPECT_EQ(finding.detectedAt, Date::fromReferenceSeconds(baseTime));
    EXPECT_EQ(finding.threatClass, ThreatClass::ransomware);
    EXPECT_EQ(finding.score, 95);
    EXPECT_EQ(finding.signals, (std::vector<std::string>{"A protected canary file was modified or deleted",
                                                         "location: " + real(documents())}));
}

// A canary that is gone is put back as it trips; one that changed is left for what it is.
TEST_F(RansomwareMonitorTest, CanaryThatVanishesTrips) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& canary)> act;
        // What the canary path must hold once the finding has arrived: the marker if the file had
        // gone, the altered text if it was only changed.
        std::string contentAfter;
    };
    const std::string marker(RansomwareMonitor::canaryMarker);
    const std::vector<Case> cases = {
        {"deleted", [](const fs::path& canary) { fs::remove(canary); }, marker},
        {"renamed away",
         [](const fs::path& canary) { fs::rename(canary, canary.parent_path() / "locked.enc"); }, marker},
        {"marker with more after it",
         [&](const fs::path& canary) { testing::writeQuickly(canary, marker + "appended"); },
         marker + "appended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        auto stream = start({folder.path()});
        c.act(canaryIn(folder.path()));
        const auto finding = nextFinding(stream);
        EXPECT_EQ(finding.threatName, "Behavior.Ransomware.CanaryTripped");
        // Built from the folder, not by resolving the canary itself, so the expected path does not
        // depend on the file being there.
        EXPECT_EQ(finding.path, (fs::canonical(folder.path()) / RansomwareMonitor::canaryFileName).string());
        // Read straight after the finding, so a vanished canary has to be back in place before its
        // finding is delivered.
        EXPECT_EQ(testing::readFile(canaryIn(folder.path())), c.contentAfter);
        // Ends the monitor while its folder still exists; the TempDir of this case is destroyed at
        // the end of the iteration.
        monitor_.reset();
    }
}

TEST_F(RansomwareMonitorTest, CanaryReplacedByALinkOrAFolderTrips) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& canary, const fs::path& intactCopy)> act;
    };
    const std::vector<Case> cases = {
        // The removal alone trips, and the monitor puts a canary back as it does: when that comes first,
        // nothing else takes its place.
        {"removed, then a link to an intact copy put in its place",
         [](const fs::path& canary, const fs::path& copy) {
             fs::remove(canary);
             // Takes the error that arises when the monitor's new canary already occupies the
             // path. Without it, create_symlink would throw and fail the test on a harmless race.
             std::error_code raced;
             fs::create_symlink(copy, canary, raced);
         }},
        {"a link to an intact copy renamed over it",
         [](const fs::path& canary, const fs::path& copy) {
             // The link is made under another name and renamed over the canary, so the path is
             // never empty. Reading through it still gives the intact content, so the finding must
             // come from the file having become a link.
             fs::create_symlink(copy, canary.parent_path() / "link.tmp");
             fs::rename(canary.parent_path() / "link.tmp", canary);
         }},
        {"removed, then a folder put in its place",
         [](const fs::path& canary, const fs::path&) {
             fs::remove(canary);
             std::error_code raced;
             fs::create_directory(canary, raced);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TempDir elsewhere;
        auto stream = start({folder.path()});
        const fs::path copy = elsewhere / "copy.docx";
        // Copied before the act, while the canary is still intact, and into a folder that is not
        // watched.
        fs::copy_file(canaryIn(folder.path()), copy);
        c.act(canaryIn(folder.path()), copy);
        const auto finding = nextFinding(stream);
        EXPECT_EQ(finding.threatName, "Behavior.Ransomware.CanaryTripped");
        EXPECT_EQ(finding.path, (fs::canonical(folder.path()) / RansomwareMonitor::canaryFileName).string());
        monitor_.reset();
    }
}

TEST_F(RansomwareMonitorTest, CanaryReachedThroughASymbolicLinkIsRecognised) {
    // The monitor is given the link, yet both the canary set and the finding must name the
    // resolved path.
    fs::create_directory_symlink(documents(), home_ / "LinkedDocuments");
    auto stream = start({home_ / "LinkedDocuments"});
    EXPECT_EQ(monitor_->canaryPaths(), std::set<std::string>{real(canaryIn(documents()))});
    testing::writeQuickly(home_ / "LinkedDocuments" / RansomwareMonitor::canaryFileName, "gone");
    const auto finding = nextFinding(stream);
    EXPECT_EQ(finding.threatName, "Behavior.Ransomware.CanaryTripped");
    EXPECT_EQ(finding.path, real(canaryIn(documents())));
}

// N changes, each one close-after-write of its own file (one delivered event each), at the times of the
// clock script; then a canary in a second folder is changed, and its finding marks the end of the run.
struct BurstCase {
    const char* name;
    int changes;
    // Receives the index of the clock call, from 0, and gives the time in seconds.
    std::function<double(int)> clock;
    int expectedMassFindings;
    // GoogleTest finds this by argument lookup and prints the case's name instead of its raw
    // bytes.
    friend void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }
};

class RansomwareMonitorBurst : public RansomwareMonitorTest,
                               public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RansomwareMonitorBurst, CountsChangesWithinTheWindow) {
    const auto& c = GetParam();
    for (int i = 0; i < c.changes; ++i)
        testing::writeFile(documents() / ("doc-" + std::to_string(i)), "text");
    auto stream = start({documents(), desktop()}, ScriptedClock(c.clock));
    for (int i = 0; i < c.changes; ++i)
        testing::touchForWriting(documents() / ("doc-" + std::to_string(i)));
    // Changed last, so its finding ends the loop below even when no mass finding is expected. A
    // mass finding sent after it would not be counted.
    testing::writeQuickly(canaryIn(desktop()), "sentinel");

    int massFindings = 0;
    for (;;) {
        const auto finding = nextFinding(stream);
        if (finding.threatName != "Behavior.Ransomware.MassFileChange") {
            EXPECT_EQ(finding.threatName, "Behavior.Ransomware.CanaryTripped");
            break;
        }
        ++massFindings;
        EXPECT_EQ(finding.path, real(documents())) << "the folder of the change that crossed the threshold";
        EXPECT_EQ(finding.severity, Severity::high);
        EXPECT_EQ(finding.score, 65);
        EXPECT_EQ(finding.threatClass, ThreatClass::ransomware);
        EXPECT_EQ(finding.kind, FindingKind::behavioral);
        EXPECT_EQ(finding.detail, "Unusually rapid file modification");
        EXPECT_EQ(
            finding.signals,
            std::vector<std::string>{"40+ files changed in protected folders within 4s (bulk modification)"});
    }
    EXPECT_EQ(massFindings, c.expectedMassFindings);
}

// The threshold is 40 changes and the window includes its far edge. At 0.1 s steps the 40th change
// comes 3.9 s after the first, so it trips; with the first exactly 4 s old it still trips, but at
// 4.001 s only 39 remain. At 0.25 s steps a 4 s window holds at most 17 changes. A finding starts
// the count again: 79 changes give one finding and 39 left over, 80 give two.
INSTANTIATE_TEST_SUITE_P(
    Table, RansomwareMonitorBurst,
    ::testing::Values(
        BurstCase{"Thirtynine", 39, [](int) { return baseTime; }, 0},
        BurstCase{"Forty", 40, [](int) { return baseTime; }, 1},
        BurstCase{"FortyWithin3s9", 40, [](int n) { return baseTime + 0.1 * n; }, 1},
        BurstCase{"FortyOldestExactly4sOld", 40, [](int n) { return n == 0 ? baseTime : baseTime + 4; }, 1},
        BurstCase{"FortyOldestJustOver4s", 40, [](int n) { return n == 0 ? baseTime : baseTime + 4.001; }, 0},
        BurstCase{"FortySpreadOver10s", 40, [](int n) { return baseTime + 0.25 * n; }, 0},
        BurstCase{"SeventyNineCountsAfresh", 79, [](int) { return baseTime; }, 1},
        BurstCase{"Eighty", 80, [](int) { return baseTime; }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RansomwareMonitorTest, IntactCanaryEventCountsAsOneChange) {
    // One below the threshold, all in Desktop, so the finding's path can show that the event in
    // Documents completed the count.
    for (int i = 0; i < 39; ++i)
        testing::writeFile(desktop() / ("doc-" + std::to_string(i)), "text");
    auto stream = start({documents(), desktop()});
    for (int i = 0; i < 39; ++i)
        testing::touchForWriting(desktop() / ("doc-" + std::to_string(i)));
    testing::touchForWriting(canaryIn(documents())); // an event, content unchanged
    // Being the first finding, it also shows that touching the canary without changing its content
    // did not trip it.
    const auto finding = nextFinding(stream);
    EXPECT_EQ(finding.threatName, "Behavior.Ransomware.MassFileChange");
    EXPECT_EQ(finding.path, real(documents())) << "the intact canary's event was the 40th change";
}

TEST_F(RansomwareMonitorTest, StopEndsTheFindingsStreamAndKeepsTheCanaries) {
    auto stream = start({documents()});
    monitor_->stop();
    EXPECT_FALSE(stream.next(testing::eventBound));
    // An empty result from next could also mean that the wait ran out; this tells the end of the
    // stream from a timeout.
    EXPECT_TRUE(stream.isFinished());
    EXPECT_TRUE(fs::exists(canaryIn(documents())));
    EXPECT_EQ(monitor_->canaryPaths().size(), 1u);
}

TEST_F(RansomwareMonitorTest, RestartEndsThePreviousStream) {
    auto first = start({documents()});
    // Started again without a stop in between; the first stream must end by itself.
    auto second = monitor_->start({desktop()});
    EXPECT_FALSE(first.next(testing::eventBound));
    testing::writeQuickly(canaryIn(desktop()), "x");
    EXPECT_EQ(nextFinding(second).threatName, "Behavior.Ransomware.CanaryTripped");
}

TEST_F(RansomwareMonitorTest, CancelledStreamLetsTheMonitorStop) {
    auto stream = start({documents()});
    stream.cancel();
    // Causes a canary change after the reader has cancelled, and stop must still return.
    testing::writeQuickly(canaryIn(documents()), "x");
    monitor_->stop();
    EXPECT_TRUE(stream.isFinished());
}

} // namespace
} // namespace avcore
