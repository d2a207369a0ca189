/*
 * Builds the whole dashboard page once, then keeps it current by rewriting the texts, symbols and
 * visibility of widgets that already exist. Model signals lead to small refresh methods, each of
 * which reads the models again, so a signal needs to carry no data. Clicks go the other way, into
 * the models, the platform or the section switch, and their results return through the same
 * signals. File counts during a scan take a slower path with a timer that limits how often they
 * are shown. The refresh methods use the widgets without null checks, so the constructor runs them
 * only after everything is built.
 */
#include "Glimmerhold/Screens/DashboardView.hpp"

#include "AVCore/Model/AppPaths.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/RoundedPanel.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/DashboardParts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace glimmerhold {

using StatusKind = ProtectionStatus::Kind;

namespace {

// Holds child with the given margins, so it can be shown and hidden with them.
QWidget* framed(QWidget* child, QWidget* parent, int left, int top, int right, int bottom) {
    // The parent owns the frame and the frame owns the child. A hidden frame takes its margins and
    // its share of the column's spacing with it, which hiding the child alone would not do.
    auto* frame = new QWidget(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(left, top, right, bottom);
    child->setParent(frame);
    layout->addWidget(child);
    return frame;
}

using ScreenKit::label;

} // namespace

QString DashboardView::headline(const ProtectionStatus& status) {
    switch (status.kind) {
    case StatusKind::scanning:
        return QStringLiteral("Scanning…");
    case StatusKind::protectedClean:
        return QStringLiteral("You're Protected");
    case StatusKind::threatsFound:
        return Format::plainInteger(status.threats) + QStringLiteral(" Threat") +
               (status.threats == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" Found");
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a headline. A value
    // outside the listed kinds gives an empty text.
    return {};
}

QString DashboardView::subheadline(const ProtectionStatus& status, qint64 filesScanned, bool hasLastReport,
                                   const std::optional<ScanActionOutcome>& action) {
    switch (status.kind) {
    case StatusKind::scanning:
        return Format::groupedInteger(filesScanned) + QStringLiteral(" files checked");
    case StatusKind::protectedClean:
        return hasLastReport ? QStringLiteral("Last scan found no threats.")
                             : QStringLiteral("Run your first scan to check this computer.");
    case StatusKind::threatsFound: {
        // No recorded action counts as nothing done, so the text asks for a review.
        const std::size_t done = action ? action->done : 0;
        // The test for zero must come first: a count above zero proves that action holds a value,
        // and only then may it be read.
        if (done == 0 || action->action == avcore::DetectionAction::reportOnly)
            return QStringLiteral("Review the detected items — nothing was changed automatically.");
        // Whatever is neither report-only nor quarantine is worded as deleted, so a new kind of
        // action needs its own words here.
        const QString what = action->action == avcore::DetectionAction::quarantine
                                 ? QStringLiteral("moved to quarantine")
                                 : QStringLiteral("deleted");
        // The full wording is used once the handled items reach the number of threats. With 3
        // threats and 3 done it reads "The detected items were moved to quarantine automatically."
        if (static_cast<std::int64_t>(done) >= status.threats)
            return status.threats == 1
                       ? QStringLiteral("The detected item was ") + what + QStringLiteral(" automatically.")
                       : QStringLiteral("The detected items were ") + what +
                             QStringLiteral(" automatically.");
        // Here some items are left over, and the verb follows the number handled, not the total.
        // With 3 threats and 1 done it reads "1 of 3 detected items was moved to quarantine
        // automatically — review the rest."
        return Format::plainInteger(static_cast<std::int64_t>(done)) + QStringLiteral(" of ") +
               Format::plainInteger(status.threats) + QStringLiteral(" detected items ") +
               (done == 1 ? QStringLiteral("was ") : QStringLiteral("were ")) + what +
               QStringLiteral(" automatically — review the rest.");
    }
    }
    return {};
}

std::optional<QUrl> DashboardView::downloadUrl(const std::string& text) {
    // Strict mode refuses a malformed address instead of repairing it. A bare site name without a
    // scheme parses as a path, so its host is empty and it is refused too, while an ftp address
    // passes this test and stops at the scheme.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

// The models and the platform are held by reference and must outlive the view. The widgets are
// added in the order they appear on the page, from top to bottom.
DashboardView::DashboardView(Models models, PlatformServices& platform,
                             std::function<void(AppSection)> select, QWidget* parent)
    : QScrollArea(parent)
    , models_(models)
    , platform_(platform)
    , select_(std::move(select))
    , statusTimer_(new QTimer(this)) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = ScreenKit::scrollingPage(this);

    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(0, 0, 0, 40);
    column_->setSpacing(28);

    title_ = label(tr("Dashboard"), TextStyle::bold(TextStyle::title()), Theme::textPrimary(), page);
    title_->setObjectName(QStringLiteral("screenTitle"));
    column_->addWidget(framed(title_, page, 24, 16, 24, 0));
    // The title's frame keeps the column's spacing away from the first banner.
    column_->addSpacing(-20);

    updateBannerFrame_ = buildUpdateBanner(page);
    column_->addWidget(updateBannerFrame_);
    accessBannerFrame_ = buildAccessBanner(page);
    column_->addWidget(accessBannerFrame_);

    // The spacer shares a block without spacing with the shield, so its height alone adjusts the
    // gap. Under the access banner that gap is the column's 28 plus 4, which makes 32.
    shieldSpacer_ = new QWidget(page);
    shieldSpacer_->setFixedHeight(0);
    // The status is computed from the models alone, so it can be asked for here, before the
    // remaining widgets exist.
    shield_ = new ShieldView(protectionStatus(), 220, page);
    auto* shieldBlock = new QWidget(page);
    auto* shieldLayout = new QVBoxLayout(shieldBlock);
    shieldLayout->setContentsMargins(0, 0, 0, 0);
    shieldLayout->setSpacing(0);
    shieldLayout->addWidget(shieldSpacer_);
    shieldLayout->addWidget(shield_, 0, Qt::AlignHCenter);
    column_->addWidget(shieldBlock);

    headline_ = label(QString(), TextStyle::bold(TextStyle::sized(21)), Theme::textPrimary(), page);
    headline_->setAlignment(Qt::AlignCenter);
    column_->addWidget(headline_);
    subheadline_ = label(QString(), TextStyle::title3(), Theme::textSecondary(), page);
    subheadline_->setAlignment(Qt::AlignCenter);
    subheadline_->setWordWrap(true);
    column_->addWidget(subheadline_);

    auto* cards = new QHBoxLayout;
    cards->setContentsMargins(0, 8, 0, 0);
    cards->setSpacing(16);
    quick_ = new ActionCard(QStringLiteral("Quick Scan"), QStringLiteral("High-risk areas"),
                            QStringLiteral("bolt.fill"), Theme::accent(), page);
    full_ = new ActionCard(QStringLiteral("Full Scan"), QStringLiteral("Entire home folder"),
                           QStringLiteral("externaldrive.fill"), Theme::safe(), page);
    update_ = new ActionCard(QStringLiteral("Update"), models_.definitions.definitionFreshness(),
                             QStringLiteral("arrow.triangle.2.circlepath"), Theme::warning(), page);
    // Equal stretches on both sides keep the fixed-size cards centred at any width.
    cards->addStretch(1);
    for (auto* card : {quick_, full_, update_})
        cards->addWidget(card);
    cards->addStretch(1);
    column_->addLayout(cards);
    connect(quick_, &QAbstractButton::clicked, this, [this] { startScan(avcore::ScanKind::quick); });
    connect(full_, &QAbstractButton::clicked, this, [this] { startScan(avcore::ScanKind::full); });
    connect(update_, &QAbstractButton::clicked, this, [this] { models_.definitions.startUpdate(); });

    auto* stats = new QHBoxLayout;
    stats->setContentsMargins(24, 0, 24, 0);
    stats->setSpacing(16);
    signatures_ = new StatTile(QStringLiteral("Signatures"), QStringLiteral("list.bullet.rectangle"),
                               &Format::groupedInteger, page);
    quarantine_ = new StatTile(QStringLiteral("In Quarantine"), QStringLiteral("lock.shield"),
                               &Format::plainInteger, page);
    scans_ = new StatTile(QStringLiteral("Scans Run"), QStringLiteral("clock.arrow.circlepath"),
                          &Format::plainInteger, page);
    for (auto* tile : {signatures_, quarantine_, scans_})
        stats->addWidget(tile, 1);
    column_->addLayout(stats);

    systemFrame_ = buildSystemCard(page);
    column_->addWidget(systemFrame_);
    column_->addStretch(1);
    // The page goes into the scroll area only now because QScrollArea wants the widget's layout in
    // place first. From here on the scroll area owns the page.
    setWidget(page);

    // One timeout shows one pending file count; the timer then rests until another change needs
    // it.
    statusTimer_->setSingleShot(true);
    connect(statusTimer_, &QTimer::timeout, this, &DashboardView::refreshStatus);

    auto* system = &models_.systemStatus;
    connect(system, &SystemStatusModel::availableAppUpdateChanged, this, &DashboardView::refreshUpdateBanner);
    connect(system, &SystemStatusModel::hasFullDiskAccessChanged, this, &DashboardView::refreshAccess);
    auto* session = &models_.scanSession;
    // These changes are shown at once, without the limit on file counts. The loop works because
    // the listed signals share one type; a signal with other parameters needs its own connect.
    for (auto signal : {&ScanSessionModel::phaseChanged, &ScanSessionModel::findingsChanged,
                        &ScanSessionModel::lastReportChanged, &ScanSessionModel::lastActionChanged})
        connect(session, signal, this, &DashboardView::refreshStatus);
    connect(session, &ScanSessionModel::filesScannedChanged, this, &DashboardView::scheduleStatus);
    connect(&models_.vault, &VaultModel::entriesChanged, this, &DashboardView::refreshCounts);
    connect(session, &ScanSessionModel::reportsChanged, this, &DashboardView::refreshCounts);
    connect(&models_.definitions, &DefinitionsModel::signatureCountChanged, this,
            &DashboardView::refreshCounts);
    connect(&models_.settings, &SettingsModel::settingsChanged, this, &DashboardView::refreshCounts);
    connect(system, &SystemStatusModel::systemSecurityChanged, this, &DashboardView::refreshSystemCard);

    // Signals report only later changes, so the first state has to be fetched here. This also
    // decides which banners and cards start hidden.
    refreshUpdateBanner();
    refreshAccess();
    refreshStatus();
    refreshCounts();
    refreshSystemCard();
}

QWidget* DashboardView::buildUpdateBanner(QWidget* page) {
    updateBanner_ = new Banner(Theme::accent(), QStringLiteral("sparkles"), QString(), page);
    // Release notes can be of any length, so the wrapped line is capped at two text lines. The
    // metrics are read after the banner has styled its label; with a line spacing of 15 the cap is
    // 30 pixels.
    updateBanner_->secondLine()->setMaximumHeight(2 *
                                                  updateBanner_->secondLine()->fontMetrics().lineSpacing());
    download_ = new QPushButton(tr("Download"));
    download_->setDefault(true);
    updateBanner_->addButton(download_);
    // The update is read at the time of the click, so the button follows the release the model
    // holds then. Without an update, or with an address that downloadUrl refuses, the click does
    // nothing.
    connect(download_, &QPushButton::clicked, this, [this] {
        const auto& update = models_.systemStatus.availableAppUpdate();
        if (!update) return;
        if (const auto url = downloadUrl(update->manifest.url)) platform_.openUrl(*url);
    });
    return framed(updateBanner_, page, 24, 16, 24, 0);
}

QWidget* DashboardView::buildAccessBanner(QWidget* page) {
    accessBanner_ = new Banner(Theme::warning(), QStringLiteral("lock.trianglebadge.exclamationmark.fill"),
                               tr("Grant Full Disk Access for complete scans"), page);
    accessBanner_->secondLine()->setText(
        tr("Without it, protected areas (Mail, other apps, system folders) can't be scanned."));
    openSettings_ = new QPushButton(tr("Open Settings"));
    openSettings_->setDefault(true);
    accessBanner_->addButton(openSettings_);
    connect(openSettings_, &QPushButton::clicked, this, [this] {
        // This system has no settings pane for it: nothing to open.
        if (const auto address = avcore::SystemAccess::fullDiskAccessSettingsURL())
            platform_.openUrl(QUrl(QString::fromUtf8(address->data(), qsizetype(address->size()))));
    });
    recheck_ = new QToolButton;
    recheck_->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), Theme::textPrimary()));
    recheck_->setToolTip(tr("Re-check access"));
    recheck_->setAccessibleName(tr("Re-check access"));
    accessBanner_->addButton(recheck_);
    // The click changes nothing on screen by itself. The banner goes away when the model signals a
    // change of access and refreshAccess runs.
    connect(recheck_, &QToolButton::clicked, this, [this] { models_.systemStatus.recheckFullDiskAccess(); });
    return framed(accessBanner_, page, 24, 16, 24, 0);
}

