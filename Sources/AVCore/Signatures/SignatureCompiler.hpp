// Turns ClamAV database files into rows of the definitions store: a whole ".cvd" container, one loose
// database file, or a folder of extracted files. Each file's kind comes from its extension (hash, pattern,
// logical, allow-list, ignore list); lines that do not parse are dropped; rows are tagged with a source
// ("daily" or "main").
#pragma once

#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace avcore {

struct CompileResult {
    std::int64_t hashSignatures = 0;
    std::int64_t patternSignatures = 0;
    std::int64_t logicalSignatures = 0;
    std::int64_t allowlistedHashes = 0;
    std::int64_t ignoredSignatures = 0;
    std::int64_t sourceVersion = 0;

    bool operator==(const CompileResult&) const = default;
};

// Rows inserted for one file.
struct IngestCounts {
    std::int64_t hashSignatures = 0;
    std::int64_t patternRows = 0;
    std::int64_t logicalLines = 0;
    std::int64_t allowlistedHashes = 0;
    std::int64_t ignoredNames = 0;

    std::int64_t total() const {
        return hashSignatures + patternRows + logicalLines + allowlistedHashes + ignoredNames;
    }
    bool operator==(const IngestCounts&) const = default;
};

// Errors pass through unchanged: CVDError from the container, SignatureStoreError from the store, and
// std::system_error (std::filesystem::filesystem_error) for files and folders that cannot be read, listed
// or written.
//
// Each compile runs its inserts and its "source_version" in one transaction of the store; called inside a
// transaction the caller opened (SignatureStore::inTransaction, for example around deleteSource and the
// compile), it joins it, so a failure or a kill leaves the previous definitions whole. After a compile
// that committed, the Bloom filter is rebuilt and the store is checkpointed, so a plain copy of the main
// file holds every row.
namespace SignatureCompiler {

// compile(cvdAt:into:source:)
CompileResult compileContainer(const std::filesystem::path& cvd, SignatureStore& store,
                               std::string_view source);

// compile(looseFileAt:into:): one file under "daily"; no "source_version" is written. Gives the rows
// inserted.
std::int64_t compileLooseFile(const std::filesystem::path& file, SignatureStore& store);

// extractRawFiles(cvdAt:to:): writes each entry's last path component into folder; gives the version.
std::int64_t extractRawFiles(const std::filesystem::path& cvd, const std::filesystem::path& folder);

// compile(rawDirectory:version:into:source:): a folder that cannot be listed is an error.
CompileResult compileRawDirectory(const std::filesystem::path& folder, std::int64_t version,
                                  SignatureStore& store, std::string_view source);

// ingest(entry:into:source:): one named file's bytes.
IngestCounts ingest(std::string_view entryName, ByteView data, SignatureStore& store,
                    std::string_view source);

} // namespace SignatureCompiler
} // namespace avcore
