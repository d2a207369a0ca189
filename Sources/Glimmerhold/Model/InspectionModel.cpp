/*
 * Runs two kinds of background job and announces their results through change signals. Each job
 * holds its own shared pointer to the service and touches no member of the model; members change
 * only on the main thread, so they need no lock. The phase refuses a second inspection, while
 * investigations may overlap and are told apart by a generation number.
 */
#include "Glimmerhold/Model/InspectionModel.hpp"

#include "Glimmerhold/Model/ModelJobs.hpp"

#include <utility>

namespace glimmerhold {

InspectionModel::InspectionModel(std::shared_ptr<InspectionService> inspection,
                                 std::shared_ptr<InvestigationService> investigation,
                                 const SettingsModel& settings, WorkQueue& background, QObject* parent)
    : QObject(parent)
    , inspection_(std::move(inspection))
    , investigation_(std::move(investigation))
    , settings_(settings)
    , background_(background) {}

void InspectionModel::runSystemInspection() {
    if (inspectionPhase_ == ScanPhase::scanning) return;
    setInspectionPhase(ScanPhase::scanning);
    if (!systemFindings_.empty()) {
        systemFindings_.clear();
        Q_EMIT systemFindingsChanged();
    }
    // Read before the job is posted, so the worker gets a copied flag and a later change of the
    // settings does not affect this run.
    const bool includeNetwork = settings_.settings().networkInspection;
    postJob(
        this, background_,
        [service = inspection_, includeNetwork](std::stop_token) {
            return service ? service->inspect(includeNetwork) : std::vector<avcore::Finding>{};
        },
        [this](std::vector<avcore::Finding> found) {
            // The list was emptied when this inspection started.
            if (!found.empty()) {
                systemFindings_.append(std::move(found));
                Q_EMIT systemFindingsChanged();
            }
            // Set last, so whoever reacts to the finished phase finds the list already filled.
            setInspectionPhase(ScanPhase::finished);
        });
}

void InspectionModel::inspectBinary(const std::filesystem::path& file) {
    setInspectorBusy(true);
    inspectorReport_.reset();
    Q_EMIT inspectorReportChanged();
    // If file B is requested while A (generation 1) is running, the counter becomes 2; A's result
    // then returns early and leaves the busy flag set for B.
    const auto generation = ++investigationGeneration_;
    postJob(
        this, background_,
        [service = investigation_, file](std::stop_token) {
            return service ? service->investigate(file) : InspectorReport{file, nullptr};
        },
        [this, generation](InspectorReport report) {
            if (generation != investigationGeneration_) return;
            inspectorReport_ = std::move(report);
            Q_EMIT inspectorReportChanged();
            setInspectorBusy(false);
        });
}

void InspectionModel::setInspectionPhase(ScanPhase value) {
    if (inspectionPhase_ == value) return;
    inspectionPhase_ = value;
    Q_EMIT inspectionPhaseChanged();
}

void InspectionModel::setInspectorBusy(bool value) {
    if (inspectorBusy_ == value) return;
    inspectorBusy_ = value;
    Q_EMIT inspectorBusyChanged();
}

} // namespace glimmerhold