QWidget* DashboardView::buildSystemCard(QWidget* page) {
    auto* card = new RoundedPanel(14, Theme::surface(), page);
    systemCard_ = card;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(label(tr("System Protection"), TextStyle::headline(), Theme::textPrimary(), card));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    // The order of these names is a contract: refreshSystemCard addresses the tiles by index and
    // lists its states in the same order. Adding or moving a name means changing that list as
    // well.
    for (const char* name : {"SIP", "Gatekeeper", "FileVault", "XProtect"}) {
        auto* tile = new QVBoxLayout;
        tile->setSpacing(4);
        // The cross and the empty last line are placeholders. The card's frame stays hidden until
        // a status is there, and refreshSystemCard fills the tiles in the same call that shows it.
        auto* symbol = new SymbolView(QStringLiteral("xmark.shield.fill"), Theme::danger(), 22, card);
        tile->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* title = label(QString::fromLatin1(name), TextStyle::caption(), Theme::textPrimary(), card);
        title->setAlignment(Qt::AlignCenter);
        tile->addWidget(title);
        auto* last = label(QString(), TextStyle::caption2(), Theme::textSecondary(), card);
        last->setAlignment(Qt::AlignCenter);
        tile->addWidget(last);
        tiles->addLayout(tile, 1);
        hardening_.emplace_back(symbol, last);
    }
    layout->addLayout(tiles);
    return framed(card, page, 24, 0, 24, 0);
}

