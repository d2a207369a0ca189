// The system inspection (persistence, processes and, when the settings allow, the network) and the
// investigation of one file, as the system and inspector screens show them.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "Glimmerhold/Model/BackgroundServices.hpp"
#include "Glimmerhold/Model/ScanPhase.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include "Glimmerhold/Model/FindingListModel.hpp"

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

class InspectionModel final : public QObject {
    Q_OBJECT

public:
    // Either service may be null: its operation then finds nothing. background runs the work; it must be
    // stopped before this model goes.
    InspectionModel(std::shared_ptr<InspectionService> inspection,
                    std::shared_ptr<InvestigationService> investigation, const SettingsModel& settings,
                    WorkQueue& background, QObject* parent = nullptr);

    // One inspection at a time: a request while one runs is ignored.
    void runSystemInspection();
    // The latest request wins: an earlier investigation that ends later is dropped.
    void inspectBinary(const std::filesystem::path& file);

    ScanPhase inspectionPhase() const { return inspectionPhase_; }
    // What the last inspection found, in its order: emptied (one removal) when an inspection starts and
    // filled (one insert) when it ends.
    FindingListModel& systemFindings() { return systemFindings_; }
    const FindingListModel& systemFindings() const { return systemFindings_; }
    const std::optional<InspectorReport>& inspectorReport() const { return inspectorReport_; }
    bool inspectorBusy() const { return inspectorBusy_; }

Q_SIGNALS:
    void inspectionPhaseChanged();
    void systemFindingsChanged();
    void inspectorReportChanged();
    void inspectorBusyChanged();

private:
    void setInspectionPhase(ScanPhase value);
    void setInspectorBusy(bool value);

    std::shared_ptr<InspectionService> inspection_;
    std::shared_ptr<InvestigationService> investigation_;
    const SettingsModel& settings_;
    WorkQueue& background_;
    ScanPhase inspectionPhase_ = ScanPhase::idle;
    FindingListModel systemFindings_;
    std::optional<InspectorReport> inspectorReport_;
    bool inspectorBusy_ = false;
    std::uint64_t investigationGeneration_ = 0;
};

} // namespace glimmerhold
