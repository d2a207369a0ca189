#include "Glimmerhold/Screens/ResultsView.hpp"

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace glimmerhold {

ResultsView::ResultsView(ScanSessionModel& session, FindingActions actions, PlatformServices& platform,
                         QWidget* parent)
    : QWidget(parent)
    , session_(session)
    , actions_(std::move(actions))
    , platform_(platform)
    , icon_(new QLabel(this))
    , title_(ScreenKit::label({}, TextStyle::headline(), Theme::textPrimary(), this))
    , statistics_(ScreenKit::label({}, TextStyle::caption(), Theme::textSecondary(), this))
    , area_(new QStackedWidget(this))
    , cleanState_(new QWidget(area_))
    , list_(new QListView(area_))
    , listModel_(&session.findings())
    , delegate_(new FindingRowDelegate(*listModel_, this)) {
    title_->setObjectName(QStringLiteral("resultsTitle"));
    statistics_->setObjectName(QStringLiteral("resultsStatistics"));

    auto* summary = new ScreenKit::Header(icon_, title_, statistics_, this);

    ScreenKit::fillEmptyState(cleanState_, {.symbol = QStringLiteral("checkmark.shield.fill"),
                                            .symbolSide = 64,
                                            .symbolColor = Theme::safe(),
                                            .title = tr("This scan is clean")})
        .title->setObjectName(QStringLiteral("cleanText"));

    list_->setModel(&session_.findings());
    delegate_->setVault(actions_.vault);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(0);
    list_->setContentsMargins(0, 6, 0, 6);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; outline: 0; }"));
    area_->addWidget(cleanState_);
    area_->addWidget(list_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(summary);
    layout->addWidget(ScreenKit::divider(this));
    layout->addWidget(area_, 1);

    connect(delegate_, &FindingRowDelegate::clicked, this, &ResultsView::onRowClicked);
    // Return on a row opens it, as a click would.
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (const auto* finding = listModel_->finding(index.row())) actions_.select(*finding);
    });
    connect(&session_, &ScanSessionModel::findingsChanged, this, &ResultsView::refreshSummary);
    connect(&session_, &ScanSessionModel::lastReportChanged, this, &ResultsView::refreshSummary);
    connect(&session_, &ScanSessionModel::lastActionChanged, this, &ResultsView::refreshSummary);
    // A row whose file was just acted on shows it and drops the actions it no longer offers.
    if (actions_.vault)
        connect(actions_.vault, &VaultModel::actionsTakenChanged, list_->viewport(),
                qOverload<>(&QWidget::update));
    refreshSummary();
}

QString ResultsView::actionText(const std::optional<ScanActionOutcome>& action) {
    if (!action || action->done == 0) return {};
    const QString count = Format::groupedInteger(static_cast<std::int64_t>(action->done));
    switch (action->action) {
    case avcore::DetectionAction::reportOnly:
        return {};
    case avcore::DetectionAction::quarantine:
        return QStringLiteral(" • ") + count + QStringLiteral(" moved to quarantine");
    case avcore::DetectionAction::deleteFile:
        return QStringLiteral(" • ") + count + QStringLiteral(" deleted");
    }
    return {};
}

void ResultsView::refreshSummary() {
    const std::size_t count = session_.findings().size();
    icon_->setPixmap(Symbols::pixmap(
        count == 0 ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("exclamationmark.shield.fill"),
        count == 0 ? Theme::safe() : Theme::danger(), ScreenKit::Header::symbolSide, devicePixelRatioF()));
    title_->setText(count == 0
                        ? QStringLiteral("No threats found")
                        : QString::number(count) + QStringLiteral(" threat") +
                              (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" found"));
    if (const avcore::ScanReport* report = session_.lastReport()) {
        statistics_->setText(Format::groupedInteger(report->filesScanned) + QStringLiteral(" files • ") +
                             Format::byteCount(report->bytesScanned) + QStringLiteral(" • ") +
                             Format::seconds(report->duration()) + actionText(session_.lastAction()));
        statistics_->show();
    } else {
        statistics_->clear();
        statistics_->hide();
    }
    area_->setCurrentWidget(count == 0 ? cleanState_ : static_cast<QWidget*>(list_));
}

void ResultsView::onRowClicked(int row, FindingRowDelegate::Part part, QPoint anchor) {
    const avcore::Finding* shown = listModel_->finding(row);
    if (!shown) return;
    // A copy: the model's list changes under the actions.
    const avcore::Finding finding = *shown;
    // Only what the row offers: nothing that acts on a file already gone or one no action may touch.
    const auto offered = delegate_->layout(list_->visualRect(listModel_->index(row)), finding);
    if ((part == FindingRowDelegate::Part::reveal && !offered.offersReveal) ||
        (part == FindingRowDelegate::Part::menu && !offered.offersMenu))
        return;
    switch (part) {
    case FindingRowDelegate::Part::row:
    case FindingRowDelegate::Part::pill:
    case FindingRowDelegate::Part::details:
        actions_.select(finding);
        break;
    case FindingRowDelegate::Part::reveal:
        platform_.reveal(QString::fromStdString(finding.path));
        break;
    case FindingRowDelegate::Part::menu:
        openMenu(finding, anchor);
        break;
    case FindingRowDelegate::Part::none:
        break;
    }
}

void ResultsView::openMenu(const avcore::Finding& finding, QPoint anchor) {
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    auto* quarantine = menu_->addAction(Symbols::icon(QStringLiteral("lock.shield"), Theme::textPrimary()),
                                        tr("Quarantine"));
    auto* remove = menu_->addAction(Symbols::icon(QStringLiteral("trash"), Theme::danger()), tr("Delete"));
    connect(quarantine, &QAction::triggered, this, [this, finding] { actions_.quarantine(finding); });
    connect(remove, &QAction::triggered, this, [this, finding] { actions_.deleteFile(finding); });
    menu_->popup(anchor);
}

} // namespace glimmerhold
