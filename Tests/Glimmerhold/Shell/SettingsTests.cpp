// The settings screen over a real model with fake services: showing it saves nothing, each control writes
// its own field and saves, the mode and schedule switches go through their operations, the sound sample,
// the interval picker's unknown value, the definitions rows and the two open panels.
#include "AVCore/Model/SettingsStore.hpp"
#include "Glimmerhold/Kit/SwitchButton.hpp"
#include "Glimmerhold/Screens/ExclusionList.hpp"
#include "Glimmerhold/Screens/SettingsView.hpp"
#include "ShellHarness.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using avcore::AppSettings;

// Operates the settings screen's controls over a started model and compares three places: the
// widgets, the model's settings and the settings file on disk. A test deletes the file with
// forgetSaved() before a step, so that saved() afterwards tells whether that step wrote it. The
// engine, stored settings and sound files are read at the start, so a test prepares them before
// show(). The platform records each panel that is opened and supplies the queued answers.
class Settings : public ::testing::Test {
protected:
    SettingsView& show() {
        harness.start();
        view = std::make_unique<SettingsView>(harness.model().settingsModel(), harness.model().definitions(),
                                              platform);
        view->resize(900, 1400);
        view->show();
        return *view;
    }
    // The path is built from the harness's own user data folder, the same one saved() loads from.
    std::filesystem::path settingsFile() const {
        return avcore::AppPaths(harness.roots.userData).appSupport() / "settings.json";
    }
    // The settings on disk; none when no file was written.
    std::optional<AppSettings> saved() const {
        if (!std::filesystem::exists(settingsFile())) return std::nullopt;
        return avcore::SettingsStore(avcore::AppPaths(harness.roots.userData), harness.roots.home).load();
    }
    // Removing a file that does not exist is no error, so this may be called whether or not
    // something was saved before.
    void forgetSaved() { std::filesystem::remove(settingsFile()); }
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is sent by hand. It goes out even when the index stays the same, as when a user
    // picks the current row again.
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // The view is declared last and so destroyed first, while the model and the platform it refers
    // to still exist.
    ModelHarness harness;
    RecordingPlatform platform;
    std::unique_ptr<SettingsView> view;
};

TEST_F(Settings, ShowingAndFollowingTheModelSavesNothing) {
    auto& settings = show();
    forgetSaved();
    // A change made elsewhere redraws the screen with its signals blocked.
    AppSettings changed = harness.model().settingsModel().settings();
    changed.scanArchives = false;
    changed.detectionAction = avcore::DetectionAction::quarantine;
    changed.scheduledIntervalHours = 12;
    // Changes the model without writing the file. A save could come only from the screen, if
    // redrawing its controls were taken for a user's edits.
    harness.model().settingsModel().setSettings(changed);
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings.fieldSwitch(&AppSettings::scanArchives)->isChecked());
    EXPECT_EQ(settings.actionPicker()->currentText(), "Quarantine");
    EXPECT_EQ(settings.actionCaptionLabel()->text(),
              "Detected files are automatically moved to the inert quarantine vault.");
    EXPECT_EQ(settings.intervalPicker()->currentText(), "12 hours");
    EXPECT_FALSE(saved());
}

TEST_F(Settings, EachPlainSwitchSetsItsFieldAndSaves) {
    auto& settings = show();
    // Pointers to members let one loop cover eight switches: the same pointer finds the button and
    // reads the field in the model and on disk.
    const std::vector<bool AppSettings::*> fields = {
        &AppSettings::scanArchives,          &AppSettings::detectPUA,
        &AppSettings::ransomwareProtection,  &AppSettings::networkInspection,
        &AppSettings::useScanCache,          &AppSettings::throttleUnderPressure,
        &AppSettings::autoUpdateDefinitions, &AppSettings::includeMainDatabase};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto field = fields[i];
        auto* button = settings.fieldSwitch(field);
        ASSERT_TRUE(button) << i;
        // The expected value is the opposite of the current one, so the test does not depend on
        // which fields are on by default.
        const bool before = harness.model().settingsModel().settings().*field;
        EXPECT_EQ(button->isChecked(), before) << i;
        forgetSaved();
        button->click();
        EXPECT_EQ(harness.model().settingsModel().settings().*field, !before) << i;
        const auto onDisk = saved();
        ASSERT_TRUE(onDisk) << i;
        EXPECT_EQ((*onDisk).*field, !before) << i;
        // Compares the whole record, so a file that holds the new field but is out of date
        // elsewhere also fails.
        EXPECT_EQ(*onDisk, harness.model().settingsModel().settings()) << i;
    }
}

