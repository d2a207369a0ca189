/*
 * Checks how the engines run a list of inspectors and merge their findings, and which inspectors
 * the default lists hold. The helper inspectors block on a gate or a latch, so the tests control
 * timing with synchronisation rather than sleeps. The later tests build an InspectionContext whose
 * paths point into a temporary folder, with a runner and a signature checker supplied by the test.
 * The last one follows a stop request from the caller through the engine to a tool that is still
 * running.
 */
#include "AVCore/Inspectors/InspectionEngines.hpp"

#include "Support/FakeCodeSignChecker.hpp"
#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace avcore {
namespace {

Finding made(std::string path, std::int64_t score, Severity severity) {
    Finding finding;
    finding.path = std::move(path);
    finding.score = score;
    finding.severity = severity;
    return finding;
}

// Returns its findings once `release` opens, so a test decides which inspector finishes first.
class GatedInspector final : public Inspector {
public:
    // Each inspector holds its own copy of the shared_future, so several can wait on the same gate
    // from different threads. Once opened, a gate stays open for later runs.
    GatedInspector(std::vector<Finding> findings, std::shared_future<void> release)
        : findings_(std::move(findings))
        , release_(std::move(release)) {}
    std::string title() const override { return "gated"; }
    std::vector<Finding> inspect() override {
        release_.wait();
        return findings_;
    }

private:
    std::vector<Finding> findings_;
    std::shared_future<void> release_;
};

// Finishes only after every inspector of the run has started: proves they run at once.
class MeetingInspector final : public Inspector {
public:
    // Keeps only a reference, so the latch has to outlive the run.
    MeetingInspector(std::latch& all, Finding finding)
        : all_(all)
        , finding_(std::move(finding)) {}
    std::string title() const override { return "meeting"; }
    std::vector<Finding> inspect() override {
        // If the inspectors ran one after another, the first would wait here for good: the test
        // would hang, not fail.
        all_.arrive_and_wait();
        return {finding_};
    }

private:
    std::latch& all_;
    Finding finding_;
};

std::vector<std::string> paths(const std::vector<Finding>& findings) {
    std::vector<std::string> result;
    for (const auto& f : findings)
        result.push_back(f.path);
    return result;
}

// Both engines sort in descending order and keep list order among equals. By score that gives b90,
// d90, then a40, c40, e40. By severity, c40 and d90 are high, b90 and e40 medium, a40 low, so c40
// leads although its score is only 40.
TEST(InspectionEngines, SortStablyByScoreOrSeverityWhateverFinishesFirst) {
    const std::vector<Finding> first = {made("a40", 40, Severity::low), made("b90", 90, Severity::medium),
                                        made("c40", 40, Severity::high)};
    const std::vector<Finding> second = {made("d90", 90, Severity::high), made("e40", 40, Severity::medium)};
    std::promise<void> openFirst, openSecond;
    // Builds a new list for each engine because the inspectors are held by unique_ptr and cannot
    // be shared; the gates can.
    auto makeList = [&](std::shared_future<void> one, std::shared_future<void> two) {
        InspectorList list;
        list.push_back(std::make_unique<GatedInspector>(first, one));
        list.push_back(std::make_unique<GatedInspector>(second, two));
        return list;
    };
    const std::shared_future<void> one = openFirst.get_future().share();
    const std::shared_future<void> two = openSecond.get_future().share();
    BehavioralEngine engine(makeList(one, two));
    HeuristicScanner scanner(makeList(one, two));
    // The second inspector finishes first; the result is the same as the other way round.
    std::vector<Finding> byScore, bySeverity;
    {
        // run() blocks until the gates open, so it needs a thread of its own. The end of the block
        // joins it, and only then may byScore and bySeverity be read.
        std::jthread runs([&] {
            byScore = engine.run();
            bySeverity = scanner.run();
        });
        openSecond.set_value();
        openFirst.set_value();
    }
    EXPECT_EQ(paths(byScore), (std::vector<std::string>{"b90", "d90", "a40", "c40", "e40"}));
    EXPECT_EQ(paths(bySeverity), (std::vector<std::string>{"c40", "d90", "b90", "e40", "a40"}));

    EXPECT_TRUE(BehavioralEngine(InspectorList{}).run().empty());
}

TEST(InspectionEngines, RunEveryInspectorAtOnce) {
    // The latch count has to equal the number of inspectors in the list; with fewer arrivals it
    // would never open.
    std::latch all(4);
    InspectorList list;
    for (int i = 0; i < 4; ++i)
        list.push_back(
            std::make_unique<MeetingInspector>(all, made(std::to_string(i), 50, Severity::medium)));
    // The scores are equal, so the expected order is that of the list, whatever order the threads
    // finish in.
    EXPECT_EQ(paths(BehavioralEngine(std::move(list)).run()), (std::vector<std::string>{"0", "1", "2", "3"}));
}

// Compares titles in list order: the network inspector is appended last and only when asked for,
// and the heuristic scanner takes three of the five others.
TEST(InspectionEngines, DefaultListsFollowTheNetworkSetting) {
    test::TempDir home;
    test::ScriptedCommandRunner runner;
    test::FakeCodeSignChecker checker;
    const platform::ProcessSource processes(home / "proc");
    const InspectionContext context{runner, processes, checker, home.path().string(), home.path()};
    const auto titles = [](const InspectorList& list) {
        std::vector<std::string> result;
        for (const auto& inspector : list)
            result.push_back(inspector->title());
        return result;
    };
    const std::vector<std::string> five = {"Running processes", "Startup & persistence items",
                                           "Rootkit & stealth indicators", "Spyware & adware indicators",
                                           "Browser extensions"};
    auto six = five;
    six.push_back("Network activity");
    EXPECT_EQ(titles(BehavioralEngine(context, false).inspectors()), five);
    EXPECT_EQ(titles(BehavioralEngine(context, true).inspectors()), six);
    EXPECT_EQ(
        titles(HeuristicScanner(context).inspectors()),
        (std::vector<std::string>{"Running processes", "Startup & persistence items", "Browser extensions"}));

    BehavioralEngine withoutNetwork(context, false);
    EXPECT_TRUE(withoutNetwork.run().empty());
    // The runner records each command, which also shows that no other inspector starts lsof when
    // the network is left out.
    for (const auto& call : runner.calls())
        EXPECT_EQ(call.path.find("lsof"), std::string::npos) << call.path;
}

// The paths in the findings lie under the temporary root, which shows that the files were read
// there and not from the host. The expected list is exact, so the remaining inspectors must find
// nothing in this nearly empty root.
TEST(InspectionEngines, TheDefaultListReadsTheCronTablesAndThePreloadFileOfItsRoot) {
    test::TempDir root;
    test::writeFile(root / "tmp/x", "");
    test::writeFile(root / "etc/crontab", "@reboot root /tmp/x\n");
    test::writeFile(root / "etc/ld.so.preload", "/tmp/libx.so\n");
    test::ScriptedCommandRunner runner;
    test::FakeCodeSignChecker checker;
    const platform::ProcessSource processes(root / "proc");
    const InspectionContext context{runner,      processes,   checker,
                                    "/home/ada", root.path(), UnitUser{"ada", 1000}};
    std::vector<std::string> found;
    for (const auto& finding : BehavioralEngine(context, false).run())
        found.push_back(finding.threatName + " " + finding.path);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "Heuristic.DYLDInjection " + (root / "etc/ld.so.preload").string(),
                         "Heuristic.SuspiciousLaunchItem " + (root / "etc/crontab").string()}));
}

