#include "Glimmerhold/Screens/SettingsView.hpp"

#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/RoundedPanel.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SwitchButton.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/ExclusionList.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace glimmerhold {

using avcore::AppSettings;
using avcore::DetectionAction;
using avcore::OperatingMode;
using avcore::ScanKind;

namespace {

using ScreenKit::label;

QLabel* caption(QWidget* parent) {
    auto* result = label(QString(), TextStyle::caption(), Theme::textSecondary(), parent);
    result->setWordWrap(true);
    return result;
}

// A picker's rows: text and the value each stands for.
template <typename Value>
QComboBox* picker(QWidget* parent, const std::vector<std::pair<QString, Value>>& rows) {
    auto* box = new QComboBox(parent);
    for (const auto& [text, value] : rows)
        box->addItem(text, QVariant::fromValue(static_cast<qlonglong>(value)));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// Selects the row standing for value, or none when no row does.
template <typename Value>
void select(QComboBox* box, Value value) {
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(QVariant::fromValue(static_cast<qlonglong>(value))));
}

template <typename Value>
Value chosen(QComboBox* box) {
    return static_cast<Value>(box->currentData().toLongLong());
}

std::optional<std::filesystem::path> chosenPath(const std::optional<QString>& chosen) {
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen->toStdString());
}

// A row of the form: the text at the leading edge, the control or value at the trailing edge. The text is
// plain: an ampersand in it is shown, not taken as a shortcut.
void addLabelled(QFormLayout* form, const QString& text, QWidget* field) {
    auto* parent = form->parentWidget();
    auto* name = label(text, TextStyle::body(), Theme::textPrimary(), parent);
    auto* trailing = new QWidget(parent);
    auto* layout = new QHBoxLayout(trailing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    field->setParent(trailing);
    layout->addWidget(field);
    form->addRow(name, trailing);
}

// Shows or hides the whole labelled row whose value is field.
void setRowShown(QFormLayout* form, QWidget* field, bool shown) {
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(field->parentWidget(), &row, &role);
    if (row >= 0) form->setRowVisible(row, shown);
}

void setChecked(QAbstractButton* button, bool on) {
    const QSignalBlocker blocker(button);
    button->setChecked(on);
}

} // namespace

QString SettingsView::modeCaption(OperatingMode mode) {
    return mode == OperatingMode::onDemand
               ? QStringLiteral(
                     "Minimal resources: no background work. Run a full scan yourself (e.g. once a "
                     "month).")
               : QStringLiteral("Full background protection: real-time, scheduled scans, and auto-updates. "
                                "Starts at login, in the tray.");
}

QString SettingsView::actionCaption(DetectionAction action) {
    switch (action) {
    case DetectionAction::reportOnly:
        return QStringLiteral("Recommended. Threats are shown with their location; nothing is changed.");
    case DetectionAction::quarantine:
        return QStringLiteral("Detected files are automatically moved to the inert quarantine vault.");
    case DetectionAction::deleteFile:
        return QStringLiteral("Detected files are permanently deleted. Use with caution.");
    }
    return {};
}

