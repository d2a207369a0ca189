/*
 * Keeps signature rows in SQLite tables, tagged with a source, beside a key/value meta table.
 * Inserts run through TransactionScope, which opens a transaction or nests as a savepoint in the
 * one already open, so inTransaction can wrap deleteSource and several inserters into one atomic
 * replacement. Within a transaction the store opened itself, a large change may drop the two
 * hash_sig indexes, and the outermost commit builds them again. Readers stream rows to a callback
 * or gather them in vectors, while matchHashes asks an optional in-memory Bloom filter before it
 * queries. Inserts do not update that filter, so rebuildBloomFilter has to follow them or new
 * hashes are not found.
 */
#include "AVCore/Signatures/SignatureStore.hpp"

#include "AVCore/Util/Text.hpp"

#include <array>
#include <exception>

namespace avcore {

using platform::SqliteDatabase;
using platform::SqliteError;
using platform::SqliteStatement;

namespace {

// The tables that carry a source column. The meta table is not among them, so deleteSource leaves
// it alone and reset clears it separately. The names are joined into the SQL text because SQLite
// cannot bind a table name as a parameter.
constexpr std::array<const char*, 5> dataTables = {"hash_sig", "pattern_sig", "logical_sig", "allowlist_hash",
                                                   "ignored_sig"};

// Used both for a fresh schema and for the rebuild before a commit, so both give the same index.
// The name has to match the DROP INDEX in dropDigestIndexUntilCommit.
constexpr const char* createHashIndex = "CREATE INDEX IF NOT EXISTS idx_hash ON hash_sig(hash);";
// The name has to equal the one prepareSchema composes for hash_sig ("idx_" + table + "_source");
// otherwise a rebuild would leave two indexes on the same column.
constexpr const char* createHashSourceIndex =
    "CREATE INDEX IF NOT EXISTS idx_hash_sig_source ON hash_sig(source);";

// Keeps a busy database apart from other SQL failures, so a caller can tell a lock held elsewhere
// from a real error.
[[noreturn]] void throwSql(const SqliteError& error) {
    throw SignatureStoreError(
        error.isBusy() ? SignatureStoreError::Kind::busy : SignatureStoreError::Kind::sql, error.what());
}

// Runs f, turning SQLite failures into the store's sql error.
template <typename F>
auto sql(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const SqliteError& error) {
        // throwSql does not return, so a non-void f needs no value here. Exceptions of other
        // types, such as a SignatureStoreError from a nested call, pass through as they are.
        throwSql(error);
    }
}

// "file:" URI for a path, with the characters that URIs reserve escaped.
std::string fileUri(const std::filesystem::path& path) {
    std::string uri = "file:";
    for (const char c : path.string()) {
        // The percent sign is escaped too, since SQLite decodes %HH in a URI: a folder really
        // named "a%20b" would otherwise be looked up as "a b". A name such as "a?b" becomes
        // "file:a%3Fb", so its question mark does not start the query part.
        if (c == '%' || c == '?' || c == '#') {
            uri += '%';
            text::appendHex(uri, asBytes(std::string_view(&c, 1)), /*upperCase=*/true);
        } else {
            uri += c;
        }
    }
    return uri;
}

// Reads back the integer that the inserters write with static_cast<int>(algorithm). Any value
// other than 1 or 2 comes out as md5, so an unexpected number does not stop a load.
HashAlgorithm algorithmOfColumn(int algo) {
    if (algo == 1) return HashAlgorithm::sha1;
    if (algo == 2) return HashAlgorithm::sha256;
    return HashAlgorithm::md5;
}

} // namespace

