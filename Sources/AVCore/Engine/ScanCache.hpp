// Files a scan found clean, so that a later scan can skip them while they are the same file, unchanged, and
// the definitions key is the same. A file counts as unchanged while its size, modification time, inode
// change time, inode and device are: the change time moves with every write and every change of the
// modification time, and no user can set it, so content swapped under an unchanged size and a reset
// modification time is evaluated again. A small SQLite database ("scancache.sqlite") owned by the engine
// and shared by its scan runs.
//
// Every database call runs, in the order the calls were made, on one worker thread that alone uses the
// connection. The clean tests, flush, clear and count wait for their result; a clean record is queued and
// the caller goes on at once. Queued records are written in batches, in path order and each batch in one
// transaction, so the many small writes of a scan stay cheap. The worker sleeps until a call waits for it,
// enough records are queued, or the oldest queued record has waited `recordDelay`. Statement failures are
// never reported: a failed test counts as not cached, a failed record is lost, a failed count is 0.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace avcore {

class ScanCache {
public:
    // The table, created when missing; one row per path, a new record replaces the old one. A table of an
    // earlier cache file, without the last three columns, gets them added empty: its rows then never match
    // and are replaced as their files are found clean again.
    static constexpr std::string_view createTableStatement =
        "CREATE TABLE IF NOT EXISTS clean_file (\n    path TEXT PRIMARY KEY, size INTEGER, mtime REAL, defs "
        "INTEGER, ctime INTEGER, inode INTEGER, device INTEGER\n);";

    // Records written in one transaction at most, so a long backlog is committed in steps.
    static constexpr std::size_t maxRecordsPerTransaction = 4096;

    // Queued records that wake the worker at once; fewer are written after recordDelay at the latest (or
    // before the next call that waits).
    static constexpr std::size_t recordBatch = 1024;
    static constexpr std::chrono::milliseconds recordDelay{250};

    // Which version of which file: its size, its modification time in seconds since 2001-01-01, its inode
    // change time in nanoseconds since the Unix epoch, its inode and its device.
    struct FileKey {
        std::int64_t size = 0;
        double mtime = 0;
        std::int64_t changeTime = 0;
        std::uint64_t inode = 0;
        std::uint64_t device = 0;
    };

    // One file asked about: its path and key.
    struct Lookup {
        std::string_view path;
        FileKey key;
    };

    // Opens or creates the cache at path (write-ahead journal, normal synchronisation). None when the file
    // cannot be opened or holds no usable table (for example when it is not a database): the engine then
    // scans without a cache.
    static std::shared_ptr<ScanCache> open(const std::filesystem::path& path);

    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;
    // Writes the records still queued, then closes the connection.
    ~ScanCache();

    // Whether path was recorded clean with exactly this size, a modification time less than 0.001 s
    // apart (a NaN never matches), exactly this change time, inode and device, and exactly this definitions
    // key. The definitions key is opaque to the cache.
    bool isCachedClean(std::string_view path, const FileKey& key, std::int64_t defs);

    // The same test for many files in one call (a hand-over to the worker costs far more than one
    // lookup): one answer per lookup, in order.
    std::vector<bool> areCachedClean(const std::vector<Lookup>& lookups, std::int64_t defs);

    // The same test, started on the worker while the caller goes on (a walk can list the next files
    // meanwhile); wait() gives the answers. The paths of the lookups must stay valid until then.
    class PendingAnswers;
    std::unique_ptr<PendingAnswers> startAreCachedClean(std::vector<Lookup> lookups, std::int64_t defs);

    // Queues a clean record; it is written after every call made before it.
    void recordClean(std::string path, const FileKey& key, std::int64_t defs);

    // Returns once every record queued before the call has been written.
    void flush();

    // Empties the table; the file stays.
    void clear();

    // Number of rows, 0 when it cannot be counted.
    std::int64_t count();

private:
    struct Connection;
    struct Record {
        std::string path;
        FileKey key;
        std::int64_t defs;
    };
    // A call whose caller waits: run on the worker in turn, then the caller is released.
    struct Request {
        void (*body)(void* context, Connection& connection);
        void* context;
        bool done = false; // guarded by doneMutex_
    };
    using Job = std::variant<Record, Request*>;

    explicit ScanCache(std::unique_ptr<Connection> connection);

    // Runs body(connection) on the worker after every call queued before, and waits for it.
    template <typename Body>
    void perform(Body&& body);
    void waitFor(const Request& request);
    static std::vector<bool> answer(Connection& connection, const std::vector<Lookup>& lookups,
                                    std::int64_t defs);
    void enqueue(Job job);
    void work(std::stop_token stop);
    void process(std::deque<Job>& jobs);
    void writeRecords(std::vector<const Record*>& records);
    // Whether the worker should start on the queue now rather than let records gather.
    bool urgent() const { return queuedRequests_ > 0 || queuedRecords_ >= recordBatch; }

    std::unique_ptr<Connection> connection_; // used by the worker only
    std::mutex queueMutex_;
    std::condition_variable_any queueReady_;
    std::deque<Job> queue_;
    std::size_t queuedRequests_ = 0; // in queue_, guarded by queueMutex_
    std::size_t queuedRecords_ = 0;
    std::mutex doneMutex_;
    std::condition_variable requestDone_;
    std::jthread worker_; // last, so that it stops before the rest goes
};

class ScanCache::PendingAnswers {
public:
    PendingAnswers(const PendingAnswers&) = delete;
    PendingAnswers& operator=(const PendingAnswers&) = delete;
    // Waits for the worker, which may still be answering.
    ~PendingAnswers();

    // One answer per lookup, in order; waits until they are there. Call it once.
    std::vector<bool> wait();

private:
    friend class ScanCache;
    PendingAnswers(ScanCache& cache, std::vector<Lookup> lookups, std::int64_t defs);

    ScanCache& cache_;
    std::vector<Lookup> lookups_;
    std::int64_t defs_;
    std::vector<bool> answers_;
    Request request_;
};

} // namespace avcore
