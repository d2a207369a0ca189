// Whole-process benchmark of the file-system watcher: watching a tree of 50,000 folders (set-up time and
// resident memory), a burst of 100,000 file writes in it (every written path delivered? CPU time of the
// watcher's thread), and the latency from a file's close to the delivery of its path.
//
//   watcher-bench [base-folder]      (default: $TMPDIR or /tmp; a temporary tree is made and removed)

#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/RealTime/FSEventsWatcher.hpp"
#include "support/FolderTree.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using castovane::bench::printLatencies;
using castovane::bench::threadCpuSeconds;
using castovane::bench::writeSmallFile;

namespace {

constexpr int topFolders = 50;
constexpr int foldersPerTop = 999; // 50 + 50 * 999 = 50,000 folders below the root
// Also the bound of the burst indexes: the consumer sizes its table by it, and the burst is
// complete when this many different indexes have come.
constexpr int fileCount = 100000;
// Probes of each kind, so 40 in all: 0 to 19 follow a quiet spell, 20 to 39 follow a short pause.
constexpr int probes = 20;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long residentKiB() {
    return static_cast<long>(castovane::bench::residentBytes() / 1024);
}

// Takes the delivered paths: burst files "w<index>" and probe files "p<index>" record when they last came.
class Consumer {
public:
    // Both tables get their full size before the thread starts, so run() can index them without
    // growing them. The thread is started in the body, when every other member is ready for it.
    explicit Consumer(std::shared_ptr<avcore::Channel<std::string>> changes)
        : changes_(std::move(changes))
        , burstDelivered_(fileCount)
        , probeDelivered_(probes * 2) {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    // Returns whether the burst is complete, not whether a wake-up came: false means the bound
    // passed with some paths still missing.
    bool waitForBurst(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, bound, [&] { return distinctBurst_ == fileCount; });
    }
    // The first delivery of probe index at or after closed; counts those that came before it.
    std::optional<Clock::time_point> waitForProbe(int index, Clock::time_point closed,
                                                  std::chrono::seconds bound, int& deliveredBeforeClose) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        // The result of the wait is dropped because found carries it. Each wake-up searches the
        // probe's deliveries again, since a path may come more than once and those before the
        // close don't count; if the bound passes, found stays empty.
        ready_.wait_for(lock, bound, [&] {
            for (const auto at : probeDelivered_[index])
                if (at >= closed && !found) found = at;
            return found.has_value();
        });
        // Adds to the caller's counter without resetting it, so the caller gets a sum over all
        // probes. The lock is still held, so the list can't change during the count.
        for (const auto at : probeDelivered_[index])
            if (at < closed) ++deliveredBeforeClose;
        return found;
    }
    int distinctBurst() {
        std::lock_guard lock(mutex_);
        return distinctBurst_;
    }
    long deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    // Hands out a copy made under the lock, so the caller can read it while the thread goes on
    // recording.
    std::vector<std::optional<Clock::time_point>> burstDelivered() {
        std::lock_guard lock(mutex_);
        return burstDelivered_;
    }

private:
    void run(std::stop_token stop) {
        while (auto path = changes_->receive(stop)) {
            // Taken before the lock, so time spent waiting for a reader isn't added to the
            // latency.
            const auto now = Clock::now();
            const auto name = fs::path(*path).filename().string();
            std::lock_guard lock(mutex_);
            ++deliveries_;
            // Too short to hold a letter and an index; it still counts as a delivery but wakes no
            // waiter.
            if (name.size() < 2) continue;
            // The name without its letter: "w4711" gives 4711. The range checks below keep the
            // index inside the tables.
            const int index = std::atoi(name.c_str() + 1);
            if (name[0] == 'w' && index >= 0 && index < fileCount) {
                // Counted on the first delivery only, while the time is overwritten by each one.
                // If w5 comes twice, the distinct count rises by 1, the deliveries by 2, and the
                // second time stays.
                if (!burstDelivered_[index]) ++distinctBurst_;
                burstDelivered_[index] = now;
            } else if (name[0] == 'p' && index >= 0 && index < probes * 2) {
                probeDelivered_[index].push_back(now);
            }
            ready_.notify_all();
        }
    }

    std::shared_ptr<avcore::Channel<std::string>> changes_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<Clock::time_point>> burstDelivered_;
    std::vector<std::vector<Clock::time_point>> probeDelivered_;
    int distinctBurst_ = 0;
    long deliveries_ = 0;
    // Declared last so it is destroyed first: a jthread asks its thread to stop and joins it,
    // while the mutex and the tables it uses still exist.
    std::jthread thread_;
};

} // namespace

