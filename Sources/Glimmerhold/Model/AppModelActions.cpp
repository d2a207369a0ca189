// The model's system inspection, file investigation and actions on single findings and vault entries.
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"

#include <algorithm>

namespace glimmerhold {

void AppModel::runSystemInspection() {
    if (inspectionPhase_ == ScanPhase::scanning) return;
    setInspectionPhase(ScanPhase::scanning);
    if (!systemFindings_.empty()) {
        systemFindings_.clear();
        Q_EMIT systemFindingsChanged();
    }
    const bool includeNetwork = settings_.networkInspection;
    inBackground(
        [service = services_.inspection, includeNetwork](std::stop_token) {
            return service ? service->inspect(includeNetwork) : std::vector<avcore::Finding>{};
        },
        [this](std::vector<avcore::Finding> found) {
            if (systemFindings_ != found) {
                systemFindings_ = std::move(found);
                Q_EMIT systemFindingsChanged();
            }
            setInspectionPhase(ScanPhase::finished);
        });
}

void AppModel::inspectBinary(const std::filesystem::path& file) {
    setInspectorBusy(true);
    inspectorReport_.reset();
    Q_EMIT inspectorReportChanged();
    // The latest request wins: an earlier investigation that ends later is dropped.
    const auto generation = ++investigationGeneration_;
    inBackground(
        [service = services_.investigation, file](std::stop_token) {
            return service ? service->investigate(file) : InspectorReport{file, nullptr};
        },
        [this, generation](InspectorReport report) {
            if (generation != investigationGeneration_) return;
            inspectorReport_ = std::move(report);
            Q_EMIT inspectorReportChanged();
            setInspectorBusy(false);
        });
}

void AppModel::removeFromFindings(const std::vector<avcore::Uuid>& ids) {
    if (ids.empty()) return;
    const auto leaving = [&](const avcore::Finding& finding) {
        return std::find(ids.begin(), ids.end(), finding.id) != ids.end();
    };
    if (std::erase_if(findings_, leaving) > 0) Q_EMIT findingsChanged();
}

// The user's actions run on the vault's action worker; when one returns, the failure text comes first,
// then the findings leave the list, then the vault's entries are set (by the vault, after this).

void AppModel::quarantine(const avcore::Finding& finding) {
    vault_->perform({.action = FileAction::quarantine, .findings = {finding}},
                    [this](const ActionResult& result) {
                        if (!result.failure.isEmpty()) setStatusMessage(result.failure);
                        removeFromFindings(result.leaving);
                    });
}

void AppModel::deleteFile(const avcore::Finding& finding) {
    vault_->perform({.action = FileAction::deleteFile, .findings = {finding}, .reloadEntries = false},
                    [this](const ActionResult& result) {
                        if (!result.failure.isEmpty()) setStatusMessage(result.failure);
                        removeFromFindings(result.leaving);
                    });
}

void AppModel::restore(const avcore::QuarantineEntry& entry) {
    vault_->perform({.action = FileAction::restore, .entries = {entry}}, [this](const ActionResult& result) {
        if (!result.failure.isEmpty()) setStatusMessage(result.failure);
    });
}

void AppModel::actAutomatically(std::vector<avcore::Finding> found, bool ofLastScan) {
    // The action in force now. Report-only still reads the vault's list again, as every action does.
    ActionRequest request{.action = FileAction::quarantine, .automatic = true};
    const auto action = settings_.detectionAction;
    // The outcome is the last scan's: an earlier scan's action that ends later is not.
    const auto generation = ofLastScan ? ++scanActionGeneration_ : 0;
    if (ofLastScan && lastScanAction_) {
        lastScanAction_.reset();
        Q_EMIT lastScanActionChanged();
    }
    switch (action) {
    case avcore::DetectionAction::reportOnly:
        break;
    case avcore::DetectionAction::quarantine:
        request.findings = std::move(found);
        break;
    case avcore::DetectionAction::deleteFile:
        request.action = FileAction::deleteFile;
        request.findings = std::move(found);
        break;
    }
    vault_->perform(std::move(request), [this, action, generation](const ActionResult& result) {
        if (!result.failure.isEmpty()) setStatusMessage(result.failure);
        if (generation == 0 || generation != scanActionGeneration_) return;
        lastScanAction_ = ScanActionOutcome{action, result.done};
        Q_EMIT lastScanActionChanged();
    });
}

} // namespace glimmerhold