// The transaction of one bulk insert: BEGIN/COMMIT on its own, or a savepoint inside a transaction
// that a caller already opened. Destroyed without commit(), it rolls its work back. The outermost one
// builds the indexes dropped for a bulk load before it commits.
class SignatureStore::TransactionScope {
public:
    explicit TransactionScope(SignatureStore& store)
        : store_(store)
        , nested_(store.db_.inTransaction()) {
        // SQLite refuses BEGIN inside an open transaction, hence the savepoint. Nested scopes may
        // share its name, because ROLLBACK TO and RELEASE pick the most recent savepoint of that
        // name.
        store_.db_.exec(nested_ ? "SAVEPOINT bulk_insert;" : "BEGIN TRANSACTION;");
        // Set only once BEGIN has succeeded. The index-dropping methods rely on this flag, as only
        // a commit by this scope builds the indexes again; in a transaction begun some other way
        // it stays false.
        if (!nested_) store_.ownTransaction_ = true;
    }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
    ~TransactionScope() {
        if (done_) return;
        try {
            // ROLLBACK TO undoes the work but leaves the savepoint on the stack, so RELEASE has to
            // follow. The outer transaction stays open and can still commit its other work.
            if (nested_)
                store_.db_.exec("ROLLBACK TO bulk_insert; RELEASE bulk_insert;");
            else if (store_.db_.inTransaction())
                store_.db_.exec("ROLLBACK;");
        } catch (const SqliteError&) {
            // SQLite has already rolled the transaction back itself.
        }
        if (!nested_) ended();
    }
    void commit() {
        // The indexes are built before COMMIT, so no other connection ever sees the table without
        // them. If the build or the COMMIT throws, done_ is still false and the destructor rolls
        // back.
        if (!nested_) store_.buildDroppedIndexes();
        store_.db_.exec(nested_ ? "RELEASE bulk_insert;" : "COMMIT;");
        done_ = true;
        if (!nested_) ended();
    }

private:
    // The flags describe the outermost transaction only. After a commit the indexes have been
    // rebuilt, and after a rollback SQLite has restored them, since DROP INDEX is transactional;
    // either way nothing counts as dropped any more.
    void ended() {
        store_.ownTransaction_ = false;
        store_.digestIndexDropped_ = false;
        store_.sourceIndexDropped_ = false;
    }

    SignatureStore& store_;
    bool nested_;
    bool done_ = false;
};

// A larger page cache while it lives: room for the pages that index upkeep and index sorts touch, so they
// are not written out and read back within one load.
class SignatureStore::LargerPageCache {
public:
    explicit LargerPageCache(SqliteDatabase& db)
        : db_(db) {
        // The current setting is read first so that the destructor can put it back. SQLite reports
        // it in the form it accepts, negative for KiB and positive for pages, so the number can be
        // written back unchanged.
        auto size = db_.prepare("PRAGMA cache_size;");
        if (size.step() == SqliteStatement::Step::row) previous_ = size.columnInt64(0);
        size.finalize();
        // 262144 KiB is 256 MiB. It is an upper limit that applies to this connection only and is
        // not stored in the file.
        db_.exec("PRAGMA cache_size=-262144;"); // negative: KiB
    }
    LargerPageCache(const LargerPageCache&) = delete;
    LargerPageCache& operator=(const LargerPageCache&) = delete;
    ~LargerPageCache() {
        // A destructor must not throw, least of all while another exception is unwinding a failed
        // load.
        try {
            db_.exec("PRAGMA cache_size=" + std::to_string(previous_) + ";");
        } catch (const SqliteError&) {
            // Only the cache size stays larger; the rows are untouched.
        }
    }

private:
    SqliteDatabase& db_;
    std::int64_t previous_ = 0;
};

// The connection is opened inside the initializer of db_, so the translation of errors has to
// happen there too, before the constructor body runs.
SignatureStore::SignatureStore(const std::filesystem::path& path, Access access)
    : db_([&] {
        try {
            // With mode=ro SQLite neither creates a missing file nor writes to it, so a wrong path
            // fails here instead of giving an empty store.
            if (access == Access::readOnly) return SqliteDatabase::openUri(fileUri(path) + "?mode=ro");
            return SqliteDatabase::open(path);
        } catch (const SqliteError& error) {
            throw SignatureStoreError(error.isBusy() ? SignatureStoreError::Kind::busy
                                                     : SignatureStoreError::Kind::cannotOpen,
                                      error.what());
        }
    }()) {
    // Made absolute so that a later change of the working directory does not change which file it
    // means. For ":memory:" it stays unset, which the next line takes as the sign of an in-memory
    // store.
    if (path.string() != ":memory:") path_ = std::filesystem::absolute(path);
    // A read-only store skips the schema, whose statements write; it needs a file that a
    // read-write store has already prepared.
    if (access == Access::readWrite) prepareSchema(!path_);
}

