/*
 * Loads hash signatures and an allow-list from a definitions store and judges executables by their
 * digests. load builds both sets and passes them to the private constructor, which works out the
 * digest kinds worth computing. examine then streams a file through the hasher and looks the
 * digests up, first in the allow-list, then in the index. The scan overloads end in examine and
 * keep just the threat name.
 */
#include "Brindlemark/ExecScanner.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

namespace avcore::brindlemark {

namespace {

// A block of the file between two reports of progress.
constexpr std::size_t readBlock = 1 << 20;

// The name is pasted into the query text as it stands, so pass a fixed name without quotes.
bool hasTable(SignatureStore& store, std::string_view table) {
    bool found = false;
    store.forEachText("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" +
                          std::string(table) + "';",
                      [&](std::string_view) { found = true; });
    return found;
}

std::unordered_set<std::string> loadAllowlist(SignatureStore& store) {
    std::unordered_set<std::string> allowlist;
    try {
        store.forEachText("SELECT hash FROM allowlist_hash;",
                          [&](std::string_view hash) { allowlist.emplace(hash); });
    } catch (const SignatureStoreError&) {
        // Rows read before the failure are dropped too, so the list is either whole or empty.
        allowlist.clear(); // detection still works without it
    }
    return allowlist;
}

} // namespace

ExecScanner::ExecScanner(HashIndex index, std::unordered_set<std::string> allowlist,
                         std::int64_t maxInlineSize)
    : hashIndex_(std::move(index))
    , allowlist_(std::move(allowlist))
    , maxInlineSize_(maxInlineSize) {
    // The length of a hex hash tells its kind: 32 digits for MD5, 40 for SHA-1, 64 for SHA-256.
    // The lambda reads the member, because the parameter has already been moved from.
    auto allowlists = [&](std::size_t digits) {
        for (const auto& hash : allowlist_)
            if (hash.size() == digits) return true;
        return false;
    };
    needed_.md5 = hashIndex_.holds(HashAlgorithm::md5) || allowlists(32);
    needed_.sha1 = hashIndex_.holds(HashAlgorithm::sha1) || allowlists(40);
    needed_.sha256 = hashIndex_.holds(HashAlgorithm::sha256) || allowlists(64);
}

std::optional<ExecScanner> ExecScanner::load(const std::filesystem::path& storePath,
                                             std::int64_t maxInlineSize) {
    std::error_code error;
    if (!std::filesystem::exists(storePath, error)) return std::nullopt;
    try {
        SignatureStore store(storePath, SignatureStore::Access::readOnly);
        // The schema check also proves the file is a database. A database without hash_sig is a store
        // whose schema was never made: it holds no signatures. The index keeps the digests in memory and
        // reads a name from the store only on a hit (through its own read-only connection).
        auto index = hasTable(store, "hash_sig") ? HashIndex::load(store) : HashIndex();
        auto allowlist = loadAllowlist(store);
        return ExecScanner(std::move(index), std::move(allowlist), maxInlineSize);
    } catch (const SignatureStoreError&) {
        return std::nullopt;
    }
}

Examination ExecScanner::examine(platform::RegularFile& file, ReadProgress* progress) const {
    const std::int64_t size = file.size();
    // A skipped file gets an empty result, the same as a clean one. With the default limit,
    // 67108864 bytes are still hashed and 67108865 are not.
    if (size < 1 || size > maxInlineSize_) return {};
    if (!needed_.md5 && !needed_.sha1 && !needed_.sha256) return {};
    // Read here block by block rather than in one call, so that every block read counts as progress.
    platform::TripleHasher hasher(needed_.md5, needed_.sha1, needed_.sha256);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[readBlock]);
    // The count falls by what was really read, so a short read leads to another round. A bound of
    // 2.5 MiB takes at least three reads.
    std::uint64_t remaining = file.readBound();
    while (remaining > 0) {
        const auto n =
            file.read(buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, remaining)));
        if (!n)
            return Examination{.threat = std::nullopt,
                               .notJudged = "the file could not be read (" +
                                            std::generic_category().message(n.error()) + ")"};
        if (progress) progress->advanced();
        // The file ended before the bound; the digests cover what was read so far.
        if (*n == 0) break;
        hasher.update(ByteView(buffer.get(), *n));
        remaining -= *n;
    }
    FileDigests digests;
    hasher.finish(digests.md5, digests.sha1, digests.sha256);
    digests.computed = needed_;
    // The allow-list wins over a signature for the same file. The needed_ tests keep digests that
    // were not computed out of the lookup.
    if (!allowlist_.empty() && ((needed_.md5 && allowlist_.contains(digests.md5Hex())) ||
                                (needed_.sha1 && allowlist_.contains(digests.sha1Hex())) ||
                                (needed_.sha256 && allowlist_.contains(digests.sha256Hex()))))
        return {};
    try {
        return Examination{.threat = hashIndex_.match(digests, size), .notJudged = std::nullopt};
    } catch (const HashIndexError&) {
        // The name is fetched on a hit, so this failure must not pass for a clean file.
        return Examination{.threat = std::nullopt, .notJudged = "its threat name could not be read"};
    }
}

// A file that could not be judged looks clean here; callers that must tell the two apart need
// examine.
std::optional<std::string> ExecScanner::scan(platform::RegularFile& file) const {
    return examine(file, nullptr).threat;
}

std::optional<std::string> ExecScanner::scan(const std::filesystem::path& path) const {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    return scan(*file);
}

} // namespace avcore::brindlemark
