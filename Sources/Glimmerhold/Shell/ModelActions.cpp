/*
 * Wraps the app model in the bundles of callbacks and sub-models that the screens take; a callback
 * does its work only when a screen calls it.
 */
#include "Glimmerhold/Shell/ModelActions.hpp"

namespace glimmerhold {

// The callbacks refer to the model and the vault is passed by address, so the model must outlive
// each holder.
FindingActions findingActions(AppModel& model) {
    return {
        .select = [&model](const avcore::Finding& finding) { model.setSelectedFinding(finding); },
        .quarantine = [&model](const avcore::Finding& finding) { model.quarantine(finding); },
        .deleteFile = [&model](const avcore::Finding& finding) { model.deleteFile(finding); },
        .vault = &model.vault(),
    };
}

RestoreAction restoreAction(AppModel& model) {
    return [&model](const avcore::QuarantineEntry& entry) { model.restore(entry); };
}

DashboardView::Models dashboardModels(AppModel& model) {
    return {
        .scanSession = model.scanSession(),
        .definitions = model.definitions(),
        .vault = model.vault(),
        .settings = model.settingsModel(),
        .systemStatus = model.systemStatus(),
    };
}

} // namespace glimmerhold
