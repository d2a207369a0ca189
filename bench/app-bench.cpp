// Whole-process benchmark of the application's window and protection screens on the offscreen platform,
// over a real AppModel. Without definitions, a stand-in engine takes the engine's place:
//   1. the dashboard shown while the stand-in reports a full scan of a folder tree (/usr by default) as
//      fast as it can walk it: how often the file count is drawn per second and the worst lateness of a
//      5 ms main-thread timer;
//   2. opening the Settings section: the time from asking for the screen to its first frame;
//   3. one polling round's main-thread work on the real-time screen (the log read and the rows) over a
//      detection log of --log-mb megabytes;
//   4. the main window from nothing to its first frame that takes input, then idle with the dashboard
//      shown and hidden.
// With --store (a definitions store, copied into a temporary user-data folder) or --user-data (a folder
// used as it is, the store in Castovane/Definitions/signatures.sqlite), the real scan engine opens on it:
//   - the engine alone, in a child process that only opens and warms it: its resident memory;
//   - the main window from launch until the dashboard shows with the engine ready: the first frame, the
//     worst lateness of a 10 ms main-thread timer, isReady against the moment the engine had its
//     definitions, and, at idle afterwards, the processor share and resident memory beside the engine's;
//   - with --scan ROOT: the Scan section shown while the model scans ROOT (as Custom… does, with an empty
//     scan cache): files/s and the worst lateness of the 10 ms timer.
//   app-bench [--root PATH] [--settings-rounds N] [--log-mb N]
//   app-bench (--store FILE | --user-data DIR) [--scan ROOT]
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Model/ModelEngine.hpp"
#include "Glimmerhold/Model/SystemAnalysisServices.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Screens/RealTimeView.hpp"
#include "Glimmerhold/Screens/ScanView.hpp"
#include "Glimmerhold/Screens/SettingsView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/ModelActions.hpp"
#include "Glimmerhold/Shell/RootView.hpp"
#include "StandIns/ModelStandIns.hpp"
#include "StandIns/RecordingPlatform.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace glimmerhold;
namespace fs = std::filesystem;

// Streams one progress event per regular file below the root, as fast as the walk goes.
class WalkingEngine final : public testing::FakeEngine {
public:
    explicit WalkingEngine(fs::path root)
        : FakeEngine(
              {.hash = 3'500'000, .pattern = 90'000, .logical = 10'000, .allowlist = 2'000, .version = 27480})
        , root_(std::move(root)) {}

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

private:
    fs::path root_;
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

// Notes when the first widget of a window is painted, whichever it is (the splash covers the rest at
// first). Installed on the application.
class FirstWindowPaint final : public QObject {
public:
    FirstWindowPaint(const QWidget& window, const QElapsedTimer& clock)
        : window_(window)
        , clock_(clock) {}
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (firstAt < 0 && event->type() == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->window() == &window_)
            firstAt = clock_.nsecsElapsed();
        return false;
    }
    qint64 firstAt = -1;

private:
    const QWidget& window_;
    const QElapsedTimer& clock_;
};

// The worst lateness of a precise main-thread timer while it runs, and when it came; beside it how long
// the main thread itself ran within that late interval (the rest it waited for a processor) and the most
// it ran within any one interval.
class StallMeter {
public:
    explicit StallMeter(int intervalMs = 5)
        : intervalNs_(static_cast<qint64>(intervalMs) * 1'000'000) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(intervalMs);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_->nsecsElapsed();
            const qint64 ran = threadNanoseconds();
            if (last_ >= 0) {
                const qint64 late = now - last_ - intervalNs_;
                if (late > worst_) {
                    worst_ = late;
                    worstAt_ = now;
                    worstRan_ = ran - lastRan_;
                }
                mostRan_ = std::max(mostRan_, ran - lastRan_);
                if (late > 16'000'000) ++over16_;
                if (late > 50'000'000) ++over50_;
            }
            last_ = now;
            lastRan_ = ran;
        });
    }
    // Times are read from clock when given (so that they can be set beside other moments), else from the
    // meter's own clock started here.
    void start(const QElapsedTimer* clock = nullptr) {
        own_.start();
        clock_ = clock ? clock : &own_;
        reset();
        tick_.start();
    }
    void stop() { tick_.stop(); }
    // Forgets what was seen so far; the next tick starts a new interval.
    void reset() {
        last_ = -1;
        worst_ = 0;
        worstAt_ = -1;
        worstRan_ = 0;
        mostRan_ = 0;
        over16_ = over50_ = 0;
    }
    double worstMs() const { return static_cast<double>(worst_) / 1e6; }
    double worstAtMs() const { return static_cast<double>(worstAt_) / 1e6; }
    double worstRanMs() const { return static_cast<double>(worstRan_) / 1e6; }
    double mostRanMs() const { return static_cast<double>(mostRan_) / 1e6; }
    std::int64_t over16() const { return over16_; }
    std::int64_t over50() const { return over50_; }
    // "12.3 ms (at 456.7 ms, ran 1.2 ms of it; 0 over 16 ms, 0 over 50 ms; the thread ran at most 2.0 ms
    // between two ticks)"
    std::string summary() const {
        char text[256];
        std::snprintf(
            text, sizeof text,
            "%.1f ms (at %.1f ms, ran %.1f ms of it; %lld over 16 ms, %lld over 50 ms; the thread ran "
            "at most %.1f ms between two ticks)",
            worstMs(), worstAtMs(), worstRanMs(), static_cast<long long>(over16_),
            static_cast<long long>(over50_), mostRanMs());
        return text;
    }

