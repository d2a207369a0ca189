/*
 * Runs a ScanEngine end to end against a temporary folder and checks both its event stream and its
 * final report. The fixture fills a small signature store; a test then writes sample files, opens
 * an engine on that store, starts a scan and drains the stream into a vector. The helpers read
 * that vector: one takes the report from the last event, others pick events by type or gather the
 * announced paths. Logical signatures and clean records exist only after a warm-up, so tests that
 * depend on either warm the engine first. The closing tests check the exclusion and PUA rules
 * without an engine.
 */
#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Platform/Processors.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "Support/TempDir.hpp"
#include "tools/ZipWriter.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace avcore;
namespace fs = std::filesystem;

namespace {

// Contents that the test definitions know.
const std::string hashBadContent = "a file known by its digest\n";
// The same twelve bytes as the hex text in the fixture's pattern row; change both together. None
// of them is zero, so building the string from a C literal keeps them all.
const std::string patternBytes = "\xde\xad\xbe\xef\xca\xfe\xf0\x0d\x11\x22\x33\x44";
// The pattern starts at offset 17, so a match proves that it is searched for and not just compared
// with the start of the file. Built from patternBytes, which therefore has to be defined above it.
const std::string patternBadContent = "some text before " + patternBytes + " and after";
// Holds both words of the logical signature, "alpha" and "bravo", which its expression requires
// together.
const std::string logicalBadContent = "words: alpha then bravo";
const std::string cleanContent = "nothing to see here\n";

// These three are plain C strings, which is why the fixture wraps the logical name in a
// std::string before appending to it.
constexpr auto hashName = "Win.Trojan.Digest-1";
constexpr auto patternName = "Win.Trojan.Pattern-2";
constexpr auto logicalName = "Win.Trojan.Logical-3";

std::string md5Of(std::string_view content) {
    return Hashing::hash(asBytes(content), HashAlgorithm::md5);
}

// Events of one scan, gathered until its finished event (generous bound: a stuck scan fails the test).
std::vector<ScanEvent> collect(Stream<ScanEvent> stream) {
    std::vector<ScanEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // An empty result means either that one second passed without an event or that the stream is
    // over; isFinished tells the two apart. If the deadline passes first, the events so far are
    // returned without a finished event, and reportOf then fails the test.
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = stream.next(std::chrono::seconds(1));
        if (!event) {
            if (stream.isFinished()) break;
            continue;
        }
        events.push_back(std::move(*event));
    }
    EXPECT_FALSE(events.empty());
    return events;
}

// The result refers into the vector, so the caller must keep the events alive while using it.
// Where the events are a temporary, the tests either read the report within the same expression or
// copy it.
const ScanReport& reportOf(const std::vector<ScanEvent>& events) {
    // Static so that the reference returned after a failure stays valid. The failure is recorded
    // without leaving the test, since a function that returns a value cannot use a fatal
    // assertion.
    static const ScanReport none;
    if (events.empty() || !events.back().is<ScanEvent::Finished>()) {
        ADD_FAILURE() << "the scan did not end with a finished event";
        return none;
    }
    return events.back().as<ScanEvent::Finished>()->report;
}

// The pointers lead into the given vector and keep its order, so they are valid only while it
// lives unchanged.
template <typename Case>
std::vector<const Case*> eventsOf(const std::vector<ScanEvent>& events) {
    std::vector<const Case*> found;
    for (const auto& event : events)
        if (const auto* payload = event.as<Case>()) found.push_back(payload);
    return found;
}

// A set hides repeats: a file announced twice counts once here. Tests that must prove "exactly
// once" count the Scanning events themselves.
std::set<std::string> scanningPaths(const std::vector<ScanEvent>& events) {
    std::set<std::string> paths;
    for (const auto* scanning : eventsOf<ScanEvent::Scanning>(events))
        paths.insert(scanning->path);
    return paths;
}

class ScanEngineTest : public ::testing::Test {
protected:
    ScanEngineTest() {
        fs::create_directories(samples());
        // A local store, closed when the constructor ends, so an engine opened by the test finds
        // everything already written.
        SignatureStore store(storeFile());
        store.insertHashSignatures(
            {HashSignature{md5Of(hashBadContent), HashAlgorithm::md5,
                           static_cast<std::int64_t>(hashBadContent.size()), hashName}},
            "daily");
        // 24 hex digits give the twelve bytes of patternBytes. The offset "*" lets them match
        // anywhere in a file.
        store.insertPatternRows({{patternName, 0, "*", "deadbeefcafef00d11223344"}}, "daily");
        // Fields are separated by semicolons: name, target, expression, then the parts numbered
        // from 0. Part 0 is hex for "alpha" and part 1 for "bravo"; "0&1" asks for both.
        store.insertLogicalLines({std::string(logicalName) + ";Target:0;0&1;616c706861;627261766f"}, "daily");
        store.setMeta("source_version", "27000");
    }

    fs::path storeFile() const { return dir / "signatures.sqlite"; }
    fs::path cacheFile() const { return dir / "scancache.sqlite"; }
    fs::path samples() const { return dir / "samples"; }
    fs::path quarantine() const { return dir / "Quarantine"; }