int main(int argc, char** argv) {
    std::string baseFolder;
    castovane::tools::CommandLine commandLine("watcher-bench", "watcher-bench [BASE-FOLDER]");
    commandLine.argument("BASE-FOLDER", baseFolder);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    castovane::bench::FolderTree tree(baseFolder, "castovane-watcher-bench-");
    const fs::path root = tree.root();
    auto sink = std::make_shared<castovane::bench::CountingLogSink>();
    // Set before the watcher is built, so errors logged during its set-up are counted too.
    avcore::platform::setLogSink(sink);

    // The tree: 50 folders of 999 folders each.
    const auto buildStart = Clock::now();
    const std::vector<std::string> leaves = tree.build(topFolders, foldersPerTop);
    std::printf("tree: %d folders under %s (built in %.2f s)\n", topFolders * (foldersPerTop + 1),
                root.c_str(), secondsBetween(buildStart, Clock::now()));

    // Set-up: watches on every folder.
    const long rssBefore = residentKiB();
    // The watcher's thread is found by comparison: the id that is there after the start but wasn't
    // before. No other thread may be started in between, or its CPU time could be reported
    // instead.
    const auto tasksBefore = castovane::bench::threadIds();
    avcore::FSEventsWatcher watcher({root.string()}, 0.5);
    const auto setupStart = Clock::now();
    watcher.start();
    const double setupSeconds = secondsBetween(setupStart, Clock::now());
    const long rssAfter = residentKiB();
    int watcherTid = -1;
    for (int tid : castovane::bench::threadIds())
        if (!tasksBefore.count(tid)) watcherTid = tid;
    // The growth is turned back into bytes and divided by the 50,000 folders: 10,000 KiB more
    // gives about 205 bytes per folder.
    std::printf("set-up: %.3f s; resident %ld KiB before, %ld KiB after (+%ld KiB, %.0f bytes per folder)\n",
                setupSeconds, rssBefore, rssAfter, rssAfter - rssBefore,
                (rssAfter - rssBefore) * 1024.0 / (topFolders * (foldersPerTop + 1)));

    // Created after the search for the watcher's thread, because it starts a thread of its own.
    Consumer consumer(watcher.changes());
    // Read after the set-up, so neither CPU figure below includes the cost of adding the watches.
    const double cpuBefore = threadCpuSeconds(watcherTid);

    // The burst: 100,000 files, each created, written and closed, spread over the leaves.
    std::vector<Clock::time_point> closedAt(fileCount);
    const std::string content(256, 'x');
    const auto burstStart = Clock::now();
    // Consecutive files go to different folders, starting over at the first leaf when the leaves
    // run out.
    for (int i = 0; i < fileCount; ++i) {
        writeSmallFile(leaves[static_cast<std::size_t>(i) % leaves.size()] + "/w" + std::to_string(i),
                       content);
        // Noted once the write has returned, so slightly after the real close; a delivery may
        // therefore carry an earlier time.
        closedAt[i] = Clock::now();
    }
    const auto burstEnd = Clock::now();
    // The bound counts from the end of the writing. If it passes, the printed delay is about 120
    // s, and the next line tells that paths were missed.
    const bool allDelivered = consumer.waitForBurst(120s);
    const auto deliveredAt = Clock::now();
    const double cpuBurst = threadCpuSeconds(watcherTid) - cpuBefore;
    std::printf(
        "burst: %d files written in %.2f s (%.0f files/s); last path delivered %.3f s after the last close\n",
        fileCount, secondsBetween(burstStart, burstEnd), fileCount / secondsBetween(burstStart, burstEnd),
        secondsBetween(burstEnd, deliveredAt));
    std::printf("delivered: %d of %d written paths (%s), %ld deliveries in all\n", consumer.distinctBurst(),
                fileCount, allDelivered ? "none missed" : "SOME MISSED", consumer.deliveries());
    std::printf("watcher thread CPU during the burst: %.3f s (%.2f us per file)\n", cpuBurst,
                cpuBurst * 1e6 / fileCount);

    std::vector<double> burstLatency;
    const auto delivered = consumer.burstDelivered();
    // Paths that never came are left out. A last delivery earlier than the noted close would give
    // a negative latency and counts as 0.
    for (int i = 0; i < fileCount; ++i)
        if (delivered[i]) burstLatency.push_back(std::max(0.0, secondsBetween(closedAt[i], *delivered[i])));
    printLatencies("close -> last delivery, during the burst:", burstLatency);

    // Probes: a file written after a quiet spell goes out at once; one written while a batch gathers
    // waits for it.
    std::vector<double> quiet, busy;
    int deliveredBeforeClose = 0;
    // Each round waits for its own path before the next begins, so two probes are never under way
    // together. The step of 997 puts neighbouring probes into leaves far apart.
    for (int k = 0; k < probes * 2; ++k) {
        const bool afterQuiet = k < probes;
        std::this_thread::sleep_for(afterQuiet ? 800ms : 130ms);
        writeSmallFile(leaves[static_cast<std::size_t>(k) * 997 % leaves.size()] + "/p" + std::to_string(k),
                       content);
        const auto closed = Clock::now();
        const auto came = consumer.waitForProbe(k, closed, 10s, deliveredBeforeClose);
        // A probe that didn't come within 10 s enters neither list, so the latencies cover
        // delivered probes only.
        if (came) (afterQuiet ? quiet : busy).push_back(secondsBetween(closed, *came));
    }
    printLatencies("close -> delivery, after 0.8 s of quiet:", quiet);
    printLatencies("close -> delivery, writes 0.13 s apart:", busy);
    std::printf("probe deliveries that came before the probe's close: %d\n", deliveredBeforeClose);

    // Read before the stop, while the watcher's thread still exists and its CPU time can be looked
    // up by id.
    const double cpuTotal = threadCpuSeconds(watcherTid) - cpuBefore;
    watcher.stop();
    std::printf("watcher thread CPU in all: %.3f s; errors logged: %d%s%s\n", cpuTotal, sink->errors(),
                sink->errors() ? " — first: " : "", sink->first().c_str());

    // Removed after the watcher has stopped, so the deletions don't reach it as changes.
    std::printf("tree removed in %.2f s\n", tree.remove());
    avcore::platform::setLogSink(nullptr);
    // Only a complete burst decides the exit status; late or missing probes show in the printed
    // figures alone.
    return allDelivered ? 0 : 2;
}