private:
    static qint64 threadNanoseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    qint64 intervalNs_;
    QTimer tick_;
    QElapsedTimer own_;
    const QElapsedTimer* clock_ = &own_;
    qint64 last_ = -1;
    qint64 lastRan_ = 0;
    qint64 worst_ = 0;
    qint64 worstAt_ = -1;
    qint64 worstRan_ = 0;
    qint64 mostRan_ = 0;
    std::int64_t over16_ = 0;
    std::int64_t over50_ = 0;
};

// Runs the application's event loop until done() holds or the time is up, looking every 2 ms: the main
// thread sleeps in between as the application's own loop does, instead of spinning. (The application's
// exec(), not a QEventLoop of its own: once the application has left exec(), a new QEventLoop ends at
// once. exit(), not quit(), which would close the windows first.)
template <typename Done>
void runUntil(Done done, int timeoutMs) {
    if (done()) return;
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.setInterval(2);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() >= timeoutMs) QCoreApplication::exit(0);
    });
    look.start();
    QCoreApplication::exec();
}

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
    QTimer::singleShot(milliseconds, &application, [] { QCoreApplication::exit(0); });
    application.exec();
    return (processorSeconds() - before) / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

// The real engine, timed: when its definitions were ready (the open returned) and when warm-up ended, on
// the clock of the whole run.
class TimedEngine final : public ModelEngine {
public:
    TimedEngine(std::shared_ptr<ModelEngine> engine, const QElapsedTimer& clock)
        : engine_(std::move(engine))
        , clock_(clock) {}

    avcore::Stream<avcore::ScanEvent> scan(std::vector<fs::path> roots, avcore::ScanKind kind,
                                           avcore::AppSettings settings) override {
        return engine_->scan(std::move(roots), kind, std::move(settings));
    }
    void loadDefinitions(const fs::path& cvd, const fs::path& raw) override {
        engine_->loadDefinitions(cvd, raw);
    }
    void loadBaseDefinitions(const fs::path& cvd) override { engine_->loadBaseDefinitions(cvd); }
    void applyCDIFF(avcore::ByteView patch, const fs::path& raw) override { engine_->applyCDIFF(patch, raw); }
    void recompileRaw(const fs::path& raw, std::int64_t version) override {
        engine_->recompileRaw(raw, version);
    }
    std::int64_t loadLooseSignatures(const fs::path& file) override {
        return engine_->loadLooseSignatures(file);
    }
    void clearScanCache() override { engine_->clearScanCache(); }
    avcore::DetectionEngine* detectionEngine() override { return engine_->detectionEngine(); }
    void warmUp() override {
        warmUpStartedAt = clock_.nsecsElapsed();
        engine_->warmUp();
        warmUpEndedAt = clock_.nsecsElapsed();
    }
    std::int64_t signatureCount() override { return engine_->signatureCount(); }
    std::int64_t hashSignatureCount() override { return engine_->hashSignatureCount(); }
    std::int64_t patternSignatureCount() override { return engine_->patternSignatureCount(); }
    std::int64_t logicalSignatureCount() override { return engine_->logicalSignatureCount(); }
    std::int64_t allowlistCount() override { return engine_->allowlistCount(); }
    std::optional<std::int64_t> sourceVersion() override { return engine_->sourceVersion(); }

    std::atomic<qint64> warmUpStartedAt{-1};
    std::atomic<qint64> warmUpEndedAt{-1};

private:
    std::shared_ptr<ModelEngine> engine_;
    const QElapsedTimer& clock_;
};