// Derived anew from the scan's phase and last report on each call, so there is no stored copy that
// could go stale.
ProtectionStatus DashboardView::protectionStatus() const {
    return ProtectionStatus::of(models_.scanSession.phase(), models_.scanSession.lastReport());
}

// The folders and settings are read at the moment of the click, so changes made since the page was
// built count for this scan.
void DashboardView::startScan(avcore::ScanKind kind) {
    // The scan has started by the time the section switches.
    models_.scanSession.startScan(kind, models_.scanSession.rootsFor(kind), models_.settings.settings());
    select_(AppSection::scan);
}

int DashboardView::shieldTopMargin() const {
    return shieldSpacer_->height();
}

std::vector<std::pair<QString, QString>> DashboardView::hardeningTiles() const {
    std::vector<std::pair<QString, QString>> result;
    for (const auto& [symbol, last] : hardening_)
        result.emplace_back(symbol->symbol(), last->text());
    return result;
}

void DashboardView::refreshUpdateBanner() {
    const auto& update = models_.systemStatus.availableAppUpdate();
    // An update that is known but not newer than this one hides the banner just as a missing one
    // does.
    const bool shown = update && update->isNewer;
    updateBannerFrame_->setVisible(shown);
    if (!shown) return;
    // The name and version are filled in by one arg call, so a percent sign in the version is left
    // as it is.
    updateBanner_->firstLine()->setText(
        tr("%1 %2 is available")
            .arg(QStringLiteral("Castovane"), QString::fromStdString(update->manifest.version)));
    // The standard sentence stands in only when the manifest has no notes at all; notes that are
    // present but empty leave the line empty.
    updateBanner_->secondLine()->setText(update->manifest.notes
                                             ? QString::fromStdString(*update->manifest.notes)
                                             : QStringLiteral("A new version is ready to download."));
}