    // All engines of one test share the same store and cache file, so clean records outlive an
    // engine; tests that open several in a loop clear the cache each time. A concurrency of 1 is
    // raised to 2 unless allowSingleWorker is set.
    std::unique_ptr<ScanEngine> openEngine(int concurrency = 2,
                                           ResourceGovernor::PressureSource pressure = {},
                                           bool allowSingleWorker = false) {
        ScanEngine::Options options;
        options.concurrency = concurrency;
        options.allowSingleWorker = allowSingleWorker;
        options.cacheFile = cacheFile();
        options.quarantineFolder = quarantine();
        options.pressure = std::move(pressure);
        return std::make_unique<ScanEngine>(storeFile(), std::move(options));
    }

    // The tests count on archives, PUA detection, the scan cache and throttling being on by
    // default, and switch off only what they examine.
    AppSettings settings() const { return AppSettings::defaults(dir.path()); }

    // The name may contain folders, as in "sub/hashed.bin"; no test creates those folders
    // beforehand.
    fs::path write(const std::string& name, std::string_view content) {
        const auto path = samples() / name;
        test::writeFile(path, content);
        return path;
    }

    // One clean and one infected member. The infected one is deflated, not stored, so its pattern
    // does not stand as plain bytes in the zip, where a scan with archives switched off could
    // match it in the archive file itself.
    fs::path writeZip() {
        tools::ZipWriter zip;
        zip.addDeflated("readme.txt", asBytes(cleanContent));
        zip.addDeflated("dir/b.exe", asBytes(patternBadContent));
        const auto bytes = zip.finish();
        return write("bundle.zip", asText(bytes));
    }

    std::vector<ScanEvent> scan(ScanEngine& engine, std::vector<fs::path> roots, const AppSettings& with,
                                ScanKind kind = ScanKind::custom) {
        return collect(engine.scan(std::move(roots), kind, with));
    }

    test::TempDir dir;
};

TEST_F(ScanEngineTest, FolderScanFindsHashPatternAndArchiveMemberAndReportsCounts) {
    write("clean.txt", cleanContent);
    write("hashed.bin", hashBadContent);
    write("sub/patterned.bin", patternBadContent);
    write(".hidden", hashBadContent); // hidden entries are never visited
    const auto zip = writeZip();
    auto engine = openEngine();

    const auto events = scan(*engine, {samples()}, settings());

    ASSERT_GE(events.size(), 2u);
    ASSERT_TRUE(events.front().is<ScanEvent::Started>());
    // The walk runs while files are being judged, so no total is known when the scan starts.
    EXPECT_EQ(events.front().as<ScanEvent::Started>()->totalFiles, std::nullopt);
    const auto& report = reportOf(events);
    EXPECT_EQ(report.kind, ScanKind::custom);
    // The three plain files and the zip. The zip's two members add nothing to this count, nor to
    // the bytes, where the archive counts with its size on disk.
    EXPECT_EQ(report.filesScanned, 4);
    EXPECT_EQ(report.bytesScanned, static_cast<std::int64_t>(cleanContent.size() + hashBadContent.size() +
                                                             patternBadContent.size() + fs::file_size(zip)));
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_LE(report.startedAt, report.finishedAt);
    EXPECT_EQ(scanningPaths(events).size(), 4u);

    // Compared as a set because two workers may finish the files in any order.
    std::set<std::tuple<std::string, std::string, FindingKind>> found;
    for (const auto* event : eventsOf<ScanEvent::Found>(events))
        found.emplace(event->finding.path, event->finding.threatName, event->finding.kind);
    const std::set<std::tuple<std::string, std::string, FindingKind>> expected{
        {(samples() / "hashed.bin").string(), hashName, FindingKind::hashSignature},
        {(samples() / "sub/patterned.bin").string(), patternName, FindingKind::patternSignature},
        {zip.string() + "!dir/b.exe", patternName, FindingKind::patternSignature},
    };
    EXPECT_EQ(found, expected);
    // The set above would swallow a finding reported twice; the count of the plain list would not.
    ASSERT_EQ(report.findings.size(), 3u);
    for (const auto& finding : report.findings) {
        EXPECT_EQ(finding.severity, Severity::high);
        EXPECT_EQ(finding.score, 95);
        // The match was made on MD5, yet the finding carries the SHA-256 of the content.
        if (finding.kind == FindingKind::hashSignature) {
            EXPECT_EQ(finding.sha256, Hashing::hash(asBytes(hashBadContent), HashAlgorithm::sha256));
            EXPECT_EQ(finding.fileSize, static_cast<std::int64_t>(hashBadContent.size()));
        }
        // A member's finding has the path "archive!member" and the unpacked size of the member,
        // not of the archive, and carries no SHA-256.
        if (finding.path.ends_with("!dir/b.exe")) {
            EXPECT_EQ(finding.fileSize, static_cast<std::int64_t>(patternBadContent.size()));
            EXPECT_EQ(finding.sha256, std::nullopt);
        }
    }
    // Every found event precedes the end, and the report lists exactly what was streamed.
    EXPECT_EQ(eventsOf<ScanEvent::Found>(events).size(), report.findings.size());
}

TEST_F(ScanEngineTest, ArchiveMembersAreNotExaminedWhenArchiveScanningIsOff) {
    writeZip();
    auto engine = openEngine();
    auto without = settings();
    without.scanArchives = false;
    EXPECT_TRUE(reportOf(scan(*engine, {samples()}, without)).findings.empty());
    // The engine was not warmed up, so the first scan recorded nothing clean that could hide the
    // archive from this one.
    EXPECT_EQ(reportOf(scan(*engine, {samples()}, settings())).findings.size(), 1u);
}

