/*
 * Fetches signature containers and patches from a mirror over HTTP and installs a container only
 * after checking it. updateIfNeeded() compares the version in the local header with one read from
 * a short ranged request, and calls download() unless the local one is known to be at least as
 * new. There the HTTP client pushes the answer into a ContainerDownload, which counts, hashes and
 * writes it in one pass to a partial file, while PartialFileCleanup settles what happens to that
 * file when an attempt fails. finish() has to run before the check, because the check opens the
 * file again and needs the complete digest; a rename then puts the container in place.
 */
#include "AVCore/Updater/DefinitionUpdater.hpp"

#include "AVCore/Matching/Hashing.hpp"
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <system_error>

namespace avcore {

namespace {

// Both the capacity reserved for the buffer and the size of a full write, so filling the buffer
// does not reallocate it.
constexpr std::size_t writeChunkSize = 1024 * 1024;
// Containers are compressed, so none is larger than its inflated tar may be.
constexpr std::uint64_t largestContainer = CVDArchive::headerSize + CVDArchive::maxInflatedSize;
// Bounds, in seconds, the pause before the single retry after HTTP 429. A longer Retry-After is
// cut for that pause but reported in full if the retry is refused too.
constexpr double longestRetryWait = 10;
constexpr double retryWaitWithoutHint = 4;

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

// Words the wait in whole minutes. A missing, zero or negative hint gives the sentence without a
// number.
std::string waitSentence(std::optional<double> retryAfter) {
    if (retryAfter && *retryAfter > 0) {
        // The wait the throttle will keep: a longer hint is cut to its longest cool-down.
        const double seconds = UpdateThrottle::cooldownSeconds(*retryAfter);
        // A cool-down of 90 seconds is 1.5 and reads as 2 minutes; 20 seconds rounds to 0 and is
        // raised to 1 below.
        const double minutes = std::round(seconds / 60); // halves away from zero
        // Converting a double outside the range of int64 is undefined, so infinity and values from
        // 2^63 up take the general sentence.
        if (std::isfinite(minutes) && minutes < std::ldexp(1.0, 63)) {
            const auto n = std::max<std::int64_t>(static_cast<std::int64_t>(minutes), 1);
            return "Please wait about " + std::to_string(n) + " minute" + (n >= 2 ? "s" : "") +
                   " and try again.";
        }
    }
    return "Please wait a while and try again.";
}

// "60 minutes", "45 seconds", "300 milliseconds": the largest whole unit.
std::string durationText(std::chrono::milliseconds duration) {
    // 120000 gives "2 minutes", 90000 gives "90 seconds" because it is no whole number of minutes,
    // and 1500 gives "1500 milliseconds". Zero divides by everything, so the tests for a positive
    // count send it to milliseconds.
    const auto count = duration.count();
    const auto unit = [](long long n, const char* name) {
        return std::to_string(n) + " " + name + (n == 1 ? "" : "s");
    };
    if (count > 0 && count % 60000 == 0) return unit(count / 60000, "minute");
    if (count > 0 && count % 1000 == 0) return unit(count / 1000, "second");
    return unit(count, "millisecond");
}

// The errors of a request the limits ended, as the updater reports them; every other error unchanged.
[[noreturn]] void rethrowTransportError(const platform::HttpError& error,
                                        const DefinitionUpdater::Limits& limits) {
    switch (error.kind()) {
    case platform::HttpError::Kind::pastDeadline:
        throw DefinitionUpdateError::tooSlow("it took longer than " + durationText(limits.deadline));
    case platform::HttpError::Kind::tooSlow: {
        // Whole multiples of 1024 are shown in KiB: 2048 reads "2 KiB", 1500 reads "1500 bytes".
        const auto rate = limits.minimumRate.bytesPerSecond;
        const std::string amount = rate % 1024 == 0 ? std::to_string(rate / 1024) + " KiB"
                                                    : std::to_string(rate) + (rate == 1 ? " byte" : " bytes");
        throw DefinitionUpdateError::tooSlow("it sent less than " + amount + " a second for " +
                                             durationText(limits.minimumRate.period));
    }
    default:
        throw error;
    }
}

// Streams one container answer to the partial file in 1 MiB writes, reporting progress after each.
class ContainerDownload final : public platform::HttpResponseSink {
public:
    // Keeps a reference to the progress handler, so the handler has to outlive the transfer.
    ContainerDownload(DefinitionDatabase database, std::filesystem::path partialPath,
                      const DefinitionUpdater::ProgressHandler& onProgress)
        : partialPath_(std::move(partialPath))
        , onProgress_(onProgress) {
        progress_.database = database;
    }

