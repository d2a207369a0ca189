// Launches of real programs through the kernel's execution authorisation, with the authoriser's parts
// wired as the program wires them, but watching only a temporary folder. Needs root and fanotify.
#include "Brindlemark/AuthorisationServer.hpp"
#include "Brindlemark/ExecAuthoriser.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace avcore::brindlemark {
namespace {

using avcore::testing::describe;
using avcore::testing::LaunchResult;
using avcore::testing::readFile;
using avcore::testing::TempDir;
using namespace std::chrono_literals;

// Passes everything to another check (normally the real authoriser); the fakes below change one step.
class ForwardingCheck : public ExecCheck {
public:
    explicit ForwardingCheck(ExecCheck& inner)
        : inner_(inner) {}
    Examination examine(platform::RegularFile& executable, ReadProgress& progress) override {
        return inner_.examine(executable, progress);
    }
    ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) override {
        return inner_.decide(path, threat);
    }
    bool refusesUnjudged() override { return inner_.refusesUnjudged(); }
    ExecAnswer notJudged(std::string_view path, std::string_view reason) override {
        return inner_.notJudged(path, reason);
    }

private:
    ExecCheck& inner_;
};

// Counts the examinations, which only uncached launches get.
class CountingCheck final : public ForwardingCheck {
public:
    using ForwardingCheck::ForwardingCheck;
    Examination examine(platform::RegularFile& executable, ReadProgress& progress) override {
        ++examined;
        return ForwardingCheck::examine(executable, progress);
    }
    std::atomic<int> examined{0};
};

// A check that hangs in the examination, reading nothing, until released, and would then deny.
class BlockingCheck final : public ForwardingCheck {
public:
    using ForwardingCheck::ForwardingCheck;
    Examination examine(platform::RegularFile&, ReadProgress&) override {
        ++examined;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return isReleased_; });
        return Examination{.threat = "Unix.Test.Late-1-0", .notJudged = std::nullopt};
    }
    ExecAnswer decide(std::string_view, const std::optional<std::string>&) override {
        return ExecAnswer{.allow = false, .cache = false};
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }
    std::atomic<int> examined{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

// Holds the examination of files on the given file systems, reading nothing, until released, as a file
// system whose reads stall would.
class StallingCheck final : public ForwardingCheck {
public:
    StallingCheck(ExecCheck& inner, std::vector<std::uint64_t> devices)
        : ForwardingCheck(inner)
        , devices_(std::move(devices)) {}

    Examination examine(platform::RegularFile& executable, ReadProgress& progress) override {
        if (std::find(devices_.begin(), devices_.end(), executable.device()) == devices_.end()) {
            ++passed;
            return ForwardingCheck::examine(executable, progress);
        }
        std::unique_lock lock(mutex_);
        ++stalled_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return isReleased_; });
        return {};
    }

    // Waits, up to a generous bound, until count examinations stall; true when they do.
    bool waitForStalled(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return stalled_ >= count; });
    }
    int stalled() {
        std::lock_guard lock(mutex_);
        return stalled_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        changed_.notify_all();
    }
    std::atomic<int> passed{0};

private:
    const std::vector<std::uint64_t> devices_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int stalled_ = 0;
    bool isReleased_ = false;
};

// Holds each examination, reporting progress all along as a large file being read would, until the test
// lets it go; records the order in which files (told apart by their sizes) were examined.
class GatedCheck final : public ForwardingCheck {
public:
    using ForwardingCheck::ForwardingCheck;

    Examination examine(platform::RegularFile& executable, ReadProgress& progress) override {
        std::unique_lock lock(mutex_);
        order_.push_back(executable.size());
        changed_.notify_all();
        const auto number = order_.size();
        // Reading on: wakes now and then to report progress until this examination is let go.
        while (!changed_.wait_for(lock, 20ms, [&] { return letGo_ >= number; }))
            progress.advanced();
        lock.unlock();
        return ForwardingCheck::examine(executable, progress);
    }