SignatureStore SignatureStore::inMemory() {
    // Each ":memory:" connection has its own private database that ends with it, so the schema
    // must be created on this very connection.
    SqliteDatabase db = [] {
        try {
            return SqliteDatabase::open(std::string(":memory:"));
        } catch (const SqliteError& error) {
            throw SignatureStoreError(SignatureStoreError::Kind::cannotOpen, error.what());
        }
    }();
    SignatureStore store(std::move(db));
    store.prepareSchema(true);
    return store;
}

void SignatureStore::exec(const std::string& statement) {
    sql([&] { db_.exec(statement); });
}

void SignatureStore::prepareSchema(bool inMemory) {
    // WAL lets readers carry on with the old rows while a long load writes. In-memory databases do
    // not support it.
    if (!inMemory) exec("PRAGMA journal_mode=WAL;");
    // Under WAL, NORMAL syncs at checkpoints rather than at each commit. A power cut may lose the
    // latest commits but does not corrupt the file.
    exec("PRAGMA synchronous=NORMAL;");
    // The rows are public signatures: freed pages need not be overwritten with zeros, which would double
    // the writes of every replacement of a database (this SQLite build overwrites them by default).
    exec("PRAGMA secure_delete=OFF;");
    // There is no uniqueness rule, so one hash may have several rows with different sizes or
    // names. A size of -1 matches a file of any size, as matchHashes reads it.
    exec("CREATE TABLE IF NOT EXISTS hash_sig (hash TEXT NOT NULL, algo INTEGER NOT NULL, size INTEGER NOT "
         "NULL, "
         "name TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'daily');");
    exec(createHashIndex);
    exec("CREATE TABLE IF NOT EXISTS pattern_sig (name TEXT NOT NULL, target INTEGER NOT NULL, offset TEXT "
         "NOT NULL, "
         "hex TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'daily');");
    exec(
        "CREATE TABLE IF NOT EXISTS logical_sig (line TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'daily');");
    exec("CREATE TABLE IF NOT EXISTS allowlist_hash (hash TEXT NOT NULL, source TEXT NOT NULL DEFAULT "
         "'daily');");
    exec(
        "CREATE TABLE IF NOT EXISTS ignored_sig (name TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'daily');");
    exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    // Files from before the source column gain it; on a current file these fail and are ignored.
    for (const char* table : dataTables) {
        try {
            db_.exec(std::string("ALTER TABLE ") + table +
                     " ADD COLUMN source TEXT NOT NULL DEFAULT 'daily';");
        } catch (const SqliteError&) {
        }
    }
    // This has to come after the ALTER TABLE loop, because an older file has no source column to
    // index before it. A failure is tolerated: these indexes speed up work by source, but no
    // query's result depends on them.
    for (const char* table : dataTables) {
        try {
            db_.exec(std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_source ON " + table +
                     "(source);");
        } catch (const SqliteError&) {
        }
    }
}

// Outside a transaction each DELETE commits on its own, so a failure halfway leaves some tables
// emptied of this source and others not. Wrapping the call and the new inserts in inTransaction
// makes the replacement whole.
void SignatureStore::deleteSource(std::string_view source) {
    sql([&] {
        // Only the digest index is considered here. The source index stays, because the count and
        // the DELETE statements find their rows by source.
        if (ownTransaction_ && !digestIndexDropped_) {
            // Taking many rows out of the digest index one by one costs more than sorting what stays.
            auto rows = db_.prepare("SELECT COUNT(*) FROM hash_sig WHERE source = ?;");
            rows.bind(1, source);
            const auto doomed = rows.step() == SqliteStatement::Step::row ? rows.columnInt64(0) : 0;
            rows.finalize();
            if (manyAgainstTable(doomed)) dropDigestIndexUntilCommit();
        }
        // Lives until the lambda ends, so it covers the deletes in each table. The flag may also
        // have been set by an earlier call in the same transaction.
        std::optional<LargerPageCache> cache;
        if (digestIndexDropped_) cache.emplace(db_); // a large delete
        for (const char* table : dataTables) {
            auto statement = db_.prepare(std::string("DELETE FROM ") + table + " WHERE source = ?;");
            statement.bind(1, source);
            statement.run();
        }
    });
}

