/*
 * Checks what happens to an engine when its definitions change through loose signature files,
 * whole containers, patches and recompiles of a raw folder. The fixture gives each test a
 * temporary store, a scan cache and a folder of samples, and builds small containers on the spot.
 * Results are judged by findings, signature counts, the source version and the cache generation,
 * which has to change with the definitions so that older clean records stop applying. The last
 * test uses a log sink that halts an update halfway, to show that checks continue with the tables
 * in use.
 */
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Updater/CDIFFPatcher.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace avcore;
namespace fs = std::filesystem;

namespace {

// Builds one hash signature as digest, length and name, so that it matches exactly this content.
// For "daily sample" the middle field is 12.
std::string hdbLine(std::string_view content, std::string_view name) {
    return Hashing::hash(asBytes(content), HashAlgorithm::md5) + ":" + std::to_string(content.size()) + ":" +
           std::string(name) + "\n";
}

// Reads events until the final report arrives. Without one it marks the test as failed and returns
// an empty report, so a caller that expects no findings still ends in a failed test.
ScanReport scanToEnd(ScanEngine& engine, const fs::path& root, const AppSettings& settings) {
    auto stream = engine.scan({root}, ScanKind::custom, settings);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = stream.next(std::chrono::seconds(1));
        if (event) {
            // The pointer leads into the event, so the report is copied out before the event goes
            // away.
            if (const auto* finished = event->as<ScanEvent::Finished>()) return finished->report;
        } else if (stream.isFinished()) {
            break;
        }
    }
    ADD_FAILURE() << "the scan did not finish";
    return {};
}

// Holds the thread that logs the first message starting with a prefix until released, so a test can
// act while an operation stands at that point; records every message of the engine.
class HoldingSink final : public platform::LogSink {
public:
    explicit HoldingSink(std::string prefix)
        : prefix_(std::move(prefix)) {}

    void write(platform::LogLevel, std::string_view, std::string_view category,
               std::string_view message) override {
        std::unique_lock lock(mutex_);
        // Recorded before the thread is held, so the message it stops at is already in the list.
        if (category == "engine") messages_.emplace_back(message);
        // The flag is never reset, so only the first match stops a thread. A later operation that
        // logs the same text passes straight through.
        if (!held_ && message.starts_with(prefix_)) {
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so other threads can go on logging and the release can
            // get in. After 120 seconds the held thread continues by itself.
            changed_.wait_for(lock, std::chrono::seconds(120), [&] { return released_; });
        }
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so this returns at once if the thread is already
        // held. False means that the time ran out.
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays set, so releasing twice, or before a thread is held, does no harm: a later match
        // would not wait.
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::string prefix_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::vector<std::string> messages_;
};

struct ReleaseOnExit {
    // Only a reference, so the sink has to be declared before this object and thereby outlive it.
    HoldingSink& sink;
    ~ReleaseOnExit() {
        sink.release();
        // The log sink is shared by the whole process, so it is taken out again before another
        // test logs anything.
        platform::setLogSink(nullptr);
    }
};

class ScanEngineDefinitionsTest : public ::testing::Test {
protected:
    // The samples have a folder of their own, so a scan of it does not also meet the databases and
    // containers written beside it.
    ScanEngineDefinitionsTest() { fs::create_directories(samples()); }

    fs::path samples() const { return dir / "samples"; }

    std::unique_ptr<ScanEngine> openEngine() {
        ScanEngine::Options options;
        // The file names are fixed within the test's folder, so an engine opened a second time
        // finds the store and cache of the first.
        options.cacheFile = dir / "scancache.sqlite";
        return std::make_unique<ScanEngine>(dir / "signatures.sqlite", std::move(options));
    }

    fs::path writeContainer(const std::string& name, std::int64_t version,
                            const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<tools::TarMember> members;
        for (const auto& [member, content] : files)
            members.push_back({member, toBytes(content), '0', ""});
        tools::CVDHeaderFields header;
        header.version = version;
        const auto bytes = tools::writeCVD(tools::cvdHeaderText(header), members);
        const auto path = dir / name;
        test::writeFile(path, asText(bytes));
        return path;
    }

    AppSettings settings() const { return AppSettings::defaults(dir.path()); }