    // Decides from status and length whether the body is taken. Nothing on disk is touched until
    // both have passed, so a refused answer leaves an older partial file alone.
    bool receiveHead(const platform::HttpResponseHead& head) override {
        // Stored before the status test, since download() needs the head of a refused answer for
        // its status and Retry-After.
        head_ = head;
        if (head.status != 200) return false;
        // A length of 0 is not recorded as a total; progress then has no fraction and the length
        // checks are skipped.
        if (head.contentLength && *head.contentLength >= 1) progress_.totalBytes = *head.contentLength;
        // A negative length becomes a huge number in this cast and is refused as well.
        if (head.contentLength && static_cast<std::uint64_t>(*head.contentLength) > largestContainer)
            throw DefinitionUpdateError::network("the download announces " +
                                                 std::to_string(*head.contentLength) +
                                                 " bytes, more than any container holds");
        // Replace a partial file left by an earlier failure; a fresh file never follows a planted link.
        (void)platform::removePath(partialPath_);
        auto file = platform::OutputFile::create(partialPath_);
        if (!file) {
            writeFailed_ = true;
            throw DefinitionUpdateError::writeFailed(partialPath_.string());
        }
        file_.emplace(std::move(*file));
        buffer_.reserve(writeChunkSize);
        // Set only once the new file exists, because PartialFileCleanup may delete the partial
        // file as soon as this is true.
        started_ = true;
        return true;
    }

    // Checks the running total before anything is buffered, so an answer without a length, or one
    // longer than announced, cannot fill the disk. received_ counts bytes that arrived,
    // progress_.bytesReceived those written.
    bool receiveBody(ByteView piece) override {
        received_ += piece.size();
        if (received_ > largestContainer)
            throw DefinitionUpdateError::network("the download is larger than any container");
        if (progress_.totalBytes && received_ > static_cast<std::uint64_t>(*progress_.totalBytes))
            throw DefinitionUpdateError::network("the download is longer than the " +
                                                 std::to_string(*progress_.totalBytes) +
                                                 " bytes it announced");
        // Has to follow the update of received_, from which digestBody() works out where the piece
        // begins.
        digestBody(piece);
        // Cuts the piece so that the buffer never exceeds one chunk. With 1000000 bytes buffered
        // and a piece of 100000, 48576 are taken and written out, and the other 51424 start the
        // next chunk.
        while (!piece.empty()) {
            const std::size_t taken = std::min(writeChunkSize - buffer_.size(), piece.size());
            buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
            piece = piece.subspan(taken);
            if (buffer_.size() >= writeChunkSize) {
                writeBuffer();
                report();
            }
        }
        return true;
    }

    // The body is complete: write the rest, flush and close, report the final totals.
    void finish() {
        // Comes before the file is closed: a body that stopped short must leave file_ open, or
        // resumable() would be false and the partial file deleted.
        if (progress_.totalBytes && received_ != static_cast<std::uint64_t>(*progress_.totalBytes))
            throw DefinitionUpdateError::network("the download ended after " + std::to_string(received_) +
                                                 " of " + std::to_string(*progress_.totalBytes) + " bytes");
        if (!buffer_.empty()) writeBuffer();
        // An error may show only when the data is flushed to disk, so the result counts as a
        // failed write like any other.
        const int error = file_->syncAndClose();
        file_.reset();
        if (error != 0) {
            writeFailed_ = true;
            throw DefinitionUpdateError::network(errnoText(error));
        }
        // Brings the handler to the final byte count, also for a body smaller than one chunk,
        // which was not reported before.
        report();
    }

