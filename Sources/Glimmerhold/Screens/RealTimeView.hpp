// The Real-Time section: the monitoring switch, the protection capabilities, the watched folders, the
// newest real-time detections and the Endpoint Security extension's card. While it is shown it asks the
// extension manager for the extension's status and then re-reads the detection log: once when shown, then
// one round three seconds after the previous one finished, never two at once, and none once hidden.
#pragma once

#include "Glimmerhold/Model/ProtectionCapabilities.hpp"
#include "Glimmerhold/Model/ProtectionModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"

#include <QScrollArea>
#include <array>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace glimmerhold {

class DetectionRowDelegate;
class PlatformServices;
class SwitchButton;
class SymbolView;
class SystemExtensionManager;

class RealTimeView final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 3000;
    static constexpr std::size_t liveActivityLimit = ProtectionModel::liveActivityLimit;

    RealTimeView(ProtectionModel& protection, SettingsModel& settings, SystemExtensionManager& sysExt,
                 PlatformServices& platform, QWidget* parent = nullptr);
    ~RealTimeView() override;

    // What one detection row shows: the threat, the second line (detail, else the path) and the path.
    using DetectionLine = DetectionListModel::Line;
    static DetectionLine detectionLine(const avcore::Finding& finding) {
        return DetectionListModel::line(finding);
    }

    QLabel* titleLabel() const { return title_; }
    SymbolView* headerSymbol() const { return headerSymbol_; }
    SwitchButton* realtimeSwitch() const { return switch_; }
    // The capability rows shown: each capability and whether its row carries "needs execution guard".
    const std::vector<ProtectionCapability>& shownCapabilities() const { return capabilities_; }
    std::vector<bool> needsExtensionBadges() const;
    QPushButton* addFolderButton() const { return addFolder_; }
    QLabel* emptyFoldersLabel() const { return emptyFolders_; }
    // The folder rows' remove buttons, in list order; each carries its path as accessible description.
    std::vector<QPushButton*> folderRemoveButtons() const;
    QLabel* liveActivityHeading() const { return liveHeading_; }
    // The Live Activity rows: the protection model's newest detections, painted by liveActivityDelegate.
    QListView* liveActivityList() const { return liveList_; }
    DetectionRowDelegate* liveActivityDelegate() const { return liveDelegate_; }
    // What the rows show, in order.
    std::vector<DetectionLine> shownDetections() const;
    // How often rows came or went (a round that changed nothing changes none).
    int detectionBuilds() const { return detectionBuilds_; }
    QLabel* extensionStatusLabel() const { return extensionStatus_; }
    // "Install / Activate", "Provision Defs", "Block Mode", "Report Only", "Remove".
    const std::array<QPushButton*, 5>& extensionButtons() const { return extensionButtons_; }
    bool polling() const { return polling_; }
    // The pause between the end of one round and the start of the next.
    void setPollInterval(int milliseconds);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildHeader(QWidget* page);
    void buildCapabilities(QWidget* page);
    void buildFolders(QWidget* page);
    void buildLiveActivity(QWidget* page);
    void buildExtensionCard(QWidget* page);
    void refreshHeader();
    void refreshCapabilities();
    void refreshFolders();
    void fitLiveActivity();
    void refreshExtension();
    void startPolling();
    void stopPolling();
    void pollRound();
    void statusRefreshed();
    std::optional<std::filesystem::path> chooseFolder();

    ProtectionModel& protection_;
    SettingsModel& settingsModel_;
    SystemExtensionManager& sysExt_;
    PlatformServices& platform_;
    QVBoxLayout* column_;
    QLabel* title_;
    SymbolView* headerSymbol_;
    SwitchButton* switch_;
    QVBoxLayout* capabilityRows_;
    std::vector<ProtectionCapability> capabilities_;
    std::vector<QLabel*> badges_;
    QPushButton* addFolder_;
    QLabel* emptyFolders_;
    QVBoxLayout* folderRows_;
    std::vector<std::string> shownFolders_;
    bool foldersBuilt_ = false;
    QLabel* liveHeading_;
    QListView* liveList_;
    DetectionRowDelegate* liveDelegate_;
    int detectionBuilds_ = 0;
    QLabel* extensionStatus_;
    std::array<QPushButton*, 5> extensionButtons_{};
    QTimer* pollTimer_;
    bool polling_ = false;
    // A status query of this screen is out; its answer continues the round.
    bool roundRunning_ = false;
};

} // namespace glimmerhold