// Whether this many rows, added to or taken from hash_sig, are better served by building its indexes
// again than by keeping them up to date row by row: from a quarter of the table on. A row that goes into
// or out of a large index costs about five times what it costs to sort the row into a new one.
bool SignatureStore::manyAgainstTable(std::int64_t rows) {
    if (rows <= 0) return false;
    // The highest row id bounds the row count from above without counting.
    auto highest = db_.prepare("SELECT max(rowid) FROM hash_sig;");
    // On an empty table max(rowid) still yields one row, holding NULL, which counts as 0.
    const auto table =
        highest.step() == SqliteStatement::Step::row && !highest.columnIsNull(0) ? highest.columnInt64(0) : 0;
    // With a highest row id of 1000 the limit is 250: 249 rows keep the indexes, 250 rebuild them.
    // Below a row id of 4 the limit is 0, so any positive number qualifies. Gaps left by deletes
    // make the table look larger than it is, which leans towards keeping the indexes.
    return rows >= table / 4;
}

void SignatureStore::dropDigestIndexUntilCommit() {
    // Without an owned transaction nothing would build the index again, so the drop is skipped.
    // Callers need not check this first.
    if (!ownTransaction_ || digestIndexDropped_) return;
    db_.exec("DROP INDEX IF EXISTS idx_hash;");
    digestIndexDropped_ = true;
}

// Has its own flag because deleteSource drops only the digest index, while expectHashRows may drop
// both.
void SignatureStore::dropSourceIndexUntilCommit() {
    if (!ownTransaction_ || sourceIndexDropped_) return;
    db_.exec("DROP INDEX IF EXISTS idx_hash_sig_source;");
    sourceIndexDropped_ = true;
}

// Runs inside the transaction that dropped the indexes. The flags are left set here;
// TransactionScope clears them after COMMIT, so a failed commit still ends through the rollback
// path.
void SignatureStore::buildDroppedIndexes() {
    if (!digestIndexDropped_ && !sourceIndexDropped_) return;
    LargerPageCache cache(db_);
    if (digestIndexDropped_) db_.exec(createHashIndex);
    if (sourceIndexDropped_) db_.exec(createHashSourceIndex);
}

std::optional<std::string> SignatureStore::getMeta(std::string_view key) {
    try {
        auto statement = db_.prepare("SELECT value FROM meta WHERE key = ?;");
        statement.bind(1, key);
        if (statement.step() != SqliteStatement::Step::row || statement.columnIsNull(0)) return std::nullopt;
        // Copied into a string because the column text does not outlive the statement.
        return std::string(statement.columnText(0));
    } catch (const SqliteError&) {
        return std::nullopt; // a reader that never fails: no value
    }
}

void SignatureStore::setMeta(std::string_view key, std::string_view value) {
    sql([&] {
        // The key is the primary key of meta, so REPLACE overwrites an earlier value instead of
        // adding a second row.
        auto statement = db_.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?);");
        statement.bind(1, key).bind(2, value);
        statement.run();
    });
}

// Prepares the statement once and runs it for each index from 0 to rowCount - 1, with bind filling
// in the row's values. It is all or nothing: if a row fails, the statement, declared after the
// scope, is destroyed first and then the scope rolls back the rows already inserted.
template <typename Bind>
void SignatureStore::bulkInsert(std::string_view statementText, std::size_t rowCount, Bind&& bind) {
    sql([&] {
        TransactionScope scope(*this);
        auto statement = db_.prepare(statementText);
        for (std::size_t i = 0; i < rowCount; ++i) {
            bind(statement, i);
            statement.run();
            statement.reset();
        }
        statement.finalize();
        scope.commit();
    });
}

void SignatureStore::insertHashSignatures(const std::vector<HashSignature>& signatures,
                                          std::string_view source) {
    // If an add throws, the inserter is destroyed without commit() and takes back the rows added
    // so far.
    HashInserter inserter(*this, source);
    for (const auto& s : signatures)
        inserter.add(s.hash, s.algorithm, s.size, s.name);
    inserter.commit();
}