TEST_F(ScanEngineTest, RootsThatDoNotExistGiveAnEmptyReport) {
    auto engine = openEngine();
    for (const auto& roots :
         {std::vector<fs::path>{}, std::vector<fs::path>{dir / "missing", dir / "gone/x"}}) {
        const auto events = scan(*engine, roots, settings());
        // Just the started and the finished event. A missing root is passed over silently: it is
        // not listed as skipped either.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events.front().is<ScanEvent::Started>());
        const auto& report = reportOf(events);
        EXPECT_EQ(report.filesScanned, 0);
        EXPECT_EQ(report.bytesScanned, 0);
        EXPECT_TRUE(report.findings.empty());
        EXPECT_TRUE(report.skipped.empty());
    }
}

// The infected file can be reached three ways: through its folder, through the folder above, and
// as a root itself. The narrower root comes first, so the wider one must leave out what was
// already visited.
TEST_F(ScanEngineTest, AFileUnderNestedRootsIsScannedAndListedOnce) {
    write("clean.txt", cleanContent);
    const auto bad = write("sub/hashed.bin", hashBadContent);
    auto engine = openEngine();

    const auto events =
        scan(*engine, {samples() / "sub", samples(), samples() / "sub/hashed.bin"}, settings());

    const auto& report = reportOf(events);
    EXPECT_EQ(report.filesScanned, 2);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings.front().path, bad.string());
    // Counts events, not distinct paths, so a second evaluation of either file would show.
    EXPECT_EQ(eventsOf<ScanEvent::Scanning>(events).size(), 2u);
}

TEST_F(ScanEngineTest, SizeLimitQuarantineAndExclusionsLeaveNoTrace) {
    const auto exact = write("exact.bin", std::string(100, 'a'));
    // The limit is inclusive: with a limit of 100, a file of 100 bytes is scanned and one of 101
    // is not. The infected files have 27 bytes, so only the exclusions and the quarantine rule can
    // keep them out.
    write("over.bin", std::string(101, 'b'));
    write("excluded/bad.bin", hashBadContent);
    write("excludedToo.bin", hashBadContent); // an entry is a plain prefix
    // The quarantine folder is passed as a root below, so this file stays out even when it is
    // asked for directly.
    test::writeFile(quarantine() / "held.bin", hashBadContent);
    auto engine = openEngine();
    auto limited = settings();
    limited.maxFileSize = 100;
    // The empty entry is a prefix of every path, yet it must exclude nothing; otherwise exact.bin
    // would not be counted.
    limited.excludedPaths = {"", (samples() / "excluded").string()};

    const auto report = reportOf(scan(*engine, {samples(), quarantine()}, limited));
    EXPECT_EQ(report.filesScanned, 1);
    EXPECT_EQ(report.bytesScanned, 100);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_TRUE(report.skipped.empty());

    auto unlimited = limited;
    // Zero means no limit, so over.bin joins exact.bin and the count becomes 2. The exclusions
    // still apply.
    unlimited.maxFileSize = 0;
    EXPECT_EQ(reportOf(scan(*engine, {exact.parent_path()}, unlimited)).filesScanned, 2);
}

TEST_F(ScanEngineTest, SpecialFilesNeverBlockTheScan) {
    write("bad.bin", hashBadContent);
    // Opening a FIFO for reading normally waits until some process opens it for writing. Nobody
    // does here, so a scan that opened it that way would hang.
    ASSERT_EQ(::mkfifo((samples() / "pipe").c_str(), 0600), 0);
    fs::create_symlink(samples() / "bad.bin", samples() / "link.bin");
    auto engine = openEngine();

    // The folder holds a FIFO and a link; the FIFO is also given as a root itself.
    const auto report = reportOf(scan(*engine, {samples(), samples() / "pipe"}, settings()));
    // Only bad.bin counts. Had the link inside the folder been followed, the same content would
    // have been counted and reported twice.
    EXPECT_EQ(report.filesScanned, 1);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].path, (samples() / "bad.bin").string());
    EXPECT_TRUE(report.skipped.empty());

    // A root that is a link to a file is scanned as that file.
    EXPECT_EQ(reportOf(scan(*engine, {samples() / "link.bin"}, settings())).findings.size(), 1u);
}

TEST_F(ScanEngineTest, CancellingStopsTheWalkAndDeliversNothingMore) {
    for (int i = 0; i < 50; ++i)
        write("file" + std::to_string(i) + ".txt", cleanContent + std::to_string(i));
    // A throttled run hands out as many files as it evaluates at once, then waits for one result and reads
    // the pressure; the test holds it there until it has cancelled. By then the run has handed out exactly
    // `width` files and collected the first; the others were handed to the workers but may not have been
    // started by one yet, in which case the cancel drops them. So between 1 and `width` files are evaluated
    // (each recorded clean), and no file the walk reaches after the cancel ever is.
    struct Case {
        int width;
    };
    for (const Case c : {Case{1}, Case{2}, Case{4}}) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        std::mutex mutex;
        std::condition_variable changed;
        // The run takes its first reading to choose its width and the second after collecting its
        // first result, so a value of 2 marks the point where it is held.
        int readings = 0;
        bool released = false;
        auto pressure = [&] {
            std::unique_lock lock(mutex);
            // The run waits inside its second reading. Waiting gives up the mutex, so the test can
            // look at the counter and later set the flag.
            if (++readings == 2) {
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            return ResourceGovernor::Pressure::normal;
        };
        // The single-worker switch makes width 1 really one worker. The callback refers to the
        // locals above; the engine and the stream are declared after them and so are destroyed
        // first.
        auto engine = openEngine(c.width, pressure, true);
        // The cache file still holds records from the previous width. Files found there would not
        // be evaluated, which would spoil the count below.
        engine->clearScanCache();
        // Without the logical signatures no file would be recorded clean, and the count that
        // stands for evaluated files would stay 0.
        engine->warmUp();

        // Must be a full scan: a quick one never reads the pressure, and the test would wait in
        // vain for the second reading.
        auto stream = engine->scan({samples()}, ScanKind::full, settings());
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return readings >= 2; }));
        }
        ASSERT_TRUE(stream.next(std::chrono::seconds(60)).has_value()); // started
        stream.cancel();
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        // The stream ends at once, although at least one file has been evaluated by now: a cancel
        // also drops the events not yet read.
        EXPECT_FALSE(stream.next(std::chrono::seconds(5)).has_value());
        EXPECT_TRUE(stream.isFinished());
        // Must come after the release, since the run cannot end while it is held, and before the
        // count, since workers may still be recording files.
        stream = Stream<ScanEvent>(); // waits for the run to end
        const auto evaluated = engine->cachedCleanCount();
        EXPECT_GE(evaluated, 1);
        EXPECT_LE(evaluated, c.width);
    }
}

