// Whole-process benchmark of building the match tables from a full-scale definitions store (Release
// build). Each build runs in a child process of its own, so the figures are those of a fresh process:
//
//   tables-bench --store PATH [--definitions DIR] [--patterns N] [--logical N] [--seed N]
//
// When PATH does not exist it is made first (in another child) from the signature files that
// make-definitions wrote into DIR (hdb, hsb, fp, sfp, ign2; ndb and ldb when present, else generated
// pattern and logical lines, 150,000 and 50,000 by default). Then, per build: wall seconds, the rise of
// resident memory over the process before the build, and the peak; for the full build the samples of
// DIR/expected.tsv are evaluated and each must give what the list says.
#include "support/Measure.hpp"
#include "support/PatternSetGenerator.hpp"

#include "AVCore/Engine/MatchTables.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: tables-bench --store PATH [--definitions DIR] [--patterns N] [--logical N] [--seed N]\n");
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--store")
            options.store = value;
        else if (arg == "--definitions")
            options.definitions = value;
        else if (arg == "--patterns")
            options.patterns = std::stoull(value);
        else if (arg == "--logical")
            options.logical = std::stoull(value);
        else if (arg == "--seed")
            options.seed = std::stoull(value);
        else
            usage();
    }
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

std::optional<SignatureStore::PatternRow> patternRow(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() < 4) {
        const auto end = line.find(':', start);
        fields.push_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (fields.size() < 4) return std::nullopt;
    int target = 0;
    try {
        target = std::stoi(std::string(fields[1]));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return SignatureStore::PatternRow{std::string(fields[0]), target, std::string(fields[2]),
                                      std::string(fields[3])};
}

int makeStore(const Options& options) {
    const Stopwatch watch;
    std::filesystem::create_directories(options.store.parent_path());
    const auto building = std::filesystem::path(options.store.string() + ".building");
    std::filesystem::remove(building);
    {
        SignatureStore store(building);
        const auto& dir = options.definitions;
        std::int64_t hashes = 0;
        for (const char* file : {"main.hdb", "main.hsb", "daily.hdb", "daily.hsb"}) {
            const std::string source = std::string(file).starts_with("main") ? "main" : "daily";
            SignatureStore::HashInserter inserter(store, source);
            std::array<char, 64> lower;
            forEachLine(dir / file, [&](std::string_view line) {
                if (const auto view = HashSignatureDB::parseLineView(line, lower)) {
                    inserter.add(view->hash, view->algorithm, view->size, view->name);
                    ++hashes;
                }
            });
            inserter.commit();
        }
        std::vector<std::string> allowlist;
        for (const char* file : {"daily.fp", "daily.sfp"})
            forEachLine(dir / file, [&](std::string_view line) {
                if (const auto signature = HashSignatureDB::parseLine(line))
                    allowlist.push_back(signature->hash);
            });
        store.insertAllowlistHashes(allowlist, "daily");
        std::vector<std::string> ignored;
        forEachLine(dir / "daily.ign2", [&](std::string_view line) { ignored.emplace_back(line); });
        store.insertIgnoredSignatures(ignored, "daily");

        std::vector<std::string> patternLines;
        std::vector<std::string> logicalLines;
        forEachLine(dir / "daily.ndb", [&](std::string_view line) { patternLines.emplace_back(line); });
        forEachLine(dir / "daily.ldb", [&](std::string_view line) { logicalLines.emplace_back(line); });
        if (patternLines.empty()) patternLines = bench::generatePatternLines(options.patterns, options.seed);
        if (logicalLines.empty()) logicalLines = bench::generateLogicalLines(options.logical, options.seed);
        std::vector<SignatureStore::PatternRow> rows;
        rows.reserve(patternLines.size());
        for (const auto& line : patternLines)
            if (auto row = patternRow(line)) rows.push_back(std::move(*row));
        store.insertPatternRows(rows, "daily");
        store.insertLogicalLines(logicalLines, "daily");
        store.rebuildBloomFilter();
        store.checkpoint();
        std::printf(
            "store: %lld hash rows, %zu pattern rows, %zu logical lines, %zu allow-listed, %zu ignored "
            "(%.1f s)\n",
            static_cast<long long>(hashes), rows.size(), logicalLines.size(), allowlist.size(),
            ignored.size(), watch.seconds());
    }
    std::filesystem::rename(building, options.store);
    return 0;
}

// Evaluates the samples of expected.tsv; the number that did not give what the list says.
int checkSamples(const MatchTables& tables, const std::filesystem::path& dir) {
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
        const auto result = tables.evaluate(path, size, EvaluationOptions{});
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
    if (!includeLogical) {
        const Stopwatch warm;
        const auto full = tables.withLogical(store);
        std::printf("  then withLogical  %6.2f s   resident +%s (peak %s)\n", warm.seconds(),
                    megabytes(residentBytes() - before).c_str(), megabytes(peakResidentBytes()).c_str());
        return 0;
    }
    if (!options.definitions.empty() && std::filesystem::exists(options.definitions / "expected.tsv"))
        return checkSamples(tables, options.definitions) == 0 ? 0 : 1;
    return 0;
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
    bool ok = inChild([&] { return measureBuild(options, false); });
    ok = inChild([&] { return measureBuild(options, true); }) && ok;
    return ok ? 0 : 1;
}
