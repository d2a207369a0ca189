#include "Glimmerhold/Screens/ScanView.hpp"

#include "Glimmerhold/Kit/BusyIndicator.hpp"
#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimmerhold {

ScanView::ScanView(ScanSessionModel& session, const SettingsModel& settings, FindingActions actions,
                   PlatformServices& platform, QWidget* parent)
    : QWidget(parent)
    , session_(session)
    , settings_(settings)
    , actions_(std::move(actions))
    , platform_(platform)
    , idle_(new QWidget(this))
    , scanning_(new QWidget(this))
    , count_(ScreenKit::label(QString(), TextStyle::title3(), Theme::textPrimary(), scanning_))
    , path_(new ElidingLabel(scanning_))
    , threats_(new QWidget(scanning_))
    , threatText_(ScreenKit::label(QString(), TextStyle::body(), Theme::danger(), threats_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("Scan"), this));

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(12);
    quick_ = scanButton(QStringLiteral("Quick"), QStringLiteral("bolt.fill"), avcore::ScanKind::quick,
                        [this] { return session_.rootsFor(avcore::ScanKind::quick); });
    full_ = scanButton(QStringLiteral("Full"), QStringLiteral("externaldrive.fill"), avcore::ScanKind::full,
                       [this] { return session_.rootsFor(avcore::ScanKind::full); });
    custom_ = ScreenKit::button(QStringLiteral("Custom…"), QStringLiteral("folder.fill"), this);
    custom_->setObjectName(QStringLiteral("custom"));
    connect(custom_, &QPushButton::clicked, this, &ScanView::chooseAndScan);
    stop_ = ScreenKit::destructiveButton(QStringLiteral("Stop"), QStringLiteral("stop.fill"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    connect(stop_, &QPushButton::clicked, this, [this] { session_.cancelScan(); });
    header->addWidget(quick_);
    header->addWidget(full_);
    header->addWidget(custom_);
    header->addStretch(1);
    header->addWidget(stop_);
    layout->addLayout(header);
    layout->addWidget(ScreenKit::divider(this));

    // Idle: the invitation.
    const auto idle = ScreenKit::fillEmptyState(
        idle_,
        {.symbol = QStringLiteral("magnifyingglass.circle"),
         .symbolSide = 64,
         .title = QStringLiteral("Choose a scan to begin"),
         .titleColor = Theme::textSecondary(),
         .detail = idleDetail(settings_.settings().detectionAction),
         .detailColor = Theme::withAlpha(Theme::textSecondary(), Theme::textSecondary().alphaF() * 0.8)});
    idle.title->setObjectName(QStringLiteral("idleTitle"));
    idle.detail->setObjectName(QStringLiteral("idleDetail"));
    idleDetail_ = idle.detail;

    // Scanning: the progress.
    auto* scanning = new QVBoxLayout(scanning_);
    scanning->setSpacing(20);
    scanning->addStretch(1);
    auto* busy = new BusyIndicator(Theme::textSecondary(), scanning_);
    busy->setFixedSize(36, 36);
    scanning->addWidget(busy, 0, Qt::AlignHCenter);
    count_->setObjectName(QStringLiteral("count"));
    scanning->addWidget(count_, 0, Qt::AlignHCenter);
    path_->setObjectName(QStringLiteral("path"));
    path_->setFont(TextStyle::monospaced(TextStyle::caption()));
    path_->setMaximumWidth(pathMaximumWidth);
    scanning->addWidget(path_, 0, Qt::AlignHCenter);
    auto* threatRow = new QHBoxLayout(threats_);
    threatRow->setContentsMargins(0, 0, 0, 0);
    threatRow->setSpacing(6);
    threatRow->addWidget(
        ScreenKit::symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::danger(), 16, threats_));
    threatText_->setObjectName(QStringLiteral("threats"));
    threatRow->addWidget(threatText_);
    scanning->addWidget(threats_, 0, Qt::AlignHCenter);
    scanning->addStretch(1);

    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->addWidget(idle_);
    content_->addWidget(scanning_);
    layout->addLayout(content_, 1);

    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(progressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (progressPending_) showProgress();
    });
    connect(&session_, &ScanSessionModel::phaseChanged, this, &ScanView::syncPhase);
    connect(&session_, &ScanSessionModel::filesScannedChanged, this, &ScanView::progressChanged);
    connect(&session_, &ScanSessionModel::currentScanPathChanged, this, &ScanView::progressChanged);
    connect(&session_, &ScanSessionModel::findingsChanged, this, &ScanView::syncThreats);
    connect(&settings_, &SettingsModel::settingsChanged, this,
            [this] { idleDetail_->setText(idleDetail(settings_.settings().detectionAction)); });
    showProgress();
    syncThreats();
    syncPhase();
}

