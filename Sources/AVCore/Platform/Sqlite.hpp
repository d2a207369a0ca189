// RAII handles over the SQLite C interface: a connection and its prepared statements. Every failure
// throws SqliteError with SQLite's own message ("unknown error" when it gives none). Every connection
// waits, within a bound, for a lock another connection holds: a busy database is not a broken one.
#pragma once

#include "AVCore/Util/Error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace avcore::platform {

class SqliteError : public Error {
public:
    // The case is the SQLite result code.
    SqliteError(int code, const std::string& message)
        : Error(ErrorFamily::sqlite, code, "sqliteFailure", message)
        , code_(code) {}
    int code() const { return code_; }
    // Another connection held a lock the whole time this one waited for it (SQLITE_BUSY or
    // SQLITE_LOCKED, extended codes included): the database is busy, not damaged.
    bool isBusy() const;

private:
    int code_;
};

class SqliteStatement {
public:
    enum class Step { row, done };

    SqliteStatement() = default;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Parameters are 1-based, as in SQLite. Text is copied by SQLite.
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bindNull(int index);
    // Binds text without a copy: it must stay valid and unchanged until the statement is next stepped
    // to its end, reset or bound again.
    SqliteStatement& bindUncopied(int index, std::string_view text);

    // One step; a row, the end, or SqliteError.
    Step step();
    // Steps to the end, expecting no row (INSERT, DELETE, ...).
    void run();
    void reset();
    // Like reset, but keeps the bindings (for a parameter that stays the same on every row).
    void rewind();
    void finalize();
    bool isPrepared() const { return statement_ != nullptr; }

    // Columns are 0-based. Text views stay valid until the next step, reset or finalize.
    std::string_view columnText(int index) const;
    bool columnIsNull(int index) const;
    std::int64_t columnInt64(int index) const;
    int columnInt(int index) const;
    double columnDouble(int index) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement)
        : db_(db)
        , statement_(statement) {}
    [[noreturn]] void fail(int code) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
public:
    enum class Mode { readWriteCreate, readOnly };

    // How long a statement of a new connection waits for a lock held elsewhere before it fails with a
    // busy error. Long enough for another process to open, check or close the same file, or to commit
    // an update's transaction.
    static constexpr std::chrono::milliseconds defaultBusyWait{10'000};

    // Opens (and, in readWriteCreate mode, creates) the database. Throws SqliteError.
    static SqliteDatabase open(const std::filesystem::path& path, Mode mode = Mode::readWriteCreate);
    static SqliteDatabase open(const std::string& name, Mode mode = Mode::readWriteCreate);
    // Opens read-only through a "file:" URI (for options such as immutable=1).
    static SqliteDatabase openUri(const std::string& uri);
    // Opens a database someone else wrote, which may be hostile: read-only, in defensive mode, with
    // extensions and schema-defined functions refused. Throws SqliteError.
    static SqliteDatabase openUntrusted(const std::filesystem::path& path);

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // Runs statements without parameters (sqlite3_exec).
    void exec(const std::string& sql);
    SqliteStatement prepare(std::string_view sql);

    // Whether an explicit transaction is open on this connection.
    bool inTransaction() const;
    // Sets how long statements wait for a lock held elsewhere (0: they fail at once).
    void setBusyWait(std::chrono::milliseconds wait);
    std::string errorMessage() const;
    sqlite3* handle() const { return db_; }

private:
    explicit SqliteDatabase(sqlite3* db)
        : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Runs BEGIN on creation and ROLLBACK on destruction unless commit() ran, so that a failure part-way
// through a bulk write never leaves a transaction open on the connection.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();
    void commit();

private:
    SqliteDatabase& db_;
    bool open_ = true;
};

} // namespace avcore::platform
