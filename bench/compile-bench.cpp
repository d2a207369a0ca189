// Whole-process benchmark of the signature compiler: compiles a "main" and a "daily" container into a
// fresh store, as a first start does, and prints the time, the rows, rows per second and peak resident
// memory. Then, unless --no-update, replaces "daily" in the full store as an update does (delete the tag
// and compile again, in one transaction).
//
// With --stages it first times the parts on their own: inflating the containers, and inflating plus
// parsing every hash line; after the compile, a second Bloom filter rebuild.
//
// With --from STORE it starts from a copy of a full store (made by an earlier run) and only replaces daily,
// so an update can be timed on its own.
//
// With --store-only ROWS it times the store on its own: that many generated hash rows, already parsed and
// in digest order, loaded into an empty store as a compile loads them (one transaction, the bulk load, many
// rows per statement, the indexes built before the commit), then a checkpoint. No container is read and
// no line parsed: the figure is the most rows per second the store itself takes.
//
// With --loose FILE (repeatable) it then compiles each loose signature file into the store on its own, as
// compileLooseFile does (the containers may then be left out: the files go into an empty store).
//
// Usage: compile-bench [--main main.cvd --daily daily.cvd] --store OUT [--no-update] [--stages]
//                      [--loose FILE]...
//        compile-bench --from FULL.sqlite --daily daily.cvd --store OUT
//        compile-bench --store-only ROWS --store OUT
// The containers and loose files come from: make-definitions --out DIR --containers [--scale F]
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"
#include "AVCore/Signatures/SignatureCompiler.hpp"
#include "AVCore/Util/Text.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace avcore;
namespace bench = castovane::bench;

std::int64_t rowsOf(const CompileResult& r) {
    return r.hashSignatures + r.patternSignatures + r.logicalSignatures + r.allowlistedHashes +
           r.ignoredSignatures;
}

void report(const char* what, const CompileResult& result, double seconds) {
    const auto rows = rowsOf(result);
    std::printf(
        "%-22s %8.2f s %10lld rows %10.0f rows/s  (hash %lld, pattern %lld, logical %lld, allow %lld, "
        "ignore %lld)\n",
        what, seconds, static_cast<long long>(rows), static_cast<double>(rows) / seconds,
        static_cast<long long>(result.hashSignatures), static_cast<long long>(result.patternSignatures),
        static_cast<long long>(result.logicalSignatures), static_cast<long long>(result.allowlistedHashes),
        static_cast<long long>(result.ignoredSignatures));
}

void timeStages(const std::filesystem::path& mainCvd, const std::filesystem::path& dailyCvd) {
    bench::Stopwatch watch;
    std::uint64_t bytes = 0;
    for (const auto& cvd : {mainCvd, dailyCvd})
        CVDArchive::forEachEntry(cvd, [&](const CVDEntryView& entry) { bytes += entry.data.size(); });
    std::printf("inflate only           %8.2f s  %llu bytes\n", watch.seconds(),
                static_cast<unsigned long long>(bytes));
    watch.restart();
    std::int64_t lines = 0;
    std::array<char, 64> lower;
    for (const auto& cvd : {mainCvd, dailyCvd})
        CVDArchive::forEachEntry(cvd, [&](const CVDEntryView& entry) {
            const auto text = asText(entry.data);
            if (!text::isValidUtf8(text)) return;
            text::forEachLine(text, [&](std::string_view line) {
                if (HashSignatureDB::parseLineView(line, lower)) ++lines;
            });
        });
    std::printf("inflate + parse hashes %8.2f s  %lld hash lines\n", watch.seconds(),
                static_cast<long long>(lines));
}

// Replaces daily in a full store as an update does: delete the tag and compile again, in one transaction.
void replaceDaily(SignatureStore& store, const std::filesystem::path& dailyCvd) {
    const bench::Stopwatch watch;
    CompileResult replaced;
    store.inTransaction([&] {
        store.deleteSource("daily");
        replaced = SignatureCompiler::compileContainer(dailyCvd, store, "daily");
    });
    store.checkpoint();
    report("daily replaced", replaced, watch.seconds());
}

// The first compile of main and daily into the empty store, then (unless update is false) the replacement
// of daily.
void compileContainers(SignatureStore& store, const std::filesystem::path& mainCvd,
                       const std::filesystem::path& dailyCvd, bool update, bool stages) {
    const bench::Stopwatch total;
    bench::Stopwatch watch;
    const auto main = SignatureCompiler::compileContainer(mainCvd, store, "main");
    report("main into empty store", main, watch.seconds());
    watch.restart();
    const auto daily = SignatureCompiler::compileContainer(dailyCvd, store, "daily");
    report("daily", daily, watch.seconds());
    const double seconds = total.seconds();
    const auto rows = rowsOf(main) + rowsOf(daily);
    std::printf(
        "first compile          %8.2f s %10lld rows %10.0f rows/s  peak RSS %s, store %s\n", seconds,
        static_cast<long long>(rows), static_cast<double>(rows) / seconds,
        bench::megabytes(bench::peakResidentBytes()).c_str(),
        bench::megabytes(static_cast<std::int64_t>(std::filesystem::file_size(*store.path()))).c_str());

    if (stages) {
        watch.restart();
        store.rebuildBloomFilter();
        std::printf("Bloom filter rebuild   %8.2f s\n", watch.seconds());
    }
    if (update) replaceDaily(store, dailyCvd);
}

