/*
 * Builds the page once, from top to bottom, and then keeps it current through refresh functions
 * that read the models whenever one of them signals a change. Clicks go the other way: they call
 * the protection model or the extension manager, and the page shows what those report back. While
 * the page is visible a polling loop runs: pollRound asks for the extension's status,
 * statusRefreshed takes the answer and has the log read, and the timer starts the next round. The
 * flags polling_ and roundRunning_ keep that loop single, even when the page is hidden and shown
 * again in the middle of a round.
 */
#include "Glimmerhold/Screens/RealTimeView.hpp"

#include "Glimmerhold/Kit/DetectionRowDelegate.hpp"
#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/RoundedPanel.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SwitchButton.hpp"
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace glimmerhold {

namespace {

using ScreenKit::label;

using Theme::withAlpha;

// takeAt takes the item out of the layout but deletes nothing, so the item and its widget are both
// deleted here. Widgets inside a nested layout would be missed; the two layouts cleared this way
// hold one plain widget per row.
void clear(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// A row on a surface card with rounded corners of radius 10 and padding 10.
RoundedPanel* rowCard(QWidget* parent, QHBoxLayout*& layout) {
    // The caller gets the card as the result and its layout through the reference parameter, ready
    // to be filled. The card owns the layout.
    auto* card = new RoundedPanel(10, Theme::surface(), parent);
    layout = new QHBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    return card;
}

} // namespace

RealTimeView::RealTimeView(ProtectionModel& protection, SettingsModel& settings,
                           SystemExtensionManager& sysExt, PlatformServices& platform, QWidget* parent)
    : QScrollArea(parent)
    , protection_(protection)
    , settingsModel_(settings)
    , sysExt_(sysExt)
    , platform_(platform)
    , pollTimer_(new QTimer(this)) {
    auto* page = ScreenKit::scrollingPage(this);
    // The build functions all append to column_, so it must exist before the first of them runs.
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(20, 16, 20, 20);
    column_->setSpacing(20);
    title_ = label(tr("Real-Time"), TextStyle::bold(TextStyle::title()), Theme::textPrimary(), page);
    title_->setObjectName(QStringLiteral("screenTitle"));
    column_->addWidget(title_);

    // The order of these calls is the order of the sections on the page. What depends on the state
    // of the models is filled in by the refresh calls at the end of the constructor.
    buildHeader(page);
    buildCapabilities(page);
    buildFolders(page);
    buildLiveActivity(page);
    buildExtensionCard(page);

    auto* info = new QHBoxLayout;
    info->setSpacing(6);
    info->addWidget(new SymbolView(QStringLiteral("info.circle"), Theme::textSecondary(), 14, page), 0,
                    Qt::AlignTop);
    auto* infoText = label(
        tr("Folder watching scans files the moment they're created or changed. The execution guard below "
           "adds true kernel-level on-access scanning (and optional blocking) of every process launch."),
        TextStyle::caption(), Theme::textSecondary(), page);
    infoText->setWordWrap(true);
    info->addWidget(infoText, 1);
    column_->addLayout(info);
    column_->addStretch(1);
    setWidget(page);

    pollTimer_->setSingleShot(true);
    pollTimer_->setInterval(pollIntervalMs);
    connect(pollTimer_, &QTimer::timeout, this, &RealTimeView::pollRound);

    // One signal stands for a change to any setting, so three sections are refreshed. The
    // capability and folder lists compare first and rebuild only when their own content differs.
    connect(&settingsModel_, &SettingsModel::settingsChanged, this, [this] {
        refreshHeader();
        refreshCapabilities();
        refreshFolders();
    });
    connect(&protection_, &ProtectionModel::realtimeActiveChanged, this, [this] {
        refreshHeader();
        refreshCapabilities();
    });
    connect(&settingsModel_, &SettingsModel::schedulerRunningChanged, this,
            &RealTimeView::refreshCapabilities);
    // The state feeds two places: whether the extension is active decides entries in the
    // capability list, and the card below shows the status.
    connect(&sysExt_, &SystemExtensionManager::stateChanged, this, [this] {
        refreshCapabilities();
        refreshExtension();
    });
    connect(&sysExt_, &SystemExtensionManager::statusTextChanged, this, &RealTimeView::refreshExtension);
    connect(&sysExt_, &SystemExtensionManager::adminBusyChanged, this, &RealTimeView::refreshExtension);
    // Ends a polling round. Without this connection roundRunning_ would stay true after the first
    // round and no other would start. The first round comes with showEvent, after the constructor
    // is done.
    connect(&sysExt_, &SystemExtensionManager::statusRefreshed, this, &RealTimeView::statusRefreshed);

    // Signals only tell of later changes, so each section is filled once from the present state.
    refreshHeader();
    refreshCapabilities();
    refreshFolders();
    fitLiveActivity();
    refreshExtension();
}

// Stops the timer while this object is still whole. The timer itself is a child and is deleted
// later by the base class.
RealTimeView::~RealTimeView() {
    stopPolling();
}

void RealTimeView::buildHeader(QWidget* page) {
    QHBoxLayout* row = nullptr;
    auto* card = new RoundedPanel(14, Theme::surface(), page);
    row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    // This symbol and colour are the look for "off"; refreshHeader replaces them as soon as the
    // constructor gets there.
    headerSymbol_ = new SymbolView(QStringLiteral("bolt.slash.fill"), Theme::textSecondary(), 40, card);
    row->addWidget(headerSymbol_, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(
        label(tr("Real-Time Protection"), TextStyle::bold(TextStyle::title2()), Theme::textPrimary(), card));
    auto* description = label(tr("Automatically scans new and changed files in watched folders."),
                              TextStyle::callout(), Theme::textSecondary(), card);
    description->setWordWrap(true);
    text->addWidget(description);
    row->addLayout(text, 1);
    switch_ = new SwitchButton(card);
    switch_->setAccessibleName(tr("Real-Time Protection"));
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    column_->addWidget(card);
    // refreshHeader is called directly because a start that fails changes nothing in
    // realtimeActive, so no signal can be counted on to put the switch back.
    connect(switch_, &SwitchButton::clicked, this, [this](bool on) {
        protection_.setRealtimeProtection(on);
        // The switch shows whether monitoring runs: it springs back when it could not start.
        refreshHeader();
    });
}

void RealTimeView::buildCapabilities(QWidget* page) {
    auto* card = new RoundedPanel(12, Theme::surface(), page);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addWidget(label(tr("Protection"), TextStyle::headline(), Theme::textPrimary(), card));
    // No spacing is needed here: each row brings a margin of 4 above and below, which puts 8
    // between neighbours. The rows themselves come from refreshCapabilities.
    capabilityRows_ = new QVBoxLayout;
    capabilityRows_->setSpacing(0);
    layout->addLayout(capabilityRows_);
    column_->addWidget(card);
}

void RealTimeView::buildFolders(QWidget* page) {
    auto* heading = new QHBoxLayout;
    heading->addWidget(label(tr("Watched Folders"), TextStyle::headline(), Theme::textPrimary(), page));
    heading->addStretch(1);
    addFolder_ =
        new QPushButton(Symbols::icon(QStringLiteral("plus"), Theme::textPrimary()), tr("Add Folder…"), page);
    heading->addWidget(addFolder_);
    column_->addLayout(heading);
    connect(addFolder_, &QPushButton::clicked, this, [this] {
        // A cancelled dialog gives no folder and nothing happens. The new row is not added here;
        // it appears when the settings report the change.
        if (const auto folder = chooseFolder()) protection_.addWatchedFolder(*folder);
    });
    // This label and the rows below it both stay in the page. refreshFolders shows the label only
    // while there are no folders.
    emptyFolders_ = label(tr("No folders watched. Add one to enable on-access scanning."),
                          TextStyle::callout(), Theme::textSecondary(), page);
    column_->addWidget(emptyFolders_);
    folderRows_ = new QVBoxLayout;
    folderRows_->setSpacing(8);
    column_->addLayout(folderRows_);
}

void RealTimeView::buildLiveActivity(QWidget* page) {
    liveHeading_ = label(tr("Live Activity"), TextStyle::headline(), Theme::textPrimary(), page);
    column_->addWidget(liveHeading_);
    // The model belongs to protection_ and the view only refers to it, so protection_ must outlive
    // this page.
    auto& rows = protection_.liveActivity();
    liveList_ = new QListView(page);
    liveList_->setObjectName(QStringLiteral("liveActivity"));
    // setItemDelegate does not take ownership, so the list is made the delegate's parent to have
    // it deleted along with the list.
    liveDelegate_ = new DetectionRowDelegate(liveList_);
    liveList_->setModel(&rows);
    liveList_->setItemDelegate(liveDelegate_);
    liveList_->setUniformItemSizes(true);
    liveList_->setSelectionMode(QAbstractItemView::NoSelection);
    liveList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    liveList_->setFocusPolicy(Qt::NoFocus);
    liveList_->setFrameShape(QFrame::NoFrame);
    // The page scrolls; the list is as tall as its rows.
    liveList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    liveList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    liveList_->viewport()->setAutoFillBackground(false);
    liveList_->setStyleSheet(QStringLiteral("QListView { background: transparent; outline: 0; }"));
    column_->addWidget(liveList_);
    // finding returns a pointer that is tested first, so a click on a row without a finding does
    // nothing.
    connect(liveDelegate_, &DetectionRowDelegate::revealClicked, this, [this](int row) {
        if (const auto* finding = protection_.liveActivity().finding(row))
            platform_.reveal(QString::fromStdString(finding->path));
    });
    // Runs for the three signals that can change the number of rows. A change to the content of a
    // row leaves the height as it is and is not counted.
    const auto changed = [this] {
        ++detectionBuilds_;
        fitLiveActivity();
    };
    connect(&rows, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&rows, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&rows, &QAbstractItemModel::modelReset, this, changed);
}

// The list has no scroll bars, so its height must cover all rows exactly or the last ones would be
// cut off: five rows of 44 need 220. With no rows, the heading disappears together with the list.
void RealTimeView::fitLiveActivity() {
    const int count = protection_.liveActivity().rowCount();
    liveHeading_->setVisible(count > 0);
    liveList_->setVisible(count > 0);
    liveList_->setFixedHeight(count * liveDelegate_->rowHeight());
}

void RealTimeView::buildExtensionCard(QWidget* page) {
    auto* card = new RoundedPanel(12, Theme::surface(), page);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new SymbolView(QStringLiteral("cpu.fill"), Theme::accent(), 24, card), 0,
                   Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(label(tr("Execution Guard"), TextStyle::headline(), Theme::textPrimary(), card));
    // Starts empty; refreshExtension puts in the manager's text and replaces it on each change.
    extensionStatus_ = label(QString(), TextStyle::caption(), Theme::textSecondary(), card);
    extensionStatus_->setWordWrap(true);
    text->addWidget(extensionStatus_);
    top->addLayout(text, 1);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The position in this array is the button's index in the connections below: 0 installs, 1
    // provisions, 2 turns blocking on, 3 turns it off and 4 uninstalls. Moving a title without its
    // connection would put the wrong label on an action.
    const std::array<QString, 5> titles = {tr("Install / Activate"), tr("Provision Defs"), tr("Block Mode"),
                                           tr("Report Only"), tr("Remove")};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        extensionButtons_[i] = new QPushButton(titles[i], card);
        buttons->addWidget(extensionButtons_[i]);
    }
    extensionButtons_[0]->setDefault(true);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(extensionButtons_[0], &QPushButton::clicked, this, [this] { sysExt_.install(); });
    connect(extensionButtons_[1], &QPushButton::clicked, this, [this] { sysExt_.provisionDefinitions(); });
    // The two mode buttons make the same call and differ only in the verb and the message.
    connect(extensionButtons_[2], &QPushButton::clicked, this, [this] {
        sysExt_.runWithAdminPrivileges(AdminVerb::blockOn, {}, QStringLiteral("Blocking enabled."));
    });
    connect(extensionButtons_[3], &QPushButton::clicked, this, [this] {
        sysExt_.runWithAdminPrivileges(AdminVerb::blockOff, {}, QStringLiteral("Report-only mode."));
    });
    connect(extensionButtons_[4], &QPushButton::clicked, this, [this] { sysExt_.uninstall(); });

    auto* note = label(tr("Runs as a system service that an administrator installs: each step asks for an "
                          "administrator's password. See Help › Castovane Help."),
                       TextStyle::caption2(), Theme::textSecondary(), card);
    note->setWordWrap(true);
    layout->addWidget(note);
    column_->addWidget(card);
}

void RealTimeView::refreshHeader() {
    // What runs, not what was asked for: in the on-demand mode, or when monitoring could not start, the
    // setting is on and nothing watches.
    const bool running = protection_.realtimeActive();
    headerSymbol_->setSymbol(running ? QStringLiteral("bolt.shield.fill") : QStringLiteral("bolt.slash.fill"),
                             running ? Theme::safe() : Theme::textSecondary());
    // Setting the switch here reports a state and is not a request. While the blocker lives, the
    // switch sends no signals, so this cannot lead back into setRealtimeProtection.
    const QSignalBlocker blocker(switch_);
    switch_->setChecked(running);
}

// The list follows from three facts: whether monitoring runs, whether the scheduler runs and
// whether the extension is active. A signal that alters none of them ends at the comparison, and
// the rows stay as they are.
void RealTimeView::refreshCapabilities() {
    auto capabilities =
        ProtectionCapabilities::current(protection_.realtimeActive(), settingsModel_.schedulerRunning(),
                                        sysExt_.state().kind == ExtensionState::Kind::active);
    // The test for an empty layout lets the first call through even if the result equals the
    // initial value of capabilities_.
    if (!capabilityRows_->isEmpty() && capabilities == capabilities_) return;
    capabilities_ = std::move(capabilities);
    clear(capabilityRows_);
    // These pointers refer to labels in the rows just deleted, so they have to go at the same
    // time.
    badges_.clear();
    auto* parent = capabilityRows_->parentWidget();
    for (const auto& capability : capabilities_) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(10);
        layout->addWidget(new SymbolView(capability.active ? QStringLiteral("checkmark.circle.fill")
                                                           : QStringLiteral("exclamationmark.circle"),
                                         capability.active ? Theme::safe() : Theme::textSecondary(), 18, row),
                          0, Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        text->addWidget(
            label(QString::fromStdString(capability.name), TextStyle::body(), Theme::textPrimary(), row));
        text->addWidget(label(QString::fromStdString(capability.detail), TextStyle::caption(),
                              Theme::textSecondary(), row));
        layout->addLayout(text, 1);
        QLabel* badge = nullptr;
        // The badge explains why a capability is off, so it needs both conditions: an active one
        // needs no hint, and an inactive one that does not depend on the extension would be given
        // the wrong reason.
        if (!capability.active && capability.requiresExtension) {
            badge = label(tr("needs execution guard"), TextStyle::caption2(), Theme::warning(), row);
            badge->setContentsMargins(7, 2, 7, 2);
            const QColor fill = withAlpha(Theme::warning(), 0.18);
            // The style sheet takes the four parts as whole numbers from 0 to 255, alpha included,
            // which is what the QColor getters return.
            badge->setStyleSheet(
                QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                    .arg(fill.red())
                    .arg(fill.green())
                    .arg(fill.blue())
                    .arg(fill.alpha()));
            layout->addWidget(badge, 0, Qt::AlignVCenter);
        }
        // A row without a badge adds a null pointer, so that the positions in badges_ match those
        // in capabilities_. needsExtensionBadges relies on this.
        badges_.push_back(badge);
        capabilityRows_->addWidget(row);
    }
}

std::vector<bool> RealTimeView::needsExtensionBadges() const {
    std::vector<bool> result;
    for (auto* badge : badges_)
        result.push_back(badge != nullptr);
    return result;
}

// The label is updated before the early return, so it is right even when the rows are kept. The
// rows are rebuilt as a whole, in the order of the settings, as soon as the list differs in any
// entry.
void RealTimeView::refreshFolders() {
    const auto& folders = settingsModel_.settings().watchedFolders;
    emptyFolders_->setVisible(folders.empty());
    // foldersBuilt_ makes the first call go through whatever the list holds; from then on
    // shownFolders_ is a copy of what the rows display.
    if (foldersBuilt_ && folders == shownFolders_) return;
    foldersBuilt_ = true;
    shownFolders_ = folders;
    clear(folderRows_);
    auto* parent = column_->parentWidget();
    for (const std::string& folder : folders) {
        QHBoxLayout* layout = nullptr;
        auto* row = rowCard(parent, layout);
        layout->addWidget(new SymbolView(QStringLiteral("folder.fill"), Theme::accent(), 18, row));
        const QString path = Format::visibleLine(folder);
        auto* name = new ElidingLabel(path, Qt::ElideMiddle, row);
        name->setFont(TextStyle::monospaced(TextStyle::callout()));
        // With the Ignored policy the text's natural width no longer counts, so a long path cannot
        // push the row wider than the page.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(name, 1);
        auto* remove = new QPushButton(row);
        remove->setFlat(true);
        remove->setIcon(Symbols::icon(QStringLiteral("minus.circle.fill"), Theme::textSecondary()));
        remove->setToolTip(tr("Stop watching this folder"));
        remove->setAccessibleName(tr("Stop watching this folder"));
        // All remove buttons share one accessible name, and the path in the description tells them
        // apart for a screen reader.
        remove->setAccessibleDescription(path);
        layout->addWidget(remove);
        // The folder is captured by value, because the loop variable refers into the settings'
        // list and that list changes when a folder is removed. It is the stored path, not the text
        // made for display.
        connect(remove, &QPushButton::clicked, this,
                [this, folder] { protection_.removeWatchedFolder(folder); });
        folderRows_->addWidget(row);
    }
}

// Finds the buttons through the rows instead of keeping a list of them. Each row holds a single
// push button, so the result is in the same order as the folders.
std::vector<QPushButton*> RealTimeView::folderRemoveButtons() const {
    std::vector<QPushButton*> result;
    for (int i = 0; i < folderRows_->count(); ++i)
        if (auto* row = folderRows_->itemAt(i)->widget()) result.push_back(row->findChild<QPushButton*>());
    return result;
}

std::vector<RealTimeView::DetectionLine> RealTimeView::shownDetections() const {
    std::vector<DetectionLine> lines;
    const auto& rows = protection_.liveActivity();
    // As the delegate reads them.
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row);
        lines.push_back({index.data(Qt::DisplayRole).toString(),
                         index.data(DetectionListModel::SecondLineRole).toString(),
                         index.data(DetectionListModel::PathRole).toString()});
    }
    return lines;
}

