// A whole system inspection on this machine beside a load of extra processes, some of them holding
// loopback connections from a temporary folder: wall time per inspector and in all, findings and peak
// memory; then hidden-process findings counted while short-lived processes come and go; then the lsof
// parser on a long listing, after a copy of /bin/sleep planted in a temporary folder as "updater".
//
//     inspection-bench [extra processes, default 1000] [of them holding connections, default 100]
// With "0 0" nothing is planted: the whole inspection of the machine as it is, and what it reports.
#include "AVCore/Inspectors/InspectionEngines.hpp"
#include "AVCore/Inspectors/NetworkInspector.hpp"
#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "AVCore/Platform/ChildProcess.hpp"
#include "AVCore/Platform/PackageDatabase.hpp"

#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace avcore;
namespace fs = std::filesystem;
using castovane::bench::Stopwatch;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Helper mode: connect to the port and hold the connection until the other side goes away.
int hold(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    char byte = 0;
    while (::read(fd, &byte, 1) > 0) {
    }
    return 0;
}

std::size_t countHidden(const std::vector<Finding>& findings) {
    std::size_t hidden = 0;
    for (const auto& f : findings)
        if (f.threatName == "Heuristic.HiddenProcess") ++hidden;
    return hidden;
}

// A copy of /bin/sleep running as <temporary folder>/updater: what "Running processes" says of it.
void reportPlantedUpdater(SystemCommandRunner& runner) {
    std::string folder = "/tmp/castovane-updater-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return;
    const auto updater = fs::path(folder) / "updater";
    fs::copy_file("/bin/sleep", updater);
    const platform::ProcessSource processes("/proc");
    std::jthread running(
        [&](std::stop_token stop) { (void)Shell::run(runner, updater.string(), {"60"}, 120, stop); });
    Stopwatch waiting;
    const auto isRunning = [&] {
        for (const auto& [pid, path] : processes.pidPathMap())
            if (path == updater.string()) return true;
        return false;
    };
    while (!isRunning() && waiting.seconds() < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const SystemCodeSignChecker checker;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    ProcessInspector inspector(processes, checker, home);
    bool found = false;
    for (const auto& f : inspector.inspect()) {
        if (f.path != updater.string()) continue;
        found = true;
        std::printf("planted %s: score %ld, signals:", f.path.c_str(), static_cast<long>(f.score));
        for (const auto& signal : f.signals)
            std::printf(" \"%s\"", signal.c_str());
        std::printf("\n");
    }
    if (!found) std::printf("planted %s: not reported\n", updater.string().c_str());
    running.request_stop();
    running.join();
    fs::remove_all(folder);
}

void measureParser() {
    std::string listing = "COMMAND     PID   USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";
    for (int i = 0; i < 100000; ++i)
        listing += "python3 " + std::to_string(1000 + i % 30000) +
                   "   user    4u  IPv4 368623      0t0  TCP 127.0.0.1:" + std::to_string(20000 + i % 40000) +
                   "->127.0.0.1:47163 (ESTABLISHED)\n";
    double best = 1e9;
    double bestCpu = 1e9;
    std::size_t parsed = 0;
    for (int round = 0; round < 5; ++round) {
        Stopwatch watch;
        const double cpu = castovane::bench::processCpuSeconds();
        parsed = NetworkInspector::parse(listing).size();
        best = std::min(best, watch.seconds());
        bestCpu = std::min(bestCpu, castovane::bench::processCpuSeconds() - cpu);
    }
    std::printf("lsof parser: %zu lines (%.1f MB) in %.1f ms wall, %.1f ms CPU (best of 5)\n", parsed,
                static_cast<double>(listing.size()) / 1e6, best * 1000, bestCpu * 1000);
}

} // namespace

