// The virus definitions as the application shows them: the counts and version of the loaded store, how
// fresh it is, the definition updates (manual, at start-up and periodic, one attempt at a time, held back
// by the mirror's throttle), the update sheet, a signature file the user adds, and a consistent copy of
// the store for provisioning.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"
#include "Glimmerhold/Model/DefinitionSource.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/SettingsModel.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/TimerService.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

// A definition update as the update sheet shows it.
struct UpdateState {
    enum class Kind { downloading, failed, idle, compiling };
    Kind kind = Kind::idle;
    std::optional<double> fraction; // downloading: 0...1, none without a known total size
    QString message;                // failed: the text shown

    static UpdateState idle() { return {}; }
    static UpdateState compiling() { return {Kind::compiling, std::nullopt, {}}; }
    bool operator==(const UpdateState&) const = default;
};

// How one update attempt ended (made on the update worker).
struct UpdateResult;

class DefinitionsModel final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<DefinitionSource> source; // may be null: no updates
        std::shared_ptr<Clock> clock;
        std::shared_ptr<TimerService> timers;
    };

    // engineQueue and background are the engine's queue and the background workers; both must be
    // stopped before this model goes. The settings give the update options and keep the time of the
    // last update.
    DefinitionsModel(const avcore::AppPaths& paths, std::filesystem::path resources, Services services,
                     SettingsModel& settings, WorkQueue& engineQueue, WorkQueue& background,
                     QObject* parent = nullptr);
    ~DefinitionsModel() override;

    // The engine updates load into; none while it is not open, with the reason it could not be opened.
    void setEngine(std::shared_ptr<ModelEngine> engine);
    void setEngineUnavailable(QString reason) { engineOpenError_ = std::move(reason); }
    // Whether a scan runs: the periodic updater lets its turn pass meanwhile.
    void setScanRunning(bool running) { scanRunning_ = running; }

    // Reads the counts from the engine; then() follows (at once without an engine). refresh() reads the
    // version after them.
    void refreshCounts(std::function<void()> then);
    void refresh(std::function<void()> then);
    // Loads the shipped daily definitions into an empty store; then() follows either way.
    void seedBundledDefinitions(std::function<void()> then);
    // The shipped definitions store was just installed as the user's: when no update is recorded, its
    // install counts as the last update (as a seeded load does), so the definitions never read as never
    // updated while the shipped ones protect.
    void bundledStoreInstalled();
    // A status line that states the signature count before ("Protected • 6,759 signatures loaded",
    // "Protected • 3 signatures (bundled, v1)"), stated with the count now; none for any other line.
    // Warm-up adds the logical signatures to the count after the line was written.
    std::optional<QString> countLineNow(const QString& status, qint64 before) const;

    // startUpdate() opens the update sheet and runs a forced attempt; updateDefinitions(false) is the
    // unforced attempt of start-up and the periodic updater. Only one attempt runs at a time: a request
    // while one runs is refused (a forced one says so in the footer). runUpdate's done() follows the
    // attempt, or the running one it joined.
    void startUpdate();
    void updateDefinitions(bool force);
    void runUpdate(bool force, std::function<void()> done);
    // The periodic updater, while the settings ask for automatic updates.
    void startPeriodicUpdates();
    void stopPeriodicUpdates();
    // Adds one signature file the user chose.
    void loadLocalSignatures(const std::filesystem::path& file);

    // A consistent copy of the definitions store written to destination, made on the engine's worker;
    // then(error) on the main thread, with an empty error on success. Provisioning copies it.
    void snapshotDefinitions(std::filesystem::path destination, std::function<void(QString error)> then);

    qint64 signatureCount() const { return signatureCount_; }
    qint64 hashCount() const { return hashCount_; }
    qint64 patternCount() const { return patternCount_; }
    qint64 logicalCount() const { return logicalCount_; }
    qint64 allowlistCount() const { return allowlistCount_; }
    const std::optional<std::int64_t>& definitionVersion() const { return definitionVersion_; }
    const UpdateState& updateState() const { return updateState_; }
    bool showingUpdateSheet() const { return showingUpdateSheet_; }
    // The update sheet's close.
    void setShowingUpdateSheet(bool value);
    bool updateSucceeded() const { return updateSucceeded_; }
    // What the last successful attempt did ("Updated (full, v27000) • 1,200 signatures"), as the status
    // line said it.
    const QString& updateOutcome() const { return updateOutcome_; }
    // "never updated", or "updated " and how long ago ("updated 2 hr. ago").
    QString definitionFreshness() const;

Q_SIGNALS:
    void signatureCountChanged();
    void hashCountChanged();
    void patternCountChanged();
    void logicalCountChanged();
    void allowlistCountChanged();
    void definitionVersionChanged();
    void updateStateChanged();
    void showingUpdateSheetChanged();
    void updateSucceededChanged();
    // An update attempt has ended (succeeded, failed or refused).
    void updateAttemptFinished();
    // A text for the status line.
    void statusReported(const QString& text);

private:
    template <typename Work, typename Then>
    void onEngine(Work work, Then then);

    void setUpdateState(const UpdateState& value);
    void setDefinitionVersion(std::optional<std::int64_t> value);
    void setUpdateSucceeded(bool value);
    void finishUpdate(std::uint64_t attempt, UpdateResult result);
    void applyUpdateStep(std::uint64_t attempt, const UpdateState& state);
    void applyDownloadProgress(std::uint64_t attempt, std::uint64_t download, std::optional<double> fraction);
    void endUpdate();
    void scheduleAutoUpdate();
    // Records now as the last update when none is recorded, and saves the settings.
    void recordUpdateIfNone();

    avcore::AppPaths paths_;
    std::filesystem::path resources_;
    Services services_;
    SettingsModel& settings_;
    WorkQueue& engineQueue_;
    WorkQueue& background_;
    std::shared_ptr<ModelEngine> engine_;
    QString engineOpenError_;
    bool scanRunning_ = false;

    qint64 signatureCount_ = 0;
    qint64 hashCount_ = 0;
    qint64 patternCount_ = 0;
    qint64 logicalCount_ = 0;
    qint64 allowlistCount_ = 0;
    std::optional<std::int64_t> definitionVersion_;
    UpdateState updateState_;
    bool showingUpdateSheet_ = false;
    bool updateSucceeded_ = false;
    QString updateOutcome_;

    avcore::UpdateThrottle updateThrottle_;
    std::shared_ptr<PendingTimer> autoUpdateTask_;
    // The running update attempt (one at a time) and the download whose progress it shows.
    std::uint64_t updateAttempt_ = 0;
    bool updateRunning_ = false;
    std::uint64_t openDownload_ = 0;
    std::vector<std::function<void()>> updateWaiters_;

    // Declared last: destroyed first, so no attempt outlives the state it writes.
    std::unique_ptr<WorkQueue> updateQueue_;
};

} // namespace glimmerhold
