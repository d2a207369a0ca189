// The Scan section: Quick, Full and Custom… start an on-demand scan, Stop ends
// one; below them the idle invitation, the running scan's progress, or, once a
// scan has finished, its results. It follows the model's scan, whoever started
// it (dashboard, tray, scheduler).
#pragma once

#include "Glimmerhold/Model/ScanSessionModel.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Screens/FindingActions.hpp"

#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace glimmerhold {

class PlatformServices;
class ResultsView;
class ElidingLabel;

class ScanView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int pathMaximumWidth = 520;
    // The count and the path change with every file; they are drawn at most this
    // often.
    static constexpr int progressIntervalMs = 50;

    // A scan takes the settings as they are when it starts; actions go to the finished scan's results.
    ScanView(ScanSessionModel& session, const SettingsModel& settings, FindingActions actions,
             PlatformServices& platform, QWidget* parent = nullptr);

    // "12,345 files scanned"; "1 threat(s) found so far".
    static QString countText(qint64 files);
    static QString threatText(std::size_t threats);
    // The idle line under "Choose a scan to begin": what happens to a detection with the action set.
    static QString idleDetail(avcore::DetectionAction action);

    QPushButton* quickButton() const { return quick_; }
    QPushButton* fullButton() const { return full_; }
    QPushButton* customButton() const { return custom_; }
    QPushButton* stopButton() const { return stop_; }
    QWidget* idleState() const { return idle_; }
    QWidget* scanningState() const { return scanning_; }
    // The finished scan's results while they are shown; null otherwise.
    ResultsView* results() const { return results_; }
    QLabel* countLabel() const { return count_; }
    ElidingLabel* pathLabel() const { return path_; }
    QWidget* threatLabel() const { return threats_; }
    QLabel* threatText() const { return threatText_; }

private:
    QPushButton* scanButton(const QString& title, const QString& symbol, avcore::ScanKind kind,
                            std::function<std::vector<std::filesystem::path>()> roots);
    void chooseAndScan();
    void syncPhase();
    void progressChanged();
    void showProgress();
    void syncThreats();

    ScanSessionModel& session_;
    const SettingsModel& settings_;
    FindingActions actions_;
    PlatformServices& platform_;
    QPushButton* quick_;
    QPushButton* full_;
    QPushButton* custom_;
    QPushButton* stop_;
    QVBoxLayout* content_;
    QWidget* idle_;
    QWidget* scanning_;
    ResultsView* results_ = nullptr;
    QLabel* count_;
    ElidingLabel* path_;
    QWidget* threats_;
    QLabel* threatText_;
    QLabel* idleDetail_ = nullptr;
    QTimer progressTimer_;
    bool progressPending_ = false;
};

} // namespace glimmerhold