void SignatureStore::insertPatternRows(const std::vector<PatternRow>& rows, std::string_view source) {
    bulkInsert("INSERT INTO pattern_sig (name, target, offset, hex, source) VALUES (?, ?, ?, ?, ?);",
               rows.size(), [&](SqliteStatement& statement, std::size_t i) {
                   const auto& row = rows[i];
                   statement.bind(1, std::string_view(row.name))
                       .bind(2, row.target)
                       .bind(3, std::string_view(row.offset))
                       .bind(4, std::string_view(row.hex))
                       .bind(5, source);
               });
}

void SignatureStore::insertLogicalLines(const std::vector<std::string>& lines, std::string_view source) {
    bulkInsert("INSERT INTO logical_sig (line, source) VALUES (?, ?);", lines.size(),
               [&](SqliteStatement& statement, std::size_t i) {
                   statement.bind(1, std::string_view(lines[i])).bind(2, source);
               });
}

void SignatureStore::insertAllowlistHashes(const std::vector<std::string>& hashes, std::string_view source) {
    // An empty list is common enough to skip here, which avoids opening a transaction for no rows.
    if (hashes.empty()) return;
    bulkInsert("INSERT INTO allowlist_hash (hash, source) VALUES (?, ?);", hashes.size(),
               [&](SqliteStatement& statement, std::size_t i) {
                   statement.bind(1, std::string_view(hashes[i])).bind(2, source);
               });
}

void SignatureStore::insertIgnoredSignatures(const std::vector<std::string>& names, std::string_view source) {
    if (names.empty()) return;
    bulkInsert("INSERT INTO ignored_sig (name, source) VALUES (?, ?);", names.size(),
               [&](SqliteStatement& statement, std::size_t i) {
                   statement.bind(1, std::string_view(names[i])).bind(2, source);
               });
}

SignatureStore::HashInserter::HashInserter(SignatureStore& store, std::string_view source)
    : db_(store.db_)
    , source_(source) {
    sql([&] {
        // The scope opens before the statement is prepared. If prepare throws, the scope member is
        // destroyed and ends the transaction.
        scope_ = std::make_unique<TransactionScope>(store);
        statement_ = store.db_.prepare(
            "INSERT INTO hash_sig (hash, algo, size, name, source) VALUES (?, ?, ?, ?, ?);");
        statement_.bindUncopied(5, source_); // the same on every row; rewind() keeps it
    });
}

SignatureStore::HashInserter::~HashInserter() {
    // Both statements are finalized before the scope goes. If commit() was not reached, dropping
    // the scope rolls back every row this inserter added.
    statement_.finalize();
    group_.finalize();
    scope_.reset();
}

void SignatureStore::HashInserter::add(std::string_view hash, HashAlgorithm algorithm, std::int64_t size,
                                       std::string_view name) {
    sql([&] {
        // The hash and name are bound without a copy, so the caller's text has to stay valid until
        // run() returns. The next call binds new text before it runs the statement again.
        statement_.bindUncopied(1, hash)
            .bind(2, static_cast<int>(algorithm))
            .bind(3, size)
            .bindUncopied(4, name);
        statement_.run();
        statement_.rewind();
    });
}

// Inserts full groups of rowsPerStatement rows with one multi-row statement each, and the
// remainder row by row, which saves a statement run per row on large loads.
void SignatureStore::HashInserter::add(std::span<const Row> rows) {
    sql([&] {
        // Prepared at the first span that fills a group and kept for later calls, so small loads
        // never pay for building the long statement.
        if (rows.size() >= rowsPerStatement && !group_.isPrepared()) {
            std::string text = "INSERT INTO hash_sig (hash, algo, size, name, source) VALUES ";
            for (std::size_t i = 0; i < rowsPerStatement; ++i)
                text += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
            text += ";";
            group_ = db_.prepare(text);
            // Parameters count from 1 and each row takes five, so the source of row 0 is parameter
            // 5, that of row 1 is 10. They are bound once here, since rewind() keeps the bindings.
            for (std::size_t i = 0; i < rowsPerStatement; ++i)
                group_.bindUncopied(static_cast<int>(5 * i + 5), source_);
        }
        while (rows.size() >= rowsPerStatement) {
            for (std::size_t i = 0; i < rowsPerStatement; ++i) {
                const auto& row = rows[i];
                // Row 0 fills parameters 1 to 4 and row 1 fills 6 to 9; the fifth of each row
                // already holds the source.
                const int first = static_cast<int>(5 * i);
                group_.bindUncopied(first + 1, row.hash)
                    .bind(first + 2, static_cast<int>(row.algorithm))
                    .bind(first + 3, row.size)
                    .bindUncopied(first + 4, row.name);
            }
            group_.run();
            group_.rewind();
            rows = rows.subspan(rowsPerStatement);
        }
    });
    // Fewer than rowsPerStatement rows are left at this point. They go through the single-row add,
    // which does its own error translation.
    for (const auto& row : rows)
        add(row.hash, row.algorithm, row.size, row.name);
}

