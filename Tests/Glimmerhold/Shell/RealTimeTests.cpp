// The real-time protection screen over a real model and extension manager with fake services and stand-in
// programs: the switch and its spring-back, the capability badges, the watched folders through a fake
// panel, the newest detections of the guard's log, the extension card's requests and the status polling.
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "Glimmerhold/Kit/DetectionRowDelegate.hpp"
#include "Glimmerhold/Kit/SwitchButton.hpp"
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/RealTimeView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace glimmerhold::testing {
namespace {

namespace fs = std::filesystem;

// A shell script that appends its arguments as one line to record and exits 0.
fs::path recordingProgram(const fs::path& file, const fs::path& record) {
    // The temporary stream closes at the end of this statement, so the script is whole on disk
    // before it can be run. "$*" joins the arguments with spaces and >> appends, so each run adds
    // one line and the record shows the runs in order.
    std::ofstream(file) << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\nexit 0\n";
    ::chmod(file.c_str(), 0755);
    return file;
}

std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Tests prepare the harness first (saved settings, the guard's log), then call show(), which
// starts the model and builds the extension manager and the screen in that order. What is set on
// the harness after show() comes too late for the start.
class RealTime : public ::testing::Test {
protected:
    // The guard's folder is a temporary one.
    void SetUp() override {
        harness.roots.systemFolder = harness.dir / "system";
        fs::create_directories(harness.roots.systemFolder);
    }
    // Call it once in a test: a second call would replace the extension manager while the earlier
    // screen still refers to it. Passing false leaves harness.monitors as the harness made it,
    // which is how a test gets a model whose monitoring cannot start.
    RealTimeView& show(bool withMonitors = true) {
        if (withMonitors) harness.monitors = std::make_shared<FakeMonitors>();
        harness.start();
        ExtensionPrograms programs;
        // Admin requests run this script in place of the real pkexec, so no password is asked for.
        // The admin program named below need not exist: it is just the first argument, which the
        // script writes down and does not run.
        programs.pkexec =
            QString::fromStdString(recordingProgram(harness.dir / "pkexec", pkexecRecord).string());
        programs.adminProgram = QStringLiteral("/opt/castovane-admin");
        programs.systemctl =
            QString::fromStdString(recordingProgram(harness.dir / "systemctl", statusRecord).string());
        extensions = std::make_unique<SystemExtensionManager>(harness.model(), programs);
        view = std::make_unique<RealTimeView>(harness.model().protection(), harness.model().settingsModel(),
                                              *extensions, platform);
        view->resize(900, 1400);
        view->show();
        return *view;
    }
    // Opening the stream empties the file, so detections is the total number of entries and not a
    // number to add. The times rise by one second a line, so the last line is the newest:
    // writeLog(11) writes Agent-0 to Agent-10, with Agent-10 as the newest.
    void writeLog(int detections) {
        std::ofstream out(avcore::ExtPaths(harness.roots.systemFolder).detectionsLog());
        for (int i = 0; i < detections; ++i)
            out << avcore::DetectionLog::formatLine(avcore::Date::fromReferenceSeconds(700000000 + i),
                                                    "Unix.Malware.Agent-" + std::to_string(i), "BLOCKED",
                                                    "/home/u/bin/tool" + std::to_string(i));
    }
    // A click on the Reveal button of a Live Activity row, where the row's delegate draws it.
    static void clickReveal(RealTimeView& screen, int row) {
        // The button is painted by the delegate and is no widget, so there is nothing to call
        // click() on. visualRect() gives the row in viewport coordinates, which is why the click
        // goes to the viewport and not to the list.
        auto* list = screen.liveActivityList();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          screen.liveActivityDelegate()->layout(rect).reveal.center());
    }
    // The Live Activity list shows all its rows without scrolling.
    static int shownRowHeight(const RealTimeView& screen) {
        return screen.liveActivityList()->isVisibleTo(&screen) ? screen.liveActivityList()->height() : 0;
    }
    std::optional<avcore::AppSettings> saved() const {
        return avcore::SettingsStore(avcore::AppPaths(harness.roots.userData), harness.roots.home).load();
    }

    ModelHarness harness;
    RecordingPlatform platform;
    fs::path pkexecRecord = harness.dir / "pkexec.log";
    fs::path statusRecord = harness.dir / "systemctl.log";
    // Members are destroyed in reverse order, so the screen goes before the manager it refers to,
    // and the harness with the model goes last. Moving view above extensions would leave it with a
    // dangling reference.
    std::unique_ptr<SystemExtensionManager> extensions;
    std::unique_ptr<RealTimeView> view;
};

TEST_F(RealTime, SwitchStoresTheSettingAndShowsWhetherMonitoringRuns) {
    auto& screen = show();
    EXPECT_FALSE(screen.realtimeSwitch()->isChecked());
    EXPECT_EQ(screen.headerSymbol()->symbol(), "bolt.slash.fill");
    EXPECT_EQ(screen.headerSymbol()->colour(), Theme::textSecondary());
    screen.realtimeSwitch()->click();
    EXPECT_TRUE(harness.model().protection().realtimeActive());
    EXPECT_TRUE(screen.realtimeSwitch()->isChecked());
    EXPECT_EQ(screen.headerSymbol()->symbol(), "bolt.shield.fill");
    EXPECT_TRUE(saved()->realtimeEnabled);
    screen.realtimeSwitch()->click();
    EXPECT_FALSE(harness.model().protection().realtimeActive());
    EXPECT_FALSE(screen.realtimeSwitch()->isChecked());
    EXPECT_FALSE(saved()->realtimeEnabled);
}

TEST_F(RealTime, SwitchSpringsBackWhenMonitoringCannotStartWhileTheSettingIsSaved) {
    auto& screen = show(false);
    screen.realtimeSwitch()->click();
    EXPECT_FALSE(harness.model().protection().realtimeActive());
    EXPECT_FALSE(screen.realtimeSwitch()->isChecked());
    // The saved choice and the switch part here: the file says true while the switch shows false.
    // The switch follows what runs, not the setting, so neither value can stand for the other.
    EXPECT_TRUE(saved()->realtimeEnabled);
    // The header shows what runs: nothing.
    EXPECT_EQ(screen.headerSymbol()->symbol(), "bolt.slash.fill");
    EXPECT_EQ(screen.headerSymbol()->colour(), Theme::textSecondary());
}

// In the on-demand mode nothing runs in the background, whatever the settings ask for once the mode
// allows it: the header, the switch and the capability ticks say so, and follow the mode when it changes.
TEST_F(RealTime, HeaderAndCapabilitiesShowWhatRunsNotWhatIsSet) {
    avcore::AppSettings settings;
    settings.operatingMode = avcore::OperatingMode::onDemand;
    settings.realtimeEnabled = true;
    settings.scheduledScanEnabled = true;
    harness.savedSettings = settings;
    auto& screen = show();
    const auto state = [&] {
        std::vector<std::pair<std::string, bool>> result;
        for (const auto& capability : screen.shownCapabilities())
            result.emplace_back(capability.name, capability.active);
        return result;
    };
    using State = std::vector<std::pair<std::string, bool>>;
    // Compares the switch, the header and the capability list with the same two flags, so that
    // none of them can lag behind. Process-launch blocking stays inactive throughout, as no step
    // here turns the guard on.
    const auto expectRunning = [&](bool realtime, bool scheduled) {
        EXPECT_EQ(screen.realtimeSwitch()->isChecked(), realtime);
        EXPECT_EQ(screen.headerSymbol()->symbol(), realtime ? "bolt.shield.fill" : "bolt.slash.fill");
        EXPECT_EQ(screen.headerSymbol()->colour(), realtime ? Theme::safe() : Theme::textSecondary());
        EXPECT_EQ(state(), (State{{"On-demand scanning", true},
                                  {"Real-time file monitoring", realtime},
                                  {"Scheduled scans", scheduled},
                                  {"System inspection", true},
                                  {"Process-launch blocking", false}}));
    };
    // These two show that the setting is on and the scheduler is idle, so the check after them
    // tests the difference between what is set and what runs.
    ASSERT_TRUE(harness.model().settingsModel().settings().realtimeEnabled);
    ASSERT_FALSE(harness.model().settingsModel().schedulerRunning());
    expectRunning(false, false);
    {
        SCOPED_TRACE("always on");
        harness.model().settingsModel().setOperatingMode(avcore::OperatingMode::alwaysOn);
        ASSERT_TRUE(waitUntil([&] { return harness.model().protection().realtimeActive(); }));
        expectRunning(true, true);
    }
    {
        SCOPED_TRACE("scheduled scans off");
        harness.model().settingsModel().setScheduledScans(false);
        expectRunning(true, false);
    }
    {
        SCOPED_TRACE("on demand again");
        // Scheduled scans are switched on again before the mode changes. Otherwise the false
        // expected for them below could come from this setting and would say nothing about the
        // mode.
        harness.model().settingsModel().setScheduledScans(true);
        harness.model().settingsModel().setOperatingMode(avcore::OperatingMode::onDemand);
        ASSERT_TRUE(waitUntil([&] { return !harness.model().protection().realtimeActive(); }));
        expectRunning(false, false);
    }
}

TEST_F(RealTime, OnlyAnInactiveCapabilityThatNeedsTheExtensionCarriesTheBadge) {
    auto& screen = show();
    const auto& shown = screen.shownCapabilities();
    ASSERT_EQ(shown.size(), 5u);
    std::vector<bool> expected;
    for (const auto& capability : shown)
        expected.push_back(!capability.active && capability.requiresExtension);
    EXPECT_EQ(screen.needsExtensionBadges(), expected);
    // The comparison above follows the rule, but it would also hold if no capability needed the
    // extension. This one pins the result: four without a badge and the fifth, which is inactive,
    // with one.
    EXPECT_EQ(screen.needsExtensionBadges(), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(shown[4].name, "Process-launch blocking");
    EXPECT_EQ(shown[1].detail, "Folder watching — scans new & changed files");
    // The badge names what this platform needs for it.
    QStringList badges;
    for (const QLabel* label : screen.findChildren<QLabel*>())
        if (label->text().startsWith("needs ")) badges << label->text();
    EXPECT_EQ(badges, QStringList{"needs execution guard"});
}

TEST_F(RealTime, FoldersAreAddedThroughThePanelAndRemovedByTheirRow) {
    avcore::AppSettings settings = avcore::AppSettings::defaults(harness.roots.home);
    settings.watchedFolders.clear();
    harness.savedSettings = settings;
    auto& screen = show();
    EXPECT_TRUE(screen.emptyFoldersLabel()->isVisibleTo(&screen));
    EXPECT_TRUE(screen.folderRemoveButtons().empty());
    // A cancelled panel calls nothing.
    screen.addFolderButton()->click();
    EXPECT_TRUE(harness.model().settingsModel().settings().watchedFolders.empty());
    platform.panelAnswers = {QStringLiteral("/home/u/Projects")};
    screen.addFolderButton()->click();
    EXPECT_EQ(harness.model().settingsModel().settings().watchedFolders,
              std::vector<std::string>{"/home/u/Projects"});
    EXPECT_FALSE(screen.emptyFoldersLabel()->isVisibleTo(&screen));
    using Panel = RecordingPlatform::Panel;
    EXPECT_EQ(platform.panels,
              (std::vector<Panel>{{PanelChoice::folder, "Watch"}, {PanelChoice::folder, "Watch"}}));
    ASSERT_EQ(screen.folderRemoveButtons().size(), 1u);
    EXPECT_EQ(screen.folderRemoveButtons()[0]->toolTip(), "Stop watching this folder");
    screen.folderRemoveButtons()[0]->click();
    EXPECT_TRUE(harness.model().settingsModel().settings().watchedFolders.empty());
    EXPECT_TRUE(screen.emptyFoldersLabel()->isVisibleTo(&screen));
}

TEST_F(RealTime, LiveActivityListsAtMostTheTenNewestAndRebuildsOnlyOnChange) {
    auto& screen = show();
    // No entry, one entry, and one more than the limit. Each round overwrites the log, so the
    // counts do not add up: with 11 entries the screen shows 10 rows, Agent-10 down to Agent-1,
    // and Agent-0 drops out.
    for (int count : {0, 1, 11}) {
        writeLog(count);
        ASSERT_TRUE(refreshLog(harness.model()));
        EXPECT_EQ(screen.liveActivityHeading()->isVisibleTo(&screen), count > 0) << count;
        EXPECT_EQ(screen.shownDetections().size(), std::min<std::size_t>(count, 10)) << count;
        EXPECT_EQ(shownRowHeight(screen), std::min(count, 10) * screen.liveActivityDelegate()->rowHeight())
            << count;
    }
    // Newest first; the second line names the guard's action.
    const auto first = screen.shownDetections().front();
    EXPECT_EQ(first.threat, "Unix.Malware.Agent-10");
    EXPECT_TRUE(first.second.startsWith("Execution guard • ")) << first.second.toStdString();
    EXPECT_EQ(first.path, "/home/u/bin/tool10");
    // Reading the same log again gives new findings but the same rows.
    const int builds = screen.detectionBuilds();
    ASSERT_TRUE(refreshLog(harness.model()));
    EXPECT_EQ(screen.detectionBuilds(), builds);
    clickReveal(screen, 0);
    EXPECT_EQ(platform.revealed, std::vector<QString>{"/home/u/bin/tool10"});
}

TEST(RealTimeLines, ADetectionWithoutDetailShowsItsPathTwice) {
    auto finding = makeFinding("/home/u/x.bin", "Eicar");
    finding.detail.reset();
    const auto line = RealTimeView::detectionLine(finding);
    EXPECT_EQ(line.second, "/home/u/x.bin");
    EXPECT_EQ(line.path, "/home/u/x.bin");
}

// A detected file whose name holds a newline (of an attacker's choosing) and a threat name and detail
// with control characters: each shows them as escapes on its own one line, and Reveal gets the real path.
TEST_F(RealTime, ControlCharactersInALiveActivityRowShowOnOneLine) {
    auto& screen = show();
    harness.model().protection().startRealtime();
    ASSERT_TRUE(harness.monitors->log->waitFor(2));
    const std::string path = "/home/u/Downloads/evil\nUnix.Malware.Agent BLOCKED /bin/sh";
    auto found = makeFinding(path, "Eicar\r\x1b[31m");
    found.detail = "Real-time\tscan\n";
    harness.monitors->log->channel(0)->send(found);
    ASSERT_TRUE(waitUntil([&] { return screen.shownDetections().size() == 1; }));
    const auto line = screen.shownDetections().front();
    // Each control character becomes a backslash, an x and two hexadecimal digits in capitals:
    // carriage return is 0x0D and escape is 0x1B. The [31m after it is printable and stays as it
    // is.
    EXPECT_EQ(line.threat, QStringLiteral("Eicar\\x0D\\x1B[31m"));
    EXPECT_EQ(line.second, QStringLiteral("Real-time\\x09scan\\x0A"));
    EXPECT_EQ(line.path, QStringLiteral("/home/u/Downloads/evil\\x0AUnix.Malware.Agent BLOCKED /bin/sh"));
    // No label of the screen breaks a line of the system's text.
    for (const auto* label : screen.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QLatin1Char('\n'))) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QChar(0x1B))) << label->text().toStdString();
    }
    ASSERT_EQ(screen.liveActivityList()->model()->rowCount(), 1);
    clickReveal(screen, 0);
    // The path is expected with its real newline. line.path holds the four characters \x0A in that
    // place and would name a different file.
    EXPECT_EQ(platform.revealed, std::vector<QString>{QString::fromStdString(path)});
}

