// The in-memory index of hash signatures: digest and file size to threat name. Built once per
// definitions version and shared read-only by every scan; copies share the tables.
//
// Layout: one sorted array per digest length (binary digest, file size, name reference) with a
// directory on the leading digest bits, so a lookup touches a few cache lines and no per-signature heap
// node exists. Hits are rare, so an index loaded from the definitions store leaves the names there and
// reads the one it needs on a hit (through a read-only connection of its own); an index built from a
// list keeps its names in memory.
#pragma once

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"
#include "AVCore/Util/Error.hpp"

#include <stdexcept>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class SignatureStore;

// The store could not be read for the name of a hit.
class HashIndexError : public Error {
public:
    explicit HashIndexError(const std::string& message)
        : Error(ErrorFamily::hashIndex, 0, "nameUnreadable", message) {}
};

class HashIndex {
public:
    struct Tables;
    class NameSource; // where the names of hits come from (memory or the store)

    // Collects signatures, then build() sorts them into an index. Later signatures win over earlier
    // ones with the same digest and size, as they do in the record-by-record definition.
    class Builder {
    public:
        Builder();
        Builder(Builder&&) noexcept;
        Builder& operator=(Builder&&) noexcept;
        ~Builder();

        // hash is the digest text as stored: only lower-case hexadecimal of 32, 40 or 64 digits can ever
        // equal a file's digest, so any other text is counted but not indexed.
        void add(std::string_view hash, std::int64_t size, std::string_view name);
        HashIndex build() &&;

    private:
        std::unique_ptr<Tables> tables_;
        std::shared_ptr<NameSource> names_;
    };

    HashIndex();
    explicit HashIndex(const std::vector<HashSignature>& signatures);

    // Every hash row of the store. A file store keeps the names, which are read on a hit; an in-memory
    // store's names are copied. Throws SignatureStoreError.
    static HashIndex load(SignatureStore& store);

    // The name for a file with these digests (lower-case hex) and size: MD5 first, then SHA-1, then
    // SHA-256; for each digest the name for the exact size wins over the any-size name. Throws
    // HashIndexError when the name of a hit cannot be read from the store.
    std::optional<std::string> match(std::string_view md5, std::string_view sha1, std::string_view sha256,
                                     std::int64_t size) const;
    std::optional<std::string> match(const FileDigests& digests, std::int64_t size) const;

    // Whether any signature of this digest kind is indexed: a file's digest of a kind the index does not
    // hold need not be computed.
    bool holds(HashAlgorithm algorithm) const;

    // Signatures given, duplicates included.
    std::int64_t count() const;
    bool isEmpty() const;
    // Bytes of memory the index holds.
    std::size_t memoryBytes() const;

private:
    explicit HashIndex(std::shared_ptr<const Tables> tables)
        : tables_(std::move(tables)) {}
    std::shared_ptr<const Tables> tables_;
};

} // namespace avcore
