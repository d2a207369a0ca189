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

// Passes everything to another check and counts the examinations, which only uncached launches get.
class CountingCheck final : public ExecCheck {
public:
    explicit CountingCheck(ExecCheck& inner)
        : inner_(inner) {}
    std::optional<std::string> examine(platform::RegularFile& executable) override {
        ++examined;
        return inner_.examine(executable);
    }
    ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) override {
        return inner_.decide(path, threat);
    }
    std::atomic<int> examined{0};

private:
    ExecCheck& inner_;
};

// A check that hangs in the examination until released, and would then deny.
class BlockingCheck final : public ExecCheck {
public:
    std::optional<std::string> examine(platform::RegularFile&) override {
        ++examined;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return isReleased_; });
        return "Unix.Test.Late-1-0";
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

// Passes everything to another check, but holds the examination of files on the given file systems until
// released, as a file system whose reads stall would.
class StallingCheck final : public ExecCheck {
public:
    StallingCheck(ExecCheck& inner, std::vector<std::uint64_t> devices)
        : inner_(inner)
        , devices_(std::move(devices)) {}

    std::optional<std::string> examine(platform::RegularFile& executable) override {
        if (std::find(devices_.begin(), devices_.end(), executable.device()) == devices_.end()) {
            ++passed;
            return inner_.examine(executable);
        }
        std::unique_lock lock(mutex_);
        ++stalled_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return isReleased_; });
        return std::nullopt;
    }
    ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) override {
        return inner_.decide(path, threat);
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
    ExecCheck& inner_;
    const std::vector<std::uint64_t> devices_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int stalled_ = 0;
    bool isReleased_ = false;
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

TEST_F(AuthorisationServerTest, AHungCheckIsAnsweredAllowAtTheDeadlineAndLaunchesGoOn) {
    const auto first = program("first");
    const auto second = program("second");
    BlockingCheck check;
    const auto server = serve(check, 300ms, 2);
    // Released before the server stops, even when an expectation fails early: its workers must get out.
    const std::unique_ptr<BlockingCheck, void (*)(BlockingCheck*)> releaseAtEnd(
        &check, [](BlockingCheck* c) { c->release(); });

    // The hung check holds a serving thread for good; the launches that find no free thread run too.
    for (const auto& path : {first, second, first, second})
        EXPECT_LAUNCH(path, LaunchResult::ran);
    EXPECT_GE(check.examined, 1);
    EXPECT_LE(check.examined, 2);
    // Each is logged: held past its deadline, or allowed unchecked while every worker was held.
    EXPECT_TRUE(sink->waitFor("— allowed.", 4));
    EXPECT_GE(sink->matching("did not finish within 300 ms — allowed.").size(), 1u);
    EXPECT_EQ(sink->matching(first.string()).size(), 2u);

    // Released, the held workers drop their late verdicts and come back; from then on the check's verdict
    // (deny) counts again, and launches are no longer allowed unchecked.
    check.release();
    auto result = LaunchResult::ran;
    for (int attempt = 0; attempt < 200 && result == LaunchResult::ran; ++attempt)
        result = testing::launch(first, 60s);
    EXPECT_EQ(result, LaunchResult::denied) << describe(result);
}

TEST_F(AuthorisationServerTest, ChecksStalledOnOneFilesystemLeaveLaunchesFromOthersChecked) {
    const auto slow = mountWatched("slow");
    if (!slow) GTEST_SKIP() << "cannot mount a file system of its own";
    std::vector<std::filesystem::path> stalling;
    for (int i = 0; i < 4; ++i) {
        stalling.push_back(*slow / ("stalling-" + std::to_string(i)));
        testing::copySmallProgram(stalling.back(), "variant " + std::to_string(i));
    }
    const auto bad = program("bad");
    testing::writeStore(paths.store(),
                        {{testing::digestsOf(bad).md5Hex(), HashAlgorithm::md5, -1, "Unix.Bad-1-0"}});
    testing::writeFile(paths.blockFlag(), "");
    ExecAuthoriser authoriser(loadScanner(), paths, log);
    StallingCheck check(authoriser, {deviceOf(slow->folder())});
    const auto server = serve(check, {.deadline = 2s, .workers = 4, .checksPerDevice = 2});
    const std::unique_ptr<StallingCheck, void (*)(StallingCheck*)> releaseAtEnd(
        &check, [](StallingCheck* c) { c->release(); });

    // As many launches from the stalling file system as there are workers: all allowed at their deadline,
    // each with a line in the log, but only two of them ever held a worker.
    for (const auto result : testing::launchTogether(stalling))
        EXPECT_EQ(result, LaunchResult::ran) << describe(result);
    EXPECT_EQ(check.stalled(), 2);
    EXPECT_TRUE(sink->waitFor("— allowed.", 4));
    EXPECT_EQ(sink->matching("did not finish within 2000 ms — allowed.").size(), 2u);
    EXPECT_EQ(sink->matching("no checking thread was free for it within 2000 ms — allowed.").size(), 2u);

    // Launches from elsewhere are still examined and judged.
    EXPECT_LAUNCH(bad, LaunchResult::denied);
    EXPECT_EQ(logLines().size(), 1u);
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
    const auto server = serve(check, {.deadline = 2s, .workers = 2, .checksPerDevice = 1, .settleTime = 0s});
    const std::unique_ptr<StallingCheck, void (*)(StallingCheck*)> releaseAtEnd(
        &check, [](StallingCheck* c) { c->release(); });

    EXPECT_LAUNCH(known, LaunchResult::ran);
    ASSERT_EQ(check.passed, 1);

    std::vector<LaunchResult> stalledResults;
    std::jthread stalledLaunches([&] { stalledResults = testing::launchTogether({stallA, stallB}); });
    ASSERT_TRUE(check.waitForStalled(2)) << "both workers should be held";

    // Every worker is held: the remembered program is still answered at once, from the cache; a program
    // not seen before waits for its deadline and is allowed, and the log says so.
    EXPECT_LAUNCH(known, LaunchResult::ran);
    EXPECT_LAUNCH(unknown, LaunchResult::ran);
    EXPECT_TRUE(sink->waitFor("No check of " + unknown.string(), 1));
    EXPECT_TRUE(sink->matching(known.string()).empty());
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
