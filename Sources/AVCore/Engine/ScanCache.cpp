#include "AVCore/Engine/ScanCache.hpp"

#include "AVCore/Platform/Sqlite.hpp"

#include <cmath>
#include <optional>
#include <type_traits>

namespace avcore {

using platform::SqliteDatabase;
using platform::SqliteError;
using platform::SqliteStatement;
using platform::SqliteTransaction;

namespace {

constexpr std::string_view selectStatement = "SELECT size, mtime, defs FROM clean_file WHERE path = ?;";
constexpr std::string_view insertStatement =
    "INSERT OR REPLACE INTO clean_file (path, size, mtime, defs) VALUES (?, ?, ?, ?);";

void execIgnoringResult(SqliteDatabase& db, const std::string& statement) {
    try {
        db.exec(statement);
    } catch (const SqliteError&) {
        // Journal and synchronisation settings are tuning; the cache works without them.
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
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(job));
    }
    queueReady_.notify_one();
}

template <typename Body>
void ScanCache::perform(Body&& body) {
    using BodyType = std::remove_reference_t<Body>;
    Request request{
        [](void* context, Connection& connection) { (*static_cast<BodyType*>(context))(connection); }, &body};
    enqueue(&request);
    std::unique_lock lock(doneMutex_);
    requestDone_.wait(lock, [&] { return request.done; });
}

void ScanCache::work(std::stop_token stop) {
    std::deque<Job> jobs;
    for (;;) {
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, stop, [&] { return !queue_.empty(); });
            if (queue_.empty()) return; // stopped, and nothing left to write
            jobs.swap(queue_);
        }
        process(jobs);
        jobs.clear();
    }
}

void ScanCache::process(std::deque<Job>& jobs) {
    Connection& connection = *connection_;
    std::optional<SqliteTransaction> transaction;
    std::size_t inTransaction = 0;
    const auto commit = [&] {
        if (!transaction) return;
        try {
            transaction->commit();
        } catch (const SqliteError&) {
            // The batch is lost; the transaction rolls back as it goes.
        }
        transaction.reset();
        inTransaction = 0;
    };

    for (Job& job : jobs) {
        if (Request** request = std::get_if<Request*>(&job)) {
            commit(); // a waiting call sees every record queued before it, written
            (*request)->body((*request)->context, connection);
            {
                std::lock_guard lock(doneMutex_);
                (*request)->done = true;
            }
            requestDone_.notify_all();
            continue;
        }
        const Record& record = std::get<Record>(job);
        if (!transaction) {
            try {
                transaction.emplace(connection.db);
            } catch (const SqliteError&) {
                // Cannot begin (the database is busy): this record is written on its own.
            }
        }
        try {
            connection.insert.reset();
            connection.insert.bind(1, std::string_view(record.path))
                .bind(2, record.size)
                .bind(3, record.mtime)
                .bind(4, record.defs)
                .run();
        } catch (const SqliteError&) {
            // A record that cannot be written is lost; the file is scanned again next time.
        }
        if (transaction && ++inTransaction >= maxRecordsPerTransaction) commit();
    }
    commit();
}

bool ScanCache::isCachedClean(std::string_view path, std::int64_t size, double mtime, std::int64_t defs) {
    bool clean = false;
    perform([&](Connection& connection) {
        SqliteStatement& select = connection.select;
        try {
            select.reset();
            select.bind(1, path);
            // A NULL column (a NaN time is stored as NULL) never matches.
            clean = select.step() == SqliteStatement::Step::row && !select.columnIsNull(0) &&
                    !select.columnIsNull(1) && !select.columnIsNull(2) && select.columnInt64(0) == size &&
                    std::fabs(select.columnDouble(1) - mtime) < 0.001 && select.columnInt64(2) == defs;
        } catch (const SqliteError&) {
            clean = false;
        }
        select.reset(); // ends the read, so that it holds no snapshot between calls
    });
    return clean;
}

void ScanCache::recordClean(std::string path, std::int64_t size, double mtime, std::int64_t defs) {
    enqueue(Record{std::move(path), size, mtime, defs});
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
