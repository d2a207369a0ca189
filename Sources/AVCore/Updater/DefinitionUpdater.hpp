// The client of the ClamAV database mirror: reads local and remote container versions, streams whole
// containers (".cvd") into the definitions folder with progress, fetches incremental patches (".cdiff"),
// and obeys the mirror's rate limiting (HTTP 429 with "Retry-After").
#pragma once

#include "AVCore/Platform/Http.hpp"
#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace avcore {

enum class DefinitionDatabase { daily, main, bytecode };

inline constexpr std::array<DefinitionDatabase, 3> allDefinitionDatabases = {
    DefinitionDatabase::daily, DefinitionDatabase::main, DefinitionDatabase::bytecode};

std::string_view rawValue(DefinitionDatabase database);
// Exactly "daily", "main" or "bytecode"; anything else gives none.
std::optional<DefinitionDatabase> definitionDatabaseFromRaw(std::string_view text);
// The raw value followed by ".cvd".
std::string fileName(DefinitionDatabase database);

// The version in the header of the container file at path (its first 512 bytes); none when the file
// cannot be read or its header does not parse.
std::optional<std::int64_t> containerVersion(const std::filesystem::path& path);

// Handed to the progress callback of a download.
struct DefinitionDownloadProgress {
    DefinitionDatabase database = DefinitionDatabase::daily;
    std::int64_t bytesReceived = 0;
    std::optional<std::int64_t> totalBytes; // absent when the answer announces no length

    // bytesReceived / totalBytes, not clamped; absent without a total of at least 1.
    std::optional<double> fraction() const;

    bool operator==(const DefinitionDownloadProgress&) const = default;
};

// The updater's errors, each with the text shown to the user (errorDescription(), also what()).
class DefinitionUpdateError : public Error {
public:
    enum class Kind { badResponse, network, writeFailed, rateLimited, notFound, tooSlow };

    static DefinitionUpdateError badResponse(int status);
    static DefinitionUpdateError network(std::string text);
    static DefinitionUpdateError writeFailed(std::string text);
    static DefinitionUpdateError rateLimited(std::optional<double> retryAfter);
    static DefinitionUpdateError notFound();
    // The mirror was too slow and the request was ended; text says how ("it took longer than 60 minutes").
    static DefinitionUpdateError tooSlow(std::string text);

    Kind kind() const { return kind_; }
    int status() const { return status_; }                           // badResponse
    const std::string& text() const { return text_; }                // network, writeFailed, tooSlow
    std::optional<double> retryAfter() const { return retryAfter_; } // rateLimited
    std::string errorDescription() const { return what(); }

private:
    DefinitionUpdateError(Kind kind, const std::string& description);
    Kind kind_;
    int status_ = 0;
    std::string text_;
    std::optional<double> retryAfter_;
};

// How long a request may take. Every request ends when no byte arrives for idleTimeout, when it has
// taken deadline in all, or when fewer than minimumRate.bytesPerSecond arrive on average over a whole
// minimumRate.period; the last two end it with tooSlow.
struct DefinitionUpdateLimits {
    std::chrono::seconds idleTimeout{60};
    std::chrono::milliseconds deadline = std::chrono::hours(1);
    platform::HttpMinimumRate minimumRate{1024, std::chrono::seconds(60)};
};

class DefinitionUpdater {
public:
    static constexpr std::string_view defaultBaseURL = "https://database.clamav.net";
    static constexpr std::string_view userAgent = "ClamAV/1.4.1";
    // The most ".cdiff" patches a caller applies in one update before it takes a full download instead.
    static constexpr int maxIncrements = 30;
    // The largest patch body held in memory; a larger one is refused as a network error.
    static constexpr std::size_t maxPatchBytes = 64 * 1024 * 1024;

    using Limits = DefinitionUpdateLimits;

    struct UpToDate {
        std::int64_t version = 0;
        bool operator==(const UpToDate&) const = default;
    };
    struct Downloaded {
        std::filesystem::path url;
        std::int64_t version = 0;
        bool operator==(const Downloaded&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    using UpdateOutcome = std::variant<UpToDate, Downloaded, Unavailable>;

    // Called on the downloading thread once per MiB written and once at the end.
    using ProgressHandler = std::function<void(const DefinitionDownloadProgress&)>;
    // Waits before the one retry after a first HTTP 429; returns early when stop is requested.
    using RetryWait = std::function<void(double seconds, std::stop_token stop)>;

    // session serves every request; baseURL is the mirror root the containers and patches lie under.
    DefinitionUpdater(std::filesystem::path destinationDir, std::shared_ptr<platform::HttpClient> session,
                      std::string baseURL = std::string(defaultBaseURL), RetryWait retryWait = sleepFor,
                      Limits limits = {});

    const std::filesystem::path& destinationDir() const { return destinationDir_; }
    const std::string& baseURL() const { return baseURL_; }

    // destinationDir/fileName when something exists there.
    std::optional<std::filesystem::path> localURL(DefinitionDatabase database) const;
    // The version in the local container's header; none when it is missing or unreadable.
    std::optional<std::int64_t> localVersion(DefinitionDatabase database) const;

    // Asks for the container's first 512 bytes and reads the version from them (none when they are not a
    // container header). Throws DefinitionUpdateError (rateLimited on HTTP 429, never retried) or the
    // client's HttpError unchanged.
    std::optional<std::int64_t> remoteVersion(DefinitionDatabase database, std::stop_token stop = {}) const;

    // Streams the whole container to "<raw>.cvd.part" in 1 MiB writes and renames it over "<raw>.cvd";
    // a first HTTP 429 is retried once. Only a download that reads whole as a container carrying
    // "<raw>.info", whose body has the MD5 its header names and whose version is not below the installed
    // one's, replaces it; anything else (cut short, longer than announced, a web page, an empty answer)
    // fails with network. A failed download leaves the previous container as it was, and keeps the partial
    // file only where it could be resumed: the answer announced its length and the body stopped short of
    // it (cut, stalled, too slow, cancelled), with every byte that arrived written; on any other failure
    // (no length, a write error such as a full disk, a body too long or not a container) it is removed.
    // A mirror slower than the limits allow ends it with tooSlow.
    // Throws DefinitionUpdateError, the client's HttpError when no answer arrived, or
    // std::filesystem::filesystem_error when the folder cannot be made.
    std::filesystem::path download(DefinitionDatabase database, const ProgressHandler& onProgress = {},
                                   std::stop_token stop = {}) const;

    // The patch that brings the database to version, in memory (at most maxPatchBytes). Throws
    // DefinitionUpdateError (notFound on HTTP 404) or the client's HttpError.
    Bytes downloadCDIFF(DefinitionDatabase database, std::int64_t version, std::stop_token stop = {}) const;

    // Downloads the container unless the local one is at least as new as the remote one. A failed version
    // request (rate limiting included) counts as an unknown remote version. Throws what download throws.
    UpdateOutcome updateIfNeeded(DefinitionDatabase database, const ProgressHandler& onProgress = {},
                                 std::stop_token stop = {}) const;

    // "Retry-After" as positive seconds; none without an answer or header, for an HTTP date, 0 or less.
    static std::optional<double> retryAfterSeconds(const platform::HttpResponseHead* response);

    // The default RetryWait: sleeps, ending early when stop is requested.
    static void sleepFor(double seconds, std::stop_token stop);

private:
    platform::HttpRequest requestFor(std::string_view pathComponent) const;

    std::filesystem::path destinationDir_;
    std::shared_ptr<platform::HttpClient> session_;
    std::string baseURL_;
    RetryWait retryWait_;
    Limits limits_;
};

} // namespace avcore