TEST_F(Settings, PickersSetTheirFieldAndSaveOnlyWhenTheValueChanges) {
    auto& settings = show();
    forgetSaved();
    choose(settings.actionPicker(), 0); // already "Report only"
    EXPECT_FALSE(saved());
    // Row 2 is a real change from row 0, so the model, the caption and the file must all follow.
    choose(settings.actionPicker(), 2);
    EXPECT_EQ(harness.model().settingsModel().settings().detectionAction,
              avcore::DetectionAction::deleteFile);
    EXPECT_EQ(settings.actionCaptionLabel()->text(),
              "Detected files are permanently deleted. Use with caution.");
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->detectionAction, avcore::DetectionAction::deleteFile);

    // Clears the file between the pickers; otherwise the save of the previous one would satisfy
    // the next check.
    forgetSaved();
    choose(settings.scheduleKindPicker(), 1);
    EXPECT_EQ(harness.model().settingsModel().settings().scheduledScanKind, avcore::ScanKind::full);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->scheduledScanKind, avcore::ScanKind::full);
    ASSERT_EQ(settings.scheduleKindPicker()->count(), 2);

    forgetSaved();
    // The fourth row is Weekly, stored in hours: 7 times 24 is 168.
    choose(settings.intervalPicker(), 3);
    EXPECT_EQ(harness.model().settingsModel().settings().scheduledIntervalHours, 168);
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->scheduledIntervalHours, 168);
}

TEST_F(Settings, AnIntervalNoRowStandsForShowsNoChoiceAndStays) {
    AppSettings stored = AppSettings::defaults(harness.roots.home);
    // The value 48 lies between the Daily and Weekly rows and matches neither.
    stored.scheduledIntervalHours = 48;
    harness.savedSettings = stored;
    auto& settings = show();
    // An index of -1 is how QComboBox says that no row is chosen. Falling back to the first row
    // would show 6 hours while the model holds 48.
    EXPECT_EQ(settings.intervalPicker()->currentIndex(), -1);
    EXPECT_EQ(harness.model().settingsModel().settings().scheduledIntervalHours, 48);
    std::vector<QString> rows;
    for (int i = 0; i < settings.intervalPicker()->count(); ++i)
        rows.push_back(settings.intervalPicker()->itemText(i));
    EXPECT_EQ(rows, (std::vector<QString>{"6 hours", "12 hours", "Daily", "Weekly"}));
}

TEST_F(Settings, EverySwitchHasAnAccessibleName) {
    auto& settings = show();
    const auto switches = settings.findChildren<SwitchButton*>();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(switches.isEmpty());
    for (const SwitchButton* button : switches)
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
}

TEST_F(Settings, ModeAndScheduleGoThroughTheirOperations) {
    auto& settings = show();
    EXPECT_EQ(settings.modeCaptionLabel()->text(),
              "Full background protection: real-time, scheduled scans, and "
              "auto-updates. Starts at login, in the tray.");
    forgetSaved();
    // The second row is the on-demand mode. The caption under the picker is read right after, so
    // it has to follow the choice at once.
    choose(settings.modePicker(), 1);
    EXPECT_EQ(harness.model().settingsModel().settings().operatingMode, avcore::OperatingMode::onDemand);
    EXPECT_EQ(settings.modeCaptionLabel()->text(),
              "Minimal resources: no background work. Run a full scan yourself (e.g. once a month).");
    ASSERT_TRUE(saved());
    EXPECT_EQ(saved()->operatingMode, avcore::OperatingMode::onDemand);

    forgetSaved();
    settings.scheduleSwitch()->click();
    EXPECT_TRUE(harness.model().settingsModel().settings().scheduledScanEnabled);
    ASSERT_TRUE(saved());
    EXPECT_TRUE(saved()->scheduledScanEnabled);
}