    // A 200 answer was accepted and its body is going to the partial file.
    bool started() const { return started_; }

    // Whether the partial file may be kept after a failure: the answer announced a length, the body stopped
    // short of it, and nothing failed to be written.
    bool resumable() const {
        return started_ && !writeFailed_ && file_ && progress_.totalBytes &&
               received_ < static_cast<std::uint64_t>(*progress_.totalBytes);
    }

    // Writes what arrived and is still buffered, then closes the file; whether all of it is on disk.
    bool keepWhatArrived() {
        // The file is gone after a failed write or a finished transfer; there is nothing left to
        // save then.
        if (!file_) return false;
        const bool written = buffer_.empty() || file_->write(buffer_) == 0;
        buffer_.clear();
        // Closes even if the write failed, so the descriptor is released either way.
        const bool closed = file_->syncAndClose() == 0;
        file_.reset();
        return written && closed;
    }
    // Lower-case hex MD5 of the bytes after the 512-byte header, once finish() has run.
    std::string bodyMd5() { return Hashing::hex(bodyDigest_.finish()); }
    const std::optional<platform::HttpResponseHead>& head() const { return head_; }

private:
    // Empties the buffer into the file. On failure it marks the transfer as not resumable and
    // closes the file before throwing.
    void writeBuffer() {
        if (const int error = file_->write(buffer_); error != 0) {
            writeFailed_ = true;
            file_.reset(); // closed, any error of that ignored
            throw DefinitionUpdateError::network(errnoText(error));
        }
        // Counted after the write succeeded, so progress does not run ahead of the file.
        progress_.bytesReceived += static_cast<std::int64_t>(buffer_.size());
        buffer_.clear(); // keeps the reservation
    }

    void report() {
        if (onProgress_) onProgress_(progress_);
    }

    // Feeds the hash with what lies behind the container header, however the pieces are cut. With
    // pieces of 300 and 400 bytes the first is skipped whole; the second begins at 300, so 212 of
    // its bytes are skipped and 188 hashed.
    void digestBody(ByteView piece) {
        const std::uint64_t before = received_ - piece.size();
        if (before < CVDArchive::headerSize) {
            const auto skipped = std::min<std::uint64_t>(CVDArchive::headerSize - before, piece.size());
            piece = piece.subspan(static_cast<std::size_t>(skipped));
        }
        if (!piece.empty()) bodyDigest_.update(piece);
    }

    std::filesystem::path partialPath_;
    const DefinitionUpdater::ProgressHandler& onProgress_;
    DefinitionDownloadProgress progress_;
    std::optional<platform::HttpResponseHead> head_;
    std::optional<platform::OutputFile> file_;
    // Holds less than one chunk between calls; the rest of the body is already in the file.
    Bytes buffer_;
    std::uint64_t received_ = 0;
    platform::Hasher bodyDigest_{platform::DigestKind::md5};
    bool started_ = false;
    bool writeFailed_ = false;
};

// Ends a download attempt that did not complete: its partial file stays only when it could be resumed.
class PartialFileCleanup {
public:
    // Holds references only, so both the transfer and the path must outlive this object.
    PartialFileCleanup(ContainerDownload& transfer, const std::filesystem::path& partialPath)
        : transfer_(transfer)
        , partialPath_(partialPath) {}
    PartialFileCleanup(const PartialFileCleanup&) = delete;
    PartialFileCleanup& operator=(const PartialFileCleanup&) = delete;
    ~PartialFileCleanup() {
        if (completed_ || !transfer_.started()) return; // an attempt that never made the file leaves it be
        // Keeping needs both a resumable transfer and a successful last write and close. If either
        // fails, the file is removed, since its length would not tell how much of it is good.
        if (!(transfer_.resumable() && transfer_.keepWhatArrived())) (void)platform::removePath(partialPath_);
    }

