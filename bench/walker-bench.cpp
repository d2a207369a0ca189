// The scan's walking and caching costs, as whole-process figures:
//   - the file walker over a large tree with a warm page cache: entries per second and peak resident memory
//     (std::filesystem's recursive iterator over the same tree for comparison);
//   - reading the machine's pressure (fresh, and as a throttled scan asks for it), and reading it from
//     fake /sys files of a many-zone machine;
//   - the scan cache: N queued clean records then flush, and N clean tests: calls per second.
//   walker-bench [--root DIR] [--records N] [--work DIR]
#include "AVCore/Engine/FileWalker.hpp"
#include "AVCore/Engine/ResourceGovernor.hpp"
#include "AVCore/Engine/ScanCache.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace avcore;
using castovane::bench::megabytes;
using castovane::bench::peakResidentBytes;
using castovane::bench::residentBytes;
using castovane::bench::Stopwatch;
namespace fs = std::filesystem;

namespace {

// Drives the iterator to its end and keeps nothing but the number of entries, so a timing of this
// call holds the walk and no work on what was found.
std::size_t walkOnce(const fs::path& root) {
    std::size_t entries = 0;
    auto it = FileWalker({root}).makeIterator();
    while (auto entry = it.next())
        ++entries;
    return entries;
}

// Resident memory is read before the first walk so the printed peak has a starting point to
// compare with. The untimed first walk makes the three timed rounds work on a warm cache, as their
// figures claim.
void walker(const fs::path& root) {
    const auto residentBefore = residentBytes();
    walkOnce(root); // warms the page cache and the kernel's directory entries
    // Starts far above a real walk's time so the first round replaces it. The fastest of the
    // rounds is kept, since other work on the machine can only make a round slower.
    double best = 1e9;
    std::size_t entries = 0;
    for (int round = 0; round < 3; ++round) {
        Stopwatch watch;
        entries = walkOnce(root);
        best = std::min(best, watch.seconds());
    }
    // Taken before the standard iterator runs, so memory used by that comparison can't be counted
    // as the walker's.
    const auto peak = peakResidentBytes();
    std::printf("walker over %s:        %zu entries in %.3f s = %.0f entries/s\n", root.c_str(), entries,
                best, static_cast<double>(entries) / best);
    std::printf("resident memory:            %s before the walks, peak %s after\n",
                megabytes(residentBefore).c_str(), megabytes(peak).c_str());

    // For comparison: the standard recursive iterator (it also returns folders and hidden entries).
    std::size_t standardEntries = 0;
    Stopwatch watch;
    // With an error code the iterator reports a failure here instead of throwing. An error ends
    // the loop, and the count then covers only the entries reached before it.
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        ++standardEntries;
    const double standard = watch.seconds();
    std::printf("std recursive iterator:     %zu entries in %.3f s = %.0f entries/s\n", standardEntries,
                standard, static_cast<double>(standardEntries) / standard);
}

void pressure(const fs::path& work) {
    constexpr int reads = 2000;
    // Adds up the critical readings of all three loops, so each call's result is used and the last
    // line can flag a machine or a fake tree that read as critical.
    int critical = 0;
    Stopwatch watch;
    for (int i = 0; i < reads; ++i)
        critical += ResourceGovernor::currentPressure("/sys") == ResourceGovernor::Pressure::critical;
    std::printf("pressure of this machine:   %.1f us per fresh read\n", watch.seconds() * 1e6 / reads);
    watch.restart();
    // A call that can reuse a kept reading is very short, so this loop makes 200,000 calls instead
    // of 2,000; the division below uses the same factor.
    for (int i = 0; i < reads * 100; ++i)
        critical += ResourceGovernor::currentPressure() == ResourceGovernor::Pressure::critical;
    std::printf("pressure as a scan asks:    %.3f us per call (a reading lives %lld ms)\n",
                watch.seconds() * 1e6 / (reads * 100),
                static_cast<long long>(ResourceGovernor::pressureReadingLifetime.count()));

    // A laptop-like /sys: 12 zones with 4 trip points each.
    const fs::path sys = work / "sys";
    // Thermal files hold thousandths of a degree: each zone is at 45 degrees, and its trip points
    // run from 70000 for t = 0 (active) to 100000 for t = 3 (critical). No zone reaches a trip
    // point.
    for (int z = 0; z < 12; ++z) {
        const fs::path zone = sys / "class" / "thermal" / ("thermal_zone" + std::to_string(z));
        fs::create_directories(zone);
        std::ofstream(zone / "temp") << 45000 << "\n";
        std::ofstream(zone / "mode") << "enabled\n";
        const char* types[] = {"active", "passive", "hot", "critical"};
        for (int t = 0; t < 4; ++t) {
            std::ofstream(zone / ("trip_point_" + std::to_string(t) + "_type")) << types[t] << "\n";
            std::ofstream(zone / ("trip_point_" + std::to_string(t) + "_temp")) << 70000 + 10000 * t << "\n";
        }
    }
    // Restarted only once the fake files exist, so creating them isn't part of the cost per read.
    watch.restart();
    for (int i = 0; i < reads; ++i)
        critical += ResourceGovernor::currentPressure(sys) == ResourceGovernor::Pressure::critical;
    std::printf("pressure of 12 fake zones:  %.1f us per read%s\n", watch.seconds() * 1e6 / reads,
                critical ? " (critical?)" : "");
}

// Spreads the records over 500 folders: i = 1234 gives project-234/file-001234.bin. Even a
// ten-digit index makes only 52 characters, so the buffer is large enough for every non-negative
// int.
std::string recordPath(int i) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "/home/user/Documents/project-%03d/file-%06d.bin", i % 500, i);
    return buffer;
}

