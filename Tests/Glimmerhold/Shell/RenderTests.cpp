// Draws the window on every section, the splash and both sheets into PNG files in the build folder, so a
// person can look at them, and checks that each picture shows something and each screen its title.
#include "AVCore/Model/ReportStore.hpp"
#include "Glimmerhold/ContentView.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/PlaceholderView.hpp"
#include "Glimmerhold/RootView.hpp"
#include "Glimmerhold/ScanView.hpp"
#include "Glimmerhold/SheetDialogs.hpp"
#include "Glimmerhold/SplashView.hpp"
#include "ShellHarness.hpp"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

const QString renderFolder = QStringLiteral(CASTOVANE_RENDER_DIR);

// Saves the picture and fails when it is of one colour.
void keep(const QImage& image, const QString& name) {
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    QDir().mkpath(renderFolder);
    EXPECT_TRUE(image.save(renderFolder + "/" + name + ".png")) << name.toStdString();
    QSet<QRgb> colours;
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
    ShellHarness harness;
    auto gate = std::make_shared<Gate>();
    harness.base.engine->holdWarmUp(gate);
    auto& model = harness.unstarted();
    // A history of scans for the reports, two files in the vault.
    for (int index = 0; index < 9; ++index) {
        std::vector<avcore::Finding> findings;
        if (index % 4 == 1)
            findings.push_back(makeFinding("/home/u/Downloads/setup" + std::to_string(index)));
        auto report = makeReport(std::move(findings),
                                 index % 3 == 0 ? avcore::ScanKind::full : avcore::ScanKind::quick);
        report.startedAt = avcore::Date::fromReferenceSeconds(800000000 + index * 86400.0 * 1.5);
        report.finishedAt = report.startedAt + 3.5 + index;
        report.filesScanned = 800 + (index * 2713) % 9000;
        avcore::ReportStore(model.paths().reports()).save(report);
    }
    MainWindow window(model, harness.controls(), harness.platform);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return model.loadingDetail().startsWith("Building detection engine…"); }));
    QCoreApplication::processEvents();
    {
        const QImage splash = window.grab().toImage();
        keep(splash, "splash");
        expectDrawn(*window.rootView()->splash()->nameLabel(), window, splash, "splash");
    }
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
    ASSERT_FALSE(window.rootView()->splash());

    for (const char* name : {"invoice.pdf.exe", "cracked-tool.app.zip"}) {
        const auto file = harness.base.roots.home / "Downloads" / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "payload";
        model.quarantine(makeFinding(file.string(), "Win.Trojan.Agent-1234"));
    }
    ASSERT_EQ(model.quarantineEntries().size(), 2u);

    auto& content = *window.rootView()->content();
    for (AppSection section : allSections) {
        content.setSelection(section);
        QCoreApplication::processEvents();
        const QImage image = window.grab().toImage();
        const QString name = QStringLiteral("section-") + title(section).toLower();
        keep(image, name);
        auto* screen = content.currentScreen()->findChild<QLabel*>(QStringLiteral("screenTitle"));
        ASSERT_TRUE(screen) << name.toStdString();
        EXPECT_EQ(screen->text(), title(section));
        expectDrawn(*screen, window, image, name);
    }

    // The scan screen while a scan runs, and once it has finished.
    content.setSelection(AppSection::scan);
    auto* scanScreen = qobject_cast<ScanView*>(content.currentScreen());
    ASSERT_TRUE(scanScreen);
    const auto scan = harness.startScan();
    const auto found = makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234");
    scan.channel->send(avcore::ScanEvent::scanning(
        "/home/u/Library/Application Support/SomeVendor/Caches/com.somevendor.updater/Packages/"
        "2026-12-12/unpacked/Contents/Resources/payload/bin/helper-tool",
        12345));
    scan.channel->send(avcore::ScanEvent::found(found));
    ASSERT_TRUE(waitUntil([&] {
        return scanScreen->countLabel()->text() == "12,345 files scanned" &&
               scanScreen->threatLabel()->isVisible();
    }));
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

    harness.controls().setShowingUpdateSheet(true);
    model.setSelectedFinding(makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234"));
    for (auto* sheet : {content.findingSheet(), content.updateSheet()}) {
        ASSERT_TRUE(sheet);
        QCoreApplication::processEvents();
        const QImage image = sheet->grab().toImage();
        const QString name = sheet == content.updateSheet() ? "sheet-update" : "sheet-finding";
        keep(image, name);
        expectDrawn(*sheet->titleLabel(), *sheet, image, name);
    }
}

} // namespace
} // namespace glimmerhold::testing