TEST_F(Settings, SoundsOnSaveEnableAndPlayTheSampleOnceAndOffIsSilent) {
    // The installed system sounds the sample is chosen from.
    std::filesystem::create_directories(harness.roots.resources / "sounds");
    // These must exist before show() starts the model. Four bytes are enough for each file,
    // because the fake output only records the path it was asked to play.
    for (const char* name : {"Pop", "Glass", "Sosumi", "Submarine", "Basso", "Tink"})
        std::ofstream(harness.roots.resources / "sounds" / (std::string(name) + ".wav")) << "RIFF";
    auto& settings = show();
    ASSERT_FALSE(harness.model().settingsModel().settings().soundEffects);
    forgetSaved();
    settings.soundSwitch()->click();
    EXPECT_TRUE(harness.model().settingsModel().settings().soundEffects);
    ASSERT_TRUE(saved());
    EXPECT_TRUE(saved()->soundEffects);
    ASSERT_TRUE(harness.model().settingsModel().sounds());
    EXPECT_TRUE(harness.model().settingsModel().sounds()->enabled());
    // The sample is heard although sounds were off before the click, so they have to be enabled
    // before it is played.
    ASSERT_EQ(harness.soundOutput->played.size(), 1u);
    EXPECT_EQ(harness.soundOutput->played[0].stem(), "Tink");
    settings.soundSwitch()->click();
    EXPECT_FALSE(harness.model().settingsModel().sounds()->enabled());
    // Still one: switching off plays nothing, not even a last sample.
    EXPECT_EQ(harness.soundOutput->played.size(), 1u);
}

TEST_F(Settings, DefinitionRowsShowGroupedCountsAPlainVersionAndHideWhatIsAbsent) {
    // The first three counts add up to the total shown: 1,234,000 + 500 + 67 = 1,234,567. The
    // allowlist's 4,321 stays out of that sum, and the last number is the version.
    harness.engine = std::make_shared<FakeEngine>(FakeCounts{1234000, 500, 67, 4321, 27480});
    auto& settings = show();
    EXPECT_EQ(settings.signaturesLabel()->text(), "1,234,567");
    EXPECT_EQ(settings.breakdownLabel()->text(), "1,234,000 / 500 / 67");
    EXPECT_EQ(settings.allowlistLabel()->text(), "4,321");
    EXPECT_TRUE(settings.rowShown(settings.versionLabel()));
    // A version is a name and not an amount, so 27480 is shown without a thousands separator.
    EXPECT_EQ(settings.versionLabel()->text(), "v27480");
    EXPECT_EQ(settings.maxFileSizeLabel()->text(), "209.7 MB");
    EXPECT_EQ(settings.freshnessLabel()->text(), "never updated");
    // No scheduled scan has run, so the row is hidden instead of showing an empty value.
    EXPECT_FALSE(settings.rowShown(settings.lastScheduledLabel()));
}

