// Draws the window on every section, the splash and both sheets into PNG files in the build folder, so a
// person can look at them, and checks that each picture shows something, each screen its title, and that
// every symbol a screen names is drawn.
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Static/StaticReport.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Screens/FindingDetailView.hpp"
#include "Glimmerhold/Screens/PlaceholderView.hpp"
#include "Glimmerhold/Screens/RealTimeView.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"
#include "Glimmerhold/Screens/ScanView.hpp"
#include "Glimmerhold/Screens/SettingsView.hpp"
#include "Glimmerhold/Screens/UpdateProgressView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/RootView.hpp"
#include "Glimmerhold/Shell/SplashView.hpp"
#include "ShellHarness.hpp"
#include "SymbolUseGuard.hpp"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// The build has to define CASTOVANE_RENDER_DIR as a string literal, because QStringLiteral accepts
// nothing else.
const QString renderFolder = QStringLiteral(CASTOVANE_RENDER_DIR);

// Saves the picture and fails when it is of one colour.
void keep(const QImage& image, const QString& name) {
    // A failed ASSERT leaves this function but not the test that called it, so the test goes on
    // with its next picture.
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    QDir().mkpath(renderFolder);
    EXPECT_TRUE(image.save(renderFolder + "/" + name + ".png")) << name.toStdString();
    QSet<QRgb> colours;
    // Looks at every third pixel in both directions and stops at 16 different colours, so a
    // well-filled picture ends the search early. A plain area with a border or a few flat shapes
    // has fewer colours and fails.
    for (int y = 0; y < image.height() && colours.size() < 16; y += 3)
        for (int x = 0; x < image.width() && colours.size() < 16; x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GE(colours.size(), 16) << name.toStdString() << " is nearly of one colour";
}

// Whether the label's text is drawn: it is shown, inside the window, and its pixels differ from the
// background around it.
void expectDrawn(const QLabel& label, const QWidget& window, const QImage& image, const QString& name) {
    EXPECT_TRUE(label.isVisibleTo(&window)) << name.toStdString();
    const QRect area(label.mapTo(&window, QPoint(0, 0)), label.size());
    EXPECT_TRUE(window.rect().contains(area)) << name.toStdString();
    // Widgets measure in logical pixels, the picture in device pixels. With a ratio of 2 a label
    // at (20, 10) of 100 by 30 is searched at (40, 20) over 200 by 60 pixels; without the factor
    // the wrong part of the picture would be counted.
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
    const QRgb background = image.pixel(pixels.topLeft());
    int inked = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (image.pixel(x, y) != background) ++inked;
    EXPECT_GT(inked, 20) << name.toStdString() << ": the title is not drawn";
}

TEST(Render, EverySectionTheSplashAndBothSheets) {
    // Declared first and so destroyed last, after the window and the harness, which means that it
    // is there for everything they draw.
    SymbolUseGuard symbols;
    ShellHarness harness;
    auto gate = std::make_shared<Gate>();
    // The engine's warm-up waits at the gate, which keeps the model loading and the splash on
    // screen until gate->open() below. The hold has to be set before the model starts, or the
    // splash could be gone before its picture is taken.
    harness.base.engine->holdWarmUp(gate);
    auto& model = harness.unstarted();
    // A history of scans for the reports, two files in the vault.
    for (int index = 0; index < 9; ++index) {
        std::vector<avcore::Finding> findings;
        // Of the indices 0 to 8 just 1 and 5 leave 1 when divided by 4, so two reports have a
        // finding and seven are empty; 0, 3 and 6 are full scans.
        if (index % 4 == 1)
            findings.push_back(makeFinding("/home/u/Downloads/setup" + std::to_string(index)));
        auto report = makeReport(std::move(findings),
                                 index % 3 == 0 ? avcore::ScanKind::full : avcore::ScanKind::quick);
        report.startedAt = avcore::Date::fromReferenceSeconds(800000000 + index * 86400.0 * 1.5);
        report.finishedAt = report.startedAt + 3.5 + index;
        // The remainder varies the counts without a steady rise: index 3 gives 800 + 8139 = 8939
        // and index 4 gives 800 + 10852 % 9000 = 2652.
        report.filesScanned = 800 + (index * 2713) % 9000;
        avcore::ReportStore(model.paths().reports()).save(report);
    }
    MainWindow window(model, harness.extensions(), harness.platform);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return model.loadingDetail().startsWith("Building detection engine…"); }));
    // waitUntil() returns as soon as the model's text is right; the events still queued, such as
    // layout and repainting, are handled here before the picture is taken.
    QCoreApplication::processEvents();
    {
        const QImage splash = window.grab().toImage();
        keep(splash, "splash");
        // splash() returns null once loading has ended, as checked below, so this block must stay
        // before gate->open().
        expectDrawn(*window.rootView()->splash()->nameLabel(), window, splash, "splash");
    }
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
    ASSERT_FALSE(window.rootView()->splash());

    for (const char* name : {"invoice.pdf.exe", "cracked-tool.app.zip"}) {
        // The files are really written, since moving one into the vault needs something on disk.
        // awaitActions() waits for each quarantine to end before the next begins, so both entries
        // are there when they are counted.
        const auto file = harness.base.roots.home / "Downloads" / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "payload";
        ASSERT_TRUE(awaitActions(
            model, [&] { model.quarantine(makeFinding(file.string(), "Win.Trojan.Agent-1234")); }));
    }
    ASSERT_EQ(model.quarantineEntries().size(), 2u);

    auto& content = *window.rootView()->content();
    for (AppSection section : allSections) {
        content.setSelection(section);
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        const QString name = QStringLiteral("section-") + title(section).toLower();
        keep(image, name);
        // The title is found by its object name, so the screen of a new section needs a label
        // called screenTitle or this test stops here.
        auto* screen = content.currentScreen()->findChild<QLabel*>(QStringLiteral("screenTitle"));
        ASSERT_TRUE(screen) << name.toStdString();
        // The inspector's screen calls itself by its full name.
        EXPECT_EQ(screen->text(),
                  section == AppSection::inspector ? QStringLiteral("Binary Inspector") : title(section));
        expectDrawn(*screen, window, image, name);
    }

    // The scan screen while a scan runs, and once it has finished.
    content.setSelection(AppSection::scan);
    auto* scanScreen = qobject_cast<ScanView*>(content.currentScreen());
    ASSERT_TRUE(scanScreen);
    const auto scan = harness.startScan();
    const auto found = makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234");
    // The long path shows how the screen copes with a very long line, and the count 12345 is
    // expected with a separator, as 12,345.
    scan.channel->send(avcore::ScanEvent::scanning(
        "/home/u/Library/Application Support/SomeVendor/Caches/com.somevendor.updater/Packages/"
        "2026-12-12/unpacked/Contents/Resources/payload/bin/helper-tool",
        12345));
    scan.channel->send(avcore::ScanEvent::found(found));
    // The two events come through the channel and are shown later, so both the count and the
    // threat label are waited for; the count alone could be right before the finding has arrived.
    ASSERT_TRUE(waitUntil([&] {
        return scanScreen->countLabel()->text() == "12,345 files scanned" &&
               scanScreen->threatLabel()->isVisible();
    }));
    // The same steps run twice: the first pass takes the picture while the scan is open, the
    // second first ends the scan with a report and waits until results() is no longer null. The
    // total of 12346 is one more than the last progress event gave.
    for (const auto& [phase, wait] : {std::pair<QString, bool>{"scanning", false}, {"finished", true}}) {
        if (wait) {
            auto report = makeReport({found});
            report.filesScanned = 12346;
            report.bytesScanned = 1234567890;
            harness.finishScan(scan, report);
            ASSERT_TRUE(waitUntil([&] { return scanScreen->results() != nullptr; }));
        }
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        const QString name = QStringLiteral("section-scan-") + phase;
        keep(image, name);
        expectDrawn(*scanScreen->findChild<QLabel*>(QStringLiteral("screenTitle")), window, image, name);
    }

    harness.model().definitions().setShowingUpdateSheet(true);
    model.setSelectedFinding(makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234"));
    // ASSERT_TRUE in this lambda leaves just the lambda, and titleLabel() is called on the sheet
    // while the arguments are built, before the lambda runs. That is why the test checks each
    // sheet for null itself first.
    const auto keepSheet = [](QDialog* sheet, QLabel* title, const QString& name) {
        ASSERT_TRUE(sheet);
        QCoreApplication::processEvents();
        const QImage image = sheet->grab().toImage();
        keep(image, name);
        expectDrawn(*title, *sheet, image, name);
    };
    ASSERT_TRUE(content.findingSheet());
    keepSheet(content.findingSheet(), content.findingSheet()->titleLabel(), "sheet-finding");
    ASSERT_TRUE(content.updateSheet());
    keepSheet(content.updateSheet(), content.updateSheet()->titleLabel(), "sheet-update");
}

} // namespace
} // namespace glimmerhold::testing

