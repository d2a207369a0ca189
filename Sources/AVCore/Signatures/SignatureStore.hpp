// The compiled definitions store: one SQLite file with the tables hash_sig, pattern_sig, logical_sig,
// allowlist_hash, ignored_sig (each row tagged with its source database, "daily" or "main") and meta.
// It is the file format shared by the compiler, the scan engine and the execution authoriser.
#pragma once

#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Signatures/BloomFilter.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class SignatureStoreError : public Error {
public:
    enum class Kind {
        cannotOpen,
        sql,
        busy, // another connection held the store locked for longer than a connection waits: try later
    };
    SignatureStoreError(Kind kind, const std::string& message)
        : Error(ErrorFamily::signatureStore, static_cast<int>(kind),
                kind == Kind::cannotOpen ? "cannotOpen"
                : kind == Kind::busy     ? "busy"
                                         : "sql",
                message)
        , kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class SignatureStore {
public:
    struct PatternRow {
        std::string name;
        int target = 0;
        std::string offset;
        std::string hex;
        bool operator==(const PatternRow&) const = default;
    };

    enum class Access {
        readWrite, // creates the file and schema when missing
        readOnly,  // reads an existing store as it is; nothing is created or written
    };

    // Opens or creates the store and prepares the schema. Throws SignatureStoreError.
    explicit SignatureStore(const std::filesystem::path& path, Access access = Access::readWrite);
    static SignatureStore inMemory();

    SignatureStore(SignatureStore&&) noexcept = default;
    SignatureStore& operator=(SignatureStore&&) noexcept = default;

    // Deletes the rows of one source tag from every data table. Inside the store's own transaction, when
    // the rows are many, the digest index is dropped first and built again before the commit.
    void deleteSource(std::string_view source);
    std::optional<std::string> getMeta(std::string_view key);
    void setMeta(std::string_view key, std::string_view value);

    // Bulk inserts: one transaction and one prepared statement each; a failure rolls the whole call back.
    void insertHashSignatures(const std::vector<HashSignature>& signatures, std::string_view source);
    void insertPatternRows(const std::vector<PatternRow>& rows, std::string_view source);
    void insertLogicalLines(const std::vector<std::string>& lines, std::string_view source);
    void insertAllowlistHashes(const std::vector<std::string>& hashes, std::string_view source);
    void insertIgnoredSignatures(const std::vector<std::string>& names, std::string_view source);

private:
    class TransactionScope;
    class LargerPageCache;

public:
    // Streams hash rows into the store without building a list first: begin, add rows, commit.
    class HashInserter {
    public:
        HashInserter(SignatureStore& store, std::string_view source);
        HashInserter(const HashInserter&) = delete;
        HashInserter& operator=(const HashInserter&) = delete;
        ~HashInserter(); // rolls back unless committed
        void add(std::string_view hash, HashAlgorithm algorithm, std::int64_t size, std::string_view name);

        struct Row {
            std::string_view hash;
            HashAlgorithm algorithm;
            std::int64_t size;
            std::string_view name;
        };
        // Adds rows in order, many per statement (their texts need only last for the call).
        void add(std::span<const Row> rows);
        void commit();

        static constexpr std::size_t rowsPerStatement = 64;

    private:
        std::unique_ptr<TransactionScope> scope_;
        platform::SqliteDatabase& db_;
        platform::SqliteStatement statement_;
        platform::SqliteStatement group_; // rowsPerStatement rows at once; prepared at first use
        std::string source_;
    };

    // Prepares the store for loading many rows: a larger page cache while it lives and, inside the store's
    // own transaction, fewer index insertions. When a hash file brings many rows against those already in
    // hash_sig (all of them, into an empty table), the table's two indexes are dropped. What was dropped
    // is built once, by one sort each, just before the transaction commits; a rollback puts it back as it
    // was. A transaction that a caller opened by hand is never given a dropped index.
    class BulkLoad {
    public:
        explicit BulkLoad(SignatureStore& store);
        BulkLoad(const BulkLoad&) = delete;
        BulkLoad& operator=(const BulkLoad&) = delete;
        ~BulkLoad();

        // Before the rows of one hash file go in; rows is how many the file brings.
        void expectHashRows(std::int64_t rows);

    private:
        SignatureStore& store_;
        std::unique_ptr<LargerPageCache> cache_;
    };

    // Streams pattern rows like HashInserter.
    class PatternInserter {
    public:
        PatternInserter(SignatureStore& store, std::string_view source);
        PatternInserter(const PatternInserter&) = delete;
        PatternInserter& operator=(const PatternInserter&) = delete;
        ~PatternInserter(); // rolls back unless committed
        void add(std::string_view name, int target, std::string_view offset, std::string_view hex);
        void commit();

    private:
        std::unique_ptr<TransactionScope> scope_;
        platform::SqliteStatement statement_;
        std::string source_;
    };

    // Streams the one text column of logical_sig (line), allowlist_hash (hash) or ignored_sig (name).
    class TextInserter {
    public:
        enum class Table { logicalLines, allowlistHashes, ignoredSignatures };
        TextInserter(SignatureStore& store, Table table, std::string_view source);
        TextInserter(const TextInserter&) = delete;
        TextInserter& operator=(const TextInserter&) = delete;
        ~TextInserter(); // rolls back unless committed
        void add(std::string_view text);
        void commit();

    private:
        std::unique_ptr<TransactionScope> scope_;
        platform::SqliteStatement statement_;
        std::string source_;
    };

    // Loads: every row in SQLite's natural order. A read error throws (a partial table is never returned).
    std::vector<HashSignature> loadAllHashSignatures();
    std::vector<PatternRow> loadAllPatternRows();
    std::vector<std::string> loadAllLogicalLines();
    std::vector<std::string> loadAllowlistHashes();
    std::vector<std::string> loadIgnoredSignatures();

    // Streams every hash row (hash text, algo column, size, name) without copying.
    void forEachHashRow(const std::function<void(std::string_view hash, int algo, std::int64_t size,
                                                 std::string_view name)>& visit);
    // Streams the row id, hash text and size of every hash row (the name stays in the store).
    void forEachHashKey(
        const std::function<void(std::int64_t rowid, std::string_view hash, std::int64_t size)>& visit);
    // Streams one text column of a query over a data table.
    void forEachText(std::string_view query, const std::function<void(std::string_view)>& visit);

    std::int64_t hashSignatureCount();
    std::int64_t patternSignatureCount();
    std::int64_t logicalSignatureCount();

    void rebuildBloomFilter();
    const std::optional<BloomFilter>& bloom() const { return bloom_; }

    // The name of a signature matching these digests and size (MD5 first), or none.
    std::optional<std::string> matchHashes(std::string_view md5, std::string_view sha1,
                                           std::string_view sha256, std::int64_t size);

    // Empties every table.
    void reset();

    // Runs body inside one transaction: the bulk inserts it makes join it, and any exception rolls
    // everything back, so a compile that dies half-way leaves the store as it was.
    void inTransaction(const std::function<void()>& body);

    // Moves every committed row from the write-ahead log into the main file and truncates the log, so a
    // plain copy of the main file holds the whole store.
    void checkpoint();

    platform::SqliteDatabase& database() { return db_; }
    // The file of the store; none for an in-memory store.
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    explicit SignatureStore(platform::SqliteDatabase db)
        : db_(std::move(db)) {}
    void prepareSchema(bool inMemory);
    // Index upkeep deferred to the commit of the store's own outermost transaction.
    bool manyAgainstTable(std::int64_t rows);
    void dropDigestIndexUntilCommit();
    void dropSourceIndexUntilCommit();
    void buildDroppedIndexes();
    void exec(const std::string& sql);
    std::int64_t count(std::string_view query);
    template <typename Bind>
    void bulkInsert(std::string_view sql, std::size_t count, Bind&& bind);

    platform::SqliteDatabase db_;
    std::optional<std::filesystem::path> path_;
    std::optional<BloomFilter> bloom_;
    bool ownTransaction_ = false; // the outermost transaction is one of ours
    bool digestIndexDropped_ = false;
    bool sourceIndexDropped_ = false;
};

} // namespace avcore
