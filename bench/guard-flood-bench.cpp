// Whole-process benchmark of the execution guard under a flood of launches (run as root, Release build):
//   guard-flood-bench [--tries N] [--children N] [--seconds S] [--size-mib N] [--delay-ms N]
//
// Runs the authoriser's parts as the program wires them, in block mode, watching one folder. Each try, an
// unprivileged user (nobody) releases many children at once; each one launches, again and again for the
// given seconds, one of four large programs whose times it touches first, so that no verdict is ever
// remembered and every launch is hashed. Shortly after, the same user launches a program whose hash is in
// the definitions, and another user a clean one. Reports how often the known-bad program was refused, how
// long both waited, and how long the flood took to finish (every one of its launches answered).
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Brindlemark/AuthorisationServer.hpp"
#include "Brindlemark/ExecAuthoriser.hpp"
#include "Brindlemark/ExecScanner.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace avcore;
using namespace avcore::brindlemark;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uid_t flooder = 65534;
constexpr uid_t bystander = 65533;
constexpr int deniedStatus = 126;

void becomeUser(uid_t user) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(127);
}

// A child of the flood: launches its program again and again until the time is up. Its status: 0 when
// every launch ran, 1 when one was refused or failed.
[[noreturn]] void floodChild(const std::string& program, Clock::time_point until) {
    becomeUser(flooder);
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const environment[] = {nullptr};
    int failed = 0;
    do {
        ::utimensat(AT_FDCWD, program.c_str(), nullptr, 0); // new times: nothing remembered
        const pid_t child = ::fork();
        if (child == 0) {
            ::execve(program.c_str(), arguments, environment);
            ::_exit(errno == EPERM ? deniedStatus : 127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
    } while (Clock::now() < until);
    ::_exit(failed);
}

// One launch of program as user: its exit status (126: refused) and how long it took in seconds.
std::pair<int, double> launchAs(const std::string& program, uid_t user) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        becomeUser(user);
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        char* const environment[] = {nullptr};
        ::execve(program.c_str(), arguments, environment);
        ::_exit(errno == EPERM ? deniedStatus : 127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::chrono::duration<double>(Clock::now() - start).count()};
}

void makeProgram(const std::filesystem::path& path, std::uint64_t padding, char fill, uid_t owner) {
    std::filesystem::copy_file("/bin/true", path, std::filesystem::copy_options::overwrite_existing);
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        const std::string block(1 << 20, fill);
        for (std::uint64_t written = 0; written < padding; written += block.size())
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), padding - written)));
    }
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    if (::chown(path.c_str(), owner, owner) != 0) std::perror("chown");
}

} // namespace

