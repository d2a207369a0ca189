// The one object through which the application scans files: it owns the definitions store, the compiled
// detection tables built from it, the scan width and the scan cache; it loads and replaces definitions,
// and it runs folder scans (a stream of events ending in a report) and one-file checks.
//
// Definitions operations (and the warm-up) run one at a time. Scans, one-file checks and counts never
// wait for them: the store changes in its own transaction while they go on with the tables in use, and
// only the swap to the newly built tables takes the engine's lock, for a moment. A scan copies the
// tables in use when it starts and keeps them to its end.
//
// The scan cache remembers files found clean under a key, the cache generation, that changes whenever
// anything that could turn a clean file into a detection changes: the definitions (a daily or main
// update, loose signatures, a recompile), the PUA and archive settings. Files are recorded clean only by
// scans that run with the logical signatures in place, and only when they were actually examined.
#pragma once

#include "AVCore/Engine/EngineProtocol.hpp"
#include "AVCore/Engine/ResourceGovernor.hpp"
#include "AVCore/Engine/ScanCache.hpp"
#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Signatures/SignatureCompiler.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class ScanEngine final : public DetectionEngine {
public:
    // Meta key of the store that changes (to a new random text) with every definitions operation of the
    // engine; part of the cache generation.
    static constexpr std::string_view definitionsGenerationKey = "definitions_generation";

    struct Options {
        // Files evaluated at once; none: the number of processors. Raised to at least 2.
        std::optional<int> concurrency;
        // Keeps a given width of 1 (for measuring one worker); otherwise the width is at least 2.
        bool allowSingleWorker = false;
        // The scan cache file; none, or a file that cannot be opened: scans run without a cache.
        std::optional<std::filesystem::path> cacheFile;
        // The quarantine folder: files below it are never scanned.
        std::optional<std::filesystem::path> quarantineFolder;
        // Where full and real-time scans read the machine's pressure; empty: the machine's own.
        ResourceGovernor::PressureSource pressure;
    };

    // Metadata of one walked file: whether it is a regular file, its size, its content modification
    // time in seconds since 2001-01-01, and what the scan cache keys on besides: its inode change time
    // (nanoseconds since the Unix epoch), inode and device.
    struct FileMeta {
        bool isRegular = false;
        std::int64_t size = 0;
        double mtime = 0;
        std::int64_t changeTime = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
    };

    // Opens the store (created when missing) and builds the hash and pattern tables; the logical
    // signatures wait for warmUp(). Throws SignatureStoreError.
    explicit ScanEngine(const std::filesystem::path& storeFile);
    ScanEngine(const std::filesystem::path& storeFile, Options options);
    ~ScanEngine() override;
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Definitions. Each runs its store changes in one transaction (a failure leaves the store as it was
    // and the tables in use unchanged), then rebuilds the tables with the logical signatures. Errors of
    // the failing step pass through (CVDError, SignatureStoreError, std::system_error, CDIFFError).
    //
    // A daily container, added to the daily rows already in the store.
    CompileResult loadDefinitions(const std::filesystem::path& cvd);
    // A daily container unpacked into rawDirectory; the daily rows are replaced by its files.
    CompileResult loadDefinitions(const std::filesystem::path& cvd,
                                  const std::filesystem::path& rawDirectory);
    // The base container, replacing the main rows; "source_version" keeps naming the daily definitions
    // when it did before.
    CompileResult loadBaseDefinitions(const std::filesystem::path& cvd);
    // One signature file (its extension gives the kind) added under daily; gives the rows it added.
    std::int64_t loadLooseSignatures(const std::filesystem::path& file);
    // The daily rows rebuilt from the raw files.
    CompileResult recompileRaw(const std::filesystem::path& rawDirectory, std::int64_t version);
    // Runs a step that changes what the definitions are made from (the raw files a patch edits) while no
    // other change of the definitions runs; the store and the tables are not touched (recompileRaw
    // follows). Whatever the step throws passes through.
    void changeRawDefinitions(const std::function<void()>& step);

    // Builds the logical signatures into the tables when they are not there yet; never fails (a failed
    // build keeps the tables). Gives the number of logical signatures in the tables.
    std::int64_t warmUp();
    bool logicalReady() const;

    // Counts of the tables in use.
    std::int64_t signatureCount() const;
    std::int64_t hashSignatureCount() const;
    std::int64_t patternSignatureCount() const;
    std::int64_t logicalSignatureCount() const;
    std::int64_t allowlistCount() const;
    std::int64_t ignoredCount() const;

    // The store's "source_version" as a decimal integer (optional sign); none when missing or not one.
    std::optional<std::int64_t> sourceVersion() const;

    // The cache: emptied; rows in it (0 without a cache).
    void clearScanCache();
    std::int64_t cachedCleanCount();

    // The key under which scans with these settings record and look up clean files now.
    std::int64_t cacheGeneration(const AppSettings& settings) const;

    int concurrency() const;

    // Scans the roots (folders or files): returns at once; the stream gives one started event, scanning,
    // skipped and found events, and one finished event with the report. Cancelling or dropping the stream
    // stops the walk: files already being evaluated are awaited, and nothing more reaches the consumer.
    Stream<ScanEvent> scan(std::vector<std::filesystem::path> roots, ScanKind kind,
                           AppSettings settings) override;

    // Checks one file with the tables in use; no cache, no events. None for no detection and for a file
    // that could not be examined.
    std::optional<Finding> scanFile(const std::filesystem::path& file, const AppSettings& settings) override;

    // None when the finding is none, or names a PUA signature (prefix "pua", any case) while PUA detection
    // is off.
    static std::optional<Finding> applyPUAFilter(std::optional<Finding> finding, const AppSettings& settings);
    // Whether a non-empty entry of excluded is a plain string prefix of path.
    static bool isExcluded(std::string_view path, const std::vector<std::string>& excluded);
    // Size of the file (links followed), 0 when it cannot be read.
    static std::int64_t fileSize(const std::filesystem::path& file);
    // Metadata of the entry itself (a symbolic link is not followed, so it is not regular); none when it
    // cannot be read.
    static std::optional<FileMeta> fileMeta(const std::filesystem::path& file);
    // The same for what the path names, symbolic links followed.
    static std::optional<FileMeta> followedFileMeta(const std::filesystem::path& file);
    // The metadata of a file's status.
    static FileMeta fileMetaFrom(const platform::FileStatus& info);

    // Evaluation settings of a scan with these user settings.
    static EvaluationOptions evaluationOptions(const AppSettings& settings);

private:
    struct Core;
    template <typename Operation>
    auto changeDefinitions(Operation&& operation);

    std::shared_ptr<Core> core_;
};

} // namespace avcore