    // Waits, up to a generous bound, until count examinations have started.
    bool waitForStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return order_.size() >= count; });
    }
    // Lets the examinations go up to the count-th one started.
    void letGo(std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            letGo_ = std::max(letGo_, count);
        }
        changed_.notify_all();
    }
    std::vector<std::int64_t> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> order_;
    std::size_t letGo_ = 0;
};

std::uint64_t deviceOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_dev;
}

class AuthorisationServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "launch authorisation needs root";
        auto created = platform::FanotifyClient::create();
        if (!created) GTEST_SKIP() << "fanotify is unavailable: errno " << created.error();
        client.emplace(std::move(*created));
        std::filesystem::create_directories(programs);
        ASSERT_EQ(client->markFolder(programs), 0);
        platform::setLogSink(sink);
    }

    void TearDown() override { platform::setLogSink(nullptr); }

    std::filesystem::path program(const std::string& name) {
        const auto path = programs / name;
        testing::copySmallProgram(path);
        return path;
    }

    // The server for one test; declared after the check it uses, so that it stops first. Verdicts are
    // remembered however recently a file changed, so that a test's result does not depend on whether the
    // temporary folder lies on a file system whose verdicts the kernel keeps.
    std::unique_ptr<AuthorisationServer> serve(ExecCheck& check, std::chrono::milliseconds deadline = 20s,
                                               std::size_t workers = 2) {
        return serve(
            check, AuthorisationServer::Options{.deadline = deadline, .workers = workers, .settleTime = 0s});
    }
    std::unique_ptr<AuthorisationServer> serve(ExecCheck& check, AuthorisationServer::Options options) {
        return std::make_unique<AuthorisationServer>(
            *client, check, platform::Logger("com.castovane.app.esext", "es"), options);
    }

    // A file system of its own whose launches the client is asked about; skips the test when none can be
    // mounted.
    std::unique_ptr<testing::ScratchMount> mountWatched(const std::string& name, unsigned long flags = 0) {
        auto mount = std::make_unique<testing::ScratchMount>(temp / name, flags);
        if (mount->error() != 0) return nullptr;
        EXPECT_EQ(client->markFolder(mount->folder()), 0);
        return mount;
    }

    std::optional<ExecScanner> loadScanner() {
        return ExecScanner::load(paths.store(), ExecScanner::defaultMaxInlineSize);
    }

    // The detection log's lines that contain fragment.
    std::vector<std::string> linesContaining(std::string_view fragment) {
        std::vector<std::string> found;
        for (auto& line : logLines())
            if (line.find(fragment) != std::string::npos) found.push_back(std::move(line));
        return found;
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream in(readFile(paths.detectionsLog()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir temp;
    std::filesystem::path programs = temp / "programs";
    ExtPaths paths{temp / "system"};
    std::shared_ptr<testing::CapturingLogSink> sink = std::make_shared<testing::CapturingLogSink>();
    platform::Logger log{"com.castovane.app.esext", "es"};
    std::optional<platform::FanotifyClient> client;
};

#define EXPECT_LAUNCH(program, expected)                                                                     \
    do {                                                                                                     \
        const auto result = testing::launch(program, 60s);                                                   \
        EXPECT_EQ(result, expected) << (program) << ": " << describe(result);                                \
    } while (false)

TEST_F(AuthorisationServerTest, AKnownBadProgramIsDeniedInBlockModeAndRunsOtherwiseLoggedEachTime) {
    const auto bad = program("bad");
    testing::writeStore(paths.store(), {{testing::digestsOf(bad).md5Hex(), HashAlgorithm::md5,
                                         static_cast<std::int64_t>(std::filesystem::file_size(bad)),
                                         "Unix.Trojan.Agent-1234567-0"}});
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    CountingCheck check(authoriser);
    const auto server = serve(check);

    testing::writeFile(paths.blockFlag(), "");
    EXPECT_LAUNCH(bad, LaunchResult::denied);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_TRUE(logLines()[0].ends_with("\tUnix.Trojan.Agent-1234567-0\tBLOCKED\t" + bad.string()));

    std::filesystem::remove(paths.blockFlag());
    EXPECT_LAUNCH(bad, LaunchResult::ran);
    ASSERT_EQ(logLines().size(), 2u);
    EXPECT_TRUE(
        logLines()[1].ends_with("\tUnix.Trojan.Agent-1234567-0\tALLOWED (report-only)\t" + bad.string()));

    // Never cached: each launch is judged again, and the repeat within the detection log's window is
    // counted for one later line instead of a line of its own.
    EXPECT_LAUNCH(bad, LaunchResult::ran);
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_EQ(check.examined, 3);
}

TEST_F(AuthorisationServerTest, ACleanProgramRunsUnloggedAndIsCachedUntilModified) {
    const auto clean = program("clean");
    const auto bad = program("other");
    std::ofstream(bad, std::ios::app) << "other content";
    testing::writeStore(paths.store(),
                        {{testing::digestsOf(bad).md5Hex(), HashAlgorithm::md5, -1, "Unix.Bad-1-0"}});
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    CountingCheck check(authoriser);
    const auto server = serve(check);

    EXPECT_LAUNCH(clean, LaunchResult::ran);
    EXPECT_LAUNCH(clean, LaunchResult::ran);
    EXPECT_EQ(check.examined, 1) << "the second launch should have been answered from the cache";

    // Modified, the file is asked about again, and its new content decides.
    std::filesystem::copy_file(bad, clean, std::filesystem::copy_options::overwrite_existing);
    EXPECT_LAUNCH(clean, LaunchResult::denied);
    EXPECT_EQ(check.examined, 2);
    EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(AuthorisationServerTest, AnAllowListedProgramRunsUnlogged) {
    const auto listed = program("listed");
    const auto digests = testing::digestsOf(listed);
    testing::writeStore(paths.store(), {{digests.md5Hex(), HashAlgorithm::md5, -1, "Unix.Bad-1-0"}},
                        {digests.sha256Hex()});
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    const auto server = serve(authoriser);

    EXPECT_LAUNCH(listed, LaunchResult::ran);
    EXPECT_FALSE(std::filesystem::exists(paths.detectionsLog()));
    EXPECT_TRUE(sink->matching("THREAT").empty());
}

TEST_F(AuthorisationServerTest, WithoutAStoreEverythingRuns) {
    const auto any = program("any");
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    ASSERT_TRUE(authoriser.isPassthrough());
    CountingCheck check(authoriser);
    const auto server = serve(check);

    EXPECT_LAUNCH(any, LaunchResult::ran);
    EXPECT_LAUNCH(any, LaunchResult::ran);
    EXPECT_EQ(check.examined, 1); // allowed with caching
    EXPECT_FALSE(std::filesystem::exists(paths.detectionsLog()));
}

TEST_F(AuthorisationServerTest, LaunchesArrivingTogetherAreEachAnswered) {
    std::vector<std::filesystem::path> launches;
    std::vector<HashSignature> signatures;
    for (int i = 0; i < 24; ++i) {
        launches.push_back(program("program-" + std::to_string(i)));
        std::ofstream(launches.back(), std::ios::app) << "variant " << i;
        if (i % 3 == 0)
            signatures.push_back({testing::digestsOf(launches.back()).md5Hex(), HashAlgorithm::md5, -1,
                                  "Unix.Bad-" + std::to_string(i) + "-0"});
    }
    testing::writeStore(paths.store(), signatures);
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    CountingCheck check(authoriser);
    const auto server = serve(check, 20s, 3);

    const auto results = testing::launchTogether(launches);
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 3 == 0 ? LaunchResult::denied : LaunchResult::ran)
            << launches[i] << ": " << describe(results[i]);
    EXPECT_EQ(check.examined, 24);
    EXPECT_EQ(logLines().size(), 8u);
}

TEST_F(AuthorisationServerTest, InReportOnlyModeAHungCheckIsAllowedAtTheDeadlineAndLoggedNotJudged) {
    const auto first = program("first");
    const auto second = program("second");
    testing::writeStore(paths.store(), {{std::string(32, '0'), HashAlgorithm::md5, -1, "Unix.Other-1-0"}});
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    BlockingCheck check(authoriser);
    const auto server = serve(check, 300ms, 2);
    // Released before the server stops, even when an expectation fails early: its workers must get out.
    const std::unique_ptr<BlockingCheck, void (*)(BlockingCheck*)> releaseAtEnd(
        &check, [](BlockingCheck* c) { c->release(); });

    // The hung check holds a serving thread for good; the launches that find no free thread run too.
    for (const auto& path : {first, second, first, second})
        EXPECT_LAUNCH(path, LaunchResult::ran);
    EXPECT_GE(check.examined, 1);
    EXPECT_LE(check.examined, 2);
    // Each is in the detection log: held past its deadline, or unchecked while every worker was held.
    EXPECT_EQ(linesContaining("\tnot judged: ").size(), 4u);
    EXPECT_GE(linesContaining("\tnot judged: its check did not finish within 300 ms\tALLOWED (report-only)\t")
                  .size(),
              1u);
    EXPECT_EQ(linesContaining("\t" + first.string()).size(), 2u);

    // Released, the held workers drop their late verdicts and come back; from then on the check's verdict
    // (deny) counts again, and launches are no longer allowed unchecked.
    check.release();
    auto result = LaunchResult::ran;
    for (int attempt = 0; attempt < 200 && result == LaunchResult::ran; ++attempt)
        result = testing::launch(first, 60s);
    EXPECT_EQ(result, LaunchResult::denied) << describe(result);
}

// In block mode neither a long examination nor a long wait for a worker nor a full queue lets a launch
// through unjudged: the slow ones are judged (and the known-bad ones denied) however long it takes, and
// the launch beyond the queue is denied and logged.
TEST_F(AuthorisationServerTest, InBlockModeALongWaitOrAFullQueueNeverAllowsALaunch) {
    std::vector<std::filesystem::path> bad;
    std::vector<HashSignature> signatures;
    for (int i = 0; i < 3; ++i) {
        bad.push_back(programs / ("bad-" + std::to_string(i)));
        testing::copySmallProgram(bad.back(), std::string(static_cast<std::size_t>(i + 1), 'x'));
        signatures.push_back({testing::digestsOf(bad.back()).md5Hex(), HashAlgorithm::md5, -1,
                              "Unix.Bad-" + std::to_string(i) + "-0"});
    }
    testing::writeStore(paths.store(), signatures);
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    GatedCheck check(authoriser);
    // One worker, one place in the queue, and times far shorter than the examination takes.
    const auto server = serve(
        check, {.deadline = 100ms, .workers = 1, .settleTime = 0s, .stallTime = 10s, .maxWaitingPerUser = 1});
    const std::unique_ptr<GatedCheck, void (*)(GatedCheck*)> letGoAtEnd(&check,
                                                                        [](GatedCheck* c) { c->letGo(99); });

    const auto examined = testing::startTogetherAs({bad[0]}, std::nullopt);
    ASSERT_TRUE(check.waitForStarted(1));
    const auto queued = testing::startTogetherAs({bad[1]}, std::nullopt);
    ASSERT_TRUE(server->waitUntilWaiting(1, 60s));
    // Beyond the queue: answered at once, denied, and logged.
    EXPECT_LAUNCH(bad[2], LaunchResult::denied);
    EXPECT_EQ(linesContaining("\tnot judged: too many launches of its user wait for a check\tBLOCKED\t" +
                              bad[2].string())
                  .size(),
              1u);
    // The examination takes many deadlines, reading all along; the queued launch waits as long.
    check.letGo(2);
    EXPECT_EQ(testing::waitForAll(examined), std::vector<LaunchResult>{LaunchResult::denied});
    EXPECT_EQ(testing::waitForAll(queued), std::vector<LaunchResult>{LaunchResult::denied});
    EXPECT_EQ(linesContaining("\tUnix.Bad-0-0\tBLOCKED\t").size(), 1u);
    EXPECT_EQ(linesContaining("\tUnix.Bad-1-0\tBLOCKED\t").size(), 1u);
    EXPECT_EQ(linesContaining("\tnot judged: ").size(), 1u);
}

// A file system that does not answer holds at most its share of the workers. Its launches are denied in
// block mode and allowed in report-only mode, each with a "not judged" line in the detection log, and the
// launches from other file systems are still judged.
TEST_F(AuthorisationServerTest, LaunchesFromAStalledFilesystemAreNotJudgedDeniedOnlyInBlockMode) {
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "block mode" : "report-only");
        TempDir round;
        const ExtPaths roundPaths(round / "system");
        const auto slow = mountWatched(block ? "slow-block" : "slow-report");
        if (!slow) GTEST_SKIP() << "cannot mount a file system of its own";
        std::vector<std::filesystem::path> stalling;
        for (int i = 0; i < 4; ++i) {
            stalling.push_back(*slow / ("stalling-" + std::to_string(i)));
            testing::copySmallProgram(stalling.back(), "variant " + std::to_string(i));
        }
        const auto bad = program("bad");
        testing::writeStore(roundPaths.store(),
                            {{testing::digestsOf(bad).md5Hex(), HashAlgorithm::md5, -1, "Unix.Bad-1-0"}});
        if (block) testing::writeFile(roundPaths.blockFlag(), "");
        ExecAuthoriser authoriser(ExecScanner::load(roundPaths.store(), ExecScanner::defaultMaxInlineSize),
                                  roundPaths, log);
        StallingCheck check(authoriser, {deviceOf(slow->folder())});
        const auto server = serve(
            check, {.deadline = 20s, .workers = 4, .checksPerDevice = 2, .settleTime = 0s, .stallTime = 2s});
        const std::unique_ptr<StallingCheck, void (*)(StallingCheck*)> releaseAtEnd(
            &check, [](StallingCheck* c) { c->release(); });

        const auto expected = block ? LaunchResult::denied : LaunchResult::ran;
        for (const auto result : testing::launchTogether(stalling))
            EXPECT_EQ(result, expected) << describe(result);
        // Only two of them ever held a worker; the two others waited for that file system and gave up.
        EXPECT_EQ(check.stalled(), 2);
        const auto action = std::string(block ? "\tBLOCKED\t" : "\tALLOWED (report-only)\t");
        const auto lines = testing::readFile(roundPaths.detectionsLog());
        for (const auto& path : stalling)
            EXPECT_NE(lines.find("\tnot judged: its file system did not answer within 2000 ms" + action +
                                 path.string() + "\n"),
                      std::string::npos)
                << path << "\n"
                << lines;

        // Launches from elsewhere are still examined and judged.
        EXPECT_LAUNCH(bad, block ? LaunchResult::denied : LaunchResult::ran);
        const auto after = testing::readFile(roundPaths.detectionsLog());
        EXPECT_NE(after.find("\tUnix.Bad-1-0" + action + bad.string()), std::string::npos) << after;
    }
}