// Three passes over the same paths and keys: record them, look them up with the same last
// argument, then look them up with a different one. The later passes depend on the first having
// been flushed.
void cache(const fs::path& work, int records) {
    const fs::path file = work / "scancache.sqlite";
    // SQLite can keep a -wal and a -shm file beside its database. All three go, so the cache
    // starts empty and the row count at the end belongs to this run; removing a file that isn't
    // there is no error.
    fs::remove(file);
    fs::remove(work / "scancache.sqlite-wal");
    fs::remove(work / "scancache.sqlite-shm");
    auto scanCache = ScanCache::open(file);
    if (!scanCache) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return;
    }
    // Paths are built before the stopwatch starts, so formatting them isn't charged to the cache.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(records));
    for (int i = 0; i < records; ++i)
        paths.push_back(recordPath(i));

    // The key depends on i alone, so a lookup pass rebuilds exactly the key that was recorded. For
    // i = 7 the fields that vary end in 7 (1007, 5007), while the last one is the same for every
    // record.
    const auto keyOf = [](int i) {
        return ScanCache::FileKey{1000 + i, 7.9e8 + i, 1'700'000'000'000'000'000 + i,
                                  static_cast<std::uint64_t>(5000 + i), 2049};
    };
    Stopwatch watch;
    for (int i = 0; i < records; ++i)
        scanCache->recordClean(paths[static_cast<std::size_t>(i)], keyOf(i), 27000);
    // The stopwatch isn't restarted before the flush, so the second figure includes the first: 0.1
    // s of queueing and 0.3 s of flushing print as 0.100 and 0.400, and the rate is taken from
    // 0.400.
    const double queued = watch.seconds();
    scanCache->flush();
    const double written = watch.seconds();
    std::printf("cache recordClean x %d:  queued in %.3f s, written after flush in %.3f s = %.0f calls/s\n",
                records, queued, written, records / written);

    watch.restart();
    // Each true answer adds one. Keys and last argument equal those recorded, so a count below the
    // number of records shows that some lookups didn't find theirs.
    int hits = 0;
    for (int i = 0; i < records; ++i)
        hits += scanCache->isCachedClean(paths[static_cast<std::size_t>(i)], keyOf(i), 27000);
    const double tested = watch.seconds();
    std::printf("cache isCachedClean x %d: %.3f s = %.0f calls/s (%d hits)\n", records, tested,
                records / tested, hits);

    watch.restart();
    int misses = 0;
    // Only the last argument differs from what was recorded (27001 against 27000), so this times
    // lookups of records that exist but were made under another value.
    for (int i = 0; i < records; ++i)
        misses += !scanCache->isCachedClean(paths[static_cast<std::size_t>(i)], keyOf(i), 27001);
    const double stale = watch.seconds();
    std::printf("cache isCachedClean, stale: %.0f calls/s (%d misses)\n", records / stale, misses);
    std::printf("cache rows: %lld, file %s\n", static_cast<long long>(scanCache->count()),
                megabytes(static_cast<std::int64_t>(fs::file_size(file))).c_str());
}

} // namespace

// The walker runs first because its peak is a figure of the whole process: memory used earlier by
// the cache pass would be counted in it.
int main(int argc, char** argv) {
    fs::path root = "/usr";
    fs::path work = fs::temp_directory_path() / "castovane-walker-bench";
    int records = 100000;
    castovane::tools::CommandLine commandLine("walker-bench",
                                              "walker-bench [--root DIR] [--records N] [--work DIR]");
    commandLine.option("--root", root).option("--records", records, 1, 1'000'000'000).option("--work", work);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    fs::create_directories(work);
    walker(root);
    pressure(work);
    cache(work, records);
    std::error_code error;
    // The whole work folder goes, also when --work named it. The error code keeps a failed removal
    // from throwing after the results are printed.
    fs::remove_all(work, error);
    return 0;
}