int main(int argc, char** argv) {
    int tries = 10;
    int children = 300;
    double seconds = 2;
    int sizeMiB = 64;
    int delayMs = 300;
    castovane::tools::CommandLine commandLine(
        "guard-flood-bench",
        "guard-flood-bench [--tries N] [--children N] [--seconds S] [--size-mib N] [--delay-ms N]");
    commandLine.option("--tries", tries, 1, 1000)
        .option("--children", children, 1, 5000)
        .option("--seconds", seconds, 0.0, 600.0)
        .option("--size-mib", sizeMiB, 1, 64)
        .option("--delay-ms", delayMs, 0, 60'000);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "guard-flood-bench needs root (launch authorisation)\n");
        return 1;
    }
    // Every launch waiting holds a descriptor of the authoriser, as under its unit.
    const rlimit files{65536, 65536};
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::string pattern = (std::filesystem::temp_directory_path() / "castovane-flood-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path work = pattern;
    std::filesystem::permissions(work, std::filesystem::perms(0755));
    const auto programs = work / "programs";
    std::filesystem::create_directories(programs);
    std::filesystem::permissions(programs, std::filesystem::perms(0755));
    std::vector<std::string> large;
    for (int i = 0; i < 4; ++i) {
        large.push_back((programs / ("large-" + std::to_string(i))).string());
        makeProgram(large.back(), (static_cast<std::uint64_t>(sizeMiB) << 20) - 65536,
                    static_cast<char>('a' + i), flooder);
    }
    const auto bad = (programs / "known-bad").string();
    const auto clean = (programs / "clean").string();
    makeProgram(bad, 4096, 'B', flooder);
    makeProgram(clean, 4096, 'C', bystander);

    const ExtPaths paths(work / "system");
    {
        const auto digests = Hashing::hashFileAll(std::filesystem::path(bad));
        if (!digests) return 1;
        std::filesystem::create_directories(paths.definitions());
        SignatureStore store(paths.store());
        store.insertHashSignatures(
            {{digests->md5Hex(), HashAlgorithm::md5,
              static_cast<std::int64_t>(std::filesystem::file_size(bad)), "Unix.Trojan.Flood-1-0"}},
            "daily");
        store.checkpoint();
    }
    std::ofstream(paths.blockFlag()).close();

    const platform::Logger log("com.castovane.app.esext", "es");
    ExecAuthoriser authoriser(ExecScanner::load(paths.store(), ExecScanner::defaultMaxInlineSize), paths,
                              log);
    if (authoriser.isPassthrough()) return 1;
    auto client = platform::FanotifyClient::create();
    if (!client) {
        std::fprintf(stderr, "fanotify: %d\n", client.error());
        return 1;
    }
    int refused = 0;
    double worstBad = 0;
    double worstFlood = 0;
    int floodFailures = 0;
    {
        AuthorisationServer server(*client, authoriser, log, AuthorisationServer::Options{});
        if (const int error = client->markFolder(programs); error != 0) {
            std::fprintf(stderr, "mark: %d\n", error);
            return 1;
        }
        std::printf("block mode; %d children, each launching one of four %d MiB programs again and again for "
                    "%.1f s; the known-bad program %d ms after\n",
                    children, sizeMiB, seconds, delayMs);
        for (int attempt = 0; attempt < tries; ++attempt) {
            const auto start = Clock::now();
            const auto until =
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            std::fflush(stdout); // nothing buffered is copied into the children
            std::vector<pid_t> flood;
            for (int i = 0; i < children; ++i) {
                const pid_t child = ::fork();
                if (child == 0) floodChild(large[static_cast<std::size_t>(i) % large.size()], until);
                if (child > 0) flood.push_back(child);
            }
            while (Clock::now() < start + std::chrono::milliseconds(delayMs)) {
                ::usleep(1000);
            }
            // The known-bad program from the flooding user, and a clean one from another user, at once.
            std::pair<int, double> badResult;
            {
                const pid_t other = ::fork();
                if (other == 0) {
                    const auto result = launchAs(clean, bystander);
                    std::printf("  clean program of another user: %s in %.2f s\n",
                                result.first == 0 ? "ran" : "did not run", result.second);
                    std::fflush(stdout);
                    ::_exit(result.first == 0 ? 0 : 1);
                }
                badResult = launchAs(bad, flooder);
                int status = 0;
                ::waitpid(other, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++floodFailures;
            }
            for (const pid_t child : flood) {
                int status = 0;
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++floodFailures;
            }
            const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            const bool wasRefused = badResult.first == deniedStatus;
            refused += wasRefused ? 1 : 0;
            worstBad = std::max(worstBad, badResult.second);
            worstFlood = std::max(worstFlood, floodSeconds);
            std::printf("try %2d: known-bad %s after %.2f s; flood finished after %.1f s\n", attempt + 1,
                        wasRefused ? "refused" : "RAN", badResult.second, floodSeconds);
            std::fflush(stdout);
        }
    }
    std::printf("known-bad program refused %d/%d; longest wait for its refusal %.2f s; the flood's launches "
                "all answered within %.1f s (%d children or the other user saw a launch fail)\n",
                refused, tries, worstBad, worstFlood, floodFailures);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return refused == tries && floodFailures == 0 ? 0 : 1;
}