// One user's flood of launches delays that user's launches, not another's: queued launches are taken from
// the users in turn.
TEST_F(AuthorisationServerTest, QueuedLaunchesAreTakenFromTheUsersInTurn) {
    constexpr std::uint32_t flooder = 65534;
    constexpr std::uint32_t other = 65533;
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    std::vector<std::filesystem::path> flood;
    for (int i = 0; i < 5; ++i) {
        flood.push_back(programs / ("flood-" + std::to_string(i)));
        testing::copySmallProgram(flood.back(), std::string(static_cast<std::size_t>(i + 1), 'f'));
    }
    const auto own = programs / "own";
    testing::copySmallProgram(own, std::string(100, 'o'));
    std::filesystem::permissions(programs, std::filesystem::perms(0755));
    for (const auto& path : flood)
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    std::filesystem::permissions(own, std::filesystem::perms(0755));
    const auto ownSize = static_cast<std::int64_t>(std::filesystem::file_size(own));
    testing::writeStore(paths.store(),
                        {{testing::digestsOf(own).md5Hex(), HashAlgorithm::md5, -1, "Unix.Own-1-0"}});
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    GatedCheck check(authoriser);
    const auto server = serve(check, {.deadline = 20s, .workers = 1, .settleTime = 0s, .stallTime = 60s});
    const std::unique_ptr<GatedCheck, void (*)(GatedCheck*)> letGoAtEnd(&check,
                                                                        [](GatedCheck* c) { c->letGo(99); });

    // The flood: one examined, four waiting; then the other user's launch.
    const auto flooding = testing::startTogetherAs(flood, flooder);
    ASSERT_TRUE(check.waitForStarted(1));
    ASSERT_TRUE(server->waitUntilWaiting(4, 60s));
    const auto launching = testing::startTogetherAs({own}, other);
    ASSERT_TRUE(server->waitUntilWaiting(5, 60s));

    check.letGo(99);
    EXPECT_EQ(testing::waitForAll(launching), std::vector<LaunchResult>{LaunchResult::denied});
    EXPECT_EQ(testing::waitForAll(flooding), std::vector<LaunchResult>(5, LaunchResult::ran));
    // Taken in turn, it comes before the flood's second waiting launch at the latest (first come, first
    // served, it would come last).
    const auto order = check.order();
    ASSERT_EQ(order.size(), 6u);
    const auto position = std::find(order.begin(), order.end(), ownSize) - order.begin();
    EXPECT_LE(position, 2) << "the other user's launch waited behind the flood";
}

