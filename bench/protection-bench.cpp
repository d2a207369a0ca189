// Whole-process benchmark of the application model's protection intake: a burst of real-time findings
// arriving at once, and the snapshot of a full-scale definitions store that provisioning copies. A 10 ms
// main-thread timer measures how late the Qt event loop runs meanwhile. With --vault-mib it measures the
// same lateness while one file of that size is quarantined and restored through the model instead
// (--on-main-thread: through the vault called on the main thread, as the model once did).
//   protection-bench [--findings N] [--action report|quarantine|delete] [--rows N]
//   protection-bench --vault-mib N [--on-main-thread]
#include "AVCore/Platform/Sqlite.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "StandIns/ModelStandIns.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace glimmerhold;
namespace fs = std::filesystem;

// A file monitor whose stream the benchmark fills by hand.
class HandMonitor final : public ProtectionMonitor {
public:
    // Keeps a reference to the factory's own channel pointer, so the factory must outlive the
    // monitor.
    explicit HandMonitor(std::shared_ptr<avcore::Channel<avcore::Finding>>& channel)
        : channel_(channel) {}
    // Puts a new channel in the factory's slot and returns a stream over that same channel. What
    // main sends through monitors->channel therefore comes out of the stream the model reads.
    // Before this call the slot is null.
    avcore::Stream<avcore::Finding> start(const std::vector<std::string>&,
                                          const avcore::AppSettings&) override {
        channel_ = std::make_shared<avcore::Channel<avcore::Finding>>();
        return avcore::Stream<avcore::Finding>(channel_);
    }
    // Leaves the channel open, as there is no watcher behind it to end.
    void stop() override {}

private:
    std::shared_ptr<avcore::Channel<avcore::Finding>>& channel_;
};

class HandMonitors final : public MonitorFactory {
public:
    std::unique_ptr<ProtectionMonitor> fileMonitor(std::shared_ptr<ModelEngine>, const fs::path&) override {
        return std::make_unique<HandMonitor>(channel);
    }
    // There is no ransomware monitor to give; main also turns that protection off in the settings
    // it saves.
    std::unique_ptr<ProtectionMonitor> ransomwareMonitor() override { return nullptr; }
    std::vector<std::string> protectedFolders(const fs::path&) override { return {}; }
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel; // written on the monitor worker before use
};

// Measures the worst lateness of a 10 ms timer between start() and stop().
class LoopWatch {
public:
    // Each tick compares its time with the tick before it. A blocked event loop cannot deliver
    // ticks, so the time it was blocked shows up as a longer gap. The precise timer type keeps
    // Qt's coarse rounding out of the result.
    LoopWatch() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(10);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = clock_.nsecsElapsed();
            // Only the part of the gap beyond the 10 ms interval counts, in nanoseconds: ticks 37
            // ms apart give 27,000,000. The first tick has none before it, which the -1 in last_
            // marks, and so sets only the starting point.
            if (last_ >= 0) worst_ = std::max(worst_, now - last_ - 10000000);
            last_ = now;
        });
    }
    // Clears the earlier result, so one watch can serve several measurements in turn, as main does
    // for the intake and then the snapshot.
    void start() {
        worst_ = 0;
        last_ = -1;
        clock_.start();
        tick_.start();
    }
    // Returns the worst lateness in milliseconds. A delay is recorded by the tick that follows it,
    // so the loop needs to run once more between the measured work and this call.
    double stop() {
        tick_.stop();
        return static_cast<double>(worst_) / 1e6;
    }
    // Seconds since start(). stop() halts only the timer, so this clock goes on running after it.
    double elapsed() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

// Fills a new definitions store with the given number of made-up rows. It runs on the calling
// thread and blocks it until all rows are in, so callers must keep it out of a measured stretch.
void makeStore(const fs::path& file, std::int64_t rows) {
    fs::create_directories(file.parent_path());
    auto db = avcore::platform::SqliteDatabase::open(file);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE signatures(digest TEXT, size INTEGER, name TEXT)");
    // One transaction holds all the inserts; otherwise SQLite would commit each row by itself,
    // which is far slower for millions of rows.
    db.exec("BEGIN");
    auto insert = db.prepare("INSERT INTO signatures VALUES (?, ?, ?)");
    for (std::int64_t i = 0; i < rows; ++i) {
        char digest[65];
        // Writes the product as 64 hex digits padded with zeros: row 1 ends in 9e3779b1 after 56
        // zeros. At the largest row count the command line allows, the product still fits 64 bits,
        // so no two rows share a digest.
        std::snprintf(digest, sizeof digest, "%064llx", static_cast<unsigned long long>(i * 2654435761u));
        insert.bind(1, std::string_view(digest, 64))
            .bind(2, i)
            .bind(3, "Win.Trojan.Agent-" + std::to_string(i));
        insert.run();
        // A statement that has run must be reset before it can take the values of the next row.
        insert.reset();
    }
    db.exec("COMMIT");
}