    // Belongs to the fixture, so it outlives the engines that the test bodies create in it.
    test::TempDir dir;
};

TEST_F(ScanEngineDefinitionsTest, LooseSignaturesMakeFilesRecordedCleanScannedAgain) {
    const std::string content = "known only after the loose file";
    test::writeFile(samples() / "late.bin", content);
    auto engine = openEngine();
    engine->warmUp();
    const auto before = engine->cacheGeneration(settings());
    EXPECT_TRUE(scanToEnd(*engine, samples(), settings()).findings.empty());
    // The clean result is now on record, and that record would let the next scan skip the file.
    EXPECT_EQ(engine->cachedCleanCount(), 1);

    const auto loose = dir / "extra.hdb";
    // The signature is made from the sample's own content, so the file just recorded clean has to
    // be found on the next scan.
    test::writeFile(loose, hdbLine(content, "Win.Trojan.Late-1"));
    EXPECT_EQ(engine->loadLooseSignatures(loose), 1);
    EXPECT_EQ(engine->hashSignatureCount(), 1);
    // The generation is part of what a clean record is looked up by, so a new one makes the
    // earlier record miss.
    EXPECT_NE(engine->cacheGeneration(settings()), before);

    const auto report = scanToEnd(*engine, samples(), settings());
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].threatName, "Win.Trojan.Late-1");

    EXPECT_THROW(engine->loadLooseSignatures(dir / "missing.hdb"), std::filesystem::filesystem_error);
}

TEST_F(ScanEngineDefinitionsTest, ContainersLoadUnderTheirSourceAndBaseKeepsTheDailyVersion) {
    auto engine = openEngine();
    // Checked first, so that the true further down can only come from the load.
    ASSERT_FALSE(engine->logicalReady());
    const auto daily =
        writeContainer("daily.cvd", 27000,
                       {{"daily.hdb", hdbLine("daily sample", "Daily.Sig-1")},
                        {"daily.ldb", "Daily.Logical-2;Target:0;0&1;616c706861;627261766f\n"}});
    const auto result = engine->loadDefinitions(daily);
    // Counts hash signatures only; the logical one in the same container is counted separately
    // below.
    EXPECT_EQ(result.hashSignatures, 1);
    EXPECT_EQ(result.sourceVersion, 27000);
    EXPECT_TRUE(engine->logicalReady()); // a definitions change builds every table
    EXPECT_EQ(engine->logicalSignatureCount(), 1);
    EXPECT_EQ(engine->sourceVersion(), 27000);

    const auto generation = engine->cacheGeneration(settings());
    const auto base = writeContainer("main.cvd", 62, {{"main.hdb", hdbLine("main sample", "Main.Sig-3")}});
    engine->loadBaseDefinitions(base);
    // The base has version 62, and taking it over would make the store look far older than its
    // daily definitions.
    EXPECT_EQ(engine->sourceVersion(), 27000);
    EXPECT_EQ(engine->hashSignatureCount(), 2);
    // The source version did not move, yet the signatures did, so the generation cannot rest on
    // the version alone.
    EXPECT_NE(engine->cacheGeneration(settings()), generation);

    // A base load into a store without a daily version leaves the base version.
    test::TempDir other;
    ScanEngine fresh(other / "signatures.sqlite");
    fresh.loadBaseDefinitions(base);
    EXPECT_EQ(fresh.sourceVersion(), 62);
}

TEST_F(ScanEngineDefinitionsTest, AFailedRecompileLeavesTheDefinitionsWhole) {
    const auto raw = dir / "raw";
    auto engine = openEngine();
    const auto daily =
        writeContainer("daily.cvd", 27001, {{"daily.hdb", hdbLine("daily sample", "Daily.Sig-1")}});
    // Given a raw folder, the load also leaves the container's files there, which later patches
    // and recompiles work on.
    EXPECT_EQ(engine->loadDefinitions(daily, raw).hashSignatures, 1);
    EXPECT_TRUE(fs::exists(raw / "daily.hdb"));
    const auto generation = engine->cacheGeneration(settings());

    // The version passed here must not stick either, as the reopened engine below still reports
    // 27001.
    EXPECT_ANY_THROW(engine->recompileRaw(dir / "no-such-folder", 27002));
    EXPECT_EQ(engine->hashSignatureCount(), 1);
    // An unchanged generation keeps the existing clean records usable, which is right because no
    // signature changed.
    EXPECT_EQ(engine->cacheGeneration(settings()), generation);
    // Closes the engine, so the next one can only report what was stored on disk.
    engine.reset();
    // The daily rows were not deleted by the failed operation.
    auto reopened = openEngine();
    EXPECT_EQ(reopened->hashSignatureCount(), 1);
    EXPECT_EQ(reopened->sourceVersion(), 27001);

    // A patch changes the raw files only; the recompile that follows brings it into the tables.
    const auto patch =
        tools::writeCDIFF(27002, "OPEN daily.hdb\nADD " + hdbLine("patched", "Daily.Sig-4") + "CLOSE\n");
    // Returns the version the patch leads to, while the signature count stays at 1 until the
    // recompile.
    EXPECT_EQ(CDIFFPatcher::applyToEngine(*reopened, patch, raw), 27002);
    EXPECT_EQ(reopened->hashSignatureCount(), 1);
    // The raw file now has its first line and the added one. The result replaces the daily rows,
    // so the total below is 2 and not 3.
    EXPECT_EQ(reopened->recompileRaw(raw, 27002).hashSignatures, 2);
    EXPECT_EQ(reopened->hashSignatureCount(), 2);
    EXPECT_EQ(reopened->sourceVersion(), 27002);
}

