// The System section: a header with "Inspect Now", and below it what the last inspection of the running
// system found: a placeholder before the first and when nothing was found, a spinner while it runs, and
// otherwise one row per finding in the model's order. Choosing a row opens the finding detail sheet.
#pragma once

#include "Glimmerhold/Model/InspectionModel.hpp"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace glimmerhold {

class ScorePill;

// One finding of the inspection: the severity symbol, the name and class tag, the detail, up to three
// signals and the path; the score pill and "Details" on the right. A click anywhere chooses it.
class SystemFindingRow final : public QWidget {
    Q_OBJECT
public:
    // What choosing a finding does (opening its detail sheet).
    using Choose = std::function<void(const avcore::Finding&)>;

    SystemFindingRow(const avcore::Finding& finding, Choose choose, QWidget* parent = nullptr);

    const avcore::Finding& finding() const { return finding_; }
    ScorePill* pill() const { return pill_; }
    QPushButton* detailsButton() const { return details_; }
    // The signals shown, in order.
    QStringList shownSignals() const;
    // The severity's symbol name and colour.
    static QString severitySymbol(avcore::Severity severity);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void select();

    avcore::Finding finding_;
    Choose choose_;
    ScorePill* pill_;
    QPushButton* details_;
    QStringList shownSignals_;
};

class SystemView final : public QWidget {
    Q_OBJECT
public:
    SystemView(InspectionModel& model, SystemFindingRow::Choose choose, QWidget* parent = nullptr);

    QPushButton* inspectButton() const { return inspect_; }
    // The content shown now: the idle or empty placeholder, the progress, or the list.
    QWidget* currentContent() const;
    QWidget* idlePlaceholder() const { return idle_; }
    QWidget* emptyPlaceholder() const { return empty_; }
    QWidget* progress() const { return progress_; }
    QScrollArea* list() const { return list_; }
    std::vector<SystemFindingRow*> rows() const;

private:
    void refresh();
    void rebuildRows();
    QWidget* placeholder(const QString& icon, const QString& text);

    InspectionModel& model_;
    SystemFindingRow::Choose choose_;
    QPushButton* inspect_;
    QStackedWidget* content_;
    QWidget* idle_;
    QWidget* progress_;
    QWidget* empty_;
    QScrollArea* list_;
    QWidget* rowColumn_;
};

} // namespace glimmerhold
