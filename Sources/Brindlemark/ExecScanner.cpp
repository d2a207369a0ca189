#include "Brindlemark/ExecScanner.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"

#include <system_error>

namespace avcore::brindlemark {

namespace {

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

std::optional<std::string> ExecScanner::scan(platform::RegularFile& file) const {
    const std::int64_t size = file.size();
    if (size < 1 || size > maxInlineSize_) return std::nullopt;
    if (!needed_.md5 && !needed_.sha1 && !needed_.sha256) return std::nullopt;
    const auto digests = Hashing::hashFileAll(file, nullptr, 0, needed_);
    if (!digests) return std::nullopt;
    if (!allowlist_.empty() && ((needed_.md5 && allowlist_.contains(digests->md5Hex())) ||
                                (needed_.sha1 && allowlist_.contains(digests->sha1Hex())) ||
                                (needed_.sha256 && allowlist_.contains(digests->sha256Hex()))))
        return std::nullopt;
    try {
        return hashIndex_.match(*digests, size);
    } catch (const HashIndexError&) {
        return std::nullopt; // a name that cannot be read: the file counts as unscannable and is allowed
    }
}

std::optional<std::string> ExecScanner::scan(const std::filesystem::path& path) const {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    return scan(*file);
}

} // namespace avcore::brindlemark
