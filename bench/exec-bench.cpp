// Whole-process benchmark of the execution authoriser (run as root, Release build):
//   exec-bench [--launches N] [--store PATH] [--md5 N] [--sha256 N] [--owner UID]
//
// Builds a definitions store (or reuses one it built before, given by --store; anything else at that path
// is refused and left alone) of full-scale hash signatures, starts the authoriser's parts in a
// process of their own, as the program wires them but watching one folder only, and times fork+exec+wait
// of a small program from that folder against the same launches from an unwatched folder: first launches
// of distinct copies (uncached) and repeated launches of one copy (cached). Baseline and watched launches
// alternate, so drift on the machine affects both alike. Also reports the authoriser's resident memory.
// The watched copies belong to root, like the programs under /usr, so that their clean verdicts are kept
// by the kernel; with --owner they belong to that user, and the authoriser remembers them itself.
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Brindlemark/AuthorisationServer.hpp"
#include "Brindlemark/ExecAuthoriser.hpp"
#include "Brindlemark/ExecScanner.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace avcore;
using namespace avcore::brindlemark;
using Clock = std::chrono::steady_clock;

namespace {

// Deterministic digests and sizes: splitmix64.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::string hex(std::size_t bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(bytes * 2);
        while (out.size() < bytes * 2) {
            std::uint64_t value = next();
            for (int i = 0; i < 16 && out.size() < bytes * 2; ++i, value >>= 4)
                out += digits[value & 0x0F];
        }
        return out;
    }
};

constexpr std::array<const char*, 6> platforms = {"Win", "Unix", "Osx", "Doc", "Html", "Andr"};
constexpr std::array<const char*, 8> categories = {"Trojan",     "Malware", "Exploit", "Downloader",
                                                   "Ransomware", "Adware",  "Spyware", "Worm"};
constexpr std::array<const char*, 12> families = {"Agent",   "Zusy",    "Emotet",   "Mirai",
                                                  "Generic", "Kryptik", "Nanocore", "Qakbot",
                                                  "Lokibot", "Tofsee",  "Ramnit",   "Upatre"};

// "Win.Trojan.Agent-1234567-0": every name unique through its number.
std::string signatureName(Random& random, std::uint64_t serial) {
    const auto r = random.next();
    return std::string(platforms[r % platforms.size()]) + "." + categories[(r >> 8) % categories.size()] +
           "." + families[(r >> 16) % families.size()] + "-" + std::to_string(1000000 + serial) + "-" +
           std::to_string((r >> 24) % 3);
}

void buildStore(const std::filesystem::path& path, std::int64_t md5Count, std::int64_t sha256Count) {
    std::printf("building the store: %lld MD5 and %lld SHA-256 rows in %s ...\n",
                static_cast<long long>(md5Count), static_cast<long long>(sha256Count), path.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    std::filesystem::create_directories(path.parent_path());
    // A name of this run's own, so that nothing already beside the store is touched.
    const auto building = path.string() + ".building-" + std::to_string(::getpid());
    {
        SignatureStore store(building);
        store.database().exec("PRAGMA cache_size = -524288;");
        Random random{20260301};
        std::uint64_t serial = 0;
        SignatureStore::HashInserter inserter(store, "main");
        for (std::int64_t i = 0; i < md5Count; ++i) {
            const auto size = static_cast<std::int64_t>(1024 + random.next() % (8 << 20));
            inserter.add(random.hex(16), HashAlgorithm::md5, size, signatureName(random, serial++));
        }
        for (std::int64_t i = 0; i < sha256Count; ++i) {
            const auto size = static_cast<std::int64_t>(1024 + random.next() % (8 << 20));
            inserter.add(random.hex(32), HashAlgorithm::sha256, size, signatureName(random, serial++));
        }
        inserter.commit();
        store.setMeta("bench_rows", std::to_string(md5Count) + "/" + std::to_string(sha256Count));
        store.checkpoint();
    }
    // Put in place only where nothing has appeared meanwhile: a link never replaces an existing file.
    std::error_code linked;
    std::filesystem::create_hard_link(building, path, linked);
    std::filesystem::remove(building);
    if (linked) {
        std::fprintf(stderr, "exec-bench: cannot put the store at %s: %s\n", path.c_str(),
                     linked.message().c_str());
        std::exit(1);
    }
    std::printf("  built in %.1f s, %.0f MB\n", std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
}

bool storeMatches(const std::filesystem::path& path, std::int64_t md5Count, std::int64_t sha256Count) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return false;
    try {
        SignatureStore store(path, SignatureStore::Access::readOnly);
        return store.getMeta("bench_rows") == std::to_string(md5Count) + "/" + std::to_string(sha256Count);
    } catch (const SignatureStoreError&) {
        return false;
    }
}

// VmRSS or VmHWM of this process in kB.
long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    return -1;
}

