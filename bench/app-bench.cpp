// Whole-process benchmark of three protection screens on the offscreen platform, over a real AppModel:
//   1. the dashboard shown while a stand-in engine reports a full scan of a folder tree (/usr by default)
//      as fast as it can walk it: how often the file count is drawn per second and the worst lateness of a
//      5 ms main-thread timer;
//   2. opening the Settings section: the time from asking for the screen to its first frame;
//   3. one polling round's main-thread work on the real-time screen (the log read and the rows) over a
//      detection log of --log-mb megabytes.
//   app-bench [--root PATH] [--settings-rounds N] [--log-mb N]
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "Glimmerhold/DashboardView.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/PlatformServices.hpp"
#include "Glimmerhold/RealTimeView.hpp"
#include "Glimmerhold/RootView.hpp"
#include "Glimmerhold/SettingsView.hpp"
#include "Glimmerhold/Theme.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace glimmerhold;
namespace fs = std::filesystem;

// Streams one progress event per regular file below the root, as fast as the walk goes.
class WalkingEngine final : public ModelEngine {
public:
    explicit WalkingEngine(fs::path root)
        : root_(std::move(root)) {}

    avcore::Stream<avcore::ScanEvent> scan(std::vector<fs::path>, avcore::ScanKind kind,
                                           avcore::AppSettings) override {
        return avcore::Stream<avcore::ScanEvent>::produce(
            [root = root_, kind](avcore::Channel<avcore::ScanEvent>& channel, std::stop_token stop) {
                avcore::ScanReport report;
                report.id = avcore::Uuid::random();
                report.kind = kind;
                report.startedAt = avcore::Date::now();
                channel.send(avcore::ScanEvent::started(std::nullopt));
                std::int64_t files = 0;
                std::error_code error;
                for (fs::recursive_directory_iterator
                         it(root, fs::directory_options::skip_permission_denied, error),
                     end;
                     it != end && !stop.stop_requested(); it.increment(error)) {
                    if (error) break;
                    if (!it->is_regular_file(error)) continue;
                    channel.send(avcore::ScanEvent::scanning(it->path().string(), ++files));
                }
                report.finishedAt = avcore::Date::now();
                report.filesScanned = files;
                channel.send(avcore::ScanEvent::finished(std::move(report)));
                channel.close();
            });
    }
    void loadDefinitions(const fs::path&, const fs::path&) override {}
    void warmUp() override {}
    void loadBaseDefinitions(const fs::path&) override {}
    void applyCDIFF(avcore::ByteView, const fs::path&) override {}
    void recompileRaw(const fs::path&, std::int64_t) override {}
    std::int64_t loadLooseSignatures(const fs::path&) override { return 0; }
    void clearScanCache() override {}
    std::int64_t signatureCount() override { return 3'600'000; }
    std::int64_t hashSignatureCount() override { return 3'500'000; }
    std::int64_t patternSignatureCount() override { return 90'000; }
    std::int64_t logicalSignatureCount() override { return 10'000; }
    std::int64_t allowlistCount() override { return 2'000; }
    std::optional<std::int64_t> sourceVersion() override { return 27480; }

private:
    fs::path root_;
};

class Opener final : public EngineOpener {
public:
    explicit Opener(std::shared_ptr<ModelEngine> engine)
        : engine_(std::move(engine)) {}
    std::shared_ptr<ModelEngine> open(const avcore::AppPaths&) override { return engine_; }

private:
    std::shared_ptr<ModelEngine> engine_;
};

class QuietTelemetry final : public TelemetrySink {
public:
    void scanStarted(std::string_view) override {}
    void scanFinished(std::string_view, std::int64_t, std::int64_t) override {}
    void threatDetected(std::string_view, std::string_view, std::int64_t, std::string_view) override {}
};

class QuietDesktop final : public PlatformServices {
public:
    void showHelp() override {}
    void bringForward(QWidget&) override {}
    void openUrl(const QUrl&) override {}
    void quit() override {}
    std::optional<QString> chooseItem(QWidget*, PanelChoice, const QString&) override { return std::nullopt; }
    void reveal(const QString&) override {}
};

// Counts the paint events of a widget and notes when the first one came.
class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (paints++ == 0 && clock) firstAt = clock->nsecsElapsed();
        }
        return false;
    }
    std::int64_t paints = 0;
    const QElapsedTimer* clock = nullptr;
    qint64 firstAt = -1;
};

