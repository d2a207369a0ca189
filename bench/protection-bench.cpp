// Whole-process benchmark of the application model's protection intake: a burst of real-time findings
// arriving at once, and the snapshot of a full-scale definitions store that provisioning copies. A 10 ms
// main-thread timer measures how late the Qt event loop runs meanwhile.
//   protection-bench [--findings N] [--action report|quarantine|delete] [--rows N]
#include "AVCore/Platform/Sqlite.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "support/AppStandIns.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    explicit HandMonitor(std::shared_ptr<avcore::Channel<avcore::Finding>>& channel)
        : channel_(channel) {}
    avcore::Stream<avcore::Finding> start(const std::vector<std::string>&,
                                          const avcore::AppSettings&) override {
        channel_ = std::make_shared<avcore::Channel<avcore::Finding>>();
        return avcore::Stream<avcore::Finding>(channel_);
    }
    void stop() override {}

private:
    std::shared_ptr<avcore::Channel<avcore::Finding>>& channel_;
};

class HandMonitors final : public MonitorFactory {
public:
    std::unique_ptr<ProtectionMonitor> fileMonitor(std::shared_ptr<ModelEngine>, const fs::path&) override {
        return std::make_unique<HandMonitor>(channel);
    }
    std::unique_ptr<ProtectionMonitor> ransomwareMonitor() override { return nullptr; }
    std::vector<std::string> protectedFolders(const fs::path&) override { return {}; }
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel; // written on the monitor worker before use
};

// Measures the worst lateness of a 10 ms timer between start() and stop().
class LoopWatch {
public:
    LoopWatch() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(10);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const auto now = clock_.nsecsElapsed();
            if (last_ >= 0) worst_ = std::max(worst_, now - last_ - 10000000);
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        last_ = -1;
        clock_.start();
        tick_.start();
    }
    double stop() {
        tick_.stop();
        return static_cast<double>(worst_) / 1e6;
    }
    double elapsed() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

void makeStore(const fs::path& file, std::int64_t rows) {
    fs::create_directories(file.parent_path());
    auto db = avcore::platform::SqliteDatabase::open(file);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE signatures(digest TEXT, size INTEGER, name TEXT)");
    db.exec("BEGIN");
    auto insert = db.prepare("INSERT INTO signatures VALUES (?, ?, ?)");
    for (std::int64_t i = 0; i < rows; ++i) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064llx", static_cast<unsigned long long>(i * 2654435761u));
        insert.bind(1, std::string_view(digest, 64))
            .bind(2, i)
            .bind(3, "Win.Trojan.Agent-" + std::to_string(i));
        insert.run();
        insert.reset();
    }
    db.exec("COMMIT");
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t findings = 1000;
    std::int64_t rows = 4'000'000;
    std::string action = "report";
    castovane::tools::CommandLine commandLine(
        "protection-bench", "protection-bench [--findings N] [--action report|quarantine|delete] "
                            "[--rows N]");
    commandLine.option("--findings", findings, std::int64_t{1}, std::int64_t{1'000'000})
        .option("--rows", rows, std::int64_t{0}, std::int64_t{100'000'000})
        .option("--action", action);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (action != "report" && action != "quarantine" && action != "delete") {
        std::fprintf(stderr, "protection-bench: --action must be report, quarantine or delete\n");
        return 2;
    }
    QCoreApplication application(argc, argv);

    char pattern[] = "/tmp/protection-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home" / "Downloads");
    {
        auto monitors = std::make_shared<HandMonitors>();
        ModelServices services;
        services.engineOpener =
            std::make_shared<bench::FixedOpener>(std::make_shared<bench::StandInEngine>());
        services.telemetry = std::make_shared<bench::QuietTelemetry>();
        services.monitors = monitors;
        ModelRoots roots{dir / "data", dir / "home", dir / "resources", dir / "system"};
        {
            auto settings = avcore::AppSettings::defaults(roots.home);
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
            if (action != "report") std::ofstream(paths.back()) << "not really a dropper";
        }

        AppModel model(roots, services);
        LoopWatch watch;
        double intakeSeconds = 0, intakeWorst = 0;
        double snapshotSeconds = 0, snapshotWorst = 0;
        std::int64_t storeBytes = 0;

        const auto provision = [&] {
            const auto snapshot = dir / "snapshot.sqlite";
            watch.start();
            model.snapshotDefinitions(snapshot, [&](const QString& error) {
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
                intakeWorst = watch.stop();
                makeStore(model.paths().signatureStore(), rows);
                storeBytes = static_cast<std::int64_t>(fs::file_size(model.paths().signatureStore()));
                provision();
            });
        };
        QObject::connect(&model, &AppModel::realtimeDetectionsChanged, &model, [&] {
            if (static_cast<std::int64_t>(model.realtimeDetections().size()) != findings || intakeSeconds > 0)
                return;
            intakeSeconds = watch.elapsed();
            if (action != "quarantine") intakeOver();
        });
        // With quarantine, the intake is over once the vault holds every file.
        QObject::connect(&model, &AppModel::quarantineEntriesChanged, &model, [&] {
            if (static_cast<std::int64_t>(model.quarantineEntries().size()) != findings || vaultSeconds > 0)
                return;
            vaultSeconds = watch.elapsed();
            intakeOver();
        });
        QObject::connect(&model, &AppModel::bootstrapped, &model, [&] {
            model.startRealtime();
            // The burst is sent from another thread once the monitor has started.
            QTimer::singleShot(100, &model, [&] {
                watch.start();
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
        model.bootstrap();
        application.exec();

        std::printf("protection-bench: %lld findings at once, action %s\n", static_cast<long long>(findings),
                    action.c_str());
        std::printf("  all taken in after:  %.3f s\n", intakeSeconds);
        if (vaultSeconds > 0) std::printf("  all in the vault after: %.3f s\n", vaultSeconds);
        std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms\n", intakeWorst);
        std::printf("  snapshot of a %s store (%lld rows): %.3f s\n",
                    castovane::bench::megabytes(storeBytes).c_str(), static_cast<long long>(rows),
                    snapshotSeconds);
        std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms\n", snapshotWorst);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
