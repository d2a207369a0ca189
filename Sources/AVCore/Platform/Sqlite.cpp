/*
 * Puts SQLite's C handles into owning objects and turns its error codes into thrown SqliteError. A
 * SqliteDatabase opens a connection and prepares statements on it; a SqliteStatement is bound,
 * stepped and read, then reset to run again. A SqliteTransaction begins on construction and rolls
 * back on destruction unless commit went through. Connections are opened without SQLite's own
 * mutex, so a connection and its statements must not be used by two threads at once.
 */
#include "AVCore/Platform/Sqlite.hpp"

#include <sqlite3.h>
#include <utility>

namespace avcore::platform {

namespace {

// SQLite owns the message and may overwrite it on the next call, hence the copy. The handle is
// null when SQLite could not allocate a connection.
std::string messageOf(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return (message && *message) ? std::string(message) : std::string("unknown error");
}

// The settings every connection starts with.
void prepareConnection(sqlite3* db) {
    // Errors now carry detail above the low 8 bits, so comparing a code with a primary one needs
    // the mask isBusy applies.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(SqliteDatabase::defaultBusyWait.count()));
}

} // namespace

bool SqliteError::isBusy() const {
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
    // SQLITE_BUSY.
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_)
    , statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        finalize();
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    finalize();
}

// Always throws; step depends on this, having no value to return after calling it.
void SqliteStatement::fail(int code) const {
    throw SqliteError(code, messageOf(db_));
}

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away after
// the call. Parameter indexes start at 1, while column indexes start at 0.
SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    const int rc =
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

// SQLITE_STATIC makes SQLite keep the pointer, so the text must stay alive and unchanged until the
// parameter is bound anew or cleared, or the statement is finalized.
SqliteStatement& SqliteStatement::bindUncopied(int index, std::string_view text) {
    const int rc =
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(statement_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int value) {
    const int rc = sqlite3_bind_int(statement_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(statement_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    const int rc = sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement::Step SqliteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return Step::row;
    if (rc == SQLITE_DONE) return Step::done;
    fail(rc);
}

// Steps to the end and discards any rows; an error leaves as an exception from step.
void SqliteStatement::run() {
    while (step() == Step::row) {
    }
}

// The result of sqlite3_reset only repeats a failure of the last step, which step has already
// thrown. Resetting alone keeps the bindings, so they are cleared separately.
void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// Keeps the bound values, so the same query can run again as it is.
void SqliteStatement::rewind() {
    sqlite3_reset(statement_);
}

void SqliteStatement::finalize() {
    if (statement_) sqlite3_finalize(std::exchange(statement_, nullptr));
}

std::string_view SqliteStatement::columnText(int index) const {
    // The text is fetched before its length, because fetching may convert the value and the length
    // must be that of the converted UTF-8. The view lasts only until the next step, reset or
    // conversion of this column. NULL gives an empty view, which columnIsNull tells apart from
    // empty text.
    const auto* text = sqlite3_column_text(statement_, index);
    const int length = sqlite3_column_bytes(statement_, index);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)};
}

bool SqliteStatement::columnIsNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

std::int64_t SqliteStatement::columnInt64(int index) const {
    return sqlite3_column_int64(statement_, index);
}
int SqliteStatement::columnInt(int index) const {
    return sqlite3_column_int(statement_, index);
}
double SqliteStatement::columnDouble(int index) const {
    return sqlite3_column_double(statement_, index);
}

SqliteDatabase SqliteDatabase::open(const std::filesystem::path& path, Mode mode) {
    return open(path.string(), mode);
}

SqliteDatabase SqliteDatabase::open(const std::string& name, Mode mode) {
    sqlite3* db = nullptr;
    const int flags =
        mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands out a connection even when opening fails. It must be closed, but only
    // after its message has been copied.
    if (rc != SQLITE_OK) {
        std::string message = messageOf(db);
        sqlite3_close(db);
        throw SqliteError(rc, message);
    }
    prepareConnection(db);
    return SqliteDatabase(db);
}

// Takes a "file:" URI, whose query parameters SQLite interprets, and opens it read-only.
SqliteDatabase SqliteDatabase::openUri(const std::string& uri) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = messageOf(db);
        sqlite3_close(db);
        throw SqliteError(rc, message);
    }
    prepareConnection(db);
    return SqliteDatabase(db);
}

// Opens read-only and tightens the connection before the caller can run SQL on it: defensive mode
// blocks SQL features that can corrupt the file, an untrusted schema may not use functions or
// virtual tables that are not marked harmless, and extensions cannot be loaded.
SqliteDatabase SqliteDatabase::openUntrusted(const std::filesystem::path& path) {
    SqliteDatabase db = open(path, Mode::readOnly);
    sqlite3_db_config(db.db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return db;
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        // sqlite3_close_v2 puts off the real close until the last statement is finalized, so a
        // statement may be destroyed after its database object.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

void SqliteDatabase::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The message is allocated by SQLite for the caller, so it is copied and then freed before
        // the throw.
        std::string message = (error && *error) ? std::string(error) : std::string("unknown error");
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

// Compiles the first statement in the text; whatever follows it is not run.
SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SqliteError(rc, messageOf(db_));
    }
    return SqliteStatement(db_, statement);
}

void SqliteDatabase::setBusyWait(std::chrono::milliseconds wait) {
    sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
}

bool SqliteDatabase::inTransaction() const {
    // SQLite switches autocommit off from BEGIN until the commit or rollback.
    return sqlite3_get_autocommit(db_) == 0;
}

std::string SqliteDatabase::errorMessage() const {
    return messageOf(db_);
}

// A plain BEGIN takes no lock yet, so a busy error may come from a later statement. The database
// object must outlive the transaction and stay where it is, since only a reference is kept.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db)
    : db_(db) {
    db_.exec("BEGIN TRANSACTION;");
}

SqliteTransaction::~SqliteTransaction() {
    if (open_ && db_.inTransaction()) {
        // An exception leaving a destructor would end the program, so a failed rollback stops
        // here.
        try {
            db_.exec("ROLLBACK;");
        } catch (const SqliteError&) {
            // The connection has already ended the transaction (SQLite rolls back on some errors itself).
        }
    }
}

void SqliteTransaction::commit() {
    db_.exec("COMMIT;");
    // Reached only when COMMIT succeeded. If it throws, open_ stays true and the destructor rolls
    // back what is still pending.
    open_ = false;
}

} // namespace avcore::platform