void SignatureStore::HashInserter::commit() {
    sql([&] {
        // The statements are finished before the scope commits, since SQLite will not commit while
        // a write statement is still running. No add may follow.
        statement_.finalize();
        group_.finalize();
        scope_->commit();
    });
}

SignatureStore::BulkLoad::BulkLoad(SignatureStore& store)
    : store_(store) {
    sql([&] { cache_ = std::make_unique<LargerPageCache>(store_.db_); });
}

SignatureStore::BulkLoad::~BulkLoad() = default;

// Meant to be called before the rows are inserted, with the number expected; called later, the
// upkeep it avoids has already been paid for. It changes nothing when no owned transaction is open
// or when both indexes are already gone.
void SignatureStore::BulkLoad::expectHashRows(std::int64_t rows) {
    if (!store_.ownTransaction_ || (store_.digestIndexDropped_ && store_.sourceIndexDropped_)) return;
    sql([&] {
        if (!store_.manyAgainstTable(rows)) return;
        // Does nothing if deleteSource has already dropped this index in the same transaction, in
        // which case only the source index is left to drop.
        store_.dropDigestIndexUntilCommit();
        // New rows of one tag all go to one place inside the source index, which splits its pages there
        // over and over: more work than sorting the whole index again once.
        store_.dropSourceIndexUntilCommit();
    });
}

SignatureStore::PatternInserter::PatternInserter(SignatureStore& store, std::string_view source)
    : source_(source) {
    sql([&] {
        scope_ = std::make_unique<TransactionScope>(store);
        statement_ = store.db_.prepare(
            "INSERT INTO pattern_sig (name, target, offset, hex, source) VALUES (?, ?, ?, ?, ?);");
    });
}

SignatureStore::PatternInserter::~PatternInserter() {
    // The same order as in HashInserter: statement first, then the scope, which rolls back if
    // commit() was not reached.
    statement_.finalize();
    scope_.reset();
}

void SignatureStore::PatternInserter::add(std::string_view name, int target, std::string_view offset,
                                          std::string_view hex) {
    sql([&] {
        statement_.bind(1, name).bind(2, target).bind(3, offset).bind(4, hex).bind(5,
                                                                                   std::string_view(source_));
        statement_.run();
        statement_.reset();
    });
}

void SignatureStore::PatternInserter::commit() {
    sql([&] {
        statement_.finalize();
        scope_->commit();
    });
}

SignatureStore::TextInserter::TextInserter(SignatureStore& store, Table table, std::string_view source)
    : source_(source) {
    // The three tables share one shape, a text and its source, so a single class serves them. A
    // table value other than the first two selects ignored_sig.
    const char* statement =
        table == Table::logicalLines      ? "INSERT INTO logical_sig (line, source) VALUES (?, ?);"
        : table == Table::allowlistHashes ? "INSERT INTO allowlist_hash (hash, source) VALUES (?, ?);"
                                          : "INSERT INTO ignored_sig (name, source) VALUES (?, ?);";
    sql([&] {
        scope_ = std::make_unique<TransactionScope>(store);
        statement_ = store.db_.prepare(statement);
    });
}

SignatureStore::TextInserter::~TextInserter() {
    statement_.finalize();
    scope_.reset();
}

void SignatureStore::TextInserter::add(std::string_view text) {
    sql([&] {
        statement_.bind(1, text).bind(2, std::string_view(source_));
        statement_.run();
        statement_.reset();
    });
}

void SignatureStore::TextInserter::commit() {
    sql([&] {
        statement_.finalize();
        scope_->commit();
    });
}