TEST_F(ScanEngineTest, BigFilesBeyondTheContentBudgetAreAllJudgedAmongSmallOnes) {
    // More big files than the large-content budget holds at once: some wait for others' shares, while the
    // small files go on. Every one is still judged, exactly once. (Sparse files: nothing is written.)
    const int big = static_cast<int>(ContentBudget::defaultBytes / MatchTables::maxScanBytes) + 2;
    for (int i = 0; i < big; ++i) {
        // The infected text goes in first and the file is then lengthened, so the pattern sits at
        // the very start, within the part that is matched, and the rest is a hole.
        const auto path = write("big" + std::to_string(i) + ".bin", patternBadContent);
        fs::resize_file(path, static_cast<std::uintmax_t>(MatchTables::maxScanBytes) + 100);
    }
    for (int i = 0; i < 30; ++i)
        write("small" + std::to_string(i) + ".txt", cleanContent + std::to_string(i));
    write("small-bad.bin", hashBadContent);
    // One worker too: the big files queued behind the one it judges hold their shares meanwhile.
    for (const int width : {4, 1}) {
        SCOPED_TRACE(width);
        auto engine = openEngine(width, {}, true);
        // Both widths use the same cache file; without the clearing, the second round would find
        // the 30 small files there and not announce them.
        engine->warmUp();
        engine->clearScanCache();

        const auto events = scan(*engine, {samples()}, settings());
        const auto& report = reportOf(events);
        // 30 small clean files plus small-bad.bin make 31, next to the big ones.
        EXPECT_EQ(report.filesScanned, big + 31);
        EXPECT_EQ(scanningPaths(events).size(), static_cast<std::size_t>(big + 31));
        std::set<std::string> found;
        for (const auto& finding : report.findings)
            found.insert(fs::path(finding.path).filename().string());
        // Distinct names and plain count must both be big + 1: the first shows that no infected
        // file was missed, the second that none was reported twice.
        EXPECT_EQ(found.size(), static_cast<std::size_t>(big + 1));
        EXPECT_EQ(report.findings.size(), static_cast<std::size_t>(big + 1));
        EXPECT_TRUE(found.contains("small-bad.bin"));
        // Only the small clean files; a file with a finding is never recorded.
        EXPECT_EQ(engine->cachedCleanCount(), 30);
    }
}

TEST_F(ScanEngineTest, DroppingTheStreamOrTheEngineEndsTheRun) {
    for (int i = 0; i < 20; ++i)
        write("file" + std::to_string(i) + ".txt", cleanContent);
    auto engine = openEngine();
    // Left unread on purpose: its waiting events must not hold up the second run, which goes on at
    // the same time over the same folder.
    auto stream = engine->scan({samples()}, ScanKind::quick, settings());
    auto second = engine->scan({samples()}, ScanKind::quick, settings());
    engine.reset(); // the runs hold what they need
    EXPECT_EQ(reportOf(collect(std::move(second))).filesScanned, 20);
    // Destroying an unread stream cancels and joins its run.
}

TEST_F(ScanEngineTest, NothingIsRecordedCleanBeforeTheLogicalSignaturesAreReady) {
    write("clean.txt", cleanContent);
    const auto logical = write("logical.txt", logicalBadContent);
    auto engine = openEngine();
    // Opening an engine loads the hash and pattern signatures; the logical ones wait for the
    // warm-up.
    ASSERT_FALSE(engine->logicalReady());
    EXPECT_EQ(engine->logicalSignatureCount(), 0);

    // Without the logical signatures the file is not detected, and neither file may be remembered clean.
    const auto early = reportOf(scan(*engine, {samples()}, settings()));
    EXPECT_TRUE(early.findings.empty());
    EXPECT_EQ(engine->cachedCleanCount(), 0);

    EXPECT_EQ(engine->warmUp(), 1);
    // A repeated warm-up returns the same count and loads nothing twice.
    EXPECT_EQ(engine->warmUp(), 1);
    const auto ready = reportOf(scan(*engine, {samples()}, settings()));
    ASSERT_EQ(ready.findings.size(), 1u);
    EXPECT_EQ(ready.findings[0].path, logical.string());
    EXPECT_EQ(ready.findings[0].kind, FindingKind::logicalSignature);
    // clean.txt only. Had the early scan recorded logical.txt as clean, this scan would have taken
    // it from the cache and missed it.
    EXPECT_EQ(engine->cachedCleanCount(), 1);
}

