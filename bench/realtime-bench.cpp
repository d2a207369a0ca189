// Whole-process benchmark of the real-time monitor: watching a tree of 50,000 folders (set-up time and
// resident memory); a burst of 100,000 file writes in it, one in 100 of them matching (is every matching file
// found, once? CPU time of the watcher's thread and of the monitor's scanning thread, the stand-in engine's
// share apart); and the latency from a matching file's close to its finding, batching included (goal < 1 s).
//
// The engine is a stand-in: it reads each file as the scan engine does (a non-blocking open of a regular
// file, one pass computing MD5, SHA-1 and SHA-256, the content kept for matchers) and detects the files whose
// MD5 is in a set. What is measured is the monitor and the watcher around it, not detection.
//
//   realtime-bench [base-folder]      (default: $TMPDIR or /tmp; a temporary tree is made and removed)

#include "AVCore/Engine/EngineProtocol.hpp"
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/RealTime/RealTimeMonitor.hpp"
#include "AVCore/Util/Uuid.hpp"
#include "support/FolderTree.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace castovane::bench;

namespace {

constexpr int topFolders = 50;
constexpr int foldersPerTop = 999; // 50 + 50 * 999 = 50,000 folders below the root
constexpr int fileCount = 100000;
constexpr int matchEvery = 100;
constexpr int probes = 20;
constexpr std::size_t fileBytes = 256;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string content(std::string_view kind, const std::string& name) {
    std::string text = "castovane realtime-bench " + std::string(kind) + " " + name + "\n";
    text.resize(fileBytes, '.');
    return text;
}

std::string md5Of(const std::string& text) {
    return avcore::Hashing::hash(avcore::asBytes(text), avcore::HashAlgorithm::md5);
}

// Detects files whose MD5 is in the set, reading them the way the scan engine does.
class Md5SetEngine : public avcore::DetectionEngine {
public:
    explicit Md5SetEngine(std::unordered_set<std::string> md5s)
        : md5s_(std::move(md5s)) {}

    avcore::Stream<avcore::ScanEvent> scan(std::vector<fs::path>, avcore::ScanKind,
                                           avcore::AppSettings) override {
        avcore::Stream<avcore::ScanEvent> none;
        none.channel()->close();
        return none;
    }

    std::optional<avcore::Finding> scanFile(const fs::path& file, const avcore::AppSettings&) override {
        const double cpuBefore = callingThreadCpuSeconds();
        scanningThread_ = static_cast<int>(::gettid());
        std::optional<avcore::Finding> finding;
        if (auto opened = avcore::platform::RegularFile::open(file)) {
            avcore::Bytes kept;
            const auto digests = avcore::Hashing::hashFileAll(*opened, &kept, std::size_t{64} << 20);
            if (digests && md5s_.count(digests->md5Hex()) != 0) {
                finding = avcore::Finding::make(avcore::Uuid::random(), file.string(), "Bench.Md5Match",
                                                avcore::FindingKind::hashSignature, avcore::Severity::high,
                                                opened->size(), digests->sha256Hex(), std::nullopt,
                                                avcore::Date::now());
            }
        }
        ++scans_;
        cpuSeconds_ = cpuSeconds_ + (callingThreadCpuSeconds() - cpuBefore);
        return finding;
    }

    long scans() const { return scans_; }
    double cpuSeconds() const { return cpuSeconds_; }
    int scanningThread() const { return scanningThread_; }

private:
    const std::unordered_set<std::string> md5s_;
    std::atomic<long> scans_{0};
    std::atomic<double> cpuSeconds_{0};
    std::atomic<int> scanningThread_{-1};
};

// Takes the findings and records, per path, when the first came and how many came.
class FindingCollector {
public:
    explicit FindingCollector(avcore::Stream<avcore::Finding>& stream)
        : stream_(stream) {
        thread_ = std::jthread([this] { run(); });
    }
    ~FindingCollector() { thread_.join(); } // the stream ends when the monitor stops

