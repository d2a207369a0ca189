/*
 * Passes each mirror request to the library's updater and keeps the library's error types from
 * reaching the model. All four requests go through one wrapper, which runs the call on the
 * caller's thread, returns its result unchanged and rethrows the failures it knows as the model's
 * own error. A rate limit stays recognisable after that, together with its waiting time.
 */
#include "Glimmerhold/Model/DefinitionSource.hpp"

#include <filesystem>
#include <system_error>

namespace glimmerhold {
namespace {

// Runs one mirror request, turning the client's and the file system's errors into the model's.
template <typename Request>
auto translated(Request request) -> decltype(request()) {
    // The updater's own error comes first because only it has a kind and a retry time to carry
    // over; the later handlers keep just the text. An exception of another type passes through
    // unchanged.
    try {
        return request();
    } catch (const avcore::DefinitionUpdateError& error) {
        const bool limited = error.kind() == avcore::DefinitionUpdateError::Kind::rateLimited;
        throw DefinitionSourceError(error.what(), limited, error.retryAfter());
    } catch (const avcore::Error& error) {
        throw DefinitionSourceError(error.what());
    } catch (const std::system_error& error) {
        throw DefinitionSourceError(error.what());
    }
}

} // namespace

MirrorDefinitionSource::MirrorDefinitionSource(std::filesystem::path definitionsFolder,
                                               std::shared_ptr<avcore::platform::HttpClient> client)
    : updater_(std::move(definitionsFolder), std::move(client)) {}

DefinitionSource::Outcome MirrorDefinitionSource::updateIfNeeded(avcore::DefinitionDatabase database,
                                                                 const Progress& onProgress,
                                                                 std::stop_token stop) {
    // Capturing by reference is enough, since the wrapper runs the request before this method
    // returns.
    return translated([&] { return updater_.updateIfNeeded(database, onProgress, stop); });
}

std::optional<std::int64_t> MirrorDefinitionSource::remoteVersion(avcore::DefinitionDatabase database,
                                                                  std::stop_token stop) {
    return translated([&] { return updater_.remoteVersion(database, stop); });
}

avcore::Bytes MirrorDefinitionSource::downloadCDIFF(avcore::DefinitionDatabase database, std::int64_t version,
                                                    std::stop_token stop) {
    return translated([&] { return updater_.downloadCDIFF(database, version, stop); });
}

std::filesystem::path MirrorDefinitionSource::download(avcore::DefinitionDatabase database,
                                                       const Progress& onProgress, std::stop_token stop) {
    return translated([&] { return updater_.download(database, onProgress, stop); });
}

} // namespace glimmerhold