namespace glimmerhold::testing {
namespace {

// Reports for the inspector's picture: whatever the investigation is asked, a flagged Mach-O.
class PictureInvestigation final : public InvestigationService {
public:
    // The file is not opened: its path is just copied into the report, so the test can name one
    // that does not exist. The parts are made to agree, such as the entropy of 7.41 and ptrace,
    // which turn up in the analysis and again among the finding's signals.
    InspectorReport investigate(const std::filesystem::path& file) override {
        auto report = std::make_shared<avcore::StaticReport>();
        report->path = file.string();
        report->analysis.isMachO = true;
        report->analysis.arch = "arm64";
        report->analysis.fileType = "executable";
        report->analysis.maxEntropy = 7.41;
        report->analysis.linkedLibraries = {"/usr/lib/libSystem.B.dylib", "/usr/lib/libobjc.A.dylib"};
        report->analysis.importedSymbols = {"_ptrace", "_sysctl", "_system"};
        report->analysis.suspiciousImports = {"ptrace (anti-debugging)", "system (runs shell commands)"};
        report->signStatus = avcore::SignatureStatus::unsignedCode;
        report->gatekeeper = {avcore::GatekeeperVerdict::Outcome::unknown, "n/a"};
        report->quarantine = avcore::QuarantineOrigin{"Firefox", std::nullopt};
        report->disassembly = {"_main:\n  stp x29, x30, [sp, #-16]!\n  bl _ptrace\n  ret", "otool", {}};
        auto finding = makeFinding(file.string(), "Static.SuspiciousBinary");
        finding.score = 78;
        finding.threatClass = avcore::ThreatClass::trojan;
        finding.signals = {"calls ptrace (anti-debugging)", "unsigned", "packed section (entropy 7.41)"};
        // The report takes a copy, so the score, class and signals have to be set before this
        // line.
        report->finding = finding;
        return {file, report};
    }
};

avcore::Finding pictureFinding(std::string path, std::string name, int score, avcore::Severity severity,
                               std::optional<std::int64_t> size) {
    auto finding = makeFinding(std::move(path), std::move(name));
    finding.score = score;
    finding.severity = severity;
    finding.fileSize = size;
    return finding;
}

TEST(Render, FindingsScreensWithTheirContent) {
    SymbolUseGuard symbols;
    ShellHarness harness;
    // Has to be set before started(), so that the model starts with this investigation and not
    // with another one.
    harness.investigation = std::make_shared<PictureInvestigation>();
    auto& model = harness.started();
    auto heuristic =
        pictureFinding("/home/u/.config/autostart/updater.desktop", "Heuristic.Persistence.Autostart", 64,
                       avcore::Severity::medium, std::nullopt);
    heuristic.kind = avcore::FindingKind::heuristic;
    heuristic.detail = "Starts at login from a hidden folder";
    heuristic.signals = {"runs from a hidden folder", "not from a package", "added in the last day",
                         "network access"};
    auto extension = pictureFinding("/home/u/.mozilla/extensions/coupon@deals", "Info.BrowserExtension", 22,
                                    avcore::Severity::info, std::nullopt);
    extension.kind = avcore::FindingKind::heuristic;
    harness.base.inspection->answer({heuristic, extension});
    model.inspection().runSystemInspection();
    ASSERT_TRUE(
        waitUntil([&] { return model.inspection().inspectionPhase() == AppModel::ScanPhase::finished; }));
    model.inspection().inspectBinary("/home/u/Downloads/Installer");
    ASSERT_TRUE(waitUntil([&] { return model.inspection().inspectorReport().has_value(); }));

    const FakeScan scan = harness.startScan();
    // The findings differ in severity, one has a folder name of 90 letters to show how a long path
    // is fitted in, and one has no file size.
    std::vector<avcore::Finding> found = {
        pictureFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234", 95,
                       avcore::Severity::critical, 48'213),
        pictureFinding("/home/u/Downloads/" + std::string(90, 'n') + "/setup.sh", "Unix.Malware.Miner-77", 55,
                       avcore::Severity::medium, 1'204),
        pictureFinding("/tmp/.cache/adware.dylib", "Osx.Adware.Pirrit-9", 30, avcore::Severity::low,
                       std::nullopt)};
    for (const auto& finding : found)
        scan.channel->send(avcore::ScanEvent::found(finding));
    auto report = makeReport(found);
    report.filesScanned = 1204;
    report.bytesScanned = 1'200'000;
    harness.finishScan(scan, report);

    MainWindow window(model, harness.extensions(), harness.platform);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto& content = *window.rootView()->content();
    for (AppSection section : {AppSection::system, AppSection::inspector}) {
        content.setSelection(section);
        QCoreApplication::processEvents();
        keep(window.grab().toImage(), QStringLiteral("content-") + title(section).toLower());
    }
    {
        ResultsView results(model.scanSession(), findingActions(model), harness.platform);
        results.resize(860, 520);
        results.setAutoFillBackground(true);
        results.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
        keep(results.grab().toImage(), QStringLiteral("content-results"));
    }
    model.setSelectedFinding(heuristic);
    // There is no wait: the sheet has to exist as soon as setSelectedFinding() returns. The check
    // stops the test before the pointer is used below.
    ASSERT_TRUE(content.findingSheet());
    QCoreApplication::processEvents();
    const QImage sheet = content.findingSheet()->grab().toImage();
    keep(sheet, QStringLiteral("content-sheet-finding"));
    expectDrawn(*content.findingSheet()->titleLabel(), *content.findingSheet(), sheet,
                "content-sheet-finding");
}

} // namespace
} // namespace glimmerhold::testing

namespace glimmerhold::testing {
namespace {

// The protection screens with everything they can show: both banners and the System Protection card, the
// real-time screen with detections, the settings page whole, and the update sheet after a failure.
TEST(Render, ProtectionScreensInTheirFullestStates) {
    SymbolUseGuard symbols;
    ModelHarness harness;
    harness.roots.systemFolder = harness.dir / "system";
    std::filesystem::create_directories(harness.roots.systemFolder);
    {
        // The inner block closes the log at its end, so its lines are on disk before the harness
        // starts and the screen reads them.
        std::ofstream log(avcore::ExtPaths(harness.roots.systemFolder).detectionsLog());
        for (int i = 0; i < 3; ++i)
            log << avcore::DetectionLog::formatLine(avcore::Date::fromReferenceSeconds(700000000 + i),
                                                    "Unix.Trojan.Mirai-" + std::to_string(i), "BLOCKED",
                                                    "/home/u/Downloads/payload-" + std::to_string(i));
    }
    avcore::AppUpdate update;
    update.manifest.version = "1.3.0";
    update.manifest.url = "https://example.org/dl";
    update.manifest.notes = "Faster scans and a calmer tray icon.";
    update.isNewer = true;
    harness.releaseCheck = std::make_shared<FakeReleaseCheck>(update);
    harness.security = std::make_shared<FakeSecurity>(SecurityStatus{true, true, false, "5293"});
    harness.engine = std::make_shared<FakeEngine>(FakeCounts{1234000, 500, 67, 12, 27480});
    harness.definitions = std::make_shared<FakeDefinitionSource>();
    FakeDefinitionSource::Script broken;
    broken.remote = 27600;
    // The source offers a release but fails when it is downloaded, so startUpdate() further down
    // ends in the failed state with this text as the reason.
    broken.downloadError =
        DefinitionSourceError("The requested database was not found on the server (HTTP 404).");
    harness.definitions->set(broken);
    auto& model = harness.start();
    model.setHasFullDiskAccess(false);
    SystemExtensionManager extensions(model);
    RecordingPlatform platform;
    // Both values may arrive after start() returns, and the dashboard's picture is taken just
    // once, so without the wait it could lack the update banner or the System Protection card.
    ASSERT_TRUE(waitUntil([&] { return model.availableAppUpdate() && model.systemSecurity(); }));

    DashboardView dashboard(dashboardModels(model), platform, [](AppSection) {});
    dashboard.resize(900, 1200);
    dashboard.show();
    QCoreApplication::processEvents();
    keep(dashboard.grab().toImage(), "dashboard-banners");

    RealTimeView realtime(model.protection(), model.settingsModel(), extensions, platform);
    realtime.resize(900, 1400);
    realtime.show();
    ASSERT_TRUE(refreshLog(model));
    QCoreApplication::processEvents();
    EXPECT_EQ(realtime.shownDetections().size(), 3u);
    keep(realtime.grab().toImage(), "realtime-detections");

    SettingsView settings(model.settingsModel(), model.definitions(), platform);
    // The height comes from the page's own content, so the whole page fits without scrolling; with
    // a hint of 1500 the window becomes 1540 high. A fixed height could cut the picture when a
    // setting is added.
    settings.resize(900, settings.widget()->sizeHint().height() + 40);
    settings.show();
    QCoreApplication::processEvents();
    keep(settings.grab().toImage(), "settings-whole");

    // The sheet is open before the update starts and so has to follow it from state to state. The
    // picture waits for the failed state, since an earlier one could still show the progress.
    UpdateProgressView sheet(model.definitions());
    sheet.show();
    model.definitions().startUpdate();
    ASSERT_TRUE(
        waitUntil([&] { return model.definitions().updateState().kind == UpdateState::Kind::failed; }));
    QCoreApplication::processEvents();
    const QImage failed = sheet.grab().toImage();
    keep(failed, "sheet-update-failed");
    expectDrawn(*sheet.titleLabel(), sheet, failed, "sheet-update-failed");
}

} // namespace
} // namespace glimmerhold::testing
