#include "Glimmerhold/Screens/ReportsView.hpp"

#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/ReportsChart.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace glimmerhold {

ReportsView::ReportsView(const ScanSessionModel& session, QWidget* parent)
    : QWidget(parent)
    , session_(session)
    , chartSection_(new QWidget(this))
    , chartDivider_(ScreenKit::divider(this))
    , chart_(new ReportsChart(chartSection_))
    , emptyState_(new QWidget(this))
    , list_(new InsetList(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("Reports"), this));

    layout->addWidget(new ScreenKit::Header(QStringLiteral("chart.bar.doc.horizontal.fill"),
                                            QStringLiteral("Scan History"), {}, this));
    layout->addWidget(ScreenKit::divider(this));

    auto* chartLayout = new QVBoxLayout(chartSection_);
    chartLayout->setContentsMargins(16, 12, 16, 12);
    chartLayout->setSpacing(8);
    chartLayout->addWidget(ScreenKit::label(QStringLiteral("Files scanned per scan (recent)"),
                                            TextStyle::caption(), Theme::textSecondary(), chartSection_));
    chartLayout->addWidget(chart_);
    layout->addWidget(chartSection_);
    layout->addWidget(chartDivider_);

    ScreenKit::fillEmptyState(emptyState_, {.symbol = QStringLiteral("clock.badge.questionmark"),
                                            .symbolSide = 48,
                                            .title = QStringLiteral("No scans yet")})
        .title->setObjectName(QStringLiteral("emptyTitle"));
    layout->addWidget(emptyState_, 1);
    layout->addWidget(list_, 1);

    connect(&session_, &ScanSessionModel::reportsChanged, this, &ReportsView::refresh);
    refresh();
}

QString ReportsView::kindText(avcore::ScanKind kind) {
    QString raw = QString::fromUtf8(avcore::rawValue(kind));
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw + QStringLiteral(" scan");
}

QString ReportsView::outcomeText(const avcore::ScanReport& report) {
    if (report.isClean()) return QStringLiteral("Clean");
    return Format::plainInteger(static_cast<std::int64_t>(report.threatCount())) +
           QStringLiteral(" threat(s)");
}

QString ReportsView::statisticsText(const avcore::ScanReport& report) {
    return Format::groupedInteger(report.filesScanned) + QStringLiteral(" files • ") +
           Format::seconds(report.duration());
}

void ReportsView::refresh() {
    const auto& reports = session_.reports();
    const bool charted = reports.size() >= 2;
    chartSection_->setVisible(charted);
    chartDivider_->setVisible(charted);
    chart_->setReports(charted ? reports : std::vector<std::shared_ptr<const avcore::ScanReport>>{});
    emptyState_->setVisible(reports.empty());
    list_->setVisible(!reports.empty());
    list_->clear();
    for (const auto& report : reports)
        list_->addRow(makeRow(*report));
}

QWidget* ReportsView::makeRow(const avcore::ScanReport& report) {
    const bool clean = report.isClean();
    const QColor tone = clean ? Theme::safe() : Theme::danger();
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString(report.id.text()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 6 + 4, 14, 6 + 4);
    layout->setSpacing(14);

    auto* mark = ScreenKit::symbol(clean ? QStringLiteral("checkmark.circle.fill")
                                         : QStringLiteral("exclamationmark.triangle.fill"),
                                   tone, 20, row);
    auto* markFrame = new QWidget(row);
    markFrame->setFixedWidth(28);
    auto* markLayout = new QHBoxLayout(markFrame);
    markLayout->setContentsMargins(0, 0, 0, 0);
    markLayout->addWidget(mark, 0, Qt::AlignCenter);
    layout->addWidget(markFrame);

    auto* leading = new QVBoxLayout;
    leading->setSpacing(3);
    auto* kind = ScreenKit::label(kindText(report.kind), TextStyle::headline(), Theme::textPrimary(), row);
    kind->setObjectName(QStringLiteral("kind"));
    auto* date = ScreenKit::label(Format::rowDate(report.startedAt), TextStyle::caption(),
                                  Theme::textSecondary(), row);
    date->setObjectName(QStringLiteral("date"));
    leading->addWidget(kind);
    leading->addWidget(date);
    layout->addLayout(leading);
    layout->addStretch(1);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(3);
    auto* outcome = ScreenKit::label(outcomeText(report), TextStyle::caption(), tone, row);
    QFont bold = outcome->font();
    bold.setBold(true);
    outcome->setFont(bold);
    outcome->setObjectName(QStringLiteral("outcome"));
    auto* statistics =
        ScreenKit::label(statisticsText(report), TextStyle::caption(), Theme::textSecondary(), row);
    statistics->setObjectName(QStringLiteral("statistics"));
    trailing->addWidget(outcome, 0, Qt::AlignRight);
    trailing->addWidget(statistics, 0, Qt::AlignRight);
    layout->addLayout(trailing);
    return row;
}

} // namespace glimmerhold
