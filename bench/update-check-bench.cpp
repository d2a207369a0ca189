// Whole-process benchmark of one-file checks (what the real-time monitor asks of the engine for every
// changed file) while a definitions update runs: checker threads call ScanEngine::scanFile over a set of
// small files without pause, first with the engine idle, then while the daily definitions are replaced
// (the unpacked daily files compiled into the store again and the tables rebuilt). Reports checks per
// second and the worst and 99.9th-percentile check latency of each phase (goal: no check waits more than
// 50 ms on the update).
//
//   update-check-bench --definitions DIR [--checkers N] [--files N] [--base-folder DIR]
//
// DIR holds main.cvd and daily.cvd, as written by `make-definitions --out DIR --containers` (scale 1 is
// the size of today's public databases).

#include "AVCore/Engine/ScanEngine.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Phase {
    std::vector<double> latencies; // milliseconds, of every check that ended in the phase
    double seconds = 0;
};

// Checks run without pause on several threads; each check's latency is kept for the phase it ended in.
class Checkers {
public:
    Checkers(avcore::ScanEngine& engine, std::vector<fs::path> files, int count, avcore::AppSettings settings)
        : engine_(engine)
        , files_(std::move(files))
        , settings_(std::move(settings))
        , perThread_(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back(
                [this, i](std::stop_token stop) { run(stop, static_cast<std::size_t>(i)); });
    }

    // Starts a new phase; the latencies of the previous one are handed back.
    std::vector<double> nextPhase() {
        const int previous = phase_.fetch_add(1);
        // Wait until every thread has seen the new phase, then collect the old one.
        for (auto& t : perThread_)
            while (t.seenPhase.load() <= previous)
                std::this_thread::yield();
        std::vector<double> all;
        for (auto& t : perThread_) {
            auto& done = t.byPhase[static_cast<std::size_t>(previous)];
            all.insert(all.end(), done.begin(), done.end());
        }
        return all;
    }

    void stop() {
        for (auto& t : threads_)
            t.request_stop();
        threads_.clear();
    }

private:
public:
    // A check over 50 ms: when it began (seconds since the checkers started), how long it took, and how
    // often its thread was switched out: voluntarily (it blocked: a lock, a page fault waiting for memory
    // or the disk) or involuntarily (preempted: other threads wanted the processor).
    struct Slow {
        double at = 0;
        double ms = 0;
        long blocked = 0;
        long preempted = 0;
        bool operator<(const Slow& other) const { return at < other.at; }
    };
    std::vector<Slow> slowChecks() {
        std::vector<Slow> all;
        for (auto& t : perThread_)
            all.insert(all.end(), t.slow.begin(), t.slow.end());
        std::sort(all.begin(), all.end());
        return all;
    }
    Clock::time_point started() const { return started_; }

private:
    struct PerThread {
        std::atomic<int> seenPhase{-1};
        std::vector<std::vector<double>> byPhase = std::vector<std::vector<double>>(8);
        std::vector<Slow> slow;
    };

    void run(std::stop_token stop, std::size_t index) {
        auto& mine = perThread_[index];
        std::size_t next = index * 7919;
        while (!stop.stop_requested()) {
            const int phase = phase_.load();
            mine.seenPhase.store(phase);
            if (phase >= 8) break;
            const auto& file = files_[next++ % files_.size()];
            struct rusage before {};
            struct rusage after {};
            getrusage(RUSAGE_THREAD, &before);
            const auto start = Clock::now();
            (void)engine_.scanFile(file, settings_);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            getrusage(RUSAGE_THREAD, &after);
            // A check that ended after the phase moved on counts in the phase it started in: its wait
            // belongs there.
            mine.byPhase[static_cast<std::size_t>(phase)].push_back(ms);
            if (ms > 50)
                mine.slow.push_back({std::chrono::duration<double>(start - started_).count(), ms,
                                     after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw});
        }
        mine.seenPhase.store(1000);
    }

    avcore::ScanEngine& engine_;
    std::vector<fs::path> files_;
    avcore::AppSettings settings_;
    std::atomic<int> phase_{0};
    Clock::time_point started_ = Clock::now();
    std::vector<PerThread> perThread_;
    std::vector<std::jthread> threads_;
};

// Notes when the engine says each step of a definitions operation ends.
class StepSink final : public avcore::platform::LogSink {
public:
    void write(avcore::platform::LogLevel, std::string_view, std::string_view category,
               std::string_view message) override {
        std::lock_guard lock(mutex_);
        if (category == "engine") steps_.emplace_back(Clock::now(), std::string(message));
    }
    std::vector<std::pair<Clock::time_point, std::string>> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> steps_;
};

