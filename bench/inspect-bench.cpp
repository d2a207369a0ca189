// Whole-process benchmark of the process and persistence inspectors:
//   inspect-bench [--children N] [--copies N] [--items N] [--repeat N]
//
// 1. Starts N sleeping children from a few copies of /bin/sleep under /tmp/, then times the process map
//    over /proc and the process inspector with a checker that answers "unsigned" for every program.
// 2. Writes N launch items (XML and binary property lists, programs present, missing and in /tmp/) and
//    times the persistence inspector over them.
// Each figure is the median of the repeats.
#include "AVCore/Inspectors/PersistenceInspector.hpp"
#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "AVCore/Platform/PropertyList.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// POSIX leaves it to the program to declare this; it hands the benchmark's own environment to the
// spawned children.
extern char** environ;

using namespace avcore;
using castovane::bench::Stopwatch;
namespace fs = std::filesystem;

namespace {

// Shared by both inspectors. Its constant answers cost almost nothing, so the timings show the
// inspectors' own work and not signature checking.
class UnsignedChecker final : public CodeSignChecker {
public:
    SignatureStatus status(const std::string&) const override { return SignatureStatus::unsignedCode; }
    std::optional<std::string> teamIdentifier(const std::string&) const override { return std::nullopt; }
};

// Sorts the times and takes the middle one, so a single slow run does not shift the figure. With
// 11 repeats that is index 5; with an even number it is the upper of the two middle values, index
// 2 of 4. repeat must be at least 1, or the vector is empty when indexed.
template <typename Body>
double medianSeconds(int repeat, Body body) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        Stopwatch watch;
        body();
        times.push_back(watch.seconds());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int children = 1000;
    int copies = 10;
    int items = 1000;
    int repeat = 11;
    castovane::tools::CommandLine commandLine(
        "inspect-bench", "inspect-bench [--children N] [--copies N] [--items N] [--repeat N]");
    // The lower bounds of 1 matter: copies is a divisor below, and the median needs at least one
    // run.
    commandLine.option("--children", children, 0, 100'000)
        .option("--copies", copies, 1, 100'000)
        .option("--items", items, 0, 10'000'000)
        .option("--repeat", repeat, 1, 100'000);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/castovane-inspect-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;

    std::vector<std::string> programs;
    for (int i = 0; i < copies; ++i) {
        const auto copy = folder / ("sleeper" + std::to_string(i));
        fs::copy_file("/bin/sleep", copy);
        programs.push_back(copy.string());
    }
    std::vector<pid_t> pids;
    // Seconds to sleep, meant to outlast the measurements; the children are killed long before if
    // the runs are short. It is a non-const string because the argument array takes char pointers.
    std::string duration = "600";
    for (int i = 0; i < children; ++i) {
        // Children are dealt out in turn: with 10 copies, child 23 runs sleeper3.
        std::string& program = programs[static_cast<std::size_t>(i % copies)];
        char* args[] = {program.data(), duration.data(), nullptr};
        pid_t pid = 0;
        // A failed spawn, for example at the process limit, ends the starting but not the
        // benchmark. The report therefore prints the number of pids collected, not the number
        // asked for.
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) break;
        pids.push_back(pid);
    }

    const platform::ProcessSource source("/proc");
    const UnsignedChecker checker;
    ProcessInspector processes(source, checker, "/nonexistent-home");
    std::size_t mapped = 0;
    std::size_t found = 0;
    // The lambdas store their counts through references, so the values printed are those of the
    // last repeat. /proc also lists processes other than these children.
    const double mapSeconds = medianSeconds(repeat, [&] { mapped = source.pidPathMap().size(); });
    const double inspectSeconds = medianSeconds(repeat, [&] { found = processes.inspect().size(); });
    // All children are signalled before any is waited for, so they end side by side. None has been
    // reaped yet, so no pid can have passed to another process. Reaping them here also keeps them
    // out of the persistence timing.
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
    std::printf("%zu children from %d copies: pidPathMap %.2f ms (%zu processes), process inspector %.2f ms "
                "(%zu findings)\n",
                pids.size(), copies, mapSeconds * 1e3, mapped, inspectSeconds * 1e3, found);

    const fs::path agents = folder / "LaunchAgents";
    fs::create_directories(agents);
    using Value = platform::PropertyListValue;
    for (int i = 0; i < items; ++i) {
        std::string program;
        switch (i % 4) {
        case 0:
            // Only multiples of 4 arrive here, so not every copy need be used: with 10 copies the
            // items name sleeper0, 4, 8, 2, 6 and then 0 again.
            program = programs[static_cast<std::size_t>(i) % programs.size()]; // in /tmp/
            break;
        case 1:
            program = "/usr/bin/env"; // trusted
            break;
        case 2:
            // Nothing creates these names, such as gone2 and gone6, so the program path leads
            // nowhere.
            program = (folder / ("gone" + std::to_string(i))).string(); // missing
            break;
        default:
            program = "/bin/sh";
        }
        const Value item{Value::Dictionary{
            {"Label", Value{"com.example.item" + std::to_string(i)}},
            {"ProgramArguments", Value{Value::Array{Value{program}, Value{std::string("--run")}}}},
            {"RunAtLoad", Value{true}}}};
        // The format follows the same counter as the program: the /tmp/ and missing programs are
        // always in XML items, the other two kinds always in binary ones.
        const auto format = i % 2 ? platform::PropertyListFormat::binary : platform::PropertyListFormat::xml;
        // The temporary stream is destroyed at the end of the statement, so each item is
        // completely written before the inspector reads the folder.
        std::ofstream(agents / ("com.example.item" + std::to_string(i) + ".plist"))
            << platform::writePropertyList(item, format);
    }
    PersistenceInspector persistence({agents}, checker, "/nonexistent-home");
    // found is reused here; the process inspector's count has already been printed.
    const double persistenceSeconds = medianSeconds(repeat, [&] { found = persistence.inspect().size(); });
    std::printf("%d launch items: persistence inspector %.2f ms (%zu findings)\n", items,
                persistenceSeconds * 1e3, found);
    // Removes the copied programs along with the launch items; by now no child is still running
    // from them.
    fs::remove_all(folder);
    return 0;
}