    // Called once the container has passed its check; from then on the destructor leaves the file
    // for the rename.
    void completed() { completed_ = true; }

private:
    ContainerDownload& transfer_;
    const std::filesystem::path& partialPath_;
    bool completed_ = false;
};

// Whether a finished download may replace the container in place: it reads whole as a container that
// carries "<name>.info", its body has the MD5 its header names, and it is not older than the one it
// replaces. Throws DefinitionUpdateError network with the reason.
void checkDownloadedContainer(DefinitionDatabase database, const std::filesystem::path& partialPath,
                              const std::string& bodyMd5, std::optional<std::int64_t> installedVersion) {
    const std::string name = fileName(database);
    const std::string info = std::string(rawValue(database)) + ".info";
    bool carriesInfo = false;
    CVDHeader header;
    try {
        // Walks the whole container, so damage anywhere in it surfaces here as an exception and
        // not later when signatures are loaded.
        header = CVDArchive::forEachEntry(partialPath, [&](const CVDEntryView& entry) {
            // Compares the last path component only, so an entry stored under a folder prefix
            // counts too.
            const auto slash = entry.name.find_last_of('/');
            const auto last = slash == std::string_view::npos ? entry.name : entry.name.substr(slash + 1);
            if (last == info) carriesInfo = true;
        });
    } catch (const CVDError& error) {
        throw DefinitionUpdateError::network("the downloaded " + name + " is not a complete container (" +
                                             error.what() + ")");
    } catch (const std::system_error& error) {
        throw DefinitionUpdateError::writeFailed(error.what());
    }
    if (!carriesInfo)
        throw DefinitionUpdateError::network("the downloaded " + name + " does not hold " + info);
    // The computed digest is lower-case hex, while the header may spell its own in capitals.
    if (text::toLowerAscii(header.md5) != bodyMd5)
        throw DefinitionUpdateError::network("the downloaded " + name + " does not match its checksum");
    // The same version may be installed again; only an older one is refused. With no readable
    // installed container there is nothing to compare.
    if (installedVersion && header.version < *installedVersion)
        throw DefinitionUpdateError::network("the mirror sent " + name + " version " +
                                             std::to_string(header.version) + ", older than the installed " +
                                             std::to_string(*installedVersion));
}

} // namespace

// These words are part of local file names and request paths, so changing one orphans installed
// containers and breaks the downloads.
std::string_view rawValue(DefinitionDatabase database) {
    switch (database) {
    case DefinitionDatabase::daily:
        return "daily";
    case DefinitionDatabase::main:
        return "main";
    case DefinitionDatabase::bytecode:
        return "bytecode";
    }
    return "daily";
}

// The match is exact, including case; any other text gives nullopt.
std::optional<DefinitionDatabase> definitionDatabaseFromRaw(std::string_view text) {
    for (const auto database : allDefinitionDatabases)
        if (rawValue(database) == text) return database;
    return std::nullopt;
}

std::string fileName(DefinitionDatabase database) {
    return std::string(rawValue(database)) + ".cvd";
}

std::optional<double> DefinitionDownloadProgress::fraction() const {
    // An unknown or zero total has no fraction, which also rules out a division by zero.
    if (!totalBytes || *totalBytes < 1) return std::nullopt;
    return static_cast<double>(bytesReceived) / static_cast<double>(*totalBytes);
}

namespace {

std::string_view updateErrorName(DefinitionUpdateError::Kind kind) {
    using Kind = DefinitionUpdateError::Kind;
    switch (kind) {
    case Kind::badResponse:
        return "badResponse";
    case Kind::network:
        return "network";
    case Kind::writeFailed:
        return "writeFailed";
    case Kind::rateLimited:
        return "rateLimited";
    case Kind::notFound:
        return "notFound";
    case Kind::tooSlow:
        return "tooSlow";
    }
    return "unknown";
}

} // namespace

DefinitionUpdateError::DefinitionUpdateError(Kind kind, const std::string& description)
    : Error(ErrorFamily::definitionUpdate, static_cast<int>(kind), updateErrorName(kind), description)
    , kind_(kind) {}

// remoteVersion() passes -1 when the answer was not HTTP or had no head.
DefinitionUpdateError DefinitionUpdateError::badResponse(int status) {
    DefinitionUpdateError error(Kind::badResponse,
                                "The ClamAV server returned HTTP " + std::to_string(status) + ".");
    error.status_ = status;
    return error;
}

DefinitionUpdateError DefinitionUpdateError::network(std::string text) {
    DefinitionUpdateError error(Kind::network,
                                "Network error: " + text + ". Check your internet connection.");
    error.text_ = std::move(text);
    return error;
}

DefinitionUpdateError DefinitionUpdateError::writeFailed(std::string text) {
    DefinitionUpdateError error(Kind::writeFailed, "Could not save the downloaded file: " + text + ".");
    error.text_ = std::move(text);
    return error;
}

DefinitionUpdateError DefinitionUpdateError::rateLimited(std::optional<double> retryAfter) {
    DefinitionUpdateError error(
        Kind::rateLimited, "ClamAV's signature mirror is asking us to slow down (HTTP 429). Their CDN only "
                           "allows occasional downloads \u2014 the database changes a few times a day, so "
                           "checking constantly is blocked. " +
                               waitSentence(retryAfter));
    // The hint is kept as received, while the sentence above names the wait after the throttle's
    // limit.
    error.retryAfter_ = retryAfter;
    return error;
}

DefinitionUpdateError DefinitionUpdateError::notFound() {
    return DefinitionUpdateError(Kind::notFound,
                                 "The requested database was not found on the server (HTTP 404).");
}

DefinitionUpdateError DefinitionUpdateError::tooSlow(std::string text) {
    DefinitionUpdateError error(Kind::tooSlow,
                                "The update was stopped because the mirror is too slow: " + text +
                                    ". The definitions in use are kept; try again later.");
    error.text_ = std::move(text);
    return error;
}

DefinitionUpdater::DefinitionUpdater(std::filesystem::path destinationDir,
                                     std::shared_ptr<platform::HttpClient> session, std::string baseURL,
                                     RetryWait retryWait, Limits limits)
    : destinationDir_(std::move(destinationDir))
    , session_(std::move(session))
    , baseURL_(std::move(baseURL))
    , retryWait_(std::move(retryWait))
    , limits_(limits) {}

// Builds the request that all downloads share: address, user agent and the three time and rate
// limits.
platform::HttpRequest DefinitionUpdater::requestFor(std::string_view pathComponent) const {
    std::string_view root = baseURL_;
    // Removing all trailing slashes lets the base be given with or without them; exactly one is
    // put back before the file name.
    while (root.ends_with('/'))
        root.remove_suffix(1);
    platform::HttpRequest request;
    request.url = std::string(root) + "/" + std::string(pathComponent);
    request.headers.push_back({"User-Agent", std::string(userAgent)});
    request.idleTimeout = limits_.idleTimeout;
    request.deadline = limits_.deadline;
    request.minimumRate = limits_.minimumRate;
    return request;
}

std::optional<std::filesystem::path> DefinitionUpdater::localURL(DefinitionDatabase database) const {
    auto path = destinationDir_ / fileName(database);
    // The error code makes a failing lookup count as a missing file instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

std::optional<std::int64_t> DefinitionUpdater::localVersion(DefinitionDatabase database) const {
    const auto path = localURL(database);
    if (!path) return std::nullopt;
    return containerVersion(*path);
}

// Reads the header only, so it is cheap even for a large container. A file that cannot be opened,
// is empty or has an unreadable header gives nullopt, which callers treat as no known version.
std::optional<std::int64_t> containerVersion(const std::filesystem::path& path) {
    auto file = platform::RegularFile::open(path);
    if (!file) return std::nullopt;
    Bytes header;
    if (file->readUpTo(header, CVDArchive::headerSize) != 0 || header.empty()) return std::nullopt;
    try {
        return CVDArchive::parseHeader(header).version;
    } catch (const CVDError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> DefinitionUpdater::remoteVersion(DefinitionDatabase database,
                                                             std::stop_token stop) const {
    auto request = requestFor(fileName(database));
    // Both ends of an HTTP byte range are included, so 0-511 asks for 512 bytes, the size of the
    // header.
    request.headers.push_back({"Range", "bytes=0-511"});
    // A server that ignores the range sends the whole container: only its first 512 bytes are read.
    platform::BoundedBodySink sink(CVDArchive::headerSize, platform::BoundedBodySink::AtLimit::endQuietly,
                                   [](int status) { return status == 200 || status == 206; });
    try {
        session_->get(request, sink, stop);
    } catch (const platform::HttpError& error) {
        if (error.kind() == platform::HttpError::Kind::notHttp) throw DefinitionUpdateError::badResponse(-1);
        rethrowTransportError(error, limits_);
    }
    const auto& head = sink.head();
    if (!head) throw DefinitionUpdateError::badResponse(-1);
    // 206 is the answer of a server that honours the range, 200 of one that ignores it; both
    // bodies start with the header.
    switch (head->status) {
    case 200:
    case 206:
        // A body too short for a header means the version is unknown, not that the request failed,
        // and updateIfNeeded() then downloads.
        if (sink.body().size() < CVDArchive::headerSize) return std::nullopt;
        try {
            return CVDArchive::parseHeader(ByteView(sink.body()).first(CVDArchive::headerSize)).version;
        } catch (const CVDError&) {
            return std::nullopt;
        }
    case 429:
        throw DefinitionUpdateError::rateLimited(retryAfterSeconds(&*head));
    default:
        throw DefinitionUpdateError::badResponse(head->status);
    }
}

std::filesystem::path DefinitionUpdater::download(DefinitionDatabase database,
                                                  const ProgressHandler& onProgress,
                                                  std::stop_token stop) const {
    platform::createFoldersOrThrow(destinationDir_);
    const auto request = requestFor(fileName(database));
    // Lies in the same folder as the final file, so the closing rename stays within one file
    // system.
    const auto partialPath = destinationDir_ / (std::string(rawValue(database)) + ".cvd.part");
    const auto finalPath = destinationDir_ / fileName(database);

    // Makes at most two attempts: the only continue needs attempt 1, and every other path throws
    // or breaks.
    for (int attempt = 1;; ++attempt) {
        // A fresh object for each attempt, so that byte counts, digest and head do not carry over
        // from the refused answer.
        ContainerDownload transfer(database, partialPath, onProgress);
        // Declared after the transfer and therefore destroyed before it, while the open file and
        // its buffer can still be saved.
        PartialFileCleanup cleanup(transfer, partialPath);
        try {
            session_->get(request, transfer, stop);
        } catch (const platform::HttpError& error) {
            using HttpKind = platform::HttpError::Kind;
            // Checked first, so that a limit that ended the request is reported as too slow even
            // when the body had already begun.
            if (error.kind() == HttpKind::pastDeadline || error.kind() == HttpKind::tooSlow)
                rethrowTransportError(error, limits_);
            // Once the body was under way, the failure is reported as a network error with the
            // client's text.
            if (transfer.started()) throw DefinitionUpdateError::network(error.what());
            if (error.kind() == HttpKind::notHttp) throw DefinitionUpdateError::network("no HTTP response");
            throw; // no answer yet: the client's own error
        }
        const auto& head = transfer.head();
        if (!head) throw DefinitionUpdateError::network("no HTTP response");
        if (head->status == 429 && attempt == 1) {
            const auto hint = retryAfterSeconds(&*head);
            // A Retry-After of 3 waits 3 seconds, one of 60 is cut to 10, and without a hint the
            // wait is 4.
            retryWait_(hint ? std::min(*hint, longestRetryWait) : retryWaitWithoutHint, stop);
            continue; // a cancelled wait ends in the retry, which the stop token refuses at once
        }
        // Reached only by the second attempt, which hands the uncut hint to the caller.
        if (head->status == 429) throw DefinitionUpdateError::rateLimited(retryAfterSeconds(&*head));
        if (head->status != 200) throw DefinitionUpdateError::badResponse(head->status);
        // Checks the length, writes the rest and closes the file. Before this the file on disk may
        // lack the last part of the body.
        transfer.finish();
        // A whole body that is not the container wanted: nothing in it is worth keeping (the cleanup
        // removes it).
        checkDownloadedContainer(database, partialPath, transfer.bodyMd5(), containerVersion(finalPath));
        cleanup.completed();
        break;
    }

    // One rename replaces the previous container: there is never a moment without one.
    if (const int error = platform::renamePath(partialPath, finalPath); error != 0)
        throw DefinitionUpdateError::writeFailed(std::system_category().message(error));
    return finalPath;
}

// Fetches one patch into memory; for daily and version 100 the name asked for is
// "daily-100.cdiff". The bytes are returned unparsed.
Bytes DefinitionUpdater::downloadCDIFF(DefinitionDatabase database, std::int64_t version,
                                       std::stop_token stop) const {
    const auto request =
        requestFor(std::string(rawValue(database)) + "-" + std::to_string(version) + ".cdiff");
    platform::BoundedBodySink sink(maxPatchBytes, platform::BoundedBodySink::AtLimit::noteExcess,
                                   [](int status) { return status == 200; });
    try {
        session_->get(request, sink, stop);
    } catch (const platform::HttpError& error) {
        if (error.kind() == platform::HttpError::Kind::notHttp)
            throw DefinitionUpdateError::network("no HTTP response");
        rethrowTransportError(error, limits_);
    }
    const auto& head = sink.head();
    if (!head) throw DefinitionUpdateError::network("no HTTP response");
    // Kept apart from other statuses, so a caller can tell that the mirror does not have this
    // patch from a failing server.
    if (head->status == 404) throw DefinitionUpdateError::notFound();
    if (head->status != 200) throw DefinitionUpdateError::badResponse(head->status);
    // The sink notes an excess instead of throwing, so it has to be asked; otherwise a body cut at
    // the limit would be returned as a whole patch.
    if (sink.exceeded())
        throw DefinitionUpdateError::network("the patch is larger than " + std::to_string(maxPatchBytes) +
                                             " bytes");
    return sink.takeBody();
}

DefinitionUpdater::UpdateOutcome DefinitionUpdater::updateIfNeeded(DefinitionDatabase database,
                                                                   const ProgressHandler& onProgress,
                                                                   std::stop_token stop) const {
    const auto local = localVersion(database);
    std::optional<std::int64_t> remote;
    try {
        // Merely saves a needless download, so its failures are swallowed and leave the remote
        // version empty.
        remote = remoteVersion(database, stop);
    } catch (const DefinitionUpdateError&) {
        // Rate limiting included: an unknown remote version, so the download decides.
    } catch (const platform::HttpError&) {
    }
    // Both versions must be known to skip the download. A missing or unreadable local container
    // therefore leads to a fresh one.
    if (local && remote && *local >= *remote) return UpToDate{*local};
    auto url = download(database, onProgress, stop);
    // Read back from the installed file, since the mirror may have sent another version than the
    // one it announced. The announced version, and then 0, are fallbacks for an unreadable header.
    const auto version = localVersion(database).value_or(remote.value_or(0));
    return Downloaded{std::move(url), version};
}

// Understands a Retry-After given as a number of seconds; every other form counts as no hint.
std::optional<double> DefinitionUpdater::retryAfterSeconds(const platform::HttpResponseHead* response) {
    if (!response) return std::nullopt;
    const auto value = response->header("Retry-After");
    if (!value) return std::nullopt;
    const std::string trimmed(text::trimBlanks(*value));
    if (trimmed.empty()) return std::nullopt;
    // A fixed C locale keeps the point as decimal separator whatever locale the process uses, so
    // "1.5" is 1.5 everywhere. It is created once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double seconds = strtod_l(trimmed.c_str(), &end, cLocale);
    // The whole text must be consumed: "120" gives 120, "120s" gives nullopt.
    if (end != trimmed.c_str() + trimmed.size()) return std::nullopt; // an HTTP date, or anything else
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    // Infinity passes; download() cuts it to the longest wait and waitSentence() tests for it.
    if (!(seconds > 0)) return std::nullopt;                          // 0, negative, not a number
    return seconds;
}

// Waits for the given time or until stop is requested, whichever comes first, and does not tell
// the caller which it was.
void DefinitionUpdater::sleepFor(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up goes back to waiting; only the timeout or
    // the stop token ends it. The mutex is local and serves just to satisfy the interface.
    wake.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

} // namespace avcore
