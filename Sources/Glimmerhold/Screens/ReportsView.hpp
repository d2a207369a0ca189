// The Reports section: the history of finished scans, newest first, read-only. With two reports or more a
// chart of the files each recent scan checked stands above the list; with none, "No scans yet".
#pragma once

#include "Glimmerhold/Model/ScanSessionModel.hpp"

#include <QWidget>

namespace glimmerhold {

class ReportsChart;
class InsetList;

class ReportsView final : public QWidget {
    Q_OBJECT
public:
    explicit ReportsView(const ScanSessionModel& session, QWidget* parent = nullptr);

    // The texts of one report's row: "Quick scan"; "Clean" or "3 threat(s)"; "1,204 files • 12.5s".
    static QString kindText(avcore::ScanKind kind);
    static QString outcomeText(const avcore::ScanReport& report);
    static QString statisticsText(const avcore::ScanReport& report);

    // The chart with its caption, shown from two reports on.
    QWidget* chartSection() const { return chartSection_; }
    ReportsChart* chart() const { return chart_; }
    QWidget* emptyState() const { return emptyState_; }
    InsetList* list() const { return list_; }

private:
    void refresh();
    QWidget* makeRow(const avcore::ScanReport& report);

    const ScanSessionModel& session_;
    QWidget* chartSection_;
    QWidget* chartDivider_;
    ReportsChart* chart_;
    QWidget* emptyState_;
    InsetList* list_;
};

} // namespace glimmerhold