// The application's own opener, noting when the open began and when the definitions were ready.
class TimedOpener final : public EngineOpener {
public:
    explicit TimedOpener(const QElapsedTimer& clock)
        : clock_(clock) {}
    std::shared_ptr<ModelEngine> open(const avcore::AppPaths& paths) override {
        openStartedAt = clock_.nsecsElapsed();
        auto opened = ScanEngineOpener().open(paths);
        definitionsReadyAt = clock_.nsecsElapsed();
        engine = std::make_shared<TimedEngine>(std::move(opened), clock_);
        return engine;
    }

    std::atomic<qint64> openStartedAt{-1};
    std::atomic<qint64> definitionsReadyAt{-1};
    std::shared_ptr<TimedEngine> engine;

private:
    const QElapsedTimer& clock_;
};

double ms(qint64 nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e6;
}

// The child process of the engine's share: opens the engine over the user-data folder exactly as the
// application does, warms it up, lets it settle and prints its resident memory.
int engineOnly(const fs::path& userData) {
    // As in the application: opened on one worker thread, warmed up on another.
    const std::int64_t before = castovane::bench::residentBytes();
    castovane::bench::Stopwatch watch;
    std::shared_ptr<ModelEngine> engine;
    std::string failure;
    std::jthread([&] {
        try {
            engine = ScanEngineOpener().open(avcore::AppPaths(userData));
        } catch (const EngineError& error) {
            failure = error.what();
        }
    }).join();
    if (!engine) {
        std::fprintf(stderr, "app-bench: the engine did not open: %s\n", failure.c_str());
        return 1;
    }
    const double opened = watch.seconds();
    std::jthread([&] { engine->warmUp(); }).join();
    const double warmed = watch.seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("engine alone: opened in %.2f s, warmed up at %.2f s, %lld signatures\n", opened, warmed,
                static_cast<long long>(engine->signatureCount()));
    std::printf("resident-bytes %lld %lld\n", static_cast<long long>(before),
                static_cast<long long>(castovane::bench::residentBytes()));
    std::fflush(stdout);
    return 0;
}

// The resident memory of a process that only opened and warmed the engine, and before it did.
struct EngineShare {
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t share() const { return after - before; }
};

// Runs this program again with --engine-only; none on failure.
std::optional<EngineShare> engineShare(const fs::path& userData) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--engine-only"), QString::fromStdString(userData.string())});
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) return std::nullopt;
    std::optional<EngineShare> share;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "resident-bytes")
            share = EngineShare{words[1].toLongLong(), words[2].toLongLong()};
        else if (!line.isEmpty())
            std::printf("  %s\n", line.constData());
    }
    return share;
}

