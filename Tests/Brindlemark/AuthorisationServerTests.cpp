// Launches of real programs through the kernel's execution authorisation, with the authoriser's parts
// wired as the program wires them, but watching only a temporary folder. Needs root and fanotify.
#include "Brindlemark/AuthorisationServer.hpp"
#include "Brindlemark/ExecAuthoriser.hpp"

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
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

    // The server for one test; declared after the check it uses, so that it stops first.
    std::unique_ptr<AuthorisationServer> serve(ExecCheck& check, std::chrono::milliseconds deadline = 20s,
                                               std::size_t workers = 2) {
        return std::make_unique<AuthorisationServer>(
            *client, check, platform::Logger("com.castovane.app.esext", "es"),
            AuthorisationServer::Options{.deadline = deadline, .workers = workers});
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

    // Never cached: each launch is judged and logged again.
    EXPECT_LAUNCH(bad, LaunchResult::ran);
    EXPECT_EQ(logLines().size(), 3u);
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

} // namespace
} // namespace avcore::brindlemark
