// The slow outside services the application model runs off its main thread: the system inspection, the
// investigation of one executable, the system security query and the release check. Each call blocks
// its worker and never fails as a whole; the model hands results back to its main thread.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Updater/AppUpdateChecker.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore {
struct StaticReport;
}

namespace glimmerhold {

class InspectionService {
public:
    virtual ~InspectionService() = default;
    // Runs the default inspectors (with the network inspector when includeNetwork) and gives all their
    // findings, highest severity first.
    virtual std::vector<avcore::Finding> inspect(bool includeNetwork) = 0;
};

// The result of investigating one file, kept by the model as the binary inspector shows it.
struct InspectorReport {
    std::filesystem::path file;
    // The analyser's full report; shared, never changed once made.
    std::shared_ptr<const avcore::StaticReport> report;
};

class InvestigationService {
public:
    virtual ~InvestigationService() = default;
    // Always gives a report; a file that cannot be read is the analyser's business.
    virtual InspectorReport investigate(const std::filesystem::path& file) = 0;
};

// The system protections the dashboard shows.
struct SecurityStatus {
    bool sipEnabled = false;
    bool gatekeeperEnabled = false;
    bool fileVaultEnabled = false;
    std::optional<std::string> xprotectVersion;
    bool operator==(const SecurityStatus&) const = default;
};

class SecurityStatusService {
public:
    virtual ~SecurityStatusService() = default;
    // None when the status cannot be known here.
    virtual std::optional<SecurityStatus> current() = 0;
};

class ReleaseCheckService {
public:
    virtual ~ReleaseCheckService() = default;
    // The newest published release; none on any failure or when stop is requested.
    virtual std::optional<avcore::AppUpdate> check(std::stop_token stop) = 0;
};

// Asks the release host over HTTPS for the manifest of the newest build.
class HttpReleaseCheck final : public ReleaseCheckService {
public:
    HttpReleaseCheck(std::string currentVersion, std::shared_ptr<avcore::platform::HttpClient> client);
    std::optional<avcore::AppUpdate> check(std::stop_token stop) override;

private:
    avcore::AppUpdateChecker checker_;
};

} // namespace glimmerhold
