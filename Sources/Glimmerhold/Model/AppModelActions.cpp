// The model's system inspection, file investigation and actions on single findings and vault entries.
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/AppModelJobs.hpp"

#include <algorithm>
#include <system_error>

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

void AppModel::quarantineSilently(const avcore::Finding& finding) {
    try {
        quarantineManager_.quarantine(finding);
    } catch (const avcore::QuarantineError& error) {
        setStatusMessage(QStringLiteral("Quarantine failed: ") + QString::fromStdString(error.what()));
    } catch (const std::system_error& error) {
        setStatusMessage(QStringLiteral("Quarantine failed: ") + QString::fromStdString(error.what()));
    }
}

void AppModel::removeFromFindings(const avcore::Uuid& id) {
    if (std::erase_if(findings_, [&](const avcore::Finding& finding) { return finding.id == id; }) > 0)
        Q_EMIT findingsChanged();
}

void AppModel::quarantine(const avcore::Finding& finding) {
    quarantineSilently(finding);
    removeFromFindings(finding.id);
    setQuarantineEntries(quarantineManager_.list());
}

void AppModel::deleteFile(const avcore::Finding& finding) {
    try {
        services_.files->removeFile(finding.path);
    } catch (const FileActionError& error) {
        setStatusMessage(QStringLiteral("Delete failed: ") + QString::fromStdString(error.what()));
        return;
    }
    removeFromFindings(finding.id);
}

void AppModel::restore(const avcore::QuarantineEntry& entry) {
    try {
        quarantineManager_.restore(entry);
    } catch (const avcore::QuarantineError& error) {
        setStatusMessage(QStringLiteral("Restore failed: ") + QString::fromStdString(error.what()));
    } catch (const std::system_error& error) {
        setStatusMessage(QStringLiteral("Restore failed: ") + QString::fromStdString(error.what()));
    }
    setQuarantineEntries(quarantineManager_.list());
}

} // namespace glimmerhold