// Quarantines one file of mib MiB and restores it, through the model's actions or (onMainThread) through
// the vault on the main thread, while a 10 ms timer runs.
int vaultLateness(const fs::path& dir, std::int64_t mib, bool onMainThread) {
    const auto file = dir / "home" / "Downloads" / "large.bin";
    {
        // The enclosing block closes the stream, so the whole file is written out before the model
        // starts.
        std::ofstream out(file, std::ios::binary);
        std::string block(std::size_t{1} << 20, '\0');
        for (std::int64_t i = 0; i < mib; ++i) {
            // Changes one byte in every 64, so that blocks are not all zeros and neighbours
            // differ. In block 1 the changed bytes run 1, 65, 129, 193 and then repeat.
            for (std::size_t j = 0; j < block.size(); j += 64)
                block[j] = static_cast<char>(i + static_cast<std::int64_t>(j));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ModelServices services;
    services.engineOpener = std::make_shared<testing::FakeOpener>(
        std::make_shared<testing::FakeEngine>(testing::FakeCounts{1, 0, 0, 0, 1}));
    services.telemetry = std::make_shared<testing::QuietTelemetry>();
    AppModel model({dir / "data", dir / "home", dir / "resources", dir / "system"}, services);
    bool started = false;
    QObject::connect(&model, &AppModel::bootstrapped, &model, [&] { started = true; });
    model.bootstrap();
    // Both conditions are needed: the model may announce its start while the database is still
    // loading, and that work should not fall into the measurement.
    while (!started || model.databaseLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    const auto finding = avcore::Finding::make({.id = avcore::Uuid::random(),
                                                .path = file.string(),
                                                .threatName = "Win.Trojan.Agent-1",
                                                .kind = avcore::FindingKind::hashSignature,
                                                .severity = avcore::Severity::high,
                                                .fileSize = mib << 20,
                                                .detectedAt = avcore::Date::now()});
    // The main thread waits in its own event loop, so the timer keeps running while it waits.
    QEventLoop waiting;
    int actionsDone = 0;
    const auto actionDone = [&] {
        // The count goes up before the loop is told to quit, so waitForAction sees the new value
        // when exec() returns.
        ++actionsDone;
        waiting.quit();
    };
    QObject::connect(&model.vault(), &VaultModel::actionFinished, &model, actionDone);
    const auto waitForAction = [&](int count) {
        // The count, not the return of exec(), decides. An action that ended before the wait began
        // is not waited for again, and a quit that came from elsewhere only leads to another turn.
        while (actionsDone < count)
            waiting.exec();
    };
    // Lets the timer run a little before and between the actions, so the worst lateness is the actions'.
    const auto idle = [&] {
        QTimer::singleShot(100, &waiting, &QEventLoop::quit);
        waiting.exec();
    };
    LoopWatch watch;
    watch.start();
    idle();
    // The watch runs through both actions without a restart, so each duration is the difference of
    // two readings.
    const double quarantineStart = watch.elapsed();
    if (onMainThread) {
        // The zero timer makes the vault call run inside waiting.exec(). It holds the main thread
        // until the file is done, so no tick gets through and the whole call counts as lateness.
        QTimer::singleShot(0, &model, [&] {
            (void)model.quarantineManager().quarantine(finding);
            // The vault was called directly, so the model's list is refreshed by hand; the check
            // below reads that list.
            model.setQuarantineEntries(model.quarantineManager().list());
            actionDone();
        });
    } else {
        model.quarantine(finding);
    }
    waitForAction(1);
    const double quarantineSeconds = watch.elapsed() - quarantineStart;
    idle();
    if (model.quarantineEntries().size() != 1) {
        std::fprintf(stderr, "protection-bench: the file did not reach the vault: %s\n",
                     qPrintable(model.statusMessage()));
        return 1;
    }
    // A copy, because the model's list changes while the entry is being restored.
    const auto entry = model.quarantineEntries().front();
    const double restoreStart = watch.elapsed();
    if (onMainThread) {
        QTimer::singleShot(0, &model, [&] {
            model.quarantineManager().restore(entry);
            model.setQuarantineEntries(model.quarantineManager().list());
            actionDone();
        });
    } else {
        model.restore(entry);
    }
    // The count runs on from the quarantine, so the end of the restore is the second action.
    waitForAction(2);
    const double restoreSeconds = watch.elapsed() - restoreStart;
    // Gives a late tick the time to arrive and be recorded before the watch stops.
    idle();
    const double worst = watch.stop();
    // Compares the size only: for --vault-mib 4 the restored file must have 4,194,304 bytes.
    if (!fs::exists(file) || static_cast<std::int64_t>(fs::file_size(file)) != (mib << 20)) {
        std::fprintf(stderr, "protection-bench: the file was not restored whole\n");
        return 1;
    }
    std::printf("protection-bench: one %lld MiB file quarantined and restored %s\n",
                static_cast<long long>(mib),
                onMainThread ? "by the vault on the main thread" : "through the model's action worker");
    std::printf("  quarantine: %.3f s, restore: %.3f s\n", quarantineSeconds, restoreSeconds);
    std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms\n", worst);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t findings = 1000;
    std::int64_t rows = 4'000'000;
    std::string action = "report";
    // Stays 0 unless the option is given, whose least value is 1, so a value above 0 selects the
    // vault run.
    std::int64_t vaultMib = 0;
    bool onMainThread = false;
    castovane::tools::CommandLine commandLine(
        "protection-bench", "protection-bench [--findings N] [--action report|quarantine|delete] "
                            "[--rows N] | --vault-mib N [--on-main-thread]");
    commandLine.option("--findings", findings, std::int64_t{1}, std::int64_t{1'000'000})
        .option("--rows", rows, std::int64_t{0}, std::int64_t{100'000'000})
        .option("--action", action)
        .option("--vault-mib", vaultMib, std::int64_t{1}, std::int64_t{65536})
        .flag("--on-main-thread", onMainThread);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    // Checked before the temporary folder is made, so a wrong word leaves nothing behind.
    if (action != "report" && action != "quarantine" && action != "delete") {
        std::fprintf(stderr, "protection-bench: --action must be report, quarantine or delete\n");
        return 2;
    }
    QCoreApplication application(argc, argv);

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/protection-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home" / "Downloads");
    if (vaultMib > 0) {
        const int status = vaultLateness(dir, vaultMib, onMainThread);
        // The error code keeps a failed clean-up from throwing, so the status of the run is still
        // returned.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return status;
    }
    {
        // main keeps its own pointer to the factory, since it needs the channel later to send the
        // burst.
        auto monitors = std::make_shared<HandMonitors>();
        ModelServices services;
        services.engineOpener = std::make_shared<testing::FakeOpener>(
            std::make_shared<testing::FakeEngine>(testing::FakeCounts{1, 0, 0, 0, 1}));
        services.telemetry = std::make_shared<testing::QuietTelemetry>();
        services.monitors = monitors;
        ModelRoots roots{dir / "data", dir / "home", dir / "resources", dir / "system"};
        {
            auto settings = avcore::AppSettings::defaults(roots.home);
            // Real-time protection is saved as off and started by hand after bootstrap, so the
            // burst has a known starting point. The updates and the ransomware monitor are off to
            // keep other work out of the timings.
            settings.realtimeEnabled = false;
            settings.autoUpdateDefinitions = false;
            settings.ransomwareProtection = false;
            settings.detectionAction = action == "quarantine" ? avcore::DetectionAction::quarantine
                                       : action == "delete"   ? avcore::DetectionAction::deleteFile
                                                              : avcore::DetectionAction::reportOnly;
            avcore::SettingsStore(avcore::AppPaths(roots.userData), roots.home).save(settings);
        }
        // Files for the actions to act on.
        std::vector<std::string> paths;
        for (std::int64_t i = 0; i < findings; ++i) {
            paths.push_back((roots.home / "Downloads" / ("dropper-" + std::to_string(i) + ".bin")).string());
            // With report nothing touches the files, so their paths are enough and none are
            // created.
            if (action != "report") std::ofstream(paths.back()) << "not really a dropper";
        }

        AppModel model(roots, services);
        LoopWatch watch;
        double intakeSeconds = 0, intakeWorst = 0;
        double snapshotSeconds = 0, snapshotWorst = 0;
        std::int64_t storeBytes = 0;

        const auto provision = [&] {
            const auto snapshot = dir / "snapshot.sqlite";
            // Restarts the watch that timed the intake. The callback reads the elapsed time, stops
            // the watch and then ends application.exec(), which makes the snapshot the last step
            // of the run.
            watch.start();
            model.definitions().snapshotDefinitions(snapshot, [&](const QString& error) {
                snapshotSeconds = watch.elapsed();
                snapshotWorst = watch.stop();
                if (!error.isEmpty()) std::fprintf(stderr, "snapshot failed: %s\n", qPrintable(error));
                application.quit();
            });
        };
        double vaultSeconds = 0;
        const auto intakeOver = [&] {
            // Let the loop settle, then measure the snapshot of the store.
            QTimer::singleShot(50, &model, [&] {
                // The watch has to stop before makeStore, which blocks the main thread and would
                // otherwise be taken for intake lateness.
                intakeWorst = watch.stop();
                makeStore(model.paths().signatureStore(), rows);
                storeBytes = static_cast<std::int64_t>(fs::file_size(model.paths().signatureStore()));
                provision();
            });
        };
        QObject::connect(&model.protection(), &ProtectionModel::realtimeDetectionsChanged, &model, [&] {
            // The signal can come while the list is still growing. Only the full count ends the
            // intake, and intakeSeconds, once set, keeps a later signal from starting the snapshot
            // again.
            if (static_cast<std::int64_t>(model.protection().realtimeDetections().size()) != findings ||
                intakeSeconds > 0)
                return;
            intakeSeconds = watch.elapsed();
            // For report and delete the full list of detections is the end; for quarantine the
            // handler below carries on.
            if (action != "quarantine") intakeOver();
        });
        // With quarantine, the intake is over once the vault holds every file.
        QObject::connect(&model, &AppModel::quarantineEntriesChanged, &model, [&] {
            if (static_cast<std::int64_t>(model.quarantineEntries().size()) != findings || vaultSeconds > 0)
                return;
            // Measured from the same start as intakeSeconds, so it includes the intake and is not
            // a time to add to it.
            vaultSeconds = watch.elapsed();
            intakeOver();
        });
        QObject::connect(&model, &AppModel::bootstrapped, &model, [&] {
            // Starting the monitor is what creates the channel; the pause after it leaves the
            // monitor worker time to do so before the burst uses it.
            model.protection().startRealtime();
            // The burst is sent from another thread once the monitor has started.
            QTimer::singleShot(100, &model, [&] {
                watch.start();
                // The join holds the main thread until every finding is sent. The whole burst is
                // thus in the channel before the event loop runs again, and the sending is part of
                // the measured time.
                std::thread([&] {
                    for (const auto& path : paths)
                        monitors->channel->send(
                            avcore::Finding::make({.id = avcore::Uuid::random(),
                                                   .path = path,
                                                   .threatName = "Win.Trojan.Agent-1",
                                                   .kind = avcore::FindingKind::hashSignature,
                                                   .severity = avcore::Severity::high,
                                                   .fileSize = 4096,
                                                   .sha256 = std::string(64, 'a'),
                                                   .detectedAt = avcore::Date::now()}));
                }).join();
            });
        });
        // Called after all handlers are connected, so that no signal of the start-up is missed.
        model.bootstrap();
        application.exec();

        std::printf("protection-bench: %lld findings at once, action %s\n", static_cast<long long>(findings),
                    action.c_str());
        std::printf("  all taken in after:  %.3f s\n", intakeSeconds);
        // vaultSeconds stays 0 unless the vault came to hold every file, so the line appears only
        // for quarantine.
        if (vaultSeconds > 0) std::printf("  all in the vault after: %.3f s\n", vaultSeconds);
        std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms\n", intakeWorst);
        std::printf("  snapshot of a %s store (%lld rows): %.3f s\n",
                    castovane::bench::megabytes(storeBytes).c_str(), static_cast<long long>(rows),
                    snapshotSeconds);
        std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms\n", snapshotWorst);
    }
    // The block above has ended, so the model and its services held there are gone before their
    // folder is removed.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