// The main window over the real engine: start-up to the dashboard, idle, and optionally one scan shown
// on the Scan section.
int fullScale(QApplication& application, const fs::path& userData, const fs::path& home,
              const std::optional<fs::path>& scanRoot) {
    // The scan cache starts empty, as scan-bench's first pass does.
    std::error_code ignored;
    fs::remove(avcore::AppPaths(userData).scanCache(), ignored);
    const auto engineResident = engineShare(userData);
    fs::remove(avcore::AppPaths(userData).scanCache(), ignored);
    const std::int64_t baseResident = castovane::bench::residentBytes();

    QElapsedTimer clock;
    clock.start();
    StallMeter stalls(10);
    stalls.start(&clock);
    auto opener = std::make_shared<TimedOpener>(clock);
    ModelServices services;
    services.engineOpener = opener;
    services.telemetry = std::make_shared<testing::QuietTelemetry>();
    services.securityStatus = std::make_shared<SystemSecurityStatusService>();
    ModelRoots roots{userData, home, home / "no-resources"};
    roots.systemFolder = home / "no-system";
    AppModel model(roots, services);
    SystemExtensionManager extensions(model);
    testing::RecordingPlatform desktop;
    MainWindow window(model, extensions, desktop);
    FirstWindowPaint firstFrame(window, clock);
    application.installEventFilter(&firstFrame);
    qint64 readyAt = -1, loadedAt = -1;
    QObject::connect(&model, &AppModel::isReadyChanged, [&] { readyAt = clock.nsecsElapsed(); });
    QObject::connect(&model, &AppModel::databaseLoadingChanged, [&] { loadedAt = clock.nsecsElapsed(); });
    window.show();
    runUntil([&] { return firstFrame.firstAt >= 0; }, 10'000);
    application.removeEventFilter(&firstFrame);
    const double beforeFrameWorst = stalls.worstMs();
    stalls.reset();
    qint64 reactsAt = -1;
    QTimer::singleShot(0, &window, [&] { reactsAt = clock.nsecsElapsed(); });
    runUntil([&] { return !model.databaseLoading() && !window.rootView()->splash(); }, 30 * 60 * 1000);
    const qint64 dashboardAt = clock.nsecsElapsed();
    stalls.stop();
    std::printf("app-bench: main window over %s\n", avcore::AppPaths(userData).signatureStore().c_str());
    std::printf("  first frame %.1f ms, first input handled %.1f ms\n", ms(firstFrame.firstAt), ms(reactsAt));
    std::printf("  engine open %.1f ms -> definitions ready %.1f ms; isReady %.1f ms (%.1f ms after)\n",
                ms(opener->openStartedAt), ms(opener->definitionsReadyAt), ms(readyAt),
                ms(readyAt - opener->definitionsReadyAt));
    if (opener->engine)
        std::printf("  warm-up %.1f ms -> %.1f ms; splash ends %.1f ms; dashboard alone %.1f ms\n",
                    ms(opener->engine->warmUpStartedAt), ms(opener->engine->warmUpEndedAt), ms(loadedAt),
                    ms(dashboardAt));
    std::printf("  %lld signatures; status: %s\n",
                static_cast<long long>(model.definitions().signatureCount()),
                model.statusMessage().toUtf8().constData());
    std::printf("  worst lateness of a 10 ms main-thread timer: before the first frame %.1f ms; first frame "
                "to dashboard %s\n",
                beforeFrameWorst, stalls.summary().c_str());

    const double shown = idleShare(application, 5000);
    const std::int64_t resident = castovane::bench::residentBytes();
    std::printf("  idle with the dashboard shown: %.2f %% of one core\n", shown * 100);
    std::printf("  resident memory at idle: %s (before the model: %s)",
                castovane::bench::megabytes(resident).c_str(),
                castovane::bench::megabytes(baseResident).c_str());
    if (engineResident)
        std::printf("; the engine alone %s (%s before it opened): its share %s; beyond it %s\n",
                    castovane::bench::megabytes(engineResident->after).c_str(),
                    castovane::bench::megabytes(engineResident->before).c_str(),
                    castovane::bench::megabytes(engineResident->share()).c_str(),
                    castovane::bench::megabytes(resident - engineResident->share()).c_str());
    else
        std::printf("; the engine alone could not be measured\n");
    std::fflush(stdout);

    if (scanRoot) {
        window.rootView()->content()->setSelection(AppSection::scan);
        auto* scan = qobject_cast<ScanView*>(window.rootView()->content()->currentScreen());
        PaintCounter countPaints;
        if (scan) scan->countLabel()->installEventFilter(&countPaints);
        application.processEvents();
        QElapsedTimer scanClock;
        qint64 finishedAt = -1;
        QObject::connect(&model, &AppModel::scanPhaseChanged, [&] {
            if (model.scanPhase() != AppModel::ScanPhase::scanning && finishedAt < 0) {
                finishedAt = scanClock.nsecsElapsed();
                // The results appear and the report is saved in the background: the timer goes on
                // meanwhile.
                QTimer::singleShot(1000, [] { QCoreApplication::exit(0); });
            }
        });
        const double mainBefore = castovane::bench::callingThreadCpuSeconds();
        const double processBefore = processorSeconds();
        scanClock.start();
        stalls.start(&scanClock);
        model.startScan(avcore::ScanKind::custom, {*scanRoot});
        // Nothing but the application's own work and the 10 ms timer runs on the main thread meanwhile.
        QCoreApplication::exec();
        stalls.stop();
        const double seconds = ms(finishedAt) / 1e3;
        const double mainSeconds = castovane::bench::callingThreadCpuSeconds() - mainBefore;
        const double processSeconds = processorSeconds() - processBefore;
        const auto* report = model.lastReport();
        const std::int64_t files = report ? report->filesScanned : model.filesScanned();
        std::printf("app-bench: scan of %s on the Scan section (%d workers, one per processor)\n",
                    scanRoot->c_str(), static_cast<int>(std::thread::hardware_concurrency()));
        std::printf("  %lld files in %.2f s: %.0f files/s; %zu findings; count drawn %lld times\n",
                    static_cast<long long>(files), seconds,
                    seconds > 0 ? static_cast<double>(files) / seconds : 0, model.findings().size(),
                    static_cast<long long>(countPaints.paints));
        std::printf("  worst lateness of a 10 ms main-thread timer, to 1 s after the end: %s\n",
                    stalls.summary().c_str());
        std::printf("  processor time: main thread %.2f s, whole process %.1f s\n", mainSeconds,
                    processSeconds);
    }
    window.hide();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string root = "/usr";
    std::int64_t settingsRounds = 20;
    std::int64_t logMegabytes = 200;
    std::optional<fs::path> store;
    std::optional<fs::path> userData;
    std::optional<fs::path> scanRoot;
    std::optional<fs::path> engineOnlyData;
    castovane::tools::CommandLine commandLine(
        "app-bench", "app-bench [--root PATH] [--settings-rounds N] [--log-mb N]\n"
                     "       app-bench (--store FILE | --user-data DIR) [--scan ROOT]");
    commandLine.option("--root", root)
        .option("--settings-rounds", settingsRounds, std::int64_t{1}, std::int64_t{10'000})
        .option("--log-mb", logMegabytes, std::int64_t{0}, std::int64_t{100'000})
        .option("--store", store)
        .option("--user-data", userData)
        .option("--scan", scanRoot)
        .option("--engine-only", engineOnlyData);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (engineOnlyData) return engineOnly(*engineOnlyData);
    if (store && userData) {
        std::fprintf(stderr, "app-bench: --store and --user-data exclude each other\n");
        return 2;
    }
    if (scanRoot && !store && !userData) {
        std::fprintf(stderr, "app-bench: --scan needs --store or --user-data\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::applyDarkAppearance(application);

    char pattern[] = "/tmp/app-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home");
    if (store || userData) {
        fs::path folder = userData ? *userData : dir / "data";
        if (store) {
            // The engine may write to its store: it works on a copy.
            const auto copy = avcore::AppPaths(folder).signatureStore();
            fs::create_directories(copy.parent_path());
            fs::copy_file(*store, copy);
        }
        const int status = fullScale(application, folder, dir / "home", scanRoot);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return status;
    }
    {
        ModelServices services;
        services.engineOpener = std::make_shared<testing::FakeOpener>(std::make_shared<WalkingEngine>(root));
        services.telemetry = std::make_shared<testing::QuietTelemetry>();
        ModelRoots roots{dir / "data", dir / "home", dir / "resources"};
        roots.systemFolder = dir / "system";
        fs::create_directories(roots.systemFolder);
        AppModel model(roots, services);
        testing::RecordingPlatform desktop;

        // 1. The dashboard during a full scan.
        DashboardView dashboard(dashboardModels(model), desktop, [](AppSection) {});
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
                QTimer::singleShot(50, &application, [] { QCoreApplication::exit(0); });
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
            auto* settings = new SettingsView(model.settingsModel(), model.definitions(), desktop);
            settings->widget()->installEventFilter(&firstFrame);
            settings->resize(1000, 800);
            settings->show();
            runUntil([&] { return firstFrame.firstAt >= 0; }, 10'000);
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
        RealTimeView realtime(model.protection(), model.settingsModel(), extensions, desktop);
        realtime.resize(1000, 1400);
        realtime.show();
        application.processEvents();
        std::vector<double> rounds;
        for (int round = 0; round < 10; ++round) {
            QElapsedTimer clock;
            clock.start();
            // The round's part after the status answer: the log is read on a worker, then shown.
            bool read = false;
            const auto connection = QObject::connect(&model.protection(), &ProtectionModel::esLogRefreshed,
                                                     &model, [&read] { read = true; });
            model.protection().refreshESLog();
            while (!read)
                application.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            QObject::disconnect(connection);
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
        services.engineOpener = std::make_shared<testing::FakeOpener>(std::make_shared<WalkingEngine>(root));
        services.telemetry = std::make_shared<testing::QuietTelemetry>();
        ModelRoots roots{dir / "window-data", dir / "home", dir / "resources"};
        QElapsedTimer clock;
        clock.start();
        AppModel model(roots, services);
        SystemExtensionManager extensions(model);
        testing::RecordingPlatform desktop;
        MainWindow window(model, extensions, desktop);
        FirstWindowPaint firstFrame(window, clock);
        application.installEventFilter(&firstFrame);
        model.bootstrap();
        window.show();
        runUntil([&] { return firstFrame.firstAt >= 0; }, 10'000);
        application.removeEventFilter(&firstFrame);
        // An input event posted after the first frame: the window reacts once it is handled.
        qint64 reactsAt = -1;
        QTimer::singleShot(0, &window, [&] { reactsAt = clock.nsecsElapsed(); });
        runUntil([&] { return reactsAt >= 0; }, 10'000);
        runUntil([&] { return !model.databaseLoading() && !window.rootView()->splash(); }, 60'000);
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
