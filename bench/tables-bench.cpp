// Whole-process benchmark of building the match tables from a full-scale definitions store (Release
// build). Each build runs in a child process of its own, so the figures are those of a fresh process:
//
//   tables-bench --store PATH [--definitions DIR] [--patterns N] [--logical N] [--seed N] [--evaluate DIR]
//                [--evaluate-only] [--passes N]
//
// When PATH does not exist it is first compiled (in another child) from the signature files that
// make-definitions wrote into DIR (hdb, hsb, fp, sfp, ign2), with daily.ndb and daily.ldb added to DIR
// when missing (generated pattern and logical lines, 150,000 and 50,000 by default). Then, per build: wall
// seconds, the rise of resident memory over the process before the build, and the peak; for the full build
// the samples of DIR/expected.tsv are evaluated and each must give what the list says. With --evaluate, every
// regular file below that folder is then evaluated on one thread (files read, megabytes per second);
// --evaluate-only leaves out the build without logical signatures, which the evaluation does not need;
// --passes N evaluates the folder N times over, each pass reported, so that a machine whose speed drifts
// can be judged by its best pass.
#include "support/Measure.hpp"
#include "support/PatternSetGenerator.hpp"
#include "tools/CommandLine.hpp"

#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Signatures/SignatureCompiler.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace avcore;
using castovane::bench::megabytes;
using castovane::bench::peakResidentBytes;
using castovane::bench::residentBytes;
using castovane::bench::Stopwatch;

namespace {

struct Options {
    std::filesystem::path store;
    std::filesystem::path definitions;
    std::size_t patterns = 150'000;
    std::size_t logical = 50'000;
    std::uint64_t seed = 1;
    std::filesystem::path evaluate;
    bool evaluateOnly = false;
    std::size_t passes = 1;
};

constexpr const char* usageText =
    "tables-bench --store PATH [--definitions DIR] [--patterns N] [--logical N] [--seed N] [--evaluate DIR] "
    "[--evaluate-only] [--passes N]";

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: %s\n", usageText);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    castovane::tools::CommandLine commandLine("tables-bench", usageText);
    const std::size_t most = std::size_t{1} << 32;
    commandLine.option("--store", options.store)
        .option("--definitions", options.definitions)
        .option("--patterns", options.patterns, std::size_t{0}, most)
        .option("--logical", options.logical, std::size_t{0}, most)
        .option("--seed", options.seed)
        .option("--evaluate", options.evaluate)
        .flag("--evaluate-only", options.evaluateOnly)
        .option("--passes", options.passes, std::size_t{1}, std::size_t{1000});
    if (const auto status = commandLine.parse(argc, argv)) std::exit(*status);
    if (options.store.empty()) usage();
    return options;
}

// Runs body in a child process; false when it did not exit with 0.
bool inChild(const std::function<int()>& body) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int code = body();
        std::fflush(stdout);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls visit with each line of a file, without its line end.
void forEachLine(const std::filesystem::path& path, const std::function<void(std::string_view)>& visit) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) visit(line);
    }
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : lines)
        out << line << '\n';
}

// The store is compiled from the folder as a raw definitions folder, as the engine compiles daily files.
int makeStore(const Options& options) {
    const Stopwatch watch;
    const auto& dir = options.definitions;
    if (!std::filesystem::exists(dir / "daily.ndb"))
        writeLines(dir / "daily.ndb", bench::generatePatternLines(options.patterns, options.seed));
    if (!std::filesystem::exists(dir / "daily.ldb"))
        writeLines(dir / "daily.ldb", bench::generateLogicalLines(options.logical, options.seed));
    std::filesystem::create_directories(options.store.parent_path());
    const auto building = std::filesystem::path(options.store.string() + ".building");
    std::filesystem::remove(building);
    {
        SignatureStore store(building);
        const auto result = SignatureCompiler::compileRawDirectory(dir, 1, store, "daily");
        std::printf(
            "store: %lld hash rows, %lld pattern rows, %lld logical lines, %lld allow-listed, %lld ignored "
            "(compiled in %.1f s)\n",
            static_cast<long long>(result.hashSignatures), static_cast<long long>(result.patternSignatures),
            static_cast<long long>(result.logicalSignatures),
            static_cast<long long>(result.allowlistedHashes),
            static_cast<long long>(result.ignoredSignatures), watch.seconds());
    }
    std::filesystem::rename(building, options.store);
    return 0;
}