TEST_F(ScanEngineTest, CachedCleanFilesAreCountedButNotEvaluatedAgain) {
    const auto clean = write("clean.txt", cleanContent);
    write("bad.bin", hashBadContent);
    auto engine = openEngine();
    engine->warmUp();

    const auto first = scan(*engine, {samples()}, settings());
    EXPECT_EQ(scanningPaths(first).size(), 2u);
    EXPECT_EQ(engine->cachedCleanCount(), 1); // the detection is never recorded clean

    const auto second = scan(*engine, {samples()}, settings());
    // clean.txt is answered from the cache, so no event announces it, yet its size and its place
    // in the file count are still added below.
    EXPECT_EQ(scanningPaths(second), std::set<std::string>{(samples() / "bad.bin").string()});
    EXPECT_EQ(reportOf(second).filesScanned, 2);
    EXPECT_EQ(reportOf(second).bytesScanned, reportOf(first).bytesScanned);
    EXPECT_EQ(reportOf(second).findings.size(), 1u);

    // Without the cache setting every file is evaluated.
    auto uncached = settings();
    uncached.useScanCache = false;
    EXPECT_EQ(scanningPaths(scan(*engine, {samples()}, uncached)).size(), 2u);

    // A changed file is evaluated again.
    test::writeFile(clean, cleanContent + "more");
    EXPECT_EQ(scanningPaths(scan(*engine, {samples()}, settings())).size(), 2u);

    engine->clearScanCache();
    EXPECT_EQ(engine->cachedCleanCount(), 0);
}

TEST_F(ScanEngineTest, ACachedFileSwappedForOtherContentOfTheSameSizeAndTimeIsEvaluatedAgain) {
    // 27 bytes, like the infected content written over it later, so the size cannot give the swap
    // away.
    const std::string sameSizeClean(hashBadContent.size(), 'c');
    const auto swapped = write("tool.bin", sameSizeClean);
    auto engine = openEngine();
    engine->warmUp();
    EXPECT_TRUE(reportOf(scan(*engine, {samples()}, settings())).findings.empty());
    EXPECT_EQ(engine->cachedCleanCount(), 1);

    // Rewritten in place with malware of the same size, its modification time put back. Its change time
    // moves, and no user can put that back. (Rewritten until the clock the kernel stamps it with has moved
    // past the recorded change, so the test does not depend on how fine that clock is.)
    const auto modified = fs::last_write_time(swapped);
    const auto changeTime = [&] { return platform::statusOfPath(swapped, false)->version.changeTime; };
    const auto recordedChange = changeTime();
    // Each pass writes the content again and puts the modification time back; both steps make the
    // kernel stamp a new change time.
    do {
        test::writeFile(swapped, hashBadContent);
        fs::last_write_time(swapped, modified);
    } while (changeTime() == recordedChange);
    // Confirms the premise: with size and modification time unchanged, only the change time can
    // reveal the swap.
    ASSERT_EQ(fs::file_size(swapped), sameSizeClean.size());

    const auto second = scan(*engine, {samples()}, settings());
    EXPECT_EQ(scanningPaths(second), std::set<std::string>{swapped.string()});
    const auto findings = reportOf(second).findings;
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].threatName, hashName);
}

TEST_F(ScanEngineTest, CacheGenerationFollowsTheSettingsThatDecideDetections) {
    auto engine = openEngine();
    const auto base = settings();
    const auto generation = engine->cacheGeneration(base);

    auto noPUA = base;
    noPUA.detectPUA = false;
    auto noArchives = base;
    noArchives.scanArchives = false;
    EXPECT_NE(engine->cacheGeneration(noPUA), generation);
    EXPECT_NE(engine->cacheGeneration(noArchives), generation);
    // The two settings must also differ from each other, or a file found clean with PUA detection
    // off would pass as clean with archives off.
    EXPECT_NE(engine->cacheGeneration(noPUA), engine->cacheGeneration(noArchives));

    // Settings that are tested before the cache is asked do not matter.
    auto other = base;
    other.maxFileSize = 5;
    other.excludedPaths = {"/x"};
    other.throttleUnderPressure = false;
    EXPECT_EQ(engine->cacheGeneration(other), generation);

    // The warm-up completes the same definitions: files found clean before stay valid.
    engine->warmUp();
    EXPECT_EQ(engine->cacheGeneration(base), generation);
}