// A click on a row outside its button removes nothing; the button, or Delete on the current row, removes
// every copy of that path and leaves the others in their order.
TEST_F(Settings, ExclusionRowsRemoveTheirPathByButtonOrKey) {
    auto& settings = show();
    auto edited = harness.model().settingsModel().settings();
    // The path /a is listed twice, so that removing by path can be told from removing by row.
    edited.excludedPaths = {"/a", "/b", "/a", "/c"};
    harness.model().settingsModel().setSettings(edited);
    QCoreApplication::processEvents();
    auto* list = settings.exclusionList();
    ASSERT_EQ(list->model()->rowCount(), 4);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(harness.model().settingsModel().settings().excludedPaths.size(), 4u);
    // Row 2 is the second /a. Its button must remove the copy in row 0 as well, leaving /b and /c;
    // removing just the one row would leave three.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->removeButtonRect(2).center());
    ASSERT_TRUE(
        waitUntil([&] { return harness.model().settingsModel().settings().excludedPaths.size() == 2; }));
    EXPECT_EQ(harness.model().settingsModel().settings().excludedPaths,
              (std::vector<std::string>{"/b", "/c"}));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "/c");
    list->setFocus();
    // After the removal row 1 is /c, so Delete must leave only /b.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(harness.model().settingsModel().settings().excludedPaths, std::vector<std::string>{"/b"});
    EXPECT_EQ(list->model()->rowCount(), 1);
}

// Buttons side by side keep the space the other cards' button rows keep between them.
TEST_F(Settings, TheDefinitionButtonsDoNotTouch) {
    auto& settings = show();
    QCoreApplication::processEvents();
    const QRect update = settings.updateNowButton()->geometry();
    const QRect load = settings.loadSignaturesButton()->geometry();
    // geometry() is relative to the parent, so the two rectangles can be compared only when both
    // buttons have the same one.
    ASSERT_EQ(settings.updateNowButton()->parentWidget(), settings.loadSignaturesButton()->parentWidget());
    EXPECT_EQ(update.center().y(), load.center().y());
    // QRect::right() is the last column inside the rectangle, hence the extra 1. A button over
    // columns 0 to 99 with the next starting at 108 gives 108 - 99 - 1 = 8, just enough.
    EXPECT_GE(load.left() - update.right() - 1, 8);
}

TEST_F(Settings, NoVersionRowWithoutAVersion) {
    // The last field is the version, and having none is different from having zero.
    harness.engine = std::make_shared<FakeEngine>(FakeCounts{10, 0, 0, 0, std::nullopt});
    auto& settings = show();
    EXPECT_FALSE(settings.rowShown(settings.versionLabel()));
}

TEST_F(Settings, ExclusionPanelTakesFileOrFolderAndTheSignaturePanelFilesOnly) {
    auto& settings = show();
    // isVisibleTo() asks whether the label would show whenever the screen does, so the result does
    // not depend on the window itself.
    EXPECT_TRUE(settings.noExclusionsLabel()->isVisibleTo(&settings));
    // A cancelled panel changes nothing.
    settings.addExclusionButton()->click();
    EXPECT_TRUE(harness.model().settingsModel().settings().excludedPaths.empty());
    platform.panelAnswers = {QStringLiteral("/home/u/big")};
    settings.addExclusionButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return harness.model().settingsModel().settings().excludedPaths.size() == 1; }));
    EXPECT_EQ(harness.model().settingsModel().settings().excludedPaths[0], "/home/u/big");
    // The hint and the list take turns: with one path the list shows and the hint is gone, and
    // removing that path brings the hint back.
    EXPECT_FALSE(settings.noExclusionsLabel()->isVisibleTo(&settings));
    auto* list = settings.exclusionList();
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(list->isVisibleTo(&settings));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "/home/u/big");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->removeButtonRect(0).center());
    ASSERT_TRUE(waitUntil([&] { return harness.model().settingsModel().settings().excludedPaths.empty(); }));
    EXPECT_TRUE(settings.noExclusionsLabel()->isVisibleTo(&settings));
    EXPECT_FALSE(list->isVisibleTo(&settings));

    settings.loadSignaturesButton()->click();
    using Panel = RecordingPlatform::Panel;
    // The cancelled panel counts as well, which is why Exclude appears twice. Comparing the whole
    // list also fixes the order and shows that no other panel was opened.
    EXPECT_EQ(platform.panels, (std::vector<Panel>{{PanelChoice::fileOrFolder, "Exclude"},
                                                   {PanelChoice::fileOrFolder, "Exclude"},
                                                   {PanelChoice::file, "Load"}}));
}

} // namespace
} // namespace glimmerhold::testing