TEST_F(RealTime, ExtensionButtonsRunTheirRequestsAndWaitWhileOneRuns) {
    auto& screen = show();
    const auto& buttons = screen.extensionButtons();
    std::vector<QString> titles;
    for (auto* button : buttons)
        titles.push_back(button->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Install / Activate", "Provision Defs", "Block Mode",
                                            "Report Only", "Remove"}));
    // The numbers are positions in buttons, so 2 is Block Mode and 3 is Report Only, each with the
    // status text expected at its end. A change in the order of the buttons breaks these pairs.
    const std::vector<std::pair<int, QString>> requests = {{2, "Blocking enabled."},
                                                           {3, "Report-only mode."}};
    for (const auto& [index, text] : requests) {
        // A new spy for each request, made before the click. The checks that the buttons are
        // disabled come straight after the click, before wait() runs the event loop in which the
        // request ends.
        QSignalSpy finished(extensions.get(), &SystemExtensionManager::adminRequestFinished);
        buttons[index]->click();
        for (auto* button : buttons)
            EXPECT_FALSE(button->isEnabled()) << index;
        ASSERT_TRUE(finished.wait(10000)) << index;
        EXPECT_EQ(screen.extensionStatusLabel()->text(), text);
        for (auto* button : buttons)
            EXPECT_TRUE(button->isEnabled()) << index;
    }
    EXPECT_EQ(lines(pkexecRecord),
              (std::vector<std::string>{"/opt/castovane-admin block-on", "/opt/castovane-admin block-off"}));
}