TEST_F(ScanEngineTest, CacheGenerationFollowsTheDefinitions) {
    // Opens a new engine for each call, so the key can only come from the store and the settings,
    // not from anything kept in memory.
    const auto generationOf = [&] { return openEngine()->cacheGeneration(settings()); };
    const auto first = generationOf();
    EXPECT_EQ(generationOf(), first); // the same store gives the same key on every launch

    struct Change {
        const char* what;
        std::function<void(SignatureStore&)> apply;
    };
    // The changes add up: each is applied to the store as the earlier ones left it. The first five
    // leave source_version alone, so the key has to follow the rows themselves.
    const std::vector<Change> changes{
        {"a main hash row, same source_version",
         [](SignatureStore& store) {
             store.insertHashSignatures({HashSignature{md5Of("x"), HashAlgorithm::md5, 1, "Main.Sig-1"}},
                                        "main");
         }},
        {"a pattern row",
         [](SignatureStore& store) {
             store.insertPatternRows({{"P-2", 0, "*", "0102030405"}}, "daily");
         }},
        {"a logical line",
         [](SignatureStore& store) { store.insertLogicalLines({"L-3;Target:0;0;6162636465"}, "daily"); }},
        {"an allow-listed hash",
         [](SignatureStore& store) { store.insertAllowlistHashes({md5Of("y")}, "daily"); }},
        {"an ignored name",
         [](SignatureStore& store) { store.insertIgnoredSignatures({"Some.Name"}, "daily"); }},
        {"the daily version", [](SignatureStore& store) { store.setMeta("source_version", "27001"); }},
        {"the engine's generation text",
         [](SignatureStore& store) { store.setMeta(ScanEngine::definitionsGenerationKey, "another"); }},
    };
    // Holds each key seen so far. A change passes only if its key is new against all of them, not
    // merely different from the one before.
    std::set<std::int64_t> seen{first};
    for (const auto& change : changes) {
        {
            // The inner scope closes the store before the next engine opens the file.
            SignatureStore store(storeFile());
            change.apply(store);
        }
        EXPECT_TRUE(seen.insert(generationOf()).second) << change.what;
    }
}

TEST_F(ScanEngineTest, FilesRecordedCleanAreScannedAgainAfterTheDefinitionsChange) {
    const auto later = write("later.bin", "becomes known later");
    {
        // The engine is gone before the definitions change, but its clean record stays in the
        // cache file and is there for the next engine.
        auto engine = openEngine();
        engine->warmUp();
        EXPECT_TRUE(reportOf(scan(*engine, {samples()}, settings())).findings.empty());
        EXPECT_EQ(engine->cachedCleanCount(), 1);
    }
    {
        // A base update that keeps "source_version" (it names the daily definitions).
        SignatureStore store(storeFile());
        // The size is given as -1 instead of the real 19 bytes, and the row still matches the
        // file.
        store.insertHashSignatures(
            {HashSignature{md5Of("becomes known later"), HashAlgorithm::md5, -1, "Main.Late-1"}}, "main");
    }
    auto engine = openEngine();
    engine->warmUp();
    const auto report = reportOf(scan(*engine, {samples()}, settings()));
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].path, later.string());
}

TEST_F(ScanEngineTest, PUADetectionsFollowTheSettingAndAreRecordedCleanWhenOff) {
    {
        SignatureStore store(storeFile());
        store.insertHashSignatures(
            {HashSignature{md5Of("adware"), HashAlgorithm::md5, -1, "PUA.Win.Adware-1"}}, "daily");
    }
    write("adware.bin", "adware");
    auto engine = openEngine();
    engine->warmUp();
    auto off = settings();
    off.detectPUA = false;
    // With PUA detection off the match is not reported, and the file counts as clean, but only
    // under the key that belongs to this setting.
    EXPECT_TRUE(reportOf(scan(*engine, {samples()}, off)).findings.empty());
    EXPECT_EQ(engine->cachedCleanCount(), 1);

    // Switching PUA detection on changes the key: the file is evaluated and reported.
    const auto report = reportOf(scan(*engine, {samples()}, settings()));
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].threatName, "PUA.Win.Adware-1");
}

TEST_F(ScanEngineTest, AFileThatCannotBeReadIsListedAsNotExaminedAndNeverRecordedClean) {
    // Reading a process's memory at offset 0 always fails, whoever runs the test.
    const fs::path unreadable = "/proc/self/mem";
    auto engine = openEngine();
    engine->warmUp();
    auto unlimited = settings();
    unlimited.maxFileSize = 0;
    const auto events = scan(*engine, {unreadable}, unlimited);
    const auto& report = reportOf(events);
    EXPECT_TRUE(report.findings.empty());
    // The file is listed in the report and also announced by one Skipped event.
    EXPECT_EQ(report.skipped, std::vector<std::string>{unreadable.string()});
    ASSERT_EQ(eventsOf<ScanEvent::Skipped>(events).size(), 1u);
    EXPECT_EQ(engine->cachedCleanCount(), 0);
    // No finding is not the same as clean: an unreadable file gives the same empty result as a
    // harmless one.
    EXPECT_EQ(engine->scanFile(unreadable, unlimited), std::nullopt);
}

TEST_F(ScanEngineTest, KernelStateIsNeitherWalkedNorRecordedClean) {
    write("clean.txt", cleanContent);
    auto engine = openEngine();
    engine->warmUp();
    // pagemap claims size 0 and would give hundreds of gigabytes; /proc/self is a folder of kernel state.
    const std::vector<fs::path> roots{"/proc/self", samples(), "/proc/self/pagemap", "/proc/self/status"};
    const auto events = scan(*engine, roots, settings());
    const auto& report = reportOf(events);
    // Only the folder is refused. The two files beneath it were named as roots themselves, so they
    // are examined.
    EXPECT_EQ(report.skipped, std::vector<std::string>{"/proc/self"});
    // clean.txt, pagemap and status.
    EXPECT_EQ(report.filesScanned, 3);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_EQ(engine->cachedCleanCount(), 1); // only the plain file
}

