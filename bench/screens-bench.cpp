// Whole-process benchmark of the findings screens, offscreen: a real AppModel takes in a scan with
// 100,000 findings, then the results list is shown, scrolled from top to bottom frame by frame, and one
// row is quarantined away (its file is made first; the action runs on the vault's worker; the list's own
// share is measured apart); the binary inspector then opens a report with a 4,000-line disassembly. Prints
// the time to the first frame, the frame times while scrolling, the time to take out one row, the memory the
// list adds beyond the findings, and the time to show and open the disassembly.
//   screens-bench [--findings N] [--lines N]
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Static/StaticReport.hpp"
#include "Glimmerhold/Kit/Disclosure.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/AppModel.hpp"
#include "Glimmerhold/Screens/BinaryInspectorView.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"
#include "Glimmerhold/Screens/SettingsView.hpp"
#include "Glimmerhold/Shell/ModelActions.hpp"
#include "StandIns/ModelStandIns.hpp"
#include "StandIns/RecordingPlatform.hpp"
#include "support/Measure.hpp"
#include "tools/CommandLine.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace glimmerhold;
namespace fs = std::filesystem;

class FindingsEngine final : public testing::FakeEngine {
public:
    FindingsEngine(std::int64_t findings, fs::path root)
        : FakeEngine({1, 0, 0, 0, 1})
        , findings_(findings)
        , root_(std::move(root)) {}
    // The file of the i-th finding (none of them exists unless made).
    static fs::path fileOf(const fs::path& root, std::int64_t i) {
        return root / ("archive-" + std::to_string(i)) / "payload.exe";
    }
    avcore::Stream<avcore::ScanEvent> scan(std::vector<fs::path>, avcore::ScanKind kind,
                                           avcore::AppSettings) override {
        return avcore::Stream<avcore::ScanEvent>::produce(
            [count = findings_, root = root_, kind](avcore::Channel<avcore::ScanEvent>& channel,
                                                    std::stop_token stop) {
                avcore::ScanReport report;
                report.id = avcore::Uuid::random();
                report.kind = kind;
                report.startedAt = avcore::Date::now();
                channel.send(avcore::ScanEvent::started(count));
                for (std::int64_t i = 1; i <= count && !stop.stop_requested(); ++i) {
                    auto finding = avcore::Finding::make(
                        {.id = avcore::Uuid::random(),
                         .path = fileOf(root, i).string(),
                         .threatName = "Win.Trojan.Agent-" + std::to_string(i),
                         .kind = avcore::FindingKind::hashSignature,
                         .severity = i % 3 ? avcore::Severity::high : avcore::Severity::medium,
                         .fileSize = i % 5 ? std::optional<std::int64_t>(4096 * i) : std::nullopt,
                         .sha256 = std::string(64, 'a'),
                         .detectedAt = avcore::Date::now(),
                         .score = 30 + i % 70});
                    report.findings.push_back(finding);
                    channel.send(avcore::ScanEvent::found(std::move(finding)));
                }
                report.finishedAt = avcore::Date::now();
                report.filesScanned = count;
                channel.send(avcore::ScanEvent::finished(std::move(report)));
                channel.close();
            });
    }
    void loadDefinitions(const fs::path&, const fs::path&) override {}
    void loadBaseDefinitions(const fs::path&) override {}
    void applyCDIFF(avcore::ByteView, const fs::path&) override {}
    void recompileRaw(const fs::path&, std::int64_t) override {}
    std::int64_t loadLooseSignatures(const fs::path&) override { return 0; }
    void clearScanCache() override {}
    void warmUp() override {}
    std::int64_t signatureCount() override { return 1; }
    std::int64_t hashSignatureCount() override { return 1; }
    std::int64_t patternSignatureCount() override { return 0; }
    std::int64_t logicalSignatureCount() override { return 0; }
    std::int64_t allowlistCount() override { return 0; }
    std::optional<std::int64_t> sourceVersion() override { return 1; }

private:
    std::int64_t findings_;
    fs::path root_;
};

class DisassemblyInvestigation final : public InvestigationService {
public:
    explicit DisassemblyInvestigation(std::int64_t lines)
        : lines_(lines) {}
    InspectorReport investigate(const fs::path& file) override {
        auto report = std::make_shared<avcore::StaticReport>();
        report->path = file.string();
        report->analysis.isMachO = true;
        report->analysis.arch = "arm64";
        report->analysis.fileType = "executable";
        for (std::int64_t i = 0; i < lines_; ++i)
            report->disassembly.text += "0000000100003f" + std::to_string(10 + i % 90) +
                                        "\tstp\tx29, x30, [sp, #-0x10]!\t; call _function" +
                                        std::to_string(i) + (i + 1 < lines_ ? "\n" : "");
        report->disassembly.tool = "otool";
        return {file, report};
    }

private:
    std::int64_t lines_;
};

double ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

template <typename Condition>
bool runUntil(Condition condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 600000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t findings = 100000;
    std::int64_t lines = 4000;
    std::int64_t exclusions = 10000;
    castovane::tools::CommandLine commandLine("screens-bench",
                                              "screens-bench [--findings N] [--lines N] [--exclusions N]");
    commandLine.option("--findings", findings, std::int64_t{1}, std::int64_t{10'000'000})
        .option("--lines", lines, std::int64_t{1}, std::int64_t{10'000'000})
        .option("--exclusions", exclusions, std::int64_t{1}, std::int64_t{10'000'000});
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::applyDarkAppearance(application);

    char pattern[] = "/tmp/screens-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "home");
    {
        ModelServices services;
        services.engineOpener =
            std::make_shared<testing::FakeOpener>(std::make_shared<FindingsEngine>(findings, dir / "files"));
        services.telemetry = std::make_shared<testing::QuietTelemetry>();
        services.investigation = std::make_shared<DisassemblyInvestigation>(lines);
        AppModel model({dir / "data", dir / "home", dir / "resources"}, services);
        testing::RecordingPlatform desktop;
        model.bootstrap();
        if (!runUntil([&] { return !model.databaseLoading(); })) return 1;
        model.startScan(avcore::ScanKind::full, {dir / "home"});
        if (!runUntil([&] { return model.scanPhase() == AppModel::ScanPhase::finished; })) return 1;
        // Let the report's saving and reloading settle before measuring.
        runUntil([&] { return !model.reports().empty(); });
        // Quarantine runs on the vault's action worker; each one here is waited for until its result is in.
        // Times are taken in the handlers of the model's own signals, at the moment the row leaves and the
        // action ends: waiting in a loop that processes events would add the loop's own delay.
        int actionsDone = 0;
        QElapsedTimer clock;
        clock.start();
        double actionEnded = -1;
        QObject::connect(&model.vault(), &VaultModel::actionFinished, &model, [&] {
            ++actionsDone;
            actionEnded = ms(clock);
        });
        // The finding's file is made first (a small one), so the vault takes it and the row leaves. The
        // clock runs from the user's request; the result's time is the row's removal, the whole action's
        // (the vault's list read again) is kept apart.
        double actionDone = -1;
        // The time from the request to the row's removal; negative when it never left.
        const auto quarantined = [&](const avcore::Finding& finding) {
            fs::create_directories(fs::path(finding.path).parent_path());
            avcore::platform::writeFileAtomically(finding.path, avcore::Bytes(4096, 0x5A));
            const int before = actionsDone;
            const auto rows = model.findings().size();
            double rowGone = -1;
            const auto watch = QObject::connect(&model, &AppModel::findingsChanged, &model, [&] {
                if (rowGone < 0 && model.findings().size() < rows) rowGone = ms(clock);
            });
            clock.start();
            model.quarantine(finding);
            const bool gone = runUntil([&] { return rowGone >= 0; });
            QObject::disconnect(watch);
            if (!gone || !runUntil([&] { return actionsDone > before; })) return -1.0;
            actionDone = actionEnded;
            return rowGone;
        };
        // The model's own share of taking out a row, before any view listens.
        const double modelRemoval = quarantined(model.findings()[model.findings().size() / 3]);
        if (modelRemoval < 0) return 1;
        const double modelActionDone = actionDone;
        // The action's own path without the disk work: a finding whose file is gone is refused by the
        // vault (its row stays); the time runs from the request until the action's result is in.
        std::vector<double> refusals;
        for (int i = 0; i < 20; ++i) {
            const int before = actionsDone;
            clock.start();
            model.quarantine(model.findings()[static_cast<std::size_t>(i)]);
            if (!runUntil([&] { return actionsDone > before; })) return 1;
            refusals.push_back(actionEnded / 1000.0);
        }
        const auto beforeView = castovane::bench::residentBytes();

        QElapsedTimer timer;
        timer.start();
        ResultsView results(model.scanSession(), findingActions(model), desktop);
        results.resize(1000, 700);
        results.show();
        QCoreApplication::processEvents();
        results.listView()->viewport()->repaint();
        const double shown = ms(timer);

        auto* bar = results.listView()->verticalScrollBar();
        std::vector<double> frames;
        const int step = results.listView()->viewport()->height() / 3;
        for (int value = 0; value <= bar->maximum() && frames.size() < 5000; value += step) {
            timer.restart();
            bar->setValue(value);
            results.listView()->viewport()->repaint();
            frames.push_back(ms(timer) / 1000.0);
        }
        // A jump to the far end, as a dragged scroll thumb does.
        timer.restart();
        bar->setValue(bar->maximum() / 2);
        results.listView()->viewport()->repaint();
        const double jump = ms(timer);
        const auto afterView = castovane::bench::residentBytes();

        const avcore::Finding middle = model.findings()[model.findings().size() / 2];
        // The list's own share: from the model's announcement of the row to the end of the view's
        // bookkeeping (the view's handlers run before this one, connected after them).
        QElapsedTimer listRemoval;
        double listRemoved = -1;
        const auto* list = results.listModel();
        QObject::connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, &results,
                         [&] { listRemoval.start(); });
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, &results,
                         [&] { listRemoved = ms(listRemoval); });
        const double beforePaint = quarantined(middle);
        if (beforePaint < 0) return 1;
        timer.restart();
        QCoreApplication::processEvents();
        const double layout = ms(timer);
        results.listView()->viewport()->repaint();
        const double frame = ms(timer) - layout;
        const double removed = beforePaint + layout + frame;
        std::printf("screens-bench: results list with %zu findings\n", model.findings().size() + 2);
        std::printf("  shown (made, laid out, first frame): %.1f ms\n", shown);
        castovane::bench::printLatencies("  scroll frames (a third of the view each)", frames);
        std::printf("  jump to the middle: %.1f ms\n", jump);
        std::printf(
            "  one row quarantined away and redrawn: %.2f ms (the model alone, without a view: %.2f ms)\n",
            removed, modelRemoval);
        std::printf(
            "    of which: request to the row's removal %.2f ms, the list's layout %.2f ms, the frame "
            "%.2f ms\n",
            beforePaint, layout, frame);
        std::printf(
            "    the whole action, up to the vault's list read again: %.2f ms (without a view: %.2f ms)\n",
            actionDone, modelActionDone);
        std::printf("    the row's removal from the list model and the view's rows: %.2f ms\n", listRemoved);
        castovane::bench::printLatencies("  a refused quarantine (no file), request to result", refusals);
        std::printf("  memory added by the view: %s (%s with the findings in the model)\n",
                    castovane::bench::megabytes(afterView - beforeView).c_str(),
                    castovane::bench::megabytes(beforeView).c_str());

        BinaryInspectorView inspector(model.inspection(), desktop);
        inspector.resize(1000, 800);
        inspector.show();
        QCoreApplication::processEvents();
        // The model stores the report, then clears its busy flag; the screen draws the report on the
        // second. Both handlers below run after the screen's own.
        QElapsedTimer opened;
        double drawn = -1;
        QObject::connect(&model.inspection(), &InspectionModel::inspectorReportChanged, &inspector, [&] {
            if (model.inspection().inspectorReport()) opened.start();
        });
        QObject::connect(&model.inspection(), &InspectionModel::inspectorBusyChanged, &inspector, [&] {
            if (model.inspection().inspectorBusy() || !opened.isValid()) return;
            inspector.repaint();
            drawn = ms(opened);
        });
        model.inspection().inspectBinary(dir / "home" / "binary");
        if (!runUntil([&] { return inspector.disassembly() != nullptr && drawn >= 0; })) return 1;
        QElapsedTimer expanding;
        expanding.start();
        inspector.disclosures().back()->toggle()->click();
        QCoreApplication::processEvents();
        inspector.repaint();
        const double expand = ms(expanding);
        std::printf("binary inspector: %lld-line disassembly\n", static_cast<long long>(lines));
        std::printf("  report drawn (cards and groups, closed): %.1f ms after the model stored it\n", drawn);
        std::printf("  disassembly opened and drawn: %.1f ms\n", expand);

        // The settings screen over a long exclusion list: made, laid out and drawn once.
        auto settings = model.settingsModel().settings();
        settings.excludedPaths.clear();
        for (std::int64_t i = 0; i < exclusions; ++i)
            settings.excludedPaths.push_back("/home/user/Projects/vendor/third-party/library-" +
                                             std::to_string(i) + "/build/output");
        model.settingsModel().setSettings(settings);
        const auto beforeSettings = castovane::bench::residentBytes();
        QElapsedTimer showing;
        showing.start();
        SettingsView settingsView(model.settingsModel(), model.definitions(), desktop);
        settingsView.resize(900, 1400);
        settingsView.show();
        QCoreApplication::processEvents();
        settingsView.repaint();
        const double settingsShown = ms(showing);
        // One exclusion removed by the user: the model saves, the list takes out its row.
        showing.restart();
        model.settingsModel().removeExcludedPath(settings.excludedPaths[settings.excludedPaths.size() / 2]);
        QCoreApplication::processEvents();
        settingsView.repaint();
        const double exclusionRemoved = ms(showing);
        std::printf("settings: %lld exclusions\n", static_cast<long long>(exclusions));
        std::printf("  shown (made, laid out, first frame): %.1f ms, memory added %s\n", settingsShown,
                    castovane::bench::megabytes(castovane::bench::residentBytes() - beforeSettings).c_str());
        std::printf("  one removed (saved and redrawn): %.1f ms\n", exclusionRemoved);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
