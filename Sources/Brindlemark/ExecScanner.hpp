// The launch scanner of the execution authoriser: known-bad hashes and the
// allow-list, loaded once from the provisioned definitions store, matched against the executable's digests.
#pragma once

#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Matching/HashIndex.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "Brindlemark/ExecCheck.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace avcore::brindlemark {

class ExecScanner {
public:
    // The largest executable hashed by the program: 64 MiB.
    static constexpr std::int64_t defaultMaxInlineSize = 64 << 20;

    // Reads every hash signature and the allow-list of the store, opened read-only, and closes it again.
    // None when the file does not exist, is not a database, or its hash signatures cannot be read; an
    // unreadable allow-list is an empty one. A database without the tables is a store without signatures.
    static std::optional<ExecScanner> load(const std::filesystem::path& store, std::int64_t maxInlineSize);

    // What the file holds, read through its open descriptor from its current position: a threat name;
    // nothing for clean, allow-listed, empty or oversized files (the size limit bounds the work, not a
    // time); not judged when a read fails. With progress, told after every block read.
    Examination examine(platform::RegularFile& file, ReadProgress* progress) const;

    // The threat name of the file; none for clean, allow-listed, empty, oversized or unreadable files.
    std::optional<std::string> scan(platform::RegularFile& file) const;
    std::optional<std::string> scan(const std::filesystem::path& path) const;

    const HashIndex& hashIndex() const { return hashIndex_; }
    std::int64_t maxInlineSize() const { return maxInlineSize_; }

private:
    ExecScanner(HashIndex index, std::unordered_set<std::string> allowlist, std::int64_t maxInlineSize);

    HashIndex hashIndex_;
    std::unordered_set<std::string> allowlist_;
    std::int64_t maxInlineSize_;
    // The digests worth computing: a kind that neither the index nor the allow-list holds can match
    // nothing, and every launch waits for the hashing.
    DigestSelection needed_;
};

} // namespace avcore::brindlemark