TEST_F(AuthorisationServerTest, WhileEveryWorkerIsHeldRememberedProgramsRunAndOthersAreAllowedWithALogLine) {
    const auto slowA = mountWatched("slow-a");
    const auto slowB = mountWatched("slow-b");
    if (!slowA || !slowB) GTEST_SKIP() << "cannot mount file systems of their own";
    const auto stallA = *slowA / "stall";
    const auto stallB = *slowB / "stall";
    testing::copySmallProgram(stallA);
    testing::copySmallProgram(stallB);
    const auto known = program("known");
    const auto unknown = program("unknown");
    ASSERT_EQ(::chown(known.c_str(), 65534, 65534), 0); // a user's own program: remembered by its version
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    StallingCheck check(authoriser, {deviceOf(slowA->folder()), deviceOf(slowB->folder())});
    const auto server = serve(
        check, {.deadline = 2s, .workers = 2, .checksPerDevice = 1, .settleTime = 0s, .stallTime = 60s});
    const std::unique_ptr<StallingCheck, void (*)(StallingCheck*)> releaseAtEnd(
        &check, [](StallingCheck* c) { c->release(); });

    EXPECT_LAUNCH(known, LaunchResult::ran);
    ASSERT_EQ(check.passed, 1);

    std::vector<LaunchResult> stalledResults;
    std::jthread stalledLaunches([&] { stalledResults = testing::launchTogether({stallA, stallB}); });
    ASSERT_TRUE(check.waitForStalled(2)) << "both workers should be held";

    // Every worker is held: the remembered program is still answered at once, from the cache; a program
    // not seen before waits for its deadline and is allowed (report-only), and the log says so.
    EXPECT_LAUNCH(known, LaunchResult::ran);
    EXPECT_LAUNCH(unknown, LaunchResult::ran);
    EXPECT_EQ(linesContaining("\tnot judged: no checking thread was free for it within 2000 ms\tALLOWED "
                              "(report-only)\t" +
                              unknown.string())
                  .size(),
              1u);
    EXPECT_TRUE(linesContaining(known.string()).empty());
    EXPECT_EQ(check.passed, 1);

    stalledLaunches.join();
    EXPECT_EQ(stalledResults, std::vector<LaunchResult>(2, LaunchResult::ran));
}