// A tool that runs until its run is stopped.
class BlockingRunner final : public CommandRunner {
public:
    std::optional<Shell::Result> run(const std::string&, const std::vector<std::string>&,
                                     const CommandOptions& options) override {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        // The predicate is never true, so only a stop request ends this wait. This overload with a
        // stop token exists only in condition_variable_any. The mutex is released while waiting,
        // which lets waitForStart look at started_.
        changed_.wait(lock, options.stop, [] { return false; });
        Shell::Result result;
        result.timedOut = true;
        // Follows the shell convention for a process ended by a signal: 128 plus 15 for SIGTERM,
        // so 143.
        result.exitCode = 128 + 15;
        return result;
    }
    // The counter is checked under the mutex, so a tool that started before this call is noticed
    // too and no wake-up is lost.
    void waitForStart() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int started_ = 0;
};

// The stop is requested only after a tool has started, so it interrupts a running tool instead of
// a run that never began. If the token did not reach the runner, get() would wait forever. A
// process listing that was cut short must not be taken as proof of hidden processes.
TEST(InspectionEngines, AStopRequestEndsTheToolsOfARun) {
    test::TempDir home;
    BlockingRunner runner;
    test::FakeCodeSignChecker checker;
    const platform::ProcessSource processes(home / "proc");
    const InspectionContext context{runner, processes, checker, home.path().string(), home.path()};
    BehavioralEngine engine(context, true);
    std::stop_source stop;
    std::promise<std::vector<Finding>> result;
    std::jthread run([&] { result.set_value(engine.run(stop.get_token())); });
    runner.waitForStart();
    stop.request_stop();
    const auto findings = result.get_future().get();
    for (const auto& f : findings)
        EXPECT_NE(f.threatName, "Heuristic.HiddenProcess");
}

} // namespace
} // namespace avcore
