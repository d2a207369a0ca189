#include "AVCore/Engine/ScanCache.hpp"

#include "AVCore/Platform/Sqlite.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

namespace avcore {

using platform::SqliteDatabase;
using platform::SqliteError;
using platform::SqliteStatement;
using platform::SqliteTransaction;

namespace {

constexpr std::string_view selectStatement =
    "SELECT size, mtime, defs, ctime, inode, device FROM clean_file WHERE path = ?;";
constexpr std::string_view insertStatement =
    "INSERT OR REPLACE INTO clean_file (path, size, mtime, defs, ctime, "
    "inode, device) VALUES (?, ?, ?, ?, ?, ?, ?);";

// The columns that identify the file version, added to a table made before they were part of the key.
constexpr std::array<std::string_view, 3> fileIdentityColumns = {"ctime", "inode", "device"};

// Inodes and devices are unsigned 64-bit numbers; SQLite stores them as the signed integer of the same bits.
std::int64_t storedBits(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

void execIgnoringResult(SqliteDatabase& db, const std::string& statement) {
    try {
        db.exec(statement);
    } catch (const SqliteError&) {
        // Journal and synchronisation settings are tuning; the cache works without them.
    }
}

// Adds the columns of the file identity to a table of an earlier cache file; their values stay NULL.
void addMissingColumns(SqliteDatabase& db) {
    std::vector<std::string> present;
    SqliteStatement columns = db.prepare("SELECT name FROM pragma_table_info('clean_file');");
    while (columns.step() == SqliteStatement::Step::row)
        present.emplace_back(columns.columnText(0));
    for (const auto column : fileIdentityColumns)
        if (std::find(present.begin(), present.end(), column) == present.end()) {
            try {
                db.exec("ALTER TABLE clean_file ADD COLUMN " + std::string(column) + " INTEGER;");
            } catch (const SqliteError&) {
                // Another process added it meanwhile, or the file is read-only: the statements that use
                // the column are prepared next, and fail where it is truly missing.
            }
        }
}

} // namespace

struct ScanCache::Connection {
    SqliteDatabase db;
    SqliteStatement select;
    SqliteStatement insert;
};

std::shared_ptr<ScanCache> ScanCache::open(const std::filesystem::path& path) {
    try {
        SqliteDatabase db = SqliteDatabase::open(path);
        execIgnoringResult(db, "PRAGMA journal_mode=WAL;");
        execIgnoringResult(db, "PRAGMA synchronous=NORMAL;");
        db.exec(std::string(createTableStatement));
        addMissingColumns(db);
        SqliteStatement select = db.prepare(selectStatement);
        SqliteStatement insert = db.prepare(insertStatement);
        auto connection =
            std::unique_ptr<Connection>(new Connection{std::move(db), std::move(select), std::move(insert)});
        return std::shared_ptr<ScanCache>(new ScanCache(std::move(connection)));
    } catch (const SqliteError&) {
        return nullptr;
    }
}

ScanCache::ScanCache(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
    , worker_([this](std::stop_token stop) { work(stop); }) {}

ScanCache::~ScanCache() {
    worker_.request_stop();
    worker_.join(); // the worker writes what is still queued before it ends
}

void ScanCache::enqueue(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(queueMutex_);
        const bool wasEmpty = queue_.empty();
        if (std::holds_alternative<Request*>(job))
            ++queuedRequests_;
        else
            ++queuedRecords_;
        queue_.push_back(std::move(job));
        // The first job starts the worker's delay; a waiting call or a full batch ends it. Records in
        // between are only queued, so a scan that records every file wakes the worker once per batch.
        wake = wasEmpty || queuedRequests_ == 1 || queuedRecords_ == recordBatch;
    }
    if (wake) queueReady_.notify_one();
}

template <typename Body>
void ScanCache::perform(Body&& body) {
    using BodyType = std::remove_reference_t<Body>;
    Request request{
        [](void* context, Connection& connection) { (*static_cast<BodyType*>(context))(connection); }, &body};
    enqueue(&request);
    waitFor(request);
}

void ScanCache::waitFor(const Request& request) {
    std::unique_lock lock(doneMutex_);
    requestDone_.wait(lock, [&] { return request.done; });
}

void ScanCache::work(std::stop_token stop) {
    std::deque<Job> jobs;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, stop, [&] { return !queue_.empty(); });
            // Records alone may wait a little for more of them, unless the cache is closing.
            if (!urgent() && !stop.stop_requested())
                queueReady_.wait_for(lock, stop, recordDelay, [&] { return urgent(); });
            if (queue_.empty()) return; // stopped, and nothing left to write
            jobs.swap(queue_);
            queuedRequests_ = 0;
            queuedRecords_ = 0;
        }
        process(jobs);
        jobs.clear();
    }
}

void ScanCache::process(std::deque<Job>& jobs) {
    std::vector<const Record*> run;
    for (std::size_t i = 0; i < jobs.size();) {
        if (Request** request = std::get_if<Request*>(&jobs[i])) {
            (*request)->body((*request)->context, *connection_);
            {
                std::lock_guard lock(doneMutex_);
                (*request)->done = true;
            }
            requestDone_.notify_all(); // the request itself may be gone now; only members are touched
            ++i;
            continue;
        }
        run.clear();
        for (; i < jobs.size() && std::holds_alternative<Record>(jobs[i]); ++i)
            run.push_back(&std::get<Record>(jobs[i]));
        // Written, and committed, before any later call runs: a waiting call sees every earlier record.
        writeRecords(run);
    }
}

