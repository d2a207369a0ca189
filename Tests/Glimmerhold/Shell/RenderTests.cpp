// Draws the window on every section, the splash and both sheets into PNG files in the build folder, so a
// person can look at them, and checks that each picture shows something and each screen its title.
#include "Glimmerhold/ContentView.hpp"
#include "Glimmerhold/MainWindow.hpp"
#include "Glimmerhold/PlaceholderView.hpp"
#include "Glimmerhold/RootView.hpp"
#include "Glimmerhold/SheetDialogs.hpp"
#include "Glimmerhold/SplashView.hpp"
#include "Glimmerhold/UpdateProgressView.hpp"
#include "ShellHarness.hpp"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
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