// All the buttons are disabled while an administrator's step is under way, so a second one cannot
// be started from this card before the first ends.
void RealTimeView::refreshExtension() {
    extensionStatus_->setText(sysExt_.statusText());
    const bool busy = sysExt_.adminBusy();
    for (auto* button : extensionButtons_)
        button->setEnabled(!busy);
}

std::optional<std::filesystem::path> RealTimeView::chooseFolder() {
    const auto chosen = platform_.chooseItem(this, PanelChoice::folder, tr("Watch"));
    // No value and an empty path are treated alike, as no choice made.
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen->toStdString());
}

// Polling is tied to visibility, so a page that is not shown asks for nothing. Show events can
// come more than once, which startPolling allows for.
void RealTimeView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    startPolling();
}

void RealTimeView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    stopPolling();
}

// If the timer is already counting, QTimer starts it again with the new interval; otherwise the
// value applies from the next round on.
void RealTimeView::setPollInterval(int milliseconds) {
    pollTimer_->setInterval(milliseconds);
}

// The first round starts at once, so the page does not show an old status for a whole interval. A
// second call while polling is on does nothing.
void RealTimeView::startPolling() {
    if (polling_) return;
    polling_ = true;
    pollRound();
}

// roundRunning_ is left alone on purpose, because an answer may still be on its way. If the page
// is shown again before it arrives, pollRound sends no second request, and the pending answer
// carries the loop on.
void RealTimeView::stopPolling() {
    polling_ = false;
    pollTimer_->stop();
}

void RealTimeView::pollRound() {
    if (!polling_ || roundRunning_) return;
    // Set before the request, since the answer may arrive while refreshStatus is still running.
    // Set afterwards, the flag would miss that answer and block all further rounds.
    roundRunning_ = true;
    sysExt_.refreshStatus();
}

void RealTimeView::statusRefreshed() {
    // Only the answer to this screen's own round continues it.
    if (!roundRunning_) return;
    // Cleared even when the page has been hidden meanwhile. Otherwise the next startPolling would
    // find a round still marked as running and wait for an answer that has already come.
    roundRunning_ = false;
    if (!polling_) return;
    protection_.refreshESLog();
    // The next round waits for the interval after this one finished.
    pollTimer_->start();
}

} // namespace glimmerhold