TEST_F(ScanEngineTest, AnArchiveCutShortByTheLimitsIsListedAsNotExaminedAndNeverRecordedClean) {
    tools::ZipWriter zip;
    const auto member = zip.addStored("m", asBytes(cleanContent));
    // The stored member and its maxEntries aliases make one entry more than the limit allows, so
    // the archive cannot be examined to its end.
    for (std::int64_t i = 0; i < MatchTables::archiveLimits.maxEntries; ++i)
        zip.addAlias(member, "m" + std::to_string(i));
    const auto archive = write("many.zip", asText(zip.finish()));
    write("clean.txt", cleanContent);
    auto engine = openEngine();
    engine->warmUp();
    const auto events = scan(*engine, {samples()}, settings());
    const auto& report = reportOf(events);
    EXPECT_EQ(report.skipped, std::vector<std::string>{archive.string()});
    ASSERT_EQ(eventsOf<ScanEvent::Skipped>(events).size(), 1u);
    // Only clean.txt. An archive examined in part may still hide something in the rest.
    EXPECT_EQ(engine->cachedCleanCount(), 1);
    // The next scan examines it again.
    EXPECT_TRUE(scanningPaths(scan(*engine, {samples()}, settings())).contains(archive.string()));
}

TEST_F(ScanEngineTest, FilesAtAnyDepthAreScanned) {
    fs::path folder = samples() / "deep";
    // 300 levels of "/d" add 600 characters, well within the 4096 bytes that Linux allows for a
    // path.
    for (int level = 0; level < 300; ++level)
        folder /= "d";
    test::writeFile(folder / "bad.bin", hashBadContent);
    auto engine = openEngine();
    engine->warmUp();
    const auto events = scan(*engine, {samples()}, settings());
    const auto& report = reportOf(events);
    EXPECT_EQ(report.filesScanned, 1);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].path, (folder / "bad.bin").string());
}

TEST_F(ScanEngineTest, CancellingWhileAHugeFileIsReadEndsTheRun) {
    // Sparse: a terabyte that takes no space, and would take many minutes to read.
    const auto huge = write("huge.bin", cleanContent);
    fs::resize_file(huge, std::uintmax_t{1} << 40);
    auto engine = openEngine();
    engine->warmUp();
    auto unlimited = settings();
    // Lifts the size limit, so the file is not passed over for its size and the read really
    // starts.
    unlimited.maxFileSize = 0;
    auto stream = engine->scan({samples()}, ScanKind::custom, unlimited);
    bool scanning = false;
    // Reads past the started event until the file is announced, so the cancel arrives once its
    // evaluation has begun and not while the walk is still looking for it.
    while (!scanning) {
        auto event = stream.next(std::chrono::seconds(60));
        ASSERT_TRUE(event.has_value());
        scanning = event->is<ScanEvent::Scanning>();
    }
    stream.cancel();
    stream = Stream<ScanEvent>(); // waits for the run, and so for the read, to end
    // A file whose read was broken off has not been judged and must not be remembered as clean.
    EXPECT_EQ(engine->cachedCleanCount(), 0);
}

TEST_F(ScanEngineTest, ThreeInfectedFilesAtWidthTwoGiveThreeFindings) {
    write("a.bin", hashBadContent);
    write("b.bin", patternBadContent);
    write("c.bin", logicalBadContent);
    auto engine = openEngine(2);
    // Needed for c.bin, which only the logical signature detects.
    engine->warmUp();
    const auto events = scan(*engine, {samples()}, settings());
    const auto& report = reportOf(events);
    EXPECT_EQ(report.findings.size(), 3u);
    std::vector<Finding> streamed;
    for (const auto* found : eventsOf<ScanEvent::Found>(events))
        streamed.push_back(found->finding);
    EXPECT_EQ(streamed, report.findings); // the report keeps the order of completion
}

TEST_F(ScanEngineTest, ThrottledFullScanUnderCriticalPressureEvaluatesOneFileAtATime) {
    for (int i = 0; i < 3; ++i)
        write("f" + std::to_string(i), cleanContent);
    // A plain int is enough: the test looks at it only after a scan has returned, and by then the
    // stream is destroyed and the run has ended.
    int readings = 0;
    auto critical = [&] {
        ++readings;
        return ResourceGovernor::Pressure::critical;
    };
    auto engine = openEngine(4, critical);
    auto uncached = settings();
    // Without the cache, all three files are evaluated in each scan, so the number of harvests
    // does not depend on earlier runs.
    uncached.useScanCache = false;

    // A quick scan never reads the pressure.
    reportOf(scan(*engine, {samples()}, uncached, ScanKind::quick));
    EXPECT_EQ(readings, 0);
    // A full one reads it once for its width (1) and once after each of the 3 harvests.
    EXPECT_EQ(reportOf(scan(*engine, {samples()}, uncached, ScanKind::full)).filesScanned, 3);
    // One reading for the width plus three harvests, one file each, gives 4. Had the run kept its
    // width of 4, all three files would have been handed out together.
    EXPECT_EQ(readings, 4);
    readings = 0;
    auto unthrottled = uncached;
    unthrottled.throttleUnderPressure = false;
    reportOf(scan(*engine, {samples()}, unthrottled, ScanKind::full));
    EXPECT_EQ(readings, 0);
}

TEST_F(ScanEngineTest, ScanFileChecksOneFileWithoutTheCache) {
    const auto bad = write("bad.bin", hashBadContent);
    const auto clean = write("clean.txt", cleanContent);
    auto engine = openEngine();
    engine->warmUp();
    const auto finding = engine->scanFile(bad, settings());
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->threatName, hashName);
    EXPECT_EQ(engine->scanFile(clean, settings()), std::nullopt);
    auto excluded = settings();
    // Exclusions apply to a single file as well: the same file that was detected above now gives
    // no finding.
    excluded.excludedPaths = {samples().string()};
    EXPECT_EQ(engine->scanFile(bad, excluded), std::nullopt);
    // The engine is warmed up and clean.txt was judged harmless, so a record would have been
    // possible; scanFile makes none.
    EXPECT_EQ(engine->cachedCleanCount(), 0);
}

