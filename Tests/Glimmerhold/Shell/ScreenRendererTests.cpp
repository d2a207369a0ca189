// The pictures of "--render-screens": taken after start-up, the finding sheet over the last scan's first
// finding, and the window left as it was found.
#include "Glimmerhold/Develop/ScreenRenderer.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/RootView.hpp"
#include "ShellHarness.hpp"
#include "Support/TempDir.hpp"

#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// Renders the screens of a main window to picture files and checks the files, the selection made
// on the way and the state left behind. The first test holds the engine's warm-up with a gate,
// opens it, finishes a scan with two findings and only then renders. The second gives a folder
// that cannot be created and expects an error.
TEST(ScreenRenderer, WaitsForStartUpThenDrawsEverySectionAndTheSheetOfTheLastScansFirstFinding) {
    ShellHarness harness;
    auto gate = std::make_shared<Gate>();
    // The gate must be in place before the model exists, or the warm-up could be over before the
    // wait is tested.
    harness.base.engine->holdWarmUp(gate);
    auto& model = harness.unstarted();
    MainWindow window(model, harness.extensions(), harness.platform);
    ScreenRenderer renderer(window, model);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return model.loadingDetail().startsWith("Building detection engine…"); }));
    // Held in its warm-up, start-up does not end within a short bound.
    EXPECT_FALSE(renderer.waitForSplashToEnd(std::chrono::milliseconds(50)));
    gate->open();
    ASSERT_TRUE(renderer.waitForSplashToEnd(std::chrono::seconds(60)));
    ASSERT_FALSE(window.rootView()->splash());

    const auto found = makeFinding("/home/u/Downloads/invoice.pdf.exe", "Win.Trojan.Agent-1234");
    harness.finishScan(harness.startScan(), makeReport({found, makeFinding("/home/u/Downloads/b.exe")}));
    std::vector<std::optional<avcore::Finding>> selected;
    // Records every change of the selected finding during rendering, which the final state alone
    // would not show.
    QObject::connect(&model, &AppModel::selectedFindingChanged,
                     [&] { selected.push_back(model.selectedFinding()); });

    avcore::testing::TempDir folder;
    const QString target = QString::fromStdString((folder / "pictures").string());
    const QStringList files = renderer.renderAll(target);
    const QStringList names = {
        "section-dashboard", "section-scan",    "section-system",   "section-inspector", "section-quarantine",
        "section-real-time", "section-reports", "section-settings", "sheet-update",      "sheet-finding"};
    ASSERT_EQ(files.size(), names.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        // The order of the returned files counts too, since each is compared with the name at the
        // same place.
        EXPECT_EQ(files[i], target + "/" + names[i] + ".png");
        EXPECT_FALSE(QImage(files[i]).isNull()) << files[i].toStdString();
    }
    // Exactly two changes: the first finding is selected for its sheet, then the selection is
    // cleared. The second finding, b.exe, is never selected.
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0], found);
    EXPECT_EQ(selected[1], std::nullopt);
    EXPECT_EQ(window.rootView()->content()->selection(), AppSection::dashboard);
    EXPECT_FALSE(harness.model().definitions().showingUpdateSheet());
}

TEST(ScreenRenderer, AFolderThatCannotBeMadeIsReportedNotIgnored) {
    ShellHarness harness;
    auto& model = harness.started();
    MainWindow window(model, harness.extensions(), harness.platform);
    window.show();
    avcore::testing::TempDir folder;
    // A plain file stands where a parent folder is needed, so creating the folder below it must
    // fail whatever the user's rights are.
    avcore::testing::writeFile(folder / "file", "not a folder");
    ScreenRenderer renderer(window, model);
    EXPECT_THROW(renderer.renderAll(QString::fromStdString((folder / "file" / "pictures").string())),
                 ScreenRenderError);
}

} // namespace
} // namespace glimmerhold::testing
