// Hash signatures end to end: file digests against in-memory digests, compiling hash lines into the
// definitions store, and loading the store into the hash index against SQLite's own stepping rate.
//   hash-bench --definitions DIR [--work DIR] [--hash-file-mib N] [--reuse-store]
// DIR is a folder written by make-definitions (its *.hdb and *.hsb files are used).
#include "AVCore/Matching/HashIndex.hpp"
#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Text.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace avcore;
using castovane::bench::Stopwatch;

namespace {

// Hashes the same generated bytes from memory and from a file in work, prints both rates, then
// deletes the file. The whole buffer is held in memory, so mib is limited by RAM as well as by
// disk space. The folder work must already exist, which is why main creates it before calling
// this.
void hashingThroughput(const std::filesystem::path& work, std::size_t mib) {
    const std::size_t size = mib << 20;
    Bytes buffer(size);
    // A xorshift generator with a fixed seed, so every run hashes the same bytes. The seed must
    // not be zero: shifts and xors of zero stay zero, and the buffer would be all zeros.
    std::uint64_t x = 88172645463325252ULL;
    for (auto& b : buffer) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    const auto file = work / "hash-input.bin";
    {
        // The inner scope closes the stream, so the last buffered bytes are in the file before it
        // is hashed.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(size));
    }
    // Warm the page cache, then measure each way three times and keep the best.
    (void)Hashing::hashFileAll(file);
    // Larger than any real timing, so the first round always replaces it.
    double bestMemory = 1e9;
    double bestFile = 1e9;
    for (int round = 0; round < 3; ++round) {
        Stopwatch memory;
        const auto a = Hashing::hashAll(buffer);
        bestMemory = std::min(bestMemory, memory.seconds());
        Stopwatch fromFile;
        const auto b = Hashing::hashFileAll(file);
        bestFile = std::min(bestFile, fromFile.seconds());
        // A file that could not be hashed is reported like a mismatch, and the test of b comes
        // first so that an empty result is never dereferenced. The run goes on either way and
        // still prints its figures.
        if (!b || !(a == *b)) std::fprintf(stderr, "digests differ\n");
    }
    // Rates use decimal megabytes while the size is given in MiB: 1024 MiB is 1073.7 MB, so a best
    // time of 0.5 s prints as 2147 MB/s.
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("digests in memory:     %.0f MB/s (MD5+SHA-1+SHA-256 in one pass over %zu MiB)\n",
                mb / bestMemory, mib);
    std::printf("digests of the file:   %.0f MB/s (hashFileAll, page cache warm)\n", mb / bestFile);
    // The size cancels out of the two rates, leaving the times inverted: 0.50 s in memory against
    // 0.55 s from the file gives 90.9%.
    std::printf("file / memory ratio:   %.1f%%\n", 100.0 * bestMemory / bestFile);
    std::filesystem::remove(file);
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path definitions;
    std::filesystem::path work = std::filesystem::temp_directory_path() / "castovane-hash-bench";
    std::size_t hashMib = 1024;
    bool reuseStore = false;

    castovane::tools::CommandLine commandLine(
        "hash-bench", "hash-bench --definitions DIR [--work DIR] [--hash-file-mib N] [--reuse-store]");
    // Leaving out --definitions ends the run after the digest figures, and --hash-file-mib 0 skips
    // those figures.
    commandLine.option("--definitions", definitions)
        .option("--work", work)
        .option("--hash-file-mib", hashMib, std::size_t{0}, std::size_t{1} << 20)
        .flag("--reuse-store", reuseStore);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    std::error_code error;
    // With the error code overload a missing path counts as "not a folder" instead of throwing.
    if (!definitions.empty() && !std::filesystem::is_directory(definitions, error)) {
        std::fprintf(stderr, "hash-bench: %s is not a folder\n", definitions.c_str());
        return 2;
    }
    // Checked before the digest run, so a wrong flag fails at once and not after a gigabyte has
    // been hashed.
    if (reuseStore && !definitions.empty() && !std::filesystem::exists(work / "signatures.sqlite", error)) {
        std::fprintf(stderr, "hash-bench: --reuse-store: %s does not exist\n",
                     (work / "signatures.sqlite").c_str());
        return 2;
    }
    std::filesystem::create_directories(work);
    if (hashMib > 0) hashingThroughput(work, hashMib);
    if (definitions.empty()) return 0;

    const auto storePath = work / "signatures.sqlite";
    std::int64_t rows = 0;
    if (reuseStore) {
        // Nothing is compiled here, so the row count that the later rates divide by has to come
        // from the store itself.
        rows = SignatureStore(storePath, SignatureStore::Access::readOnly).hashSignatureCount();
    } else {
        // SQLite keeps its write-ahead log and shared memory beside the database, so all three go
        // together; a leftover log must not meet a new database. Removing a file that does not
        // exist is not an error.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(storePath.string() + suffix);

        // Compile: parse every hash line and insert it, one transaction per file.
        Stopwatch compile;
        {
            // The store closes at the end of this scope, before the stopwatch is read, so the
            // checkpoint and the close count as compile time.
            SignatureStore store(storePath);
            for (const auto& entry : std::filesystem::directory_iterator(definitions)) {
                const auto extension = entry.path().extension();
                // Only the top level of the folder is read, and the comparison is case-sensitive:
                // "daily.HDB" would be skipped.
                if (extension != ".hdb" && extension != ".hsb") continue;
                const auto text = platform::readWholeFile(entry.path());
                SignatureStore::HashInserter inserter(store,
                                                      entry.path().stem() == "main" ? "main" : "daily");
                // One scratch buffer serves all lines of a file, so each parsed view is used up
                // before the next line is parsed. 64 characters is the length of a SHA-256 digest
                // in hex.
                std::array<char, 64> lower;
                text::forEachLine(asText(text), [&](std::string_view line) {
                    // Lines that do not parse are skipped without a message and are not counted in
                    // rows.
                    if (const auto view = HashSignatureDB::parseLineView(line, lower)) {
                        inserter.add(view->hash, view->algorithm, view->size, view->name);
                        ++rows;
                    }
                });
                inserter.commit();
            }
            store.checkpoint();
        }
        const double compileSeconds = compile.seconds();
        std::printf("compile:               %lld rows in %.2f s = %.0f rows/s (peak RSS %s)\n",
                    static_cast<long long>(rows), compileSeconds, static_cast<double>(rows) / compileSeconds,
                    castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str());
    }

    // SQLite alone stepping through the rows, touching each column.
    double stepSeconds = 0;
    {
        // Opened before the stopwatch starts, and closed again before the index load is measured.
        SignatureStore store(storePath, SignatureStore::Access::readOnly);
        std::size_t bytes = 0;
        Stopwatch step;
        store.forEachHashKey([&](std::int64_t rowid, std::string_view hash, std::int64_t size) {
            // Uses all three values so that reading them cannot be optimised away. The last term
            // adds only 0 or 1: size 68 and rowid 5 give 65, which is odd, so 1. The printed total
            // is therefore slightly more than the hash bytes alone.
            bytes += hash.size() + static_cast<std::size_t>((size ^ rowid) & 1);
        });
        stepSeconds = step.seconds();
        std::printf("SQLite step alone:     %.2f s = %.0f rows/s (%zu bytes seen)\n", stepSeconds,
                    static_cast<double>(rows) / stepSeconds, bytes);
    }

    // Taken before the store is opened, so the resident growth printed below includes SQLite's own
    // memory as well as the index.
    const auto before = castovane::bench::residentBytes();
    Stopwatch load;
    SignatureStore store(storePath, SignatureStore::Access::readOnly);
    const auto index = HashIndex::load(store);
    const double loadSeconds = load.seconds();
    const auto after = castovane::bench::residentBytes();
    // The percentage is a ratio of times over the same rows: 2.0 s of stepping against 2.5 s of
    // loading gives 80%. The load time includes opening the store, which the stepping time does
    // not.
    std::printf("open + load HashIndex: %.2f s = %.0f rows/s (%.0f%% of SQLite's stepping rate)\n",
                loadSeconds, static_cast<double>(rows) / loadSeconds, 100.0 * stepSeconds / loadSeconds);
    std::printf("index memory:          %s = %.1f bytes per signature (resident growth %s)\n",
                castovane::bench::megabytes(static_cast<std::int64_t>(index.memoryBytes())).c_str(),
                static_cast<double>(index.memoryBytes()) / static_cast<double>(index.count()),
                castovane::bench::megabytes(after - before).c_str());
    return 0;
}