QString ScanView::countText(qint64 files) {
    return Format::groupedInteger(files) + QStringLiteral(" files scanned");
}

QString ScanView::threatText(std::size_t threats) {
    return Format::plainInteger(static_cast<std::int64_t>(threats)) +
           QStringLiteral(" threat(s) found so far");
}

QString ScanView::idleDetail(avcore::DetectionAction action) {
    switch (action) {
    case avcore::DetectionAction::reportOnly:
        return QStringLiteral("Detections are shown, not deleted. You decide what happens next.");
    case avcore::DetectionAction::quarantine:
        return QStringLiteral("Detections are moved to quarantine, where you can restore them.");
    case avcore::DetectionAction::deleteFile:
        return QStringLiteral("Detections are deleted permanently. Change this in Settings.");
    }
    return {};
}

QPushButton* ScanView::scanButton(const QString& title, const QString& symbol, avcore::ScanKind kind,
                                  std::function<std::vector<std::filesystem::path>()> roots) {
    auto* button = ScreenKit::button(title, symbol, this);
    button->setObjectName(title.toLower());
    // The roots are taken when the button is pressed: folders made or removed
    // meanwhile count.
    connect(button, &QPushButton::clicked, this, [this, kind, roots = std::move(roots)] {
        session_.startScan(kind, roots(), settings_.settings());
    });
    return button;
}

void ScanView::chooseAndScan() {
    const auto chosen = platform_.chooseItem(this, PanelChoice::fileOrFolder, QStringLiteral("Scan"));
    if (!chosen || chosen->isEmpty()) return;
    session_.startScan(avcore::ScanKind::custom,
                       {std::filesystem::path(QFile::encodeName(*chosen).toStdString())},
                       settings_.settings());
}

void ScanView::syncPhase() {
    const auto phase = session_.phase();
    const bool scanning = phase == ScanPhase::scanning;
    for (auto* button : {quick_, full_, custom_})
        button->setEnabled(!scanning);
    stop_->setVisible(scanning);
    idle_->setVisible(phase == ScanPhase::idle);
    scanning_->setVisible(scanning);
    if (scanning) showProgress();
    if (phase == ScanPhase::finished) {
        if (!results_) {
            results_ = new ResultsView(session_, actions_, platform_, this);
            results_->setObjectName(QStringLiteral("results"));
            content_->addWidget(results_);
            results_->show();
        }
    } else if (results_) {
        content_->removeWidget(results_);
        results_->hide();
        results_->deleteLater();
        results_ = nullptr;
    }
}

void ScanView::progressChanged() {
    if (progressTimer_.isActive()) {
        progressPending_ = true;
        return;
    }
    showProgress();
}

void ScanView::showProgress() {
    progressPending_ = false;
    count_->setText(countText(session_.filesScanned()));
    path_->setText(session_.currentScanPath());
    progressTimer_.start();
}

void ScanView::syncThreats() {
    const auto count = session_.findings().size();
    threatText_->setText(threatText(count));
    threats_->setVisible(count > 0);
}

} // namespace glimmerhold