// Evaluates the samples of expected.tsv; the number that did not give what the list says.
int checkSamples(const MatchTables& tables, const std::filesystem::path& dir) {
    auto scratch = tables.makeScratch();
    int wrong = 0;
    int checked = 0;
    forEachLine(dir / "expected.tsv", [&](std::string_view line) {
        std::stringstream fields{std::string(line)};
        std::string sample;
        std::string signature;
        std::string how;
        std::getline(fields, sample, '\t');
        std::getline(fields, signature, '\t');
        std::getline(fields, how, '\t');
        const auto path = dir / "samples" / sample;
        std::error_code error;
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, error));
        const auto result = tables.evaluate(scratch, path, size, EvaluationOptions{});
        const std::string got = result.isDetected() ? result.finding->threatName : "";
        ++checked;
        if (got != signature || result.isNotExamined()) {
            ++wrong;
            std::printf("  %s: expected \"%s\" (%s), got \"%s\"\n", sample.c_str(), signature.c_str(),
                        how.c_str(), got.c_str());
        }
    });
    std::printf("samples: %d checked, %d wrong\n", checked, wrong);
    return wrong;
}

void evaluateFolder(const MatchTables& tables, const std::filesystem::path& folder) {
    auto scratch = tables.makeScratch();
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t detected = 0;
    std::int64_t notExamined = 0;
    const Stopwatch watch;
    const double cpuBefore = castovane::bench::processCpuSeconds();
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
        const auto size = static_cast<std::int64_t>(it->file_size(error));
        if (error) continue;
        const auto result = tables.evaluate(scratch, it->path(), size, EvaluationOptions{});
        ++files;
        bytes += size;
        if (result.isDetected() && detected < 5)
            std::printf("  %s: %s (%s)\n", result.finding->path.c_str(), result.finding->threatName.c_str(),
                        std::string(rawValue(result.finding->kind)).c_str());
        detected += result.isDetected() ? 1 : 0;
        notExamined += result.isNotExamined() ? 1 : 0;
    }
    const double seconds = watch.seconds();
    const double cpu = castovane::bench::processCpuSeconds() - cpuBefore;
    std::printf("evaluate %s: %lld files, %s in %.2f s, %.2f s of processor time (%.0f MB/s, one thread), "
                "%lld detected, %lld not examined\n",
                folder.c_str(), static_cast<long long>(files), megabytes(bytes).c_str(), seconds, cpu,
                static_cast<double>(bytes) / 1e6 / seconds, static_cast<long long>(detected),
                static_cast<long long>(notExamined));
}

int measureBuild(const Options& options, bool includeLogical) {
    const auto before = residentBytes();
    const Stopwatch watch;
    SignatureStore store(options.store, SignatureStore::Access::readOnly);
    const auto tables = MatchTables::build(store, includeLogical);
    const double seconds = watch.seconds();
    const auto after = residentBytes();
    std::printf("build %-13s %6.2f s   resident +%s (peak %s)   %lld hash, %lld pattern, %lld logical, %lld "
                "allow-listed, %lld ignored\n",
                includeLogical ? "with logical" : "hash+pattern", seconds, megabytes(after - before).c_str(),
                megabytes(peakResidentBytes()).c_str(), static_cast<long long>(tables.hashSignatureCount()),
                static_cast<long long>(tables.patternSignatureCount()),
                static_cast<long long>(tables.logicalSignatureCount()),
                static_cast<long long>(tables.allowlistCount()),
                static_cast<long long>(tables.ignoredCount()));
    std::printf(
        "  held: hash index %s, anchor index %s, tables in all %s\n",
        megabytes(static_cast<std::int64_t>(tables.hashIndex().memoryBytes())).c_str(),
        megabytes(static_cast<std::int64_t>(tables.contentMatchers().patterns.anchorIndex().memoryBytes()))
            .c_str(),
        megabytes(static_cast<std::int64_t>(tables.memoryBytes())).c_str());
    // What of that is memory freed during the build and still held by the allocator.
    ::malloc_trim(0);
    std::printf("  after malloc_trim: resident +%s\n", megabytes(residentBytes() - before).c_str());
    if (!includeLogical) {
        const Stopwatch warm;
        const auto full = tables.withLogical(store);
        std::printf("  then withLogical  %6.2f s   resident +%s (peak %s)\n", warm.seconds(),
                    megabytes(residentBytes() - before).c_str(), megabytes(peakResidentBytes()).c_str());
        return 0;
    }
    int wrong = 0;
    if (!options.definitions.empty() && std::filesystem::exists(options.definitions / "expected.tsv"))
        wrong = checkSamples(tables, options.definitions);
    if (!options.evaluate.empty())
        for (std::size_t pass = 0; pass < options.passes; ++pass)
            evaluateFolder(tables, options.evaluate);
    return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!std::filesystem::exists(options.store)) {
        if (options.definitions.empty()) {
            std::fprintf(stderr, "%s does not exist: give --definitions DIR (written by make-definitions)\n",
                         options.store.c_str());
            return 2;
        }
        if (!inChild([&] { return makeStore(options); })) {
            std::fprintf(stderr, "making the store failed\n");
            return 1;
        }
    }
    bool ok = options.evaluateOnly || inChild([&] { return measureBuild(options, false); });
    ok = inChild([&] { return measureBuild(options, true); }) && ok;
    return ok ? 0 : 1;
}