void timeStoreAlone(const std::filesystem::path& storePath, std::int64_t count) {
    // Two thirds MD5 and one third SHA-256, as in the generated main database.
    struct Digest {
        std::array<char, 64> text;
        std::uint8_t length;
        std::string_view view() const { return std::string_view(text.data(), length); }
    };
    std::vector<Digest> digests(static_cast<std::size_t>(count));
    std::mt19937_64 random(1);
    static constexpr char hexDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digests.size(); ++i) {
        auto& digest = digests[i];
        digest.length = i % 3 == 0 ? 64 : 32;
        for (std::size_t c = 0; c < digest.length; ++c)
            digest.text[c] = hexDigits[random() & 15];
    }
    std::sort(digests.begin(), digests.end(),
              [](const Digest& a, const Digest& b) { return a.view() < b.view(); });

    SignatureStore store(storePath);
    const bench::Stopwatch watch;
    store.inTransaction([&] {
        SignatureStore::BulkLoad load(store);
        SignatureStore::HashInserter inserter(store, "main");
        load.expectHashRows(count);
        constexpr auto perStatement = SignatureStore::HashInserter::rowsPerStatement;
        std::array<std::string, perStatement> names;
        std::array<SignatureStore::HashInserter::Row, perStatement> group;
        for (std::size_t start = 0; start < digests.size(); start += perStatement) {
            const auto rows = std::min(perStatement, digests.size() - start);
            for (std::size_t i = 0; i < rows; ++i) {
                const auto& digest = digests[start + i];
                names[i] = "Win.Trojan.Bench-" + std::to_string(start + i) + "-0";
                group[i] = {digest.view(), digest.length == 64 ? HashAlgorithm::sha256 : HashAlgorithm::md5,
                            static_cast<std::int64_t>(start + i) % 100000, names[i]};
            }
            inserter.add(std::span<const SignatureStore::HashInserter::Row>(group.data(), rows));
        }
        inserter.commit();
    });
    store.checkpoint();
    const double seconds = watch.seconds();
    std::printf("store alone            %8.2f s %10lld rows %10.0f rows/s  peak RSS %s\n", seconds,
                static_cast<long long>(count), static_cast<double>(count) / seconds,
                bench::megabytes(bench::peakResidentBytes()).c_str());
}

constexpr const char* usageText = "compile-bench [--main main.cvd --daily daily.cvd] --store OUT "
                                  "[--no-update] [--stages] [--loose FILE]...\n"
                                  "       compile-bench --from FULL.sqlite --daily daily.cvd --store OUT\n"
                                  "       compile-bench --store-only ROWS --store OUT";

int usage() {
    std::fprintf(stderr, "usage: %s\n", usageText);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path mainCvd, dailyCvd, storePath, fromStore;
    bool update = true;
    bool stages = false;
    std::int64_t storeOnlyRows = 0;
    std::vector<std::filesystem::path> looseFiles;
    castovane::tools::CommandLine commandLine("compile-bench", usageText);
    commandLine.option("--main", mainCvd)
        .option("--daily", dailyCvd)
        .option("--store", storePath)
        .option("--from", fromStore)
        .option("--store-only", storeOnlyRows, std::int64_t{1}, std::int64_t{1} << 40)
        .flag("--no-update", update, false)
        .flag("--stages", stages)
        .option("--loose", looseFiles);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    const bool containers = !mainCvd.empty() || !dailyCvd.empty();
    if (storeOnlyRows > 0 && !storePath.empty()) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::filesystem::remove(storePath.string() + suffix);
        timeStoreAlone(storePath, storeOnlyRows);
        return 0;
    }
    if (storePath.empty() || (containers && fromStore.empty() && (mainCvd.empty() || dailyCvd.empty())) ||
        (!containers && looseFiles.empty()))
        return usage();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto file = storePath;
        file += suffix;
        std::filesystem::remove(file);
    }

    if (stages && containers) timeStages(mainCvd, dailyCvd);

    if (!fromStore.empty()) {
        if (dailyCvd.empty()) return usage();
        std::filesystem::copy_file(fromStore, storePath);
        SignatureStore store(storePath);
        replaceDaily(store, dailyCvd);
        std::printf("peak RSS %s, CPU %.2f s\n", bench::megabytes(bench::peakResidentBytes()).c_str(),
                    bench::processCpuSeconds());
        return 0;
    }

    SignatureStore store(storePath);
    if (containers) compileContainers(store, mainCvd, dailyCvd, update, stages);
    for (const auto& file : looseFiles) {
        const bench::Stopwatch watch;
        const auto rows = SignatureCompiler::compileLooseFile(file, store);
        const double seconds = watch.seconds();
        std::printf("loose %-16s %8.2f s %10lld rows %10.0f rows/s\n", file.filename().c_str(), seconds,
                    static_cast<long long>(rows), static_cast<double>(rows) / seconds);
    }
    std::printf("peak RSS %s, CPU %.2f s\n", bench::megabytes(bench::peakResidentBytes()).c_str(),
                bench::processCpuSeconds());
    return 0;
}