TEST_F(AuthorisationServerTest, ARewriteThroughASharedMappingIsExaminedAgain) {
    const std::string cleanTail(64, 'A');
    const std::string badTail(64, 'B');
    const auto mapped = programs / "mapped";
    const auto reference = temp / "reference";
    testing::copySmallProgram(mapped, cleanTail);
    testing::copySmallProgram(reference, badTail);
    ASSERT_EQ(::chown(mapped.c_str(), 65534, 65534), 0); // a user's own program
    const auto size = std::filesystem::file_size(mapped);
    testing::writeStore(paths.store(), {{testing::digestsOf(reference).md5Hex(), HashAlgorithm::md5,
                                         static_cast<std::int64_t>(size), "Unix.Trojan.Mapped-1-0"}});
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    CountingCheck check(authoriser);
    const auto server = serve(check, {.deadline = 20s, .workers = 2, .settleTime = 0s});

    EXPECT_LAUNCH(mapped, LaunchResult::ran);
    EXPECT_LAUNCH(mapped, LaunchResult::ran);
    EXPECT_EQ(check.examined, 1) << "the second launch should have been answered from the cache";

    // The known-bad bytes written through a mapping, never by write(): the next launch is judged anew.
    testing::waitForChangeClockToPass(mapped);
    testing::rewriteThroughMapping(mapped, size - badTail.size(), badTail);
    ASSERT_EQ(testing::digestsOf(mapped).md5Hex(), testing::digestsOf(reference).md5Hex());
    EXPECT_LAUNCH(mapped, LaunchResult::denied);
    EXPECT_EQ(check.examined, 2);
}

