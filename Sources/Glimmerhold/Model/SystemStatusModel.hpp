// What the application knows of the system around the scans: whether it can read every file in the home
// folder, how the system is hardened, and whether a newer release is out. The access probe runs when
// asked; the hardening and the release are asked once in the background and arrive when they do.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "Glimmerhold/Model/BackgroundServices.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>

namespace glimmerhold {

class SystemStatusModel final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<SecurityStatusService> securityStatus; // none: the hardening stays unknown
        std::shared_ptr<ReleaseCheckService> releaseCheck;     // none: no release is looked for
    };

    // home is the folder whose access is probed. background runs the checks; it must be stopped before
    // this model goes.
    SystemStatusModel(Services services, std::filesystem::path home, WorkQueue& background,
                      QObject* parent = nullptr);

    bool hasFullDiskAccess() const { return hasFullDiskAccess_; }
    void setHasFullDiskAccess(bool value);
    // Probes the home folder again and keeps the answer.
    void recheckFullDiskAccess();
    // The system's hardening; none until it has been asked, or when it could not be.
    const std::optional<SecurityStatus>& systemSecurity() const { return systemSecurity_; }
    // The release check's answer; none before it, or when it found nothing.
    const std::optional<avcore::AppUpdate>& availableAppUpdate() const { return availableAppUpdate_; }

    // Asks the hardening and checks for a newer release, each on the background queue.
    void startChecks();

Q_SIGNALS:
    void hasFullDiskAccessChanged();
    void systemSecurityChanged();
    void availableAppUpdateChanged();

private:
    Services services_;
    std::filesystem::path home_;
    WorkQueue& background_;
    bool hasFullDiskAccess_ = true;
    std::optional<SecurityStatus> systemSecurity_;
    std::optional<avcore::AppUpdate> availableAppUpdate_;
};

} // namespace glimmerhold