// The worst lateness of a 5 ms precise timer while it runs.
class StallMeter {
public:
    StallMeter() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(5);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) worst_ = std::max(worst_, now - last_ - 5'000'000);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = -1;
        tick_.start();
    }
    void stop() { tick_.stop(); }
    double worstMs() const { return static_cast<double>(worst_) / 1e6; }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

// Processor time of the whole process (every thread) so far, in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The share of one core the process used while the event loop ran for the given time.
double idleShare(QApplication& application, int milliseconds) {
    const double before = processorSeconds();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(milliseconds, &application, &QApplication::quit);
    application.exec();
    return (processorSeconds() - before) / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv) {
    std::string root = "/usr";
    std::int64_t settingsRounds = 20;
    std::int64_t logMegabytes = 200;
    castovane::tools::CommandLine commandLine("app-bench",
                                              "app-bench [--root PATH] [--settings-rounds N] [--log-mb N]");
    commandLine.option("--root", root)
        .option("--settings-rounds", settingsRounds, std::int64_t{1}, std::int64_t{10'000})
        .option("--log-mb", logMegabytes, std::int64_t{0}, std::int64_t{100'000});
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::applyDarkAppearance(application);

    char pattern[] = "/tmp/app-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home");
    {
        ModelServices services;
        services.engineOpener = std::make_shared<Opener>(std::make_shared<WalkingEngine>(root));
        services.telemetry = std::make_shared<QuietTelemetry>();
        ModelRoots roots{dir / "data", dir / "home", dir / "resources"};
        roots.systemFolder = dir / "system";
        fs::create_directories(roots.systemFolder);
        AppModel model(roots, services);
        QuietDesktop desktop;

        // 1. The dashboard during a full scan.
        DashboardView dashboard(model, desktop, [](AppSection) {});
        dashboard.resize(1000, 900);
        dashboard.show();
        PaintCounter countPaints;
        dashboard.subheadlineLabel()->installEventFilter(&countPaints);
        std::int64_t countTexts = 0;
        QString lastText;
        StallMeter stalls;
        QElapsedTimer scanClock;
        double scanSeconds = 0;
        QObject::connect(&model, &AppModel::bootstrapped, &model, [&] {
            QTimer::singleShot(0, &model, [&] { model.startScan(avcore::ScanKind::full, {dir / "home"}); });
        });
        QObject::connect(&model, &AppModel::filesScannedChanged, [&] {
            // What the label shows after the model's change has been handled.
            QTimer::singleShot(0, [&] {
                if (dashboard.subheadlineLabel()->text() != lastText) {
                    lastText = dashboard.subheadlineLabel()->text();
                    ++countTexts;
                }
            });
        });
        QObject::connect(&model, &AppModel::scanPhaseChanged, [&] {
            if (model.scanPhase() == AppModel::ScanPhase::scanning) {
                countPaints.paints = 0;
                countTexts = 0;
                scanClock.start();
                stalls.start();
            } else if (model.scanPhase() == AppModel::ScanPhase::finished) {
                scanSeconds = static_cast<double>(scanClock.nsecsElapsed()) / 1e9;
                stalls.stop();
                QTimer::singleShot(50, &application, &QApplication::quit);
            }
        });
        model.bootstrap();
        application.exec();
        std::printf("app-bench: dashboard during a full scan of %s (%lld files, %.2f s)\n", root.c_str(),
                    static_cast<long long>(model.filesScanned()), scanSeconds);
        std::printf("  file count drawn:    %.1f times/s (%lld paints, %lld distinct texts seen)\n",
                    scanSeconds > 0 ? static_cast<double>(countPaints.paints) / scanSeconds : 0.0,
                    static_cast<long long>(countPaints.paints), static_cast<long long>(countTexts));
        std::printf("  worst lateness of a 5 ms main-thread timer: %.1f ms\n", stalls.worstMs());
        dashboard.hide();

        // 2. Opening the Settings section.
        std::vector<double> openings;
        for (std::int64_t round = 0; round < settingsRounds; ++round) {
            QElapsedTimer clock;
            PaintCounter firstFrame;
            firstFrame.clock = &clock;
            clock.start();
            auto* settings = new SettingsView(model, desktop);
            settings->widget()->installEventFilter(&firstFrame);
            settings->resize(1000, 800);
            settings->show();
            while (firstFrame.firstAt < 0 && clock.elapsed() < 10'000)
                application.processEvents(QEventLoop::AllEvents, 5);
            openings.push_back(static_cast<double>(firstFrame.firstAt) / 1e6);
            delete settings;
        }
        std::sort(openings.begin(), openings.end());
        std::printf("app-bench: opening Settings to its first frame (%lld rounds)\n",
                    static_cast<long long>(settingsRounds));
        std::printf("  median %.1f ms, worst %.1f ms\n", openings[openings.size() / 2], openings.back());

        // 3. One polling round over a large detection log.
        {
            std::ofstream log(avcore::ExtPaths(roots.systemFolder).detectionsLog(), std::ios::binary);
            const std::int64_t target = logMegabytes << 20;
            std::int64_t written = 0;
            for (std::int64_t i = 0; written < target; ++i) {
                const auto line = avcore::DetectionLog::formatLine(
                    avcore::Date::fromReferenceSeconds(700000000 + static_cast<double>(i)),
                    "Unix.Trojan.Mirai-" + std::to_string(i % 1000), "BLOCKED",
                    "/home/user/Downloads/some/deeper/folder/payload-" + std::to_string(i));
                log << line;
                written += static_cast<std::int64_t>(line.size());
            }
        }
        SystemExtensionManager extensions(model);
        RealTimeView realtime(model, extensions, desktop);
        realtime.resize(1000, 1400);
        realtime.show();
        application.processEvents();
        std::vector<double> rounds;
        for (int round = 0; round < 10; ++round) {
            QElapsedTimer clock;
            clock.start();
            model.refreshESLog(); // the round's main-thread part after the status answer
            application.processEvents();
            rounds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("app-bench: real-time polling round over a %lld MB detection log (%zu rows shown)\n",
                    static_cast<long long>(logMegabytes), realtime.shownDetections().size());
        std::printf("  first round %.2f ms (rows built), later rounds worst %.2f ms\n", rounds.front(),
                    *std::max_element(rounds.begin() + 1, rounds.end()));
        std::printf("  resident memory: %s (peak %s)\n",
                    castovane::bench::megabytes(castovane::bench::residentBytes()).c_str(),
                    castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str());
        realtime.hide();
    }
    {
        // 4. The main window over a model of its own: from nothing to the first frame that takes input
        // (start-up goes on behind the splash), then the whole process idle with the dashboard shown and
        // with the window hidden.
        ModelServices services;
        services.engineOpener = std::make_shared<Opener>(std::make_shared<WalkingEngine>(root));
        services.telemetry = std::make_shared<QuietTelemetry>();
        ModelRoots roots{dir / "window-data", dir / "home", dir / "resources"};
        QElapsedTimer clock;
        clock.start();
        AppModel model(roots, services);
        SystemExtensionManager extensions(model);
        QuietDesktop desktop;
        MainWindow window(model, extensions, desktop);
        PaintCounter firstFrame;
        firstFrame.clock = &clock;
        window.rootView()->installEventFilter(&firstFrame);
        model.bootstrap();
        window.show();
        while (firstFrame.firstAt < 0 && clock.elapsed() < 10'000)
            application.processEvents(QEventLoop::AllEvents, 5);
        // An input event posted after the first frame: the window reacts once it is handled.
        qint64 reactsAt = -1;
        QTimer::singleShot(0, &window, [&] { reactsAt = clock.nsecsElapsed(); });
        while (reactsAt < 0 && clock.elapsed() < 10'000)
            application.processEvents(QEventLoop::AllEvents, 5);
        while ((model.databaseLoading() || window.rootView()->splash()) && clock.elapsed() < 60'000)
            application.processEvents(QEventLoop::AllEvents, 5);
        std::printf("app-bench: main window\n");
        std::printf("  first frame %.1f ms, first input handled %.1f ms, splash gone %.1f ms\n",
                    static_cast<double>(firstFrame.firstAt) / 1e6, static_cast<double>(reactsAt) / 1e6,
                    static_cast<double>(clock.nsecsElapsed()) / 1e6);
        const double shown = idleShare(application, 5000);
        window.hide();
        const double hidden = idleShare(application, 5000);
        std::printf("  idle with the dashboard shown: %.2f %% of one core; hidden: %.2f %%\n", shown * 100,
                    hidden * 100);
        std::printf("  resident memory: %s\n",
                    castovane::bench::megabytes(castovane::bench::residentBytes()).c_str());
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
