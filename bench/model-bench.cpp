// Whole-process benchmark of the application model's scan intake: a stand-in engine streams 1,000,000
// progress events and 100,000 findings as fast as it can into a real AppModel on a Qt event loop, while a
// 10 ms main-thread timer measures how late the loop runs. Prints the events per second, the worst timer
// lateness while events stream in and while the report is taken in, and the resident memory. Then a
// second model starts over the same folder, with that report in its history, and the same is measured
// for its start-up: the memory the first model freed is handed back and the peak counted afresh first,
// so the figures are the restart's own. With --vault-mib N, a third model then quarantines a file of N MiB
// and restores it, as the user asks on a screen, with the same timer probing the main thread.
//   model-bench [--files N] [--findings N] [--vault-mib N]
#include "AVCore/Platform/AtomicFile.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "StandIns/ModelStandIns.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

using namespace glimmerhold;
namespace fs = std::filesystem;

// The defaults give one finding for every ten files. Main fills this from the command line, and
// the engine then keeps its own copy, so later changes here do not reach a running scan.
struct Load {
    std::int64_t files = 1000000;
    std::int64_t findings = 100000;
    // Zero leaves out the quarantine and restore measurement altogether.
    std::int64_t vaultMiB = 0;
};

// Only the scan is replaced; everything else the model asks of an engine is answered by
// FakeEngine.
class FloodEngine final : public testing::FakeEngine {
public:
    explicit FloodEngine(Load load)
        : FakeEngine({1, 0, 0, 0, 1})
        , load_(load) {}

    // The paths and settings are ignored, so no file is read and the cost measured is that of
    // taking events in. Only the kind is used, and it goes into the report.
    avcore::Stream<avcore::ScanEvent> scan(std::vector<fs::path>, avcore::ScanKind kind,
                                           avcore::AppSettings) override {
        // The producer captures the load and the kind by value, so it depends on neither this
        // engine object nor the arguments of the call.
        return avcore::Stream<avcore::ScanEvent>::produce(
            [load = load_, kind](avcore::Channel<avcore::ScanEvent>& channel, std::stop_token stop) {
                avcore::ScanReport report;
                report.id = avcore::Uuid::random();
                report.kind = kind;
                report.startedAt = avcore::Date::now();
                // Spacing of the findings: 1,000,000 files and 100,000 findings give 10, so files
                // 10, 20, 30 and so on each carry one. More findings than files would round down
                // to 0, hence the minimum of 1. Asking for no findings gives 0, which avoids the
                // division and switches the findings off below.
                const auto every =
                    load.findings > 0 ? std::max<std::int64_t>(1, load.files / load.findings) : 0;
                std::int64_t found = 0;
                channel.send(avcore::ScanEvent::started(load.files));
                for (std::int64_t i = 1; i <= load.files && !stop.stop_requested(); ++i) {
                    auto path = "/home/user/Documents/project/source/file-" + std::to_string(i) + ".dat";
                    // The cap on found is needed because the spacing is rounded down: 10 files and
                    // 4 findings give a spacing of 2, and without the cap file 10 would bring a
                    // fifth.
                    if (every && i % every == 0 && found < load.findings) {
                        auto finding =
                            avcore::Finding::make({.id = avcore::Uuid::random(),
                                                   .path = path,
                                                   .threatName = "Win.Trojan.Agent-" + std::to_string(i),
                                                   .kind = avcore::FindingKind::hashSignature,
                                                   .severity = avcore::Severity::high,
                                                   .fileSize = 4096,
                                                   .sha256 = std::string(64, 'a'),
                                                   .detectedAt = avcore::Date::now()});
                        // The report takes a copy first, because the next line moves the finding
                        // into its event. The model thus gets each finding twice: once as it
                        // streams in and once in the final report.
                        report.findings.push_back(finding);
                        channel.send(avcore::ScanEvent::found(std::move(finding)));
                        ++found;
                    }
                    // The path is moved only here, after a finding for the same file has taken its
                    // copy.
                    channel.send(avcore::ScanEvent::scanning(std::move(path), i));
                }
                report.finishedAt = avcore::Date::now();
                report.filesScanned = load.files;
                channel.send(avcore::ScanEvent::finished(std::move(report)));
                channel.close();
            });
    }

private:
    Load load_;
};

