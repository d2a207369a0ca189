// The results of the last scan: a summary bar (how many threats, files, bytes and seconds, and what the
// detection action did to them) over either
// the clean placeholder or the list of findings, one painted row each, in the order the scan found them.
// A row's buttons select, reveal, quarantine or delete its finding. The list is the scan session's own
// list model: rows come and go as the model announces them.
#pragma once

#include "Glimmerhold/Kit/FindingRowDelegate.hpp"
#include "Glimmerhold/Model/ScanSessionModel.hpp"
#include "Glimmerhold/Screens/FindingActions.hpp"

#include <QMenu>
#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;
class QMenu;
class QStackedWidget;

namespace glimmerhold {

class PlatformServices;

class ResultsView final : public QWidget {
    Q_OBJECT
public:
    // actions open a finding's sheet and quarantine or delete its file.
    ResultsView(ScanSessionModel& session, FindingActions actions, PlatformServices& platform,
                QWidget* parent = nullptr);

    // The end of the statistics line after a detection action went through: " • 3 moved to quarantine",
    // " • 1 deleted"; empty when it changed nothing.
    static QString actionText(const std::optional<ScanActionOutcome>& action);

    QLabel* titleLabel() const { return title_; }
    QLabel* statisticsLabel() const { return statistics_; }
    QWidget* cleanState() const { return cleanState_; }
    QListView* listView() const { return list_; }
    FindingRowDelegate* rowDelegate() const { return delegate_; }
    const FindingListModel* listModel() const { return listModel_; }
    // The row menu (Quarantine, Delete) while one is open.
    QMenu* rowMenu() const { return menu_; }

private:
    void refreshSummary();
    void onRowClicked(int row, FindingRowDelegate::Part part, QPoint anchor);
    void openMenu(const avcore::Finding& finding, QPoint anchor);

    ScanSessionModel& session_;
    FindingActions actions_;
    PlatformServices& platform_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* statistics_;
    QStackedWidget* area_;
    QWidget* cleanState_;
    QListView* list_;
    const FindingListModel* listModel_;
    FindingRowDelegate* delegate_;
    QPointer<QMenu> menu_; // cleared when the menu closes (it deletes itself) or goes with this view
};

} // namespace glimmerhold