TEST_F(ScanEngineDefinitionsTest, ChecksAndScansGoOnWithTheTablesInUseWhileDefinitionsChange) {
    const std::string content = "known only to the next daily";
    test::writeFile(samples() / "sample.bin", content);
    auto engine = openEngine();
    // These tables hold one signature, and it does not match the sample. They are the ones in use
    // while the next update is held.
    engine->loadDefinitions(
        writeContainer("daily.cvd", 27000, {{"daily.hdb", hdbLine("other sample", "Daily.Sig-1")}}),
        dir / "raw");
    const auto next = writeContainer(
        "next.cvd", 27001,
        {{"daily.hdb", hdbLine("other sample", "Daily.Sig-1") + hdbLine(content, "Daily.Sig-2")}});

    // The update stops once its rows are committed, before its tables are built.
    auto sink = std::make_shared<HoldingSink>("definitions stored");
    // Installed after the first load, so the list of messages begins with the update.
    platform::setLogSink(sink);
    ReleaseOnExit releaseOnExit{*sink};
    // Needs a thread of its own, because the load blocks inside the sink until it is released.
    auto update = std::async(std::launch::async, [&] { return engine->loadDefinitions(next, dir / "raw"); });
    ASSERT_TRUE(sink->waitUntilHeld());

    // Meanwhile a one-file check, the counts and a whole scan run, with the tables in use.
    auto during = std::async(std::launch::async, [&] {
        const auto finding = engine->scanFile(samples() / "sample.bin", settings());
        const auto count = engine->hashSignatureCount();
        const auto report = scanToEnd(*engine, samples(), settings());
        return std::make_tuple(finding, count, report.findings.size(), report.filesScanned);
    });
    // The limit is shorter than the sink's 120 seconds, so checks that wait for the update show up
    // here before the sink lets go by itself. The release comes before the failure because leaving
    // the test waits for the started tasks.
    if (during.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        sink->release();
        FAIL() << "checks waited for the definitions operation";
    }
    const auto [finding, count, findings, scanned] = during.get();
    EXPECT_FALSE(finding);
    // Two signatures are already stored, but the count comes from the tables in use, which still
    // have one.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(findings, 0u);
    EXPECT_EQ(scanned, 1);

    // A second definitions operation waits for the first.
    const auto loose = dir / "extra.hdb";
    test::writeFile(loose, hdbLine("loose sample", "Loose.Sig-3"));
    // Whether this thread gets going before or after the release, its work has to come after the
    // whole of the update.
    auto second = std::async(std::launch::async, [&] { return engine->loadLooseSignatures(loose); });

    sink->release();
    EXPECT_EQ(update.get().hashSignatures, 2);
    EXPECT_EQ(second.get(), 1);
    // The same file gave no finding during the update, so this one comes from the new tables.
    const auto checked = engine->scanFile(samples() / "sample.bin", settings());
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->threatName, "Daily.Sig-2");
    // Two daily signatures and one loose one; the loose load adds to the daily rows and leaves the
    // source version alone.
    EXPECT_EQ(engine->hashSignatureCount(), 3);
    EXPECT_EQ(engine->sourceVersion(), 27001);

    // Each operation stored and then put its tables in use before the next one began.
    const std::vector<std::string> expected = {
        "definitions stored (version 27001); building the tables", "definitions in use (version 27001)",
        "definitions stored (version 27001); building the tables", "definitions in use (version 27001)"};
    // The second pair is from the loose file, which keeps version 27001. Had the two operations
    // overlapped, two "stored" messages could stand side by side.
    EXPECT_EQ(sink->messages(), expected);
}

} // namespace