// Hands freed heap memory back to the system and starts the peak resident count afresh; false when the
// peak cannot be reset.
bool countMemoryAfresh() {
    // Trimming comes before the reset, so that the new peak starts from the reduced resident size
    // and not from memory that is already free.
    malloc_trim(0);
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs) return false;
    const bool reset = std::fputs("5", refs) >= 0;
    // The text sits in the stream's buffer until the file is closed, so a refusal by the kernel
    // shows up in the result of fclose. It is called first in the condition so that the file is
    // closed even when fputs failed.
    return std::fclose(refs) == 0 && reset;
}

} // namespace

int main(int argc, char** argv) {
    Load load;
    castovane::tools::CommandLine commandLine("model-bench",
                                              "model-bench [--files N] [--findings N] [--vault-mib N]");
    // The bounds are written with decltype so that they have exactly the type of the field they
    // limit.
    commandLine.option("--files", load.files, decltype(load.files){0}, decltype(load.files){100'000'000})
        .option("--findings", load.findings, decltype(load.findings){0}, decltype(load.findings){10'000'000})
        .option("--vault-mib", load.vaultMiB, decltype(load.vaultMiB){0}, decltype(load.vaultMiB){8192});
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    QCoreApplication application(argc, argv);

    // A modifiable array, since mkdtemp writes the name it chose over the X characters.
    char pattern[] = "/tmp/model-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home");

    ModelServices services;
    // The same services, and so the same engine, are handed to each model made below.
    services.engineOpener = std::make_shared<testing::FakeOpener>(std::make_shared<FloodEngine>(load));
    services.telemetry = std::make_shared<testing::QuietTelemetry>();
    // Taken once the services exist but before any model does, so the growth from here belongs to
    // the model and its scan.
    const auto baseline = castovane::bench::residentBytes();
    {
        // This model lives in its own block so that it is destroyed, and its memory freed, before
        // the restart opens the same data folder.
        AppModel model({dir / "data", dir / "home", dir / "resources"}, services);
        QObject::connect(&model, &AppModel::bootstrapped, &model, [&] {
            // Warm-up ends the start-up; the scan begins once the loop is idle.
            QTimer::singleShot(0, &model, [&] { model.startScan(avcore::ScanKind::full, {dir / "home"}); });
        });

        QElapsedTimer clock;
        qint64 worstStreaming = 0;
        qint64 worstFinishing = 0;
        // Negative until the first tick, which has no earlier tick to be compared with.
        qint64 last = -1;
        std::int64_t ticksStreaming = 0;
        bool finishing = false;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = clock.nsecsElapsed();
            if (!finishing) ++ticksStreaming;
            if (last >= 0) {
                // Times are in nanoseconds: ticks 35 ms apart are 25 ms late. A tick that comes
                // early gives a negative value, which the maximum drops.
                const qint64 late = now - last - 10000000;
                // The gap is booked under the phase in force when the tick arrives, so the one
                // that spans the change of phase counts as finishing.
                auto& worst = finishing ? worstFinishing : worstStreaming;
                worst = std::max(worst, late);
            }
            last = now;
        });

        std::int64_t batches = 0;
        // Counts how often the model announces a new file count, which shows how far it gathers
        // progress events together.
        QObject::connect(&model, &AppModel::filesScannedChanged, [&] { ++batches; });
        double started = 0;
        double lastEventAt = 0;
        QObject::connect(&model, &AppModel::scanPhaseChanged, [&] {
            if (model.scanPhase() == AppModel::ScanPhase::scanning) {
                // The clock starts with the scanning phase, so start-up is left out of the rate
                // and zero is the moment scanning began.
                clock.start();
                tick.start();
                started = 0;
            } else if (model.scanPhase() == AppModel::ScanPhase::finished) {
                // The report is in; what follows (history, sounds, actions) is the finishing work.
                lastEventAt = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                finishing = true;
            }
        });
        QObject::connect(&model, &AppModel::reportsChanged, [&] {
            // Changes to the reports before the scan has finished, such as any during start-up,
            // must not end the run.
            if (!finishing) return;
            // Two timer periods of grace let a tick that was held up by the last piece of work
            // still arrive and be counted before the timer stops.
            QTimer::singleShot(20, [&] {
                tick.stop();
                application.quit();
            });
        });
        // Called only after all the connections are made, so no signal of the start-up or the scan
        // can be missed.
        model.bootstrap();
        application.exec();

        // The two extra events are the start and the finish: the defaults give 1,000,000 + 100,000
        // + 2 = 1,100,002.
        const auto events = static_cast<double>(load.files + load.findings + 2);
        const auto seconds = lastEventAt - started;
        std::printf("model-bench: %lld progress events, %lld findings\n", static_cast<long long>(load.files),
                    static_cast<long long>(load.findings));
        std::printf("  events in:           %.0f events/s (%.3f s to the report)\n", events / seconds,
                    seconds);
        std::printf("  findings kept:       %zu (progress shown %lld times)\n", model.findings().size(),
                    static_cast<long long>(batches));
        std::printf("  worst lateness of a 10 ms timer while streaming: %.1f ms (%lld ticks)\n",
                    static_cast<double>(worstStreaming) / 1e6, static_cast<long long>(ticksStreaming));
        std::printf("  worst lateness while the report is saved and reloaded: %.1f ms\n",
                    static_cast<double>(worstFinishing) / 1e6);
        // Printed inside the block, while the model still holds its findings and report, so the
        // current figure includes them.
        std::printf("  resident memory: %s now, %s peak (%s before the model)\n",
                    castovane::bench::megabytes(castovane::bench::residentBytes()).c_str(),
                    castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str(),
                    castovane::bench::megabytes(baseline).c_str());
    }
    {
        // A restart: the history now holds the report of the scan above.
        const auto before = castovane::bench::residentBytes();
        // Stands between the two readings of resident memory, so their difference is what the heap
        // gave back.
        const bool peakReset = countMemoryAfresh();
        const auto baselineOfRestart = castovane::bench::residentBytes();
        QElapsedTimer clock;
        // Started before the model is constructed, so the constructor's time is part of the
        // start-up figure.
        clock.start();
        AppModel model({dir / "data", dir / "home", dir / "resources"}, services);
        qint64 worst = 0;
        // Zero, not a negative marker, because the clock already runs: the first tick is measured
        // from the clock's start. If construction takes 30 ms, the first tick comes at 40 ms or
        // later and counts as at least 30 ms late.
        qint64 last = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = clock.nsecsElapsed();
            worst = std::max(worst, now - last - 10000000);
            last = now;
        });
        double startedUp = 0;
        QObject::connect(&model, &AppModel::bootstrapped, &model, [&] {
            startedUp = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            QTimer::singleShot(20, [&] {
                tick.stop();
                application.quit();
            });
        });
        tick.start();
        model.bootstrap();
        application.exec();
        // Null when the history gave no report, which is then printed as zero findings.
        const auto* report = model.lastReport();
        std::printf("restart with the report in the history:\n");
        std::printf("  start-up:            %.3f s (last report of %zu findings)\n", startedUp,
                    report ? report->findings.size() : std::size_t{0});
        std::printf("  worst lateness of a 10 ms timer during start-up: %.1f ms\n",
                    static_cast<double>(worst) / 1e6);
        // If the peak could not be reset, it still includes the first model, and the label says
        // so.
        std::printf("  resident memory: %s now, %s peak%s (%s before the restart, %s once freed memory was "
                    "handed back)\n",
                    castovane::bench::megabytes(castovane::bench::residentBytes()).c_str(),
                    castovane::bench::megabytes(castovane::bench::peakResidentBytes()).c_str(),
                    peakReset ? "" : " of the whole run", castovane::bench::megabytes(before).c_str(),
                    castovane::bench::megabytes(baselineOfRestart).c_str());
    }
    if (load.vaultMiB > 0) {
        // A large file quarantined and restored through the model while a 10 ms timer probes the loop.
        const auto file = dir / "home" / "Downloads" / "large.bin";
        fs::create_directories(file.parent_path());
        // The shift turns MiB into bytes: 100 becomes 104,857,600. The buffer is a temporary,
        // released at the end of this statement, before the model is made.
        avcore::platform::writeFileAtomically(
            file, avcore::Bytes(static_cast<std::size_t>(load.vaultMiB) << 20, 0xA5));
        // A data folder of its own keeps the large report of the earlier scan out of this
        // measurement. This model is not bootstrapped.
        AppModel model({dir / "vault-data", dir / "home", dir / "resources"}, services);
        QElapsedTimer clock;
        qint64 worst = 0;
        qint64 last = -1;
        std::int64_t ticks = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = clock.nsecsElapsed();
            ++ticks;
            if (last >= 0) worst = std::max(worst, now - last - 10000000);
            last = now;
        });
        const auto finding = avcore::Finding::make({.id = avcore::Uuid::random(),
                                                    .path = file.string(),
                                                    .threatName = "Win.Trojan.Large-1",
                                                    .kind = avcore::FindingKind::hashSignature,
                                                    .severity = avcore::Severity::high,
                                                    .detectedAt = avcore::Date::now()});
        // Negative means that the step never happened; the printout relies on this to tell a
        // failed quarantine from a fast restore.
        double quarantined = -1;
        double restored = -1;
        bool restoring = false;
        // The same signal ends both actions, so the restoring flag tells the first arrival, the
        // quarantine, from the second, the restore.
        QObject::connect(&model.vault(), &VaultModel::actionFinished, &model, [&] {
            if (!restoring) {
                quarantined = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                // With no entry there is nothing to restore and no second signal would come, so
                // the loop is ended here instead of waiting forever.
                if (model.quarantineEntries().empty()) {
                    application.quit();
                    return;
                }
                // Set before the call, so that a finish signalled from within restore would
                // already count as the second one.
                restoring = true;
                model.restore(model.quarantineEntries().front());
                return;
            }
            restored = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            QTimer::singleShot(20, [&] { application.quit(); });
        });
        // Deferred until the event loop runs, so the quarantine starts under the same conditions
        // as a user's request. The clock must start before the timer, whose handler reads it.
        QTimer::singleShot(0, &model, [&] {
            clock.start();
            tick.start();
            model.quarantine(finding);
        });
        application.exec();
        tick.stop();
        std::printf("a %lld MiB file quarantined and restored through the model:\n",
                    static_cast<long long>(load.vaultMiB));
        // Both times count from the start of the quarantine: 2.0 s and 3.5 s mean that the restore
        // itself took 1.5 s.
        std::printf("  quarantined after %.3f s, restored after %.3f s%s\n", quarantined, restored,
                    restored < 0 ? " (the restore never happened: the quarantine failed)" : "");
        std::printf("  worst lateness of a 10 ms timer meanwhile: %.1f ms (%lld ticks)\n",
                    static_cast<double>(worst) / 1e6, static_cast<long long>(ticks));
    }
    std::error_code ignored;
    // The models are gone by now, as their blocks have ended. The error code overload keeps a
    // failed removal from throwing, so it does not change the exit status.
    fs::remove_all(dir, ignored);
    return 0;
}
