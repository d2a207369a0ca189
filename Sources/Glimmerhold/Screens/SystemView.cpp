#include "Glimmerhold/Screens/SystemView.hpp"

#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SystemFindingDelegate.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace glimmerhold {

SystemView::SystemView(InspectionModel& model, Choose choose, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , choose_(std::move(choose))
    , inspect_(ScreenKit::prominentButton(QString(), QStringLiteral("magnifyingglass"), this))
    , content_(new QStackedWidget(this))
    , idle_(placeholder(
          QStringLiteral("checklist"),
          QStringLiteral("Run an inspection to audit running processes, startup items, and browser "
                         "extensions.")))
    , progress_(new QWidget(content_))
    , empty_(
          placeholder(QStringLiteral("checkmark.shield.fill"), QStringLiteral("Nothing suspicious found.")))
    , list_(new QListView(content_))
    , delegate_(new SystemFindingDelegate(model.systemFindings(), list_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("System"), this));

    auto* header = new ScreenKit::Header(QStringLiteral("cpu.fill"), tr("System Inspection"),
                                         tr("Processes, startup items & browser extensions"), this);
    header->addTrailing(inspect_);
    layout->addWidget(header);
    layout->addWidget(ScreenKit::divider(this));

    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->setSpacing(16);
    progressLayout->addStretch(1);
    auto* busy = new QProgressBar(progress_);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    progressLayout->addWidget(busy, 0, Qt::AlignHCenter);
    progressLayout->addWidget(
        ScreenKit::label(tr("Inspecting system…"), TextStyle::body(), Theme::textSecondary(), progress_), 0,
        Qt::AlignHCenter);
    progressLayout->addStretch(1);

    list_->setModel(&model_.systemFindings());
    list_->setItemDelegate(delegate_);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContentsMargins(0, 8, 0, 8);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; outline: 0; }"));
    connect(delegate_, &SystemFindingDelegate::chosen, this, [this](int row) {
        if (const auto* finding = model_.systemFindings().finding(row); finding && choose_) choose_(*finding);
    });
    // Return on a row opens it, as a click would.
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (const auto* finding = model_.systemFindings().finding(index.row()); finding && choose_)
            choose_(*finding);
    });

    content_->addWidget(idle_);
    content_->addWidget(progress_);
    content_->addWidget(empty_);
    content_->addWidget(list_);
    layout->addWidget(content_, 1);

    connect(inspect_, &QPushButton::clicked, this, [this] { model_.runSystemInspection(); });
    connect(&model_, &InspectionModel::inspectionPhaseChanged, this, &SystemView::refresh);
    connect(&model_, &InspectionModel::systemFindingsChanged, this, &SystemView::refresh);
    refresh();
}

QWidget* SystemView::placeholder(const QString& icon, const QString& text) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("placeholder:") + icon);
    ScreenKit::fillEmptyState(page, {.symbol = icon, .detail = text})
        .detail->setObjectName(QStringLiteral("placeholderText"));
    return page;
}

void SystemView::refresh() {
    const auto phase = model_.inspectionPhase();
    const bool scanning = phase == ScanPhase::scanning;
    inspect_->setText(scanning ? tr("Inspecting…") : tr("Inspect Now"));
    inspect_->setEnabled(!scanning);
    QWidget* shown = idle_;
    if (scanning)
        shown = progress_;
    else if (phase == ScanPhase::finished)
        shown = model_.systemFindings().empty() ? empty_ : static_cast<QWidget*>(list_);
    content_->setCurrentWidget(shown);
}

QWidget* SystemView::currentContent() const {
    return content_->currentWidget();
}

} // namespace glimmerhold