void report(const char* name, std::vector<double> latencies, double seconds) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
    };
    const auto over50 = latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), 50.0);
    std::printf("%-18s %7.2f s %9zu checks %8.0f/s  median %6.3f ms  p99.9 %7.3f ms  worst %8.3f ms  "
                "over 50 ms: %lld\n",
                name, seconds, latencies.size(), static_cast<double>(latencies.size()) / seconds, at(0.5),
                at(0.999), latencies.empty() ? 0.0 : latencies.back(), static_cast<long long>(over50));
}

} // namespace

int main(int argc, char** argv) {
    fs::path definitions;
    int checkers = 4;
    int fileCount = 2000;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    castovane::tools::CommandLine commandLine(
        "update-check-bench",
        "update-check-bench --definitions DIR [--checkers N] [--files N] [--base-folder DIR]");
    commandLine.option("--definitions", definitions)
        .option("--checkers", checkers, 1, 256)
        .option("--files", fileCount, 1, 10'000'000)
        .option("--base-folder", base);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (definitions.empty() || !fs::exists(definitions / "daily.cvd") ||
        !fs::exists(definitions / "main.cvd")) {
        std::fprintf(stderr,
                     "--definitions DIR must hold main.cvd and daily.cvd (make-definitions --containers)\n");
        return 2;
    }

    std::string pattern = (base / "castovane-update-check-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    const fs::path raw = work / "raw" / "daily";
    const fs::path samples = work / "samples";
    fs::create_directories(samples);

    // Files of 1 to 64 KiB, the size of most files that change under a user's folders.
    std::mt19937_64 random(42);
    std::vector<fs::path> files;
    for (int i = 0; i < fileCount; ++i) {
        avcore::Bytes content(1024 + random() % (63 * 1024));
        for (auto& b : content)
            b = static_cast<std::uint8_t>(random());
        files.push_back(samples / ("file-" + std::to_string(i) + ".bin"));
        avcore::platform::writeFileAtomically(files.back(), content);
    }

    std::printf("engine on a fresh store; definitions from %s\n", definitions.c_str());
    avcore::ScanEngine engine(work / "signatures.sqlite");
    auto start = Clock::now();
    engine.loadBaseDefinitions(definitions / "main.cvd");
    std::printf("first compile of main.cvd: %.1f s\n", secondsSince(start));
    start = Clock::now();
    engine.loadDefinitions(definitions / "daily.cvd", raw);
    std::printf("first compile of daily.cvd: %.1f s; %lld signatures in the tables\n", secondsSince(start),
                static_cast<long long>(engine.signatureCount()));

    const auto settings = avcore::AppSettings::defaults(work);
    Checkers running(engine, files, checkers, settings);
    std::printf("%d checker threads over %d files\n", checkers, fileCount);

    start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleSeconds = secondsSince(start);
    const auto idle = running.nextPhase();

    auto steps = std::make_shared<StepSink>();
    avcore::platform::setLogSink(steps);
    start = Clock::now();
    engine.loadDefinitions(definitions / "daily.cvd", raw);
    const double updateSeconds = secondsSince(start);
    const auto during = running.nextPhase();
    running.stop();

    std::printf("daily replacement: %.1f s\n", updateSeconds);
    for (const auto& [when, message] : steps->steps())
        std::printf("  at %7.2f s: %s\n", std::chrono::duration<double>(when - start).count(),
                    message.c_str());
    const double updateStart = std::chrono::duration<double>(start - running.started()).count();
    auto slow = running.slowChecks();
    std::erase_if(slow, [&](const auto& check) { return check.at < updateStart; });
    const auto blocked = std::count_if(slow.begin(), slow.end(), [](const auto& c) { return c.blocked > 0; });
    std::printf("  checks over 50 ms during the update: %zu, of which %lld blocked at least once (the others "
                "were only preempted)\n",
                slow.size(), static_cast<long long>(blocked));
    std::sort(slow.begin(), slow.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
    for (std::size_t i = 0; i < std::min<std::size_t>(slow.size(), 10); ++i)
        std::printf("  slow check at %7.2f s of the update: %6.1f ms, switched out %ld times blocked, %ld "
                    "times preempted\n",
                    slow[i].at - updateStart, slow[i].ms, slow[i].blocked, slow[i].preempted);
    report("engine idle", idle, idleSeconds);
    report("during the update", during, updateSeconds);
    const double worst = during.empty() ? 0.0 : *std::max_element(during.begin(), during.end());
    std::printf("goal: no check waits more than 50 ms on the update: %s\n",
                worst <= 50.0 ? "met" : "NOT met");

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