// The authoriser's side: load, serve the folder, report, and serve until stdin closes.
int serve(const std::filesystem::path& store, const std::filesystem::path& folder,
          const std::filesystem::path& systemFolder) {
    const platform::Logger log("com.castovane.app.esext", "es");
    const auto start = Clock::now();
    auto scanner = ExecScanner::load(store, ExecScanner::defaultMaxInlineSize);
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!scanner) {
        std::printf("error no scanner\n");
        return 1;
    }
    const auto signatures = scanner->hashIndex().count();
    const auto indexBytes = scanner->hashIndex().memoryBytes();
    ExecAuthoriser authoriser(std::move(scanner), ExtPaths(systemFolder), log);
    auto client = platform::FanotifyClient::create();
    if (!client) {
        std::printf("error fanotify %d\n", client.error());
        return 1;
    }
    AuthorisationServer server(*client, authoriser, log, AuthorisationServer::Options{});
    if (const int error = client->markFolder(folder); error != 0) {
        std::printf("error mark %d\n", error);
        return 1;
    }
    std::printf("ready %lld %.2f %zu %ld %ld\n", static_cast<long long>(signatures), loadSeconds, indexBytes,
                statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:"));
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::printf("done %ld %ld\n", statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:"));
    std::fflush(stdout);
    return 0;
}

// One fork+exec+wait, in microseconds; negative when the program did not run and exit with 0.
double launchOnce(const std::string& program) {
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const environment[] = {nullptr};
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(program.c_str(), arguments, environment);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? micros : -1;
}

struct Summary {
    double mean;
    double median;
    double p95;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const double mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    return {mean, values[values.size() / 2], values[values.size() * 95 / 100]};
}

void copyProgram(const std::filesystem::path& to, std::optional<uid_t> owner) {
    std::filesystem::copy_file("/bin/true", to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    if (owner && ::chown(to.c_str(), *owner, static_cast<gid_t>(-1)) != 0) std::perror("chown");
}

void report(const char* what, const std::vector<double>& base, const std::vector<double>& watched) {
    const auto b = summarise(base);
    const auto w = summarise(watched);
    std::printf("%-22s baseline mean %7.1f us  median %7.1f  p95 %7.1f\n", what, b.mean, b.median, b.p95);
    std::printf("%-22s watched  mean %7.1f us  median %7.1f  p95 %7.1f\n", "", w.mean, w.median, w.p95);
    std::printf("%-22s overhead mean %+6.1f us (%+5.1f%%)  median %+6.1f us (%+5.1f%%)\n", "",
                w.mean - b.mean, 100.0 * (w.mean - b.mean) / b.mean, w.median - b.median,
                100.0 * (w.median - b.median) / b.median);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--serve") return serve(argv[2], argv[3], argv[4]);

    int launches = 2000;
    std::int64_t md5Count = 6'600'000;
    std::int64_t sha256Count = 2'000'000;
    std::optional<std::filesystem::path> storeArgument;
    std::optional<uid_t> owner;
    castovane::tools::CommandLine commandLine(
        "exec-bench", "exec-bench [--launches N] [--store PATH] [--md5 N] [--sha256 N] [--owner UID]");
    commandLine.option("--launches", launches, 1, 10'000'000)
        .option("--store", storeArgument)
        .option("--md5", md5Count, std::int64_t{0}, std::int64_t{1} << 36)
        .option("--sha256", sha256Count, std::int64_t{0}, std::int64_t{1} << 36)
        .option("--owner", owner);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    // A store given by --store is built only where nothing is; one already there is used only when it is
    // this benchmark's own store of the same size, and never replaced.
    std::error_code storeError;
    if (storeArgument && std::filesystem::symlink_status(*storeArgument, storeError).type() !=
                             std::filesystem::file_type::not_found) {
        if (!storeMatches(*storeArgument, md5Count, sha256Count)) {
            std::fprintf(stderr,
                         "exec-bench: --store %s: something is already there that is not this benchmark's "
                         "store of %lld MD5 and %lld SHA-256 rows; give a path where nothing is\n",
                         storeArgument->c_str(), static_cast<long long>(md5Count),
                         static_cast<long long>(sha256Count));
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "exec-bench needs root (launch authorisation)\n");
        return 1;
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "castovane-exec-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path work = pattern;
    const auto store = storeArgument.value_or(work / "system" / "Definitions" / "signatures.sqlite");
    if (!storeMatches(store, md5Count, sha256Count)) {
        // Built in a child, so that the memory of building does not stay with the launcher, whose every
        // fork would copy its page tables.
        std::fflush(stdout);
        const pid_t builder = ::fork();
        if (builder == 0) {
            buildStore(store, md5Count, sha256Count);
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(builder, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }

    const auto baseFolder = work / "unwatched";
    const auto watchedFolder = work / "watched";
    std::filesystem::create_directories(baseFolder);
    std::filesystem::create_directories(watchedFolder);
    std::vector<std::string> baseCopies;
    std::vector<std::string> watchedCopies;
    for (int i = 0; i < launches; ++i) {
        baseCopies.push_back((baseFolder / ("true-" + std::to_string(i))).string());
        watchedCopies.push_back((watchedFolder / ("true-" + std::to_string(i))).string());
        copyProgram(baseCopies.back(), owner);
        copyProgram(watchedCopies.back(), owner);
    }
    const auto baseRepeat = (baseFolder / "repeat").string();
    const auto watchedRepeat = (watchedFolder / "repeat").string();
    copyProgram(baseRepeat, owner);
    copyProgram(watchedRepeat, owner);

    // The authoriser runs in a process of its own, so that its memory does not weigh on the launcher's fork.
    int toServer[2];
    int fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::dup2(toServer[0], STDIN_FILENO);
        ::dup2(fromServer[1], STDOUT_FILENO);
        ::close(toServer[1]);
        ::close(fromServer[0]);
        const std::string self = "/proc/self/exe";
        const std::string storeText = store.string();
        const std::string folderText = watchedFolder.string();
        const std::string systemText = (work / "system").string();
        char* const arguments[] = {
            const_cast<char*>(self.c_str()),       const_cast<char*>("--serve"),
            const_cast<char*>(storeText.c_str()),  const_cast<char*>(folderText.c_str()),
            const_cast<char*>(systemText.c_str()), nullptr};
        ::execv(self.c_str(), arguments);
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    FILE* fromServerFile = ::fdopen(fromServer[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, fromServerFile) || std::strncmp(line, "ready ", 6) != 0) {
        std::fprintf(stderr, "the authoriser did not start: %s\n", line);
        return 1;
    }
    long long signatures = 0;
    double loadSeconds = 0;
    std::size_t indexBytes = 0;
    long rss = 0;
    long hwm = 0;
    std::sscanf(line, "ready %lld %lf %zu %ld %ld", &signatures, &loadSeconds, &indexBytes, &rss, &hwm);
    std::printf(
        "authoriser: %lld signatures loaded in %.1f s; index %.0f MB; resident %.0f MB (peak %.0f MB)\n",
        signatures, loadSeconds, static_cast<double>(indexBytes) / 1e6, rss / 1024.0, hwm / 1024.0);

    // Cost of the examination alone: the three digests of the program, as the authoriser computes them.
    {
        const int rounds = 2000;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            auto file = platform::RegularFile::open(watchedRepeat);
            if (!file || !Hashing::hashFileAll(*file)) return 1;
        }
        std::printf("digests of the %llu-byte program: %.1f us\n",
                    static_cast<unsigned long long>(std::filesystem::file_size(watchedRepeat)),
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds);
    }

    // Warm-up, and the one uncached launch of the repeated copy.
    for (int i = 0; i < 50; ++i) {
        launchOnce(baseRepeat);
        launchOnce(watchedRepeat);
    }

    std::vector<double> baseFirst, watchedFirst, baseCached, watchedCached;
    int failures = 0;
    const auto record = [&](std::vector<double>& into, double micros) {
        if (micros < 0)
            ++failures;
        else
            into.push_back(micros);
    };
    for (int i = 0; i < launches; ++i) {
        record(baseFirst, launchOnce(baseCopies[static_cast<std::size_t>(i)]));
        record(watchedFirst, launchOnce(watchedCopies[static_cast<std::size_t>(i)]));
    }
    // The repeated copy has settled by now; launched once more, its verdict is remembered.
    for (int i = 0; i < 10; ++i) {
        launchOnce(baseRepeat);
        launchOnce(watchedRepeat);
    }
    for (int i = 0; i < launches; ++i) {
        record(baseCached, launchOnce(baseRepeat));
        record(watchedCached, launchOnce(watchedRepeat));
    }

    ::close(toServer[1]);
    if (std::fgets(line, sizeof line, fromServerFile) && std::sscanf(line, "done %ld %ld", &rss, &hwm) == 2)
        std::printf("authoriser after the launches: resident %.0f MB (peak %.0f MB)\n", rss / 1024.0,
                    hwm / 1024.0);
    int status = 0;
    ::waitpid(server, &status, 0);

    std::printf("%d launches each; %d failed\n", launches, failures);
    report("first launch (uncached)", baseFirst, watchedFirst);
    report("repeat launch (cached)", baseCached, watchedCached);

    std::error_code ignored;
    std::filesystem::remove_all(work, ignored); // a store given by --store lies elsewhere and is kept
    return failures == 0 ? 0 : 1;
}