int main(int argc, char** argv) {
    // The benchmark starts copies of itself as "--hold PORT" to keep a connection open.
    if (argc == 3 && std::string(argv[1]) == "--hold") return hold(std::atoi(argv[2]));
    int extra = 1000;
    int holders = 100;
    castovane::tools::CommandLine commandLine("inspection-bench",
                                              "inspection-bench [EXTRA=1000] [HOLDERS=100]");
    commandLine.argument("EXTRA", extra, 0, 20000).argument("HOLDERS", holders, 0, 20000);
    if (const auto status = commandLine.parse(argc, argv)) return *status;

    // The listener never accepts: the kernel completes each handshake into its backlog, so every
    // holder's side of the connection is established.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const int port = ntohs(address.sin_port);

    std::string folder = "/tmp/castovane-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    const auto holder = fs::path(folder) / "holder";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), holder);

    const platform::ProcessSource processes("/proc");
    const auto before = processes.runningPIDs().size();
    const std::string script = "i=0; while [ $i -lt " + std::to_string(extra - holders) +
                               " ]; do sleep 3600 & i=$((i+1)); done; i=0; while [ $i -lt " +
                               std::to_string(holders) + " ]; do \"$0\" --hold " + std::to_string(port) +
                               " & i=$((i+1)); done; wait";
    // The load runs in its own process group; stopping it ends every process of it.
    std::jthread load([&](std::stop_token stop) {
        platform::ChildProcessRequest request;
        request.path = "/bin/sh";
        request.args = {"-c", script, holder.string()};
        request.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
        request.stop = stop;
        request.terminationGrace = std::chrono::milliseconds(100);
        request.lingerAfterExit = std::chrono::milliseconds(0);
        (void)platform::runChildProcess(request);
    });
    // Ready once every holder runs and every sleeper has started.
    const auto loadRunning = [&] {
        int sleeping = 0;
        int holding = 0;
        for (const auto& [pid, path] : processes.pidPathMap()) {
            if (path == holder.string()) ++holding;
            if (path.ends_with("/sleep")) ++sleeping;
        }
        return holding >= holders && sleeping >= extra - holders;
    };
    Stopwatch waiting;
    while (!loadRunning() && waiting.seconds() < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("load: %zu processes before, %zu with the load (%d extra, %d holding connections), %.2f s to "
                "start\n",
                before, processes.runningPIDs().size(), extra, holders, waiting.seconds());

    SystemCommandRunner runner;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    {
        // The package index alone, as each inspection builds it once.
        const SystemCodeSignChecker alone;
        Stopwatch watch;
        const double cpu = castovane::bench::processCpuSeconds();
        const auto* database = alone.database();
        std::printf("package index: %zu packages, %zu paths in %.3f s wall, %.3f s CPU\n",
                    database ? database->packageCount() : 0, database ? database->listedPathCount() : 0,
                    watch.seconds(), castovane::bench::processCpuSeconds() - cpu);
    }
    {
        // The package index is built within the first inspector that asks, as in a real inspection.
        SystemCodeSignChecker perInspector;
        const InspectionContext context{runner, processes, perInspector, home, "/"};
        BehavioralEngine engine(context, true);
        for (const auto& inspector : engine.inspectors()) {
            Stopwatch watch;
            const auto findings = inspector->inspect();
            std::printf("  %-30s %8.3f s  %5zu findings\n", inspector->title().c_str(), watch.seconds(),
                        findings.size());
        }
        SystemCodeSignChecker checker; // a new one: the whole run builds its own index
        const InspectionContext wholeContext{runner, processes, checker, home, "/"};
        BehavioralEngine whole(wholeContext, true);
        Stopwatch watch;
        const double cpu = castovane::bench::processCpuSeconds();
        const auto findings = whole.run();
        const double wall = watch.seconds();
        const double cpuUsed = castovane::bench::processCpuSeconds() - cpu;
        std::size_t fromLoad = 0;
        for (const auto& f : findings)
            if (f.path == holder.string()) ++fromLoad;
        std::printf(
            "whole inspection (all at once): %.3f s wall, %.3f s CPU in this process, %zu findings (%zu "
            "for the holders), peak memory %s\n",
            wall, cpuUsed, findings.size(), fromLoad,
            castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str());
        // What the machine itself gives, load apart: with nothing planted, nothing should be listed here.
        for (const auto& f : findings)
            if (f.path != holder.string())
                std::printf("    %3ld %s %s: %s\n", static_cast<long>(f.score), f.threatName.c_str(),
                            f.path.c_str(), f.detail ? f.detail->c_str() : "");
    }
    SystemCodeSignChecker checker;
    const InspectionContext context{runner, processes, checker, home, "/"};
    {
        // Short-lived processes come and go while the engine runs again and again.
        std::vector<std::jthread> churn;
        for (int i = 0; i < 4; ++i)
            churn.emplace_back([&runner](std::stop_token stop) {
                while (!stop.stop_requested())
                    (void)Shell::run(runner, "/bin/true", {}, 10, stop);
            });
        BehavioralEngine engine(context, true);
        std::size_t hidden = 0;
        const int runs = 10;
        Stopwatch watch;
        for (int i = 0; i < runs; ++i)
            hidden += countHidden(engine.run());
        std::printf(
            "hidden-process findings over %d runs with processes coming and going: %zu (%.3f s per run)\n",
            runs, hidden, watch.seconds() / runs);
    }

    load.request_stop();
    load.join();
    ::close(listener);
    fs::remove_all(folder);
    Stopwatch settling;
    while (processes.runningPIDs().size() > before + 5 && settling.seconds() < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("after clean-up: %zu processes\n", processes.runningPIDs().size());

    reportPlantedUpdater(runner);
    measureParser();
    return 0;
}
