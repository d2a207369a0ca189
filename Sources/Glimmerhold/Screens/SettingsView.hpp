// The Settings section: seven cards (Mode, On Detection, Scanning, Exclusions, Performance & Resources,
// Scheduled Scans, Definitions) through which the user edits the saved settings and sees the definitions'
// state. Controls act only on the user's own clicks and choices; the screen follows the model with its
// controls' signals blocked, so showing or refreshing it never saves anything.
#pragma once

#include "Glimmerhold/Model/DefinitionsModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"

#include <QScrollArea>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace glimmerhold {

class ExclusionList;
class ExclusionListModel;
class PlatformServices;
class SwitchButton;

class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    // The intervals the "Every" picker offers, in hours, in order.
    static constexpr std::array<std::int64_t, 4> intervalChoices = {6, 12, 24, 168};

    SettingsView(SettingsModel& settings, DefinitionsModel& definitions, PlatformServices& platform,
                 QWidget* parent = nullptr);

    // The caption under the mode picker and under the detection picker.
    static QString modeCaption(avcore::OperatingMode mode);
    static QString actionCaption(avcore::DetectionAction action);

    QLabel* titleLabel() const { return title_; }
    QComboBox* modePicker() const { return mode_; }
    QLabel* modeCaptionLabel() const { return modeCaption_; }
    SwitchButton* soundSwitch() const { return sound_; }
    QComboBox* actionPicker() const { return action_; }
    QLabel* actionCaptionLabel() const { return actionCaption_; }
    // The switch bound to one of the plain switched fields (scanArchives, detectPUA, …).
    SwitchButton* fieldSwitch(bool avcore::AppSettings::*field) const;
    QLabel* maxFileSizeLabel() const { return maxFileSize_; }
    QPushButton* addExclusionButton() const { return addExclusion_; }
    QLabel* noExclusionsLabel() const { return noExclusions_; }
    // The excluded paths, one row each in list order.
    ExclusionList* exclusionList() const { return exclusionList_; }
    QPushButton* clearCacheButton() const { return clearCache_; }
    SwitchButton* scheduleSwitch() const { return schedule_; }
    QComboBox* scheduleKindPicker() const { return scheduleKind_; }
    QComboBox* intervalPicker() const { return interval_; }
    QLabel* lastScheduledLabel() const { return lastScheduled_; }
    QLabel* signaturesLabel() const { return signatures_; }
    QLabel* breakdownLabel() const { return breakdown_; }
    QLabel* allowlistLabel() const { return allowlist_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* freshnessLabel() const { return freshness_; }
    QPushButton* updateNowButton() const { return updateNow_; }
    QPushButton* loadSignaturesButton() const { return loadSignatures_; }
    // Whether the labelled row holding field is shown.
    bool rowShown(QWidget* field) const;

private:
    QFormLayout* addCard(const QString& title);
    SwitchButton* addSwitch(QFormLayout* form, const QString& text, bool avcore::AppSettings::*field);
    QLabel* addValue(QFormLayout* form, const QString& text);
    // Stores the edited settings in the model and saves them.
    void edit(const std::function<void(avcore::AppSettings&)>& change);
    void refresh();
    void refreshExclusions();
    void refreshDefinitions();
    // The open panels: any file or folder, prompt "Exclude"; files only, prompt "Load".
    std::optional<std::filesystem::path> chooseExclusion();
    std::optional<std::filesystem::path> chooseSignatureFile();

    SettingsModel& settingsModel_;
    DefinitionsModel& definitions_;
    PlatformServices& platform_;
    QVBoxLayout* column_;
    QLabel* title_;
    QComboBox* mode_;
    QLabel* modeCaption_;
    SwitchButton* sound_;
    QComboBox* action_;
    QLabel* actionCaption_;
    std::vector<std::pair<bool avcore::AppSettings::*, SwitchButton*>> switches_;
    QLabel* maxFileSize_;
    QPushButton* addExclusion_;
    QLabel* noExclusions_;
    ExclusionListModel* exclusions_;
    ExclusionList* exclusionList_;
    QPushButton* clearCache_;
    SwitchButton* schedule_;
    QComboBox* scheduleKind_;
    QComboBox* interval_;
    QFormLayout* scheduleForm_;
    QLabel* lastScheduled_;
    QFormLayout* definitionsForm_;
    QLabel* signatures_;
    QLabel* breakdown_;
    QLabel* allowlist_;
    QLabel* version_;
    QLabel* freshness_;
    QPushButton* updateNow_;
    QPushButton* loadSignatures_;
};

} // namespace glimmerhold
