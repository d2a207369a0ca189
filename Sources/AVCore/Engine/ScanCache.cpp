#include "AVCore/Engine/ScanCache.hpp"

#include "AVCore/Platform/Sqlite.hpp"

#include <algorithm>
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
        hasWork_.store(true, std::memory_order_release);
    }
    queueReady_.notify_one();
}

template <typename Body>
void ScanCache::perform(Body&& body) {
    using BodyType = std::remove_reference_t<Body>;
    Request request{
        [](void* context, Connection& connection) { (*static_cast<BodyType*>(context))(connection); }, &body};
    enqueue(&request);
    // The answer usually comes within microseconds: look for it a little while before sleeping.
    if (spinUntil([&] { return request.done.load(std::memory_order_acquire); })) return;
    std::unique_lock lock(doneMutex_);
    requestDone_.wait(lock, [&] { return request.done.load(std::memory_order_acquire); });
}

template <typename Condition>
bool ScanCache::spinUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + spinTime;
    do {
        for (int i = 0; i < 64; ++i)
            if (condition()) return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return condition();
}

void ScanCache::work(std::stop_token stop) {
    std::deque<Job> jobs;
    for (;;) {
        // A scan asks one question after another: stay awake briefly for the next one.
        spinUntil([&] { return hasWork_.load(std::memory_order_acquire) || stop.stop_requested(); });
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, stop, [&] { return !queue_.empty(); });
            if (queue_.empty()) return; // stopped, and nothing left to write
            jobs.swap(queue_);
            hasWork_.store(false, std::memory_order_relaxed);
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
                (*request)->done.store(true, std::memory_order_release);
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
                    .bind(2, record.size)
                    .bind(3, record.mtime)
                    .bind(4, record.defs)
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