TEST_F(ScanEngineTest, CountsVersionAndWidth) {
    auto engine = openEngine(1);
    // One worker was asked for, but without the single-worker switch the engine uses at least two.
    EXPECT_EQ(engine->concurrency(), 2);
    EXPECT_EQ(engine->hashSignatureCount(), 1);
    EXPECT_EQ(engine->patternSignatureCount(), 1);
    EXPECT_EQ(engine->logicalSignatureCount(), 0);
    // One hash and one pattern signature; the logical one joins after the warm-up and makes it 3.
    EXPECT_EQ(engine->signatureCount(), 2);
    engine->warmUp();
    EXPECT_EQ(engine->signatureCount(), 3);
    EXPECT_EQ(engine->sourceVersion(), 27000);

    // One leading sign is accepted and the whole text has to be a number: "+27001" gives 27001,
    // while "+-1", "12x" and the empty text give no version.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> versions{
        {"+27001", 27001},     {"-5", -5},           {"abc", std::nullopt}, {"", std::nullopt},
        {"+-1", std::nullopt}, {"12x", std::nullopt}};
    for (const auto& [text, expected] : versions) {
        {
            SignatureStore store(storeFile());
            store.setMeta("source_version", text);
        }
        EXPECT_EQ(openEngine()->sourceVersion(), expected) << text;
    }

    ScanEngine::Options defaults;
    ScanEngine automatic(storeFile(), defaults);
    EXPECT_EQ(automatic.concurrency(), std::max(2, platform::usableProcessorCount()));
    EXPECT_EQ(automatic.cachedCleanCount(), 0); // no cache
    // Clearing must also work on an engine that has no cache.
    automatic.clearScanCache();

    // A cache that cannot be opened leaves the engine without one; scans still run.
    ScanEngine::Options unusable;
    unusable.cacheFile = samples(); // a folder
    ScanEngine uncached(storeFile(), unusable);
    uncached.warmUp();
    write("bad.bin", hashBadContent);
    EXPECT_EQ(reportOf(collect(uncached.scan({samples()}, ScanKind::quick, settings()))).findings.size(), 1u);
    EXPECT_EQ(uncached.cachedCleanCount(), 0);
}

// Under an affinity mask of fewer processors than the machine has, the engine starts as many workers as
// the mask allows (here three, on a thread of its own).
TEST_F(ScanEngineTest, TheDefaultWorkerCountFollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    // With three processors or fewer, the narrowed mask could not differ from the full one, and
    // the test would prove nothing.
    if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "needs four processors to narrow the mask to three";
    int width = 0;
    // An affinity mask belongs to a thread, and threads started from it inherit it. Using a
    // separate thread leaves the mask of the test's own thread as it was.
    std::thread([&] {
        cpu_set_t three;
        CPU_ZERO(&three);
        // Takes the first three processors that the current mask allows; their numbers need not be
        // 0 to 2.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &three);
                ++taken;
            }
        // A failure here leaves only the lambda. The width then stays 0, so the final check fails
        // too.
        ASSERT_EQ(::sched_setaffinity(0, sizeof three, &three), 0);
        ScanEngine engine(storeFile(), ScanEngine::Options{});
        width = engine.concurrency();
    }).join();
    EXPECT_EQ(width, 3);
}

TEST(ScanPolicy, ExclusionIsAPlainPrefix) {
    // "/tmp/ab" is excluded by "/tmp/a" because folder borders play no part. Case matters, and an
    // empty entry is passed over while the entries after it still count.
    const std::vector<std::tuple<std::string, std::vector<std::string>, bool>> cases{
        {"/tmp/a", {"/tmp/a"}, true},  {"/tmp/a/b", {"/tmp/a"}, true}, {"/tmp/ab", {"/tmp/a"}, true},
        {"/tmp/b", {"/tmp/a"}, false}, {"/tmp/a", {""}, false},        {"/tmp/a", {}, false},
        {"/tmp/A", {"/tmp/a"}, false}, {"/tmp/a", {"", "/tmp"}, true},
    };
    for (const auto& [path, excluded, expected] : cases)
        EXPECT_EQ(ScanPolicy::isExcluded(path, excluded), expected) << path;
}

// The one PUA rule, the tables' own: the name's first three letters, in any case.
TEST(ScanPolicy, PUARuleTestsTheNamePrefixOnly) {
    auto off = AppSettings::defaults("/home/u");
    off.detectPUA = false;
    auto on = off;
    on.detectPUA = true;
    // Empty tables are enough, since the rule looks at the name and the options and not at loaded
    // signatures.
    const MatchTables tables;
    const auto offOptions = ScanPolicy::evaluationOptions(off);
    const auto onOptions = ScanPolicy::evaluationOptions(on);
    for (const auto* name : {"PUA.Win.Tool-1", "pua.x", "Pua.y"}) {
        EXPECT_FALSE(tables.isReportable(name, offOptions)) << name;
        EXPECT_TRUE(tables.isReportable(name, onOptions)) << name;
    }
    // "PUA" further inside the name does not count; only the first three letters decide.
    EXPECT_TRUE(tables.isReportable("Win.PUA.Tool", offOptions));
    // Shorter than the prefix, so it cannot match and stays reportable.
    EXPECT_TRUE(tables.isReportable("Pu", offOptions));
}

} // namespace