// The banner and the spacer change together, because the shield needs less extra room when the
// banner stands above it.
void DashboardView::refreshAccess() {
    const bool granted = models_.systemStatus.hasFullDiskAccess();
    accessBannerFrame_->setVisible(!granted);
    // The column's spacing already stands above the shield; the spacer adds the rest.
    shieldSpacer_->setFixedHeight(granted ? 24 : 4);
}

void DashboardView::scheduleStatus() {
    // A waiting timer already covers this change: when it fires, refreshStatus reads the count as
    // it is then, so the latest number is shown and not the one that started the wait.
    if (statusTimer_->isActive()) return;
    // A clock that was never started counts as a full interval gone by. If the last refresh was 20
    // ms ago, the timer is set for the remaining 30 ms; after 50 ms or more the count is shown
    // straight away.
    const qint64 since = sinceStatus_.isValid() ? sinceStatus_.elapsed() : countIntervalMs;
    if (since >= countIntervalMs)
        refreshStatus();
    else
        statusTimer_->start(int(countIntervalMs - since));
}

void DashboardView::refreshStatus() {
    // This refresh shows the newest state, so a waiting one is dropped, and restarting the clock
    // measures the next interval from here. Both also apply when a phase or findings change
    // brought the call.
    statusTimer_->stop();
    sinceStatus_.start();
    // Taken once, so the shield, the headline and the subheadline all describe the same state.
    const ProtectionStatus status = protectionStatus();
    shield_->setStatus(status);
    headline_->setText(headline(status));
    const auto& session = models_.scanSession;
    subheadline_->setText(
        subheadline(status, session.filesScanned(), session.lastReport() != nullptr, session.lastAction()));
}

