// Draws the window on every section, the splash and both sheets into PNG files in the build folder, so a
// person can look at them, and checks that each picture shows something and each screen its title.
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "Glimmerhold/ContentView.hpp"
#include "Glimmerhold/DashboardView.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/PlaceholderView.hpp"
#include "Glimmerhold/RealTimeView.hpp"
#include "Glimmerhold/RootView.hpp"
#include "Glimmerhold/SettingsView.hpp"
#include "Glimmerhold/SheetDialogs.hpp"
#include "Glimmerhold/SplashView.hpp"
#include "Glimmerhold/UpdateProgressView.hpp"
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
    MainWindow window(model, harness.extensions(), harness.platform);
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

    model.setShowingUpdateSheet(true);
    model.setSelectedFinding(makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234"));
    const std::vector<std::pair<QDialog*, QLabel*>> sheets = {
        {content.findingSheet(), content.findingSheet() ? content.findingSheet()->titleLabel() : nullptr},
        {content.updateSheet(), content.updateSheet() ? content.updateSheet()->titleLabel() : nullptr},
    };
    for (const auto& [sheet, title] : sheets) {
        ASSERT_TRUE(sheet);
        QCoreApplication::processEvents();
        const QImage image = sheet->grab().toImage();
        const QString name = sheet == content.updateSheet() ? "sheet-update" : "sheet-finding";
        keep(image, name);
        expectDrawn(*title, *sheet, image, name);
    }
}

} // namespace
} // namespace glimmerhold::testing

namespace glimmerhold::testing {
namespace {

// The protection screens with everything they can show: both banners and the System Protection card, the
// real-time screen with detections, the settings page whole, and the update sheet after a failure.
TEST(Render, ProtectionScreensInTheirFullestStates) {
    ModelHarness harness;
    harness.roots.systemFolder = harness.dir / "system";
    std::filesystem::create_directories(harness.roots.systemFolder);
    {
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
    broken.downloadError =
        DefinitionSourceError("The requested database was not found on the server (HTTP 404).");
    harness.definitions->set(broken);
    auto& model = harness.start();
    model.setHasFullDiskAccess(false);
    SystemExtensionManager extensions(model);
    RecordingPlatform platform;
    ASSERT_TRUE(waitUntil([&] { return model.availableAppUpdate() && model.systemSecurity(); }));

    DashboardView dashboard(model, platform, [](AppSection) {});
    dashboard.resize(900, 1200);
    dashboard.show();
    QCoreApplication::processEvents();
    keep(dashboard.grab().toImage(), "dashboard-banners");

    RealTimeView realtime(model, extensions, platform);
    realtime.resize(900, 1400);
    realtime.show();
    model.refreshESLog();
    QCoreApplication::processEvents();
    EXPECT_EQ(realtime.shownDetections().size(), 3u);
    keep(realtime.grab().toImage(), "realtime-detections");

    SettingsView settings(model, platform);
    settings.resize(900, settings.widget()->sizeHint().height() + 40);
    settings.show();
    QCoreApplication::processEvents();
    keep(settings.grab().toImage(), "settings-whole");

    UpdateProgressView sheet(model);
    sheet.show();
    model.startUpdate();
    ASSERT_TRUE(waitUntil([&] { return model.updateState().kind == UpdateState::Kind::failed; }));
    QCoreApplication::processEvents();
    const QImage failed = sheet.grab().toImage();
    keep(failed, "sheet-update-failed");
    expectDrawn(*sheet.titleLabel(), sheet, failed, "sheet-update-failed");
}

} // namespace
} // namespace glimmerhold::testing