    // Until every path has had a finding, or the bound passes.
    bool waitForAll(const std::vector<std::string>& paths, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, bound, [&] {
            for (const auto& path : paths)
                if (!first_.count(path)) return false;
            return true;
        });
    }
    std::optional<Clock::time_point> firstFor(const std::string& path) {
        std::lock_guard lock(mutex_);
        const auto it = first_.find(path);
        if (it == first_.end()) return std::nullopt;
        return it->second;
    }
    std::unordered_map<std::string, int> counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    void run() {
        while (auto finding = stream_.next()) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            first_.emplace(finding->path, now);
            ++counts_[finding->path];
            ready_.notify_all();
        }
    }

    avcore::Stream<avcore::Finding>& stream_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::unordered_map<std::string, Clock::time_point> first_;
    std::unordered_map<std::string, int> counts_;
    std::jthread thread_;
};

} // namespace

int main(int argc, char** argv) {
    std::string baseFolder;
    castovane::tools::CommandLine commandLine("realtime-bench", "realtime-bench [BASE-FOLDER]");
    commandLine.argument("BASE-FOLDER", baseFolder);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    FolderTree tree(baseFolder, "castovane-realtime-bench-");
    const fs::path root = tree.root();
    auto sink = std::make_shared<CountingLogSink>();
    avcore::platform::setLogSink(sink);

    const auto buildStart = Clock::now();
    const std::vector<std::string> leaves = tree.build(topFolders, foldersPerTop);
    std::printf("tree: %d folders under %s (built in %.2f s)\n", topFolders * (foldersPerTop + 1),
                root.c_str(), secondsBetween(buildStart, Clock::now()));

    // What will be written: the burst files w<i> and the probe files p<k>, their contents and the MD5 set.
    std::vector<std::string> burstPaths(fileCount), burstContents(fileCount);
    std::vector<std::string> matchingPaths;
    std::unordered_set<std::string> md5s;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = "w" + std::to_string(i);
        burstPaths[i] = leaves[static_cast<std::size_t>(i) % leaves.size()] + "/" + name;
        const bool matches = i % matchEvery == 0;
        burstContents[i] = content(matches ? "matching" : "clean", name);
        if (matches) {
            matchingPaths.push_back(burstPaths[i]);
            md5s.insert(md5Of(burstContents[i]));
        }
    }
    std::vector<std::string> probePaths(probes * 2), probeContents(probes * 2);
    for (int k = 0; k < probes * 2; ++k) {
        const std::string name = "p" + std::to_string(k);
        probePaths[k] = leaves[static_cast<std::size_t>(k) * 997 % leaves.size()] + "/" + name;
        probeContents[k] = content("matching", name);
        md5s.insert(md5Of(probeContents[k]));
    }
    Md5SetEngine engine(std::move(md5s));

    // Set-up: the monitor watches every folder.
    avcore::RealTimeMonitor monitor(engine, root / "data" / "Castovane");
    const auto rssBefore = residentBytes();
    const auto threadsBefore = threadIds();
    const auto setupStart = Clock::now();
    auto findings = monitor.start({root.string()}, avcore::AppSettings{});
    const double setupSeconds = secondsBetween(setupStart, Clock::now());
    const auto rssAfter = residentBytes();
    std::vector<int> newThreads;
    for (int tid : threadIds())
        if (!threadsBefore.count(tid)) newThreads.push_back(tid);
    std::printf("set-up: %.3f s; resident %s before, %s after (+%.0f bytes per folder)\n", setupSeconds,
                megabytes(rssBefore).c_str(), megabytes(rssAfter).c_str(),
                static_cast<double>(rssAfter - rssBefore) / (topFolders * (foldersPerTop + 1)));
    std::vector<double> cpuBefore;
    for (int tid : newThreads)
        cpuBefore.push_back(threadCpuSeconds(tid));

    FindingCollector collector(findings);

    // The burst: every file created, written and closed, spread over the leaves.
    std::unordered_map<std::string, Clock::time_point> closedAt;
    const auto burstStart = Clock::now();
    for (int i = 0; i < fileCount; ++i) {
        writeSmallFile(burstPaths[i], burstContents[i]);
        if (i % matchEvery == 0) closedAt.emplace(burstPaths[i], Clock::now());
    }
    const auto burstEnd = Clock::now();
    const bool allFound = collector.waitForAll(matchingPaths, 300s);
    const auto foundAt = Clock::now();
    const double engineCpuBurst = engine.cpuSeconds();
    const long scansBurst = engine.scans();
    std::vector<double> cpuBurst;
    for (std::size_t t = 0; t < newThreads.size(); ++t)
        cpuBurst.push_back(threadCpuSeconds(newThreads[t]) - cpuBefore[t]);

    int found = 0;
    for (const auto& path : matchingPaths)
        if (collector.firstFor(path)) ++found;
    std::printf("burst: %d files written in %.2f s (%.0f files/s); last matching file found %.3f s after the "
                "last close\n",
                fileCount, secondsBetween(burstStart, burstEnd),
                fileCount / secondsBetween(burstStart, burstEnd), secondsBetween(burstEnd, foundAt));
    std::printf("found: %d of %zu matching files (%s); %ld scans by then; peak resident %s\n", found,
                matchingPaths.size(), allFound ? "none missed" : "SOME MISSED", scansBurst,
                megabytes(peakResidentBytes()).c_str());
    for (std::size_t t = 0; t < newThreads.size(); ++t) {
        const bool scanning = newThreads[t] == engine.scanningThread();
        std::printf("%s thread CPU during the burst: %.3f s (%.2f us per file)",
                    scanning ? "monitor" : "watcher", cpuBurst[t], cpuBurst[t] * 1e6 / fileCount);
        if (scanning)
            std::printf("; of it the stand-in engine %.3f s, the monitor itself %.3f s (%.2f us per file)",
                        engineCpuBurst, cpuBurst[t] - engineCpuBurst,
                        (cpuBurst[t] - engineCpuBurst) * 1e6 / fileCount);
        std::printf("\n");
    }
    std::vector<double> burstLatency;
    for (const auto& [path, closed] : closedAt)
        if (const auto came = collector.firstFor(path)) burstLatency.push_back(secondsBetween(closed, *came));
    printLatencies("close -> finding, during the burst:", burstLatency);

    // Probes: a matching file after a quiet spell, and matching files written while batches gather.
    std::vector<double> quiet, busy;
    for (int k = 0; k < probes * 2; ++k) {
        const bool afterQuiet = k < probes;
        std::this_thread::sleep_for(afterQuiet ? 800ms : 130ms);
        writeSmallFile(probePaths[k], probeContents[k]);
        const auto closed = Clock::now();
        if (!collector.waitForAll({probePaths[k]}, 10s)) continue;
        (afterQuiet ? quiet : busy).push_back(secondsBetween(closed, *collector.firstFor(probePaths[k])));
    }
    printLatencies("close -> finding, after 0.8 s of quiet:", quiet);
    printLatencies("close -> finding, writes 0.13 s apart:", busy);

    monitor.stop(); // ends the findings stream: the collector has everything
    const auto counts = collector.counts();
    int duplicated = 0, unexpected = 0;
    std::unordered_set<std::string> expected(matchingPaths.begin(), matchingPaths.end());
    expected.insert(probePaths.begin(), probePaths.end());
    for (const auto& [path, count] : counts) {
        if (count > 1) ++duplicated;
        if (!expected.count(path)) ++unexpected;
    }
    std::printf("findings: %zu paths; found more than once: %d; not matching: %d; scans in all: %ld; errors "
                "logged: %d%s%s\n",
                counts.size(), duplicated, unexpected, engine.scans(), sink->errors(),
                sink->errors() ? " — first: " : "", sink->first().c_str());

    std::printf("tree removed in %.2f s\n", tree.remove());
    avcore::platform::setLogSink(nullptr);
    return allFound && duplicated == 0 && unexpected == 0 ? 0 : 2;
}
