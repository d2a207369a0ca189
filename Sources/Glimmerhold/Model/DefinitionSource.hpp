// The database mirror as the application model uses it: the version and download requests of one
// definition update. Each call blocks its worker until the answer is in or stop is requested; progress
// arrives on the downloading thread. The program passes the mirror client; tests pass scripted answers.
#pragma once

#include "AVCore/Updater/DefinitionUpdater.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace glimmerhold {

// A failed mirror request, with the text shown after "Definition update failed: " (or, when it is the
// mirror's rate limit, after "Definition update paused: ").
class DefinitionSourceError : public std::runtime_error {
public:
    DefinitionSourceError(const std::string& description, bool rateLimited = false,
                          std::optional<double> retryAfter = std::nullopt)
        : std::runtime_error(description)
        , rateLimited_(rateLimited)
        , retryAfter_(retryAfter) {}
    bool rateLimited() const { return rateLimited_; }
    std::optional<double> retryAfter() const { return retryAfter_; }

private:
    bool rateLimited_;
    std::optional<double> retryAfter_;
};

class DefinitionSource {
public:
    using Progress = avcore::DefinitionUpdater::ProgressHandler;
    using Outcome = avcore::DefinitionUpdater::UpdateOutcome;

    virtual ~DefinitionSource() = default;

    // Each throws DefinitionSourceError.
    virtual Outcome updateIfNeeded(avcore::DefinitionDatabase database, const Progress& onProgress,
                                   std::stop_token stop) = 0;
    virtual std::optional<std::int64_t> remoteVersion(avcore::DefinitionDatabase database,
                                                      std::stop_token stop) = 0;
    virtual avcore::Bytes downloadCDIFF(avcore::DefinitionDatabase database, std::int64_t version,
                                        std::stop_token stop) = 0;
    virtual std::filesystem::path download(avcore::DefinitionDatabase database, const Progress& onProgress,
                                           std::stop_token stop) = 0;
};

// The library's mirror client over HTTPS, downloading into the definitions folder.
class MirrorDefinitionSource final : public DefinitionSource {
public:
    MirrorDefinitionSource(std::filesystem::path definitionsFolder,
                           std::shared_ptr<avcore::platform::HttpClient> client);

    Outcome updateIfNeeded(avcore::DefinitionDatabase database, const Progress& onProgress,
                           std::stop_token stop) override;
    std::optional<std::int64_t> remoteVersion(avcore::DefinitionDatabase database,
                                              std::stop_token stop) override;
    avcore::Bytes downloadCDIFF(avcore::DefinitionDatabase database, std::int64_t version,
                                std::stop_token stop) override;
    std::filesystem::path download(avcore::DefinitionDatabase database, const Progress& onProgress,
                                   std::stop_token stop) override;

private:
    avcore::DefinitionUpdater updater_;
};

} // namespace glimmerhold