TEST_F(AuthorisationServerTest, OnlyFilesThatOnlyRootCanChangeAreCachedByTheKernelTheRestAfterTheySettle) {
    const auto plain = mountWatched("plain");
    const auto nosuid = mountWatched("nosuid", MS_NOSUID);
    if (!plain || !nosuid) GTEST_SKIP() << "cannot mount file systems of their own";
    namespace fs = std::filesystem;
    struct Case {
        fs::path program;
        uid_t owner;
        fs::perms mode;
        int examinedInTwoLaunches; // 1: the kernel keeps the verdict; 2: too fresh to be remembered here
    };
    const auto rootOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const std::vector<Case> cases = {
        {*plain / "root-only", 0, rootOnly, 1},
        {*plain / "set-user-id", 0, rootOnly | fs::perms::set_uid, 1},
        {*plain / "group-writable", 0, rootOnly | fs::perms::group_write, 2},
        {*plain / "others-writable", 0, rootOnly | fs::perms::others_write | fs::perms::others_exec, 2},
        {*plain / "user-owned", 65534, rootOnly, 2},
        {*nosuid / "on-a-user-mount", 0, rootOnly, 2},
    };
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    CountingCheck check(authoriser);
    // Everything just written counts as too recently changed for the server's own cache.
    const auto server = serve(check, {.deadline = 20s, .workers = 2, .settleTime = std::chrono::hours(1)});
    for (const auto& [path, owner, mode, examinedInTwoLaunches] : cases) {
        testing::copySmallProgram(path);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        fs::permissions(path, mode);
        const int before = check.examined;
        EXPECT_LAUNCH(path, LaunchResult::ran);
        EXPECT_LAUNCH(path, LaunchResult::ran);
        EXPECT_EQ(check.examined - before, examinedInTwoLaunches) << path;
    }
}

TEST(AuthorisationServerRule, TheKernelKeepsVerdictsOnlyAboutFilesOnlyRootCanChange) {
    struct Case {
        std::uint32_t owner;
        std::uint32_t mode;
        std::optional<bool> userMountable;
        bool kernel;
    };
    for (const auto& [owner, mode, userMountable, kernel] : {
             Case{0, S_IFREG | 0755, false, true},
             Case{0, S_IFREG | 04755, false, true},
             Case{0, S_IFREG | 0775, false, false},
             Case{0, S_IFREG | 0757, false, false},
             Case{1000, S_IFREG | 0500, false, false},
             Case{0, S_IFREG | 0755, true, false},
             Case{0, S_IFREG | 0755, std::nullopt, false},
         }) {
        platform::FileStatus status;
        status.owner = owner;
        status.mode = mode;
        EXPECT_EQ(AuthorisationServer::kernelMayCache(status, userMountable), kernel)
            << owner << " " << std::oct << mode;
    }
}

} // namespace
} // namespace avcore::brindlemark
