// The first screen: the protection state at a glance and three one-click actions. From the top: a banner
// when a newer release is out, a banner when Full Disk Access is missing, the shield with a headline and a
// subheadline, the Quick Scan, Full Scan and Update cards, three statistics tiles, and the System
// Protection card when the system's hardening could be asked. It keeps nothing of its own: it shows the
// models it is handed and calls them. During a scan the file count is shown at most about twenty times a
// second.
#pragma once

#include "Glimmerhold/Kit/AppSection.hpp"
#include "Glimmerhold/Model/DefinitionsModel.hpp"
#include "Glimmerhold/Model/ProtectionStatus.hpp"
#include "Glimmerhold/Model/ScanSessionModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/SystemStatusModel.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"

#include <QElapsedTimer>
#include <QScrollArea>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace glimmerhold {

class ActionCard;
class Banner;
class PlatformServices;
class ShieldView;
class StatTile;
class SymbolView;

class DashboardView final : public QScrollArea {
    Q_OBJECT
public:
    // The shortest time between two shown file counts.
    static constexpr int countIntervalMs = 50;

    // The models the dashboard shows: the scan's state, counts and history, the definitions' count and
    // freshness, the vault's entries, the settings scans start with, and the system around the scans.
    struct Models {
        ScanSessionModel& scanSession;
        DefinitionsModel& definitions;
        VaultModel& vault;
        SettingsModel& settings;
        SystemStatusModel& systemStatus;
    };

    // select switches the window to another section.
    DashboardView(Models models, PlatformServices& platform, std::function<void(AppSection)> select,
                  QWidget* parent = nullptr);

    // "Scanning…", "You're Protected", "1 Threat Found", "3 Threats Found".
    static QString headline(const ProtectionStatus& status);
    // "12,480 files checked", "Run your first scan to check this computer.", "Last scan found no threats.";
    // with threats, what the detection action did to them (action): "Review the detected items — nothing
    // was changed automatically." when it did nothing, else what it moved or deleted.
    static QString subheadline(const ProtectionStatus& status, qint64 filesScanned, bool hasLastReport,
                               const std::optional<ScanActionOutcome>& action = std::nullopt);
    // The address a release's Download button opens: only a valid http or https address.
    static std::optional<QUrl> downloadUrl(const std::string& text);

    QLabel* titleLabel() const { return title_; }
    Banner* updateBanner() const { return updateBanner_; }
    QPushButton* downloadButton() const { return download_; }
    Banner* accessBanner() const { return accessBanner_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    QToolButton* recheckButton() const { return recheck_; }
    ShieldView* shield() const { return shield_; }
    int shieldTopMargin() const;
    QLabel* headlineLabel() const { return headline_; }
    QLabel* subheadlineLabel() const { return subheadline_; }
    ActionCard* quickScanCard() const { return quick_; }
    ActionCard* fullScanCard() const { return full_; }
    ActionCard* updateCard() const { return update_; }
    StatTile* signaturesTile() const { return signatures_; }
    StatTile* quarantineTile() const { return quarantine_; }
    StatTile* scansTile() const { return scans_; }
    QWidget* systemProtectionCard() const { return systemCard_; }
    // The four hardening tiles' symbols and last lines, in order (SIP, Gatekeeper, FileVault, XProtect).
    std::vector<std::pair<QString, QString>> hardeningTiles() const;

private:
    QWidget* buildUpdateBanner(QWidget* page);
    QWidget* buildAccessBanner(QWidget* page);
    QWidget* buildSystemCard(QWidget* page);
    void refreshUpdateBanner();
    void refreshAccess();
    void refreshStatus();
    void refreshCounts();
    void refreshSystemCard();
    ProtectionStatus protectionStatus() const;
    void startScan(avcore::ScanKind kind);
    // Shows the file count now when the last one was shown long enough ago, else once the interval is over.
    void scheduleStatus();

    Models models_;
    PlatformServices& platform_;
    std::function<void(AppSection)> select_;
    QLabel* title_;
    QWidget* updateBannerFrame_;
    Banner* updateBanner_;
    QPushButton* download_;
    QWidget* accessBannerFrame_;
    Banner* accessBanner_;
    QPushButton* openSettings_;
    QToolButton* recheck_;
    QVBoxLayout* column_;
    QWidget* shieldSpacer_;
    ShieldView* shield_;
    QLabel* headline_;
    QLabel* subheadline_;
    ActionCard* quick_;
    ActionCard* full_;
    ActionCard* update_;
    StatTile* signatures_;
    StatTile* quarantine_;
    StatTile* scans_;
    QWidget* systemFrame_;
    QWidget* systemCard_;
    std::vector<std::pair<SymbolView*, QLabel*>> hardening_;
    QTimer* statusTimer_;
    QElapsedTimer sinceStatus_;
};

} // namespace glimmerhold
