// Whole-process benchmark of the command runner:
//   command-bench [--runs N] [--threads N] [--megabytes N] [--timeout SECONDS]
//
// 1. N runs of /bin/true through the system runner, serially and from several threads, beside the same
//    runs with a bare posix_spawn + waitpid: the runner's cost per run is the difference.
// 2. A tool writing the given amount on each stream at once: throughput and this process's peak memory,
//    which should stay near the per-stream caps however much the tool writes.
// 3. A tool that ignores SIGTERM, with the given time-out: how long the run takes to come back.
#include "AVCore/Integration/Shell.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace avcore;
using castovane::bench::Stopwatch;

namespace {

bool bareRun(const char* path) {
    char* argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runnerRun(CommandRunner& runner, const char* path) {
    const auto result = Shell::run(runner, path, {}, 15);
    return result && result->ok();
}

// Seconds per run: `runs` runs spread over `threads` threads.
template <typename Run>
double perRun(int runs, int threads, Run run) {
    Stopwatch watch;
    std::vector<std::jthread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = t; i < runs; i += threads)
                if (!run()) ++failures;
        });
    workers.clear();
    if (failures > 0) std::fprintf(stderr, "%d runs failed\n", failures.load());
    return watch.seconds() / runs;
}

std::string writeTool(const std::filesystem::path& folder, const char* name, const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 1000;
    int threads = 8;
    long megabytes = 1024;
    double timeout = 1;
    castovane::tools::CommandLine commandLine(
        "command-bench", "command-bench [--runs N] [--threads N] [--megabytes N] [--timeout SECONDS]");
    commandLine.option("--runs", runs, 4, 100'000'000)
        .option("--threads", threads, 1, 4096)
        .option("--megabytes", megabytes, 0L, 1L << 20)
        .option("--timeout", timeout, 0.0, 3600.0);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    SystemCommandRunner runner;

    // Warm the page cache and the dynamic loader's files.
    for (int i = 0; i < 20; ++i)
        bareRun("/bin/true"), runnerRun(runner, "/bin/true");
    for (const int width : {1, threads}) {
        // Interleaved so drift on the machine touches both alike.
        double bare = 0;
        double ours = 0;
        for (int round = 0; round < 4; ++round) {
            bare += perRun(runs / 4, width, [] { return bareRun("/bin/true"); });
            ours += perRun(runs / 4, width, [&] { return runnerRun(runner, "/bin/true"); });
        }
        bare /= 4;
        ours /= 4;
        std::printf(
            "/bin/true x%d, %d thread(s): bare %.3f ms/run, runner %.3f ms/run, difference %+.3f ms/run\n",
            runs, width, bare * 1e3, ours * 1e3, (ours - bare) * 1e3);
    }

    char pattern[] = "/tmp/castovane-command-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    const std::string count = std::to_string(megabytes * 1024 * 1024);
    const auto flood = writeTool(
        folder, "flood", "(head -c " + count + " /dev/zero >&2) &\nhead -c " + count + " /dev/zero\nwait");
    const auto before = castovane::bench::peakResidentBytes();
    Stopwatch watch;
    const auto flooded = Shell::run(runner, flood, {}, 600);
    const double seconds = watch.seconds();
    if (!flooded) return 1;
    std::printf(
        "%ld MB on each stream: %.2f s, %.0f MB/s over both, exit %d, truncated %s, kept %zu + %zu bytes; "
        "peak memory %s before, %s after\n",
        megabytes, seconds, 2.0 * static_cast<double>(megabytes) / seconds, flooded->exitCode,
        flooded->outputTruncated ? "yes" : "no", flooded->standardOutput.size(),
        flooded->standardError.size(), castovane::bench::megabytes(before).c_str(),
        castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str());

    const auto stubborn = writeTool(folder, "stubborn", "trap '' TERM\nwhile :; do sleep 1; done");
    watch.restart();
    const auto stopped = Shell::run(runner, stubborn, {}, timeout);
    std::printf(
        "tool ignoring SIGTERM, time-out %.1f s: back after %.3f s (time-out + grace + %.3f s), exit %d\n",
        timeout, watch.seconds(), watch.seconds() - timeout - 2.0, stopped ? stopped->exitCode : -1);
    std::filesystem::remove_all(folder);
    return 0;
}