SettingsView::SettingsView(SettingsModel& settings, DefinitionsModel& definitions, PlatformServices& platform,
                           QWidget* parent)
    : QScrollArea(parent)
    , settingsModel_(settings)
    , definitions_(definitions)
    , platform_(platform) {
    auto* page = ScreenKit::scrollingPage(this);
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(24, 16, 24, 24);
    column_->setSpacing(16);
    title_ = label(tr("Settings"), TextStyle::bold(TextStyle::title()), Theme::textPrimary(), page);
    title_->setObjectName(QStringLiteral("screenTitle"));
    column_->addWidget(title_);

    // Mode
    QFormLayout* form = addCard(tr("Mode"));
    QWidget* card = form->parentWidget();
    mode_ = picker<OperatingMode>(card, {{tr("Always-on protection"), OperatingMode::alwaysOn},
                                         {tr("On-demand (manual / monthly)"), OperatingMode::onDemand}});
    addLabelled(form, tr("Operation"), mode_);
    modeCaption_ = caption(card);
    form->addRow(modeCaption_);
    sound_ = new SwitchButton(card);
    sound_->setAccessibleName(tr("Sound effects"));
    addLabelled(form, tr("Sound effects & one-liners (because security can be fun)"), sound_);
    connect(mode_, &QComboBox::activated, this,
            [this] { settingsModel_.setOperatingMode(chosen<OperatingMode>(mode_)); });
    connect(sound_, &SwitchButton::clicked, this, [this](bool on) {
        AppSettings settings = settingsModel_.settings();
        settings.soundEffects = on;
        settingsModel_.setSettings(settings);
        settingsModel_.saveSettings();
        if (SoundEngine* sounds = settingsModel_.sounds()) {
            sounds->setEnabled(on);
            if (on) sounds->play(avcore::SoundEvent::updateDone);
        }
    });

    // On Detection
    form = addCard(tr("On Detection"));
    card = form->parentWidget();
    action_ = picker<DetectionAction>(card, {{tr("Report only"), DetectionAction::reportOnly},
                                             {tr("Quarantine"), DetectionAction::quarantine},
                                             {tr("Delete"), DetectionAction::deleteFile}});
    addLabelled(form, tr("When a threat is found"), action_);
    actionCaption_ = caption(card);
    form->addRow(actionCaption_);
    connect(action_, &QComboBox::activated, this, [this] {
        const auto action = chosen<DetectionAction>(action_);
        edit([action](AppSettings& settings) { settings.detectionAction = action; });
    });

    // Scanning
    form = addCard(tr("Scanning"));
    addSwitch(form, tr("Scan inside archives"), &AppSettings::scanArchives);
    addSwitch(form, tr("Detect potentially unwanted apps (PUA)"), &AppSettings::detectPUA);
    addSwitch(form, tr("Real-time ransomware protection (canary files)"), &AppSettings::ransomwareProtection);
    addSwitch(form, tr("Inspect process network activity"), &AppSettings::networkInspection);
    maxFileSize_ = addValue(form, tr("Maximum file size"));

    // Exclusions
    form = addCard(tr("Exclusions"));
    card = form->parentWidget();
    auto* header = new QHBoxLayout;
    header->addWidget(
        label(tr("Paths skipped during scans"), TextStyle::caption(), Theme::textSecondary(), card));
    header->addStretch(1);
    addExclusion_ = new QPushButton(tr("Add…"), card);
    header->addWidget(addExclusion_);
    form->addRow(header);
    noExclusions_ = caption(card);
    noExclusions_->setText(tr("No exclusions"));
    form->addRow(noExclusions_);
    exclusions_ = new ExclusionListModel(this);
    exclusionList_ = new ExclusionList(*exclusions_, card);
    form->addRow(exclusionList_);
    connect(exclusionList_, &ExclusionList::removeRequested, this,
            [this](const std::string& path) { settingsModel_.removeExcludedPath(path); });
    connect(addExclusion_, &QPushButton::clicked, this, [this] {
        if (const auto path = chooseExclusion()) settingsModel_.addExcludedPath(*path);
    });

    // Performance & Resources
    form = addCard(tr("Performance & Resources"));
    card = form->parentWidget();
    addSwitch(form, tr("Skip unchanged files (scan cache)"), &AppSettings::useScanCache);
    addSwitch(form, tr("Ease off under thermal / Low Power pressure"), &AppSettings::throttleUnderPressure);
    clearCache_ = new QPushButton(tr("Clear Scan Cache"), card);
    form->addRow(clearCache_);
    form->setAlignment(clearCache_, Qt::AlignLeft);
    connect(clearCache_, &QPushButton::clicked, this, [this] { settingsModel_.clearScanCache(); });

    // Scheduled Scans
    form = addCard(tr("Scheduled Scans"));
    card = form->parentWidget();
    scheduleForm_ = form;
    schedule_ = new SwitchButton(card);
    schedule_->setAccessibleName(tr("Run scans on a schedule"));
    addLabelled(form, tr("Run scans on a schedule"), schedule_);
    connect(schedule_, &SwitchButton::clicked, this,
            [this](bool on) { settingsModel_.setScheduledScans(on); });
    scheduleKind_ = picker<ScanKind>(card, {{tr("Quick"), ScanKind::quick}, {tr("Full"), ScanKind::full}});
    addLabelled(form, tr("Scan type"), scheduleKind_);
    connect(scheduleKind_, &QComboBox::activated, this, [this] {
        const auto kind = chosen<ScanKind>(scheduleKind_);
        edit([kind](AppSettings& settings) { settings.scheduledScanKind = kind; });
    });
    interval_ = picker<std::int64_t>(
        card, {{tr("6 hours"), 6}, {tr("12 hours"), 12}, {tr("Daily"), 24}, {tr("Weekly"), 168}});
    addLabelled(form, tr("Every"), interval_);
    connect(interval_, &QComboBox::activated, this, [this] {
        const auto hours = chosen<std::int64_t>(interval_);
        edit([hours](AppSettings& settings) { settings.scheduledIntervalHours = hours; });
    });
    lastScheduled_ = addValue(form, tr("Last scheduled scan"));

    // Definitions
    form = addCard(tr("Definitions"));
    card = form->parentWidget();
    definitionsForm_ = form;
    addSwitch(form, tr("Auto-update on launch"), &AppSettings::autoUpdateDefinitions);
    addSwitch(form, tr("Include main database (~160MB)"), &AppSettings::includeMainDatabase);
    signatures_ = addValue(form, tr("Signatures loaded"));
    breakdown_ = addValue(form, tr("Hash / Pattern / Logical"));
    allowlist_ = addValue(form, tr("Allowlisted (no false positives)"));
    version_ = addValue(form, tr("Database version"));
    freshness_ = addValue(form, tr("Definitions"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    updateNow_ = new QPushButton(tr("Update Now"), card);
    loadSignatures_ = new QPushButton(tr("Load Local Signature File…"), card);
    buttons->addWidget(updateNow_);
    buttons->addWidget(loadSignatures_);
    buttons->addStretch(1);
    form->addRow(buttons);
    connect(updateNow_, &QPushButton::clicked, this, [this] { definitions_.startUpdate(); });
    connect(loadSignatures_, &QPushButton::clicked, this, [this] {
        if (const auto file = chooseSignatureFile()) definitions_.loadLocalSignatures(*file);
    });

    column_->addStretch(1);
    setWidget(page);

    connect(&settingsModel_, &SettingsModel::settingsChanged, this, &SettingsView::refresh);
    connect(&settingsModel_, &SettingsModel::lastScheduledScanChanged, this, &SettingsView::refresh);
    for (auto signal :
         {&DefinitionsModel::signatureCountChanged, &DefinitionsModel::hashCountChanged,
          &DefinitionsModel::patternCountChanged, &DefinitionsModel::logicalCountChanged,
          &DefinitionsModel::allowlistCountChanged, &DefinitionsModel::definitionVersionChanged})
        connect(&definitions_, signal, this, &SettingsView::refreshDefinitions);
    refresh();
}

QFormLayout* SettingsView::addCard(const QString& title) {
    auto* page = column_->parentWidget();
    column_->addWidget(label(title, TextStyle::headline(), Theme::textSecondary(), page));
    auto* card = new RoundedPanel(10, Theme::surface(), page);
    auto* form = new QFormLayout(card);
    form->setContentsMargins(16, 12, 16, 12);
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    column_->addWidget(card);
    return form;
}

SwitchButton* SettingsView::addSwitch(QFormLayout* form, const QString& text, bool AppSettings::*field) {
    auto* button = new SwitchButton(form->parentWidget());
    button->setAccessibleName(text);
    addLabelled(form, text, button);
    switches_.emplace_back(field, button);
    connect(button, &SwitchButton::clicked, this,
            [this, field](bool on) { edit([field, on](AppSettings& settings) { settings.*field = on; }); });
    return button;
}

QLabel* SettingsView::addValue(QFormLayout* form, const QString& text) {
    auto* value = label(QString(), TextStyle::body(), Theme::textSecondary(), form->parentWidget());
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addLabelled(form, text, value);
    return value;
}

SwitchButton* SettingsView::fieldSwitch(bool AppSettings::*field) const {
    for (const auto& [candidate, button] : switches_)
        if (candidate == field) return button;
    return nullptr;
}

bool SettingsView::rowShown(QWidget* field) const {
    for (QFormLayout* form : {scheduleForm_, definitionsForm_}) {
        int row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(field->parentWidget(), &row, &role);
        if (row >= 0) return form->isRowVisible(row);
    }
    return field->isVisibleTo(widget());
}

void SettingsView::edit(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = settingsModel_.settings();
    change(settings);
    if (settings == settingsModel_.settings()) return;
    settingsModel_.setSettings(settings);
    settingsModel_.saveSettings();
}

std::optional<std::filesystem::path> SettingsView::chooseExclusion() {
    return chosenPath(platform_.chooseItem(this, PanelChoice::fileOrFolder, tr("Exclude")));
}

std::optional<std::filesystem::path> SettingsView::chooseSignatureFile() {
    return chosenPath(platform_.chooseItem(this, PanelChoice::file, tr("Load")));
}

void SettingsView::refresh() {
    const AppSettings& settings = settingsModel_.settings();
    select(mode_, settings.operatingMode);
    modeCaption_->setText(modeCaption(settings.operatingMode));
    setChecked(sound_, settings.soundEffects);
    select(action_, settings.detectionAction);
    actionCaption_->setText(actionCaption(settings.detectionAction));
    for (const auto& [field, button] : switches_)
        setChecked(button, settings.*field);
    maxFileSize_->setText(Format::byteCount(settings.maxFileSize));
    setChecked(schedule_, settings.scheduledScanEnabled);
    select(scheduleKind_, settings.scheduledScanKind);
    // An interval none of the rows stands for selects none; the stored value stays.
    select(interval_, settings.scheduledIntervalHours);
    const auto& last = settingsModel_.lastScheduledScan();
    setRowShown(scheduleForm_, lastScheduled_, last.has_value());
    if (last) lastScheduled_->setText(Format::rowDate(*last));
    refreshExclusions();
    refreshDefinitions();
}

void SettingsView::refreshExclusions() {
    const auto& paths = settingsModel_.settings().excludedPaths;
    noExclusions_->setVisible(paths.empty());
    exclusions_->setPaths(paths);
}

void SettingsView::refreshDefinitions() {
    signatures_->setText(Format::groupedInteger(definitions_.signatureCount()));
    breakdown_->setText(Format::groupedInteger(definitions_.hashCount()) + QStringLiteral(" / ") +
                        Format::groupedInteger(definitions_.patternCount()) + QStringLiteral(" / ") +
                        Format::groupedInteger(definitions_.logicalCount()));
    allowlist_->setText(Format::groupedInteger(definitions_.allowlistCount()));
    const auto& version = definitions_.definitionVersion();
    setRowShown(definitionsForm_, version_, version.has_value());
    if (version) version_->setText(QStringLiteral("v") + Format::plainInteger(*version));
    freshness_->setText(definitions_.definitionFreshness());
}

} // namespace glimmerhold
