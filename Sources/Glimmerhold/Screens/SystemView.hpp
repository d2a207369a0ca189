// The System section: a header with "Inspect Now", and below it what the last inspection of the running
// system found: a placeholder before the first and when nothing was found, a spinner while it runs, and
// otherwise one painted row per finding in the model's order. Choosing a row opens the finding detail sheet.
#pragma once

#include "Glimmerhold/Model/InspectionModel.hpp"

#include <QWidget>
#include <functional>

class QListView;
class QPushButton;
class QStackedWidget;

namespace glimmerhold {

class SystemFindingDelegate;

class SystemView final : public QWidget {
    Q_OBJECT
public:
    // What choosing a finding does (opening its detail sheet).
    using Choose = std::function<void(const avcore::Finding&)>;

    SystemView(InspectionModel& model, Choose choose, QWidget* parent = nullptr);

    QPushButton* inspectButton() const { return inspect_; }
    // The content shown now: the idle or empty placeholder, the progress, or the list.
    QWidget* currentContent() const;
    QWidget* idlePlaceholder() const { return idle_; }
    QWidget* emptyPlaceholder() const { return empty_; }
    QWidget* progress() const { return progress_; }
    // The findings' rows: the inspection's list painted by rowDelegate.
    QListView* list() const { return list_; }
    SystemFindingDelegate* rowDelegate() const { return delegate_; }

private:
    void refresh();
    QWidget* placeholder(const QString& icon, const QString& text);

    InspectionModel& model_;
    Choose choose_;
    QPushButton* inspect_;
    QStackedWidget* content_;
    QWidget* idle_;
    QWidget* progress_;
    QWidget* empty_;
    QListView* list_;
    SystemFindingDelegate* delegate_;
};

} // namespace glimmerhold