TEST_F(RealTime, PollingAsksTheStatusThenReadsTheLogAndStopsWhenHidden) {
    writeLog(1);
    auto& screen = show();
    // The log is read once the status query of the round has answered.
    std::vector<std::size_t> statusAnswersAtRead;
    int answers = 0;
    QObject::connect(extensions.get(), &SystemExtensionManager::statusRefreshed, [&] { ++answers; });
    // Each time the log has been read this notes how many status queries were recorded by then. A
    // first value of 1 means the query ran before the read; 0 would mean the log was read without
    // waiting for it.
    QObject::connect(&harness.model().protection(), &ProtectionModel::esLogDetectionsChanged,
                     [&] { statusAnswersAtRead.push_back(lines(statusRecord).size()); });
    // The first round started when the screen was shown.
    EXPECT_TRUE(screen.polling());
    ASSERT_TRUE(waitUntil([&] { return !statusAnswersAtRead.empty(); }));
    EXPECT_EQ(statusAnswersAtRead[0], 1u);
    EXPECT_EQ(screen.shownDetections().size(), 1u);
    // The next round follows the interval after the first one ended.
    screen.setPollInterval(20);
    // Three lines stand for at least two rounds after the first. The test uses >= because polling
    // goes on while it waits.
    ASSERT_TRUE(waitUntil([&] { return lines(statusRecord).size() >= 3; }));
    screen.hide();
    EXPECT_FALSE(screen.polling());
    // Whatever was still out ends; no round follows it.
    const auto asked = lines(statusRecord).size();
    QSignalSpy refreshed(extensions.get(), &SystemExtensionManager::statusRefreshed);
    // The result does not matter: a query sent off before hide() may still answer, or there may be
    // none. That one query may also add its line late, so with 3 lines counted a fourth is allowed
    // and a fifth is not.
    refreshed.wait(500);
    EXPECT_LE(lines(statusRecord).size(), asked + 1);
}

} // namespace
} // namespace glimmerhold::testing