void ScanCache::writeRecords(std::vector<const Record*>& records) {
    // In path order the index is updated page after page instead of all over the file. The sort is
    // stable, so of two records for one path the later one still wins.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record* a, const Record* b) { return a->path < b->path; });
    Connection& connection = *connection_;
    for (std::size_t start = 0; start < records.size(); start += maxRecordsPerTransaction) {
        const std::size_t end = std::min(records.size(), start + maxRecordsPerTransaction);
        std::optional<SqliteTransaction> transaction;
        try {
            transaction.emplace(connection.db);
        } catch (const SqliteError&) {
            // Cannot begin (the database is busy): each record is tried on its own.
        }
        for (std::size_t i = start; i < end; ++i) {
            const Record& record = *records[i];
            try {
                connection.insert.reset();
                connection.insert.bind(1, std::string_view(record.path))
                    .bind(2, record.key.size)
                    .bind(3, record.key.mtime)
                    .bind(4, record.defs)
                    .bind(5, record.key.changeTime)
                    .bind(6, storedBits(record.key.inode))
                    .bind(7, storedBits(record.key.device))
                    .run();
            } catch (const SqliteError&) {
                // A record that cannot be written is lost; the file is scanned again next time.
            }
        }
        if (!transaction) continue;
        try {
            transaction->commit();
        } catch (const SqliteError&) {
            // The batch is lost (the transaction rolls back as it goes); those files are scanned again.
        }
    }
}

namespace {

// Whether the row of path says clean for these values; ends the read, so that no snapshot is held
// between calls.
bool matches(SqliteStatement& select, std::string_view path, const ScanCache::FileKey& key,
             std::int64_t defs) {
    bool clean = false;
    try {
        select.reset();
        select.bind(1, path);
        const auto noNulls = [&] {
            for (int column = 0; column < 6; ++column)
                if (select.columnIsNull(column)) return false;
            return true;
        };
        // A NULL column (a NaN time is stored as NULL; a row of an earlier cache file has no identity)
        // never matches.
        clean = select.step() == SqliteStatement::Step::row && noNulls() &&
                select.columnInt64(0) == key.size && std::fabs(select.columnDouble(1) - key.mtime) < 0.001 &&
                select.columnInt64(2) == defs && select.columnInt64(3) == key.changeTime &&
                select.columnInt64(4) == storedBits(key.inode) &&
                select.columnInt64(5) == storedBits(key.device);
    } catch (const SqliteError&) {
        clean = false;
    }
    select.reset();
    return clean;
}

} // namespace

bool ScanCache::isCachedClean(std::string_view path, const FileKey& key, std::int64_t defs) {
    bool clean = false;
    perform([&](Connection& connection) { clean = matches(connection.select, path, key, defs); });
    return clean;
}

std::vector<bool> ScanCache::answer(Connection& connection, const std::vector<Lookup>& lookups,
                                    std::int64_t defs) {
    std::vector<bool> clean(lookups.size(), false);
    // One read transaction for the whole list: each lookup then costs no journal check of its own.
    std::optional<SqliteTransaction> transaction;
    try {
        transaction.emplace(connection.db);
    } catch (const SqliteError&) {
        // Each lookup reads on its own.
    }
    for (std::size_t i = 0; i < lookups.size(); ++i)
        clean[i] = matches(connection.select, lookups[i].path, lookups[i].key, defs);
    if (!transaction) return clean;
    try {
        transaction->commit();
    } catch (const SqliteError&) {
        // Nothing was written; the read ends with the rollback.
    }
    return clean;
}

std::vector<bool> ScanCache::areCachedClean(const std::vector<Lookup>& lookups, std::int64_t defs) {
    if (lookups.empty()) return {};
    std::vector<bool> clean;
    perform([&](Connection& connection) { clean = answer(connection, lookups, defs); });
    return clean;
}

ScanCache::PendingAnswers::PendingAnswers(ScanCache& cache, std::vector<Lookup> lookups, std::int64_t defs)
    : cache_(cache)
    , lookups_(std::move(lookups))
    , defs_(defs)
    , request_{[](void* context, Connection& connection) {
                   auto& pending = *static_cast<PendingAnswers*>(context);
                   pending.answers_ = answer(connection, pending.lookups_, pending.defs_);
               },
               this} {}

ScanCache::PendingAnswers::~PendingAnswers() {
    cache_.waitFor(request_);
}

std::vector<bool> ScanCache::PendingAnswers::wait() {
    cache_.waitFor(request_);
    return std::move(answers_);
}

std::unique_ptr<ScanCache::PendingAnswers> ScanCache::startAreCachedClean(std::vector<Lookup> lookups,
                                                                          std::int64_t defs) {
    std::unique_ptr<PendingAnswers> pending(new PendingAnswers(*this, std::move(lookups), defs));
    enqueue(&pending->request_);
    return pending;
}

void ScanCache::recordClean(std::string path, const FileKey& key, std::int64_t defs) {
    enqueue(Record{std::move(path), key, defs});
}

void ScanCache::flush() {
    perform([](Connection&) {});
}

void ScanCache::clear() {
    perform([](Connection& connection) {
        try {
            connection.db.exec("DELETE FROM clean_file;");
        } catch (const SqliteError&) {
            // Reported by nothing: the rows stay, and a later clear may succeed.
        }
    });
}

std::int64_t ScanCache::count() {
    std::int64_t rows = 0;
    perform([&](Connection& connection) {
        try {
            SqliteStatement statement = connection.db.prepare("SELECT COUNT(*) FROM clean_file;");
            if (statement.step() == SqliteStatement::Step::row) rows = statement.columnInt64(0);
        } catch (const SqliteError&) {
            rows = 0;
        }
    });
    return rows;
}

} // namespace avcore