// The text views given to visit last only for that call, as SQLite reuses the memory at the next
// step; a visitor that keeps them must copy. The query sets no order, so callers must not rely on
// one.
void SignatureStore::forEachHashRow(
    const std::function<void(std::string_view, int, std::int64_t, std::string_view)>& visit) {
    sql([&] {
        auto statement = db_.prepare("SELECT hash, algo, size, name FROM hash_sig;");
        while (statement.step() == SqliteStatement::Step::row)
            visit(statement.columnText(0), statement.columnInt(1), statement.columnInt64(2),
                  statement.columnText(3));
    });
}

void SignatureStore::forEachHashKey(
    const std::function<void(std::int64_t, std::string_view, std::int64_t)>& visit) {
    sql([&] {
        auto statement = db_.prepare("SELECT rowid, hash, size FROM hash_sig;");
        while (statement.step() == SqliteStatement::Step::row)
            visit(statement.columnInt64(0), statement.columnText(1), statement.columnInt64(2));
    });
}

// The query has to return text in its first column; further columns are ignored. The view given to
// visit lasts only for that call.
void SignatureStore::forEachText(std::string_view query, const std::function<void(std::string_view)>& visit) {
    sql([&] {
        auto statement = db_.prepare(query);
        while (statement.step() == SqliteStatement::Step::row)
            visit(statement.columnText(0));
    });
}

std::vector<HashSignature> SignatureStore::loadAllHashSignatures() {
    std::vector<HashSignature> signatures;
    // Spares the vector its early regrowth; it is not a limit on the number of rows.
    signatures.reserve(65536);
    forEachHashRow([&](std::string_view hash, int algo, std::int64_t size, std::string_view name) {
        signatures.push_back(
            HashSignature{std::string(hash), algorithmOfColumn(algo), size, std::string(name)});
    });
    return signatures;
}

std::vector<SignatureStore::PatternRow> SignatureStore::loadAllPatternRows() {
    std::vector<PatternRow> rows;
    sql([&] {
        auto statement = db_.prepare("SELECT name, target, offset, hex FROM pattern_sig;");
        while (statement.step() == SqliteStatement::Step::row)
            rows.push_back(PatternRow{std::string(statement.columnText(0)), statement.columnInt(1),
                                      std::string(statement.columnText(2)),
                                      std::string(statement.columnText(3))});
    });
    return rows;
}

namespace {

std::vector<std::string> collect(SignatureStore& store, std::string_view query) {
    std::vector<std::string> out;
    store.forEachText(query, [&](std::string_view text) { out.emplace_back(text); });
    return out;
}

} // namespace

std::vector<std::string> SignatureStore::loadAllLogicalLines() {
    return collect(*this, "SELECT line FROM logical_sig;");
}
std::vector<std::string> SignatureStore::loadAllowlistHashes() {
    return collect(*this, "SELECT hash FROM allowlist_hash;");
}
std::vector<std::string> SignatureStore::loadIgnoredSignatures() {
    return collect(*this, "SELECT name FROM ignored_sig;");
}

std::int64_t SignatureStore::count(std::string_view query) {
    return sql([&]() -> std::int64_t {
        auto statement = db_.prepare(query);
        // Also gives 0 for a query that returns no row at all; a failing query throws instead.
        if (statement.step() != SqliteStatement::Step::row) return 0;
        return statement.columnInt64(0);
    });
}

std::int64_t SignatureStore::hashSignatureCount() {
    return count("SELECT COUNT(*) FROM hash_sig;");
}
std::int64_t SignatureStore::patternSignatureCount() {
    return count("SELECT COUNT(*) FROM pattern_sig;");
}
std::int64_t SignatureStore::logicalSignatureCount() {
    return count("SELECT COUNT(*) FROM logical_sig;");
}