// Several unrelated signals end here and all the numbers are set each time. That is cheap, because
// a tile ignores a value it already has and a card ignores an unchanged subtitle, so only what
// really changed moves.
void DashboardView::refreshCounts() {
    signatures_->setValue(models_.definitions.signatureCount());
    quarantine_->setValue(qint64(models_.vault.entries().size()));
    scans_->setValue(qint64(models_.scanSession.reports().size()));
    update_->setSubtitle(models_.definitions.definitionFreshness());
}

void DashboardView::refreshSystemCard() {
    const auto& status = models_.systemStatus.systemSecurity();
    systemFrame_->setVisible(status.has_value());
    // The status may be read below only when it exists. Without one the tiles keep their old
    // contents, unseen in the hidden frame.
    if (!status) return;
    // The order matches the names in buildSystemCard. The last entry has no switch of its own: a
    // known version counts as on and is shown in place of "On", while a missing one gives the
    // cross and "Off".
    const std::array<std::pair<bool, std::optional<std::string>>, 4> states = {{
        {status->sipEnabled, std::nullopt},
        {status->gatekeeperEnabled, std::nullopt},
        {status->fileVaultEnabled, std::nullopt},
        {status->xprotectVersion.has_value(), status->xprotectVersion},
    }};
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto& [on, subtitle] = states[i];
        // The index is valid because buildSystemCard added one pair for each of the four names; a
        // longer list of states would read past the end.
        auto& [symbol, last] = hardening_[i];
        symbol->setSymbol(on ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("xmark.shield.fill"),
                          on ? Theme::safe() : Theme::danger());
        last->setText(subtitle ? QString::fromStdString(*subtitle)
                               : (on ? QStringLiteral("On") : QStringLiteral("Off")));
    }
}

} // namespace glimmerhold
