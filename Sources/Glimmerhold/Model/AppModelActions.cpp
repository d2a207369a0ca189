// The model's actions on single findings and vault entries.
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"

#include <algorithm>

namespace glimmerhold {

void AppModel::removeFromFindings(const std::vector<avcore::Uuid>& ids) {
    scanSession_->removeFindings(ids);
}

// The user's actions run on the vault's action worker; when one returns, its text comes first (the failure,
// or what was done to the archive holding a finding), then the findings whose file was quarantined or
// deleted leave the list (a failed action keeps its row), then the vault's entries are set (by the vault,
// after this).

void AppModel::quarantine(const avcore::Finding& finding) {
    vault_->perform({.action = FileAction::quarantine, .findings = {finding}},
                    [this](const ActionResult& result) {
                        if (!result.failure.isEmpty() || !result.notice.isEmpty())
                            setStatusMessage(result.failure.isEmpty() ? result.notice : result.failure);
                        removeFromFindings(result.leaving);
                    });
}

void AppModel::deleteFile(const avcore::Finding& finding) {
    vault_->perform({.action = FileAction::deleteFile, .findings = {finding}, .reloadEntries = false},
                    [this](const ActionResult& result) {
                        if (!result.failure.isEmpty() || !result.notice.isEmpty())
                            setStatusMessage(result.failure.isEmpty() ? result.notice : result.failure);
                        removeFromFindings(result.leaving);
                    });
}

void AppModel::restore(const avcore::QuarantineEntry& entry) {
    vault_->perform({.action = FileAction::restore, .entries = {entry}}, [this](const ActionResult& result) {
        if (!result.failure.isEmpty() || !result.notice.isEmpty())
            setStatusMessage(result.failure.isEmpty() ? result.notice : result.failure);
    });
}

void AppModel::actAutomatically(ActionFindings found, bool ofLastScan) {
    // The action in force now. Report-only still reads the vault's list again, as every action does.
    ActionRequest request{.action = FileAction::quarantine, .automatic = true};
    const auto action = settings_.detectionAction;
    // The outcome is the last scan's: an earlier scan's action that ends later is not.
    const auto generation = ofLastScan ? ++scanActionGeneration_ : 0;
    if (ofLastScan && scanSession_->lastAction()) scanSession_->setLastAction(std::nullopt);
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
        scanSession_->setLastAction(ScanActionOutcome{action, result.actedOn.size()});
    });
}

} // namespace glimmerhold
