/*
 * Keeps three facts about the system and signals their changes. The access probe runs within the
 * call that asks for it; startChecks() posts up to two independent jobs to the background queue,
 * each with a worker that asks its service and a handler that takes the answer.
 */
#include "Glimmerhold/Model/SystemStatusModel.hpp"

#include "AVCore/Model/AppPaths.hpp"
#include "Glimmerhold/Model/ModelJobs.hpp"

#include <utility>

namespace glimmerhold {

SystemStatusModel::SystemStatusModel(Services services, std::filesystem::path home, WorkQueue& background,
                                     QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , home_(std::move(home))
    , background_(background) {}

void SystemStatusModel::setHasFullDiskAccess(bool value) {
    if (hasFullDiskAccess_ == value) return;
    hasFullDiskAccess_ = value;
    Q_EMIT hasFullDiskAccessChanged();
}

void SystemStatusModel::recheckFullDiskAccess() {
    setHasFullDiskAccess(avcore::SystemAccess::hasFullDiskAccess(home_));
}

void SystemStatusModel::startChecks() {
    if (services_.securityStatus) {
        postJob(
            this, background_,
            [service = services_.securityStatus](std::stop_token) { return service->current(); },
            [this](std::optional<SecurityStatus> status) {
                // No answer leaves the old value and signals nothing.
                if (!status) return;
                systemSecurity_ = std::move(status);
                Q_EMIT systemSecurityChanged();
            });
    }
    if (services_.releaseCheck) {
        postJob(
            this, background_,
            [service = services_.releaseCheck](std::stop_token stop) { return service->check(stop); },
            [this](std::optional<avcore::AppUpdate> update) {
                // Here an empty answer is stored and signalled as well, so listeners learn that
                // the check has ended.
                availableAppUpdate_ = std::move(update);
                Q_EMIT availableAppUpdateChanged();
            });
    }
}

} // namespace glimmerhold