void SignatureStore::rebuildBloomFilter() {
    const auto n = hashSignatureCount();
    // The floor of 1024 keeps an empty or tiny table from asking for a filter of size zero.
    BloomFilter filter(std::max<std::int64_t>(n, 1024), 0.01);
    sql([&] {
        auto statement = db_.prepare("SELECT hash FROM hash_sig;");
        // Hashes are copied into a small batch (column text lives only until the next step) and inserted
        // a batch at a time. A longer text than a digest goes in on its own.
        constexpr std::size_t batch = 256;
        // A SHA-256 digest in hex has 64 characters, the longest of the three kinds, so each hex
        // digest fits into one slot.
        constexpr std::size_t slot = 64;
        std::vector<char> texts(batch * slot);
        std::array<std::string_view, batch> items;
        std::size_t held = 0;
        while (statement.step() == SqliteStatement::Step::row) {
            if (statement.columnIsNull(0)) continue;
            const auto hash = statement.columnText(0);
            if (hash.size() > slot) {
                filter.insert(hash);
                continue;
            }
            // Slot number held starts at held * 64, so the third text goes to offset 128. The
            // buffer never grows, which keeps the views in items valid until insertAll has read
            // them.
            char* place = texts.data() + held * slot;
            std::copy(hash.begin(), hash.end(), place);
            items[held++] = std::string_view(place, hash.size());
            if (held == batch) {
                filter.insertAll(items);
                held = 0;
            }
        }
        // Inserts the last, partly filled batch; held is 0 when the rows ended exactly on a batch
        // boundary.
        filter.insertAll(std::span<const std::string_view>(items.data(), held));
    });
    // Replaced only after the whole scan succeeded. If a step throws, the previous filter stays in
    // place.
    bloom_ = std::move(filter);
}

// Tries the digests in the order md5, sha1, sha256 and returns the first name found. The
// comparison is on exact text, so digests have to be written in the same letter case as the stored
// ones.
std::optional<std::string> SignatureStore::matchHashes(std::string_view md5, std::string_view sha1,
                                                       std::string_view sha256, std::int64_t size) {
    for (const auto digest : {md5, sha1, sha256}) {
        // A Bloom filter can report a hash it does not hold but does not miss one it was given, so
        // a "no" spares the query and a "yes" still has to be checked in the table. Without a
        // filter each digest is queried.
        if (bloom_ && !bloom_->contains(digest)) continue;
        try {
            auto statement = db_.prepare("SELECT name, size FROM hash_sig WHERE hash = ?;");
            statement.bind(1, digest);
            while (statement.step() == SqliteStatement::Step::row) {
                const auto rowSize = statement.columnInt64(1);
                // A row of size 68 does not match a file of 70 bytes, and the loop goes on to the
                // next row with the same hash; a row of size -1 matches either.
                if ((rowSize == -1 || rowSize == size) && !statement.columnIsNull(0))
                    return std::string(statement.columnText(0));
            }
        } catch (const SqliteError&) {
            // A reader that never fails: this digest simply gives no name.
        }
    }
    return std::nullopt;
}

// Empties the tables but keeps the schema. The Bloom filter still holds the old hashes, which
// costs some needless queries but gives no match, since the table decides.
void SignatureStore::reset() {
    for (const char* table : dataTables)
        exec(std::string("DELETE FROM ") + table + ";");
    exec("DELETE FROM meta;");
}

void SignatureStore::inTransaction(const std::function<void()>& body) {
    // Called inside an open transaction, this becomes a savepoint, and the work is final only when
    // the outer transaction commits.
    auto scope = sql([&] { return std::make_unique<TransactionScope>(*this); });
    // A filter rebuilt inside the transaction may lack hashes that a rollback brings back; without a
    // filter every lookup goes to the table, which is slower but never misses.
    struct DropFilterOnRollback {
        std::optional<BloomFilter>& bloom;
        // Comparing with the count at entry detects an exception thrown since then, even when this
        // method itself is called while another exception is unwinding.
        int exceptions = std::uncaught_exceptions();
        ~DropFilterOnRollback() {
            if (std::uncaught_exceptions() > exceptions) bloom.reset();
        }
    } dropFilter{bloom_};
    // An exception from body passes to the caller unchanged. dropFilter is destroyed before scope,
    // so the filter is gone by the time the old rows return. A failing commit takes the same path.
    body();
    sql([&] { scope->commit(); });
}

// TRUNCATE moves the content of the WAL into the main file and then cuts the WAL to zero bytes.
// Call it after the commit, because SQLite refuses a checkpoint while this connection has a write
// transaction open.
void SignatureStore::checkpoint() {
    sql([&] {
        auto statement = db_.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
        statement.run();
    });
}

} // namespace avcore
