// Real-time protection through the model: starting and stopping the monitors in request order, what
// each finding brings (sound, notification, action), the execution guard's log and the merged list.
#include "Fakes.hpp"
#include "RowSignalLog.hpp"

#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "Support/TempDir.hpp"
#include "Support/WatchTestSupport.hpp"

#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace glimmerhold::testing {
namespace {

using avcore::DetectionAction;

// A started model with monitors, sounds on and the system sounds in place.
struct RealtimeFixture {
    // The monitors and settings are put on the harness before start(), which makes the model. With
    // withEngine false the opener fails with the given error, and the model runs without an
    // engine.
    explicit RealtimeFixture(DetectionAction action = DetectionAction::reportOnly, bool ransomware = true,
                             bool withEngine = true) {
        harness.monitors = std::make_shared<FakeMonitors>();
        // Stub files are enough here, as the harness records the sounds instead of playing them.
        for (const char* sound : {"Pop", "Glass", "Sosumi", "Submarine", "Basso", "Tink"})
            avcore::test::writeFile(harness.roots.resources / "sounds" / (std::string(sound) + ".wav"),
                                    "RIFF");
        auto settings = avcore::AppSettings::defaults(harness.roots.home);
        settings.detectionAction = action;
        settings.ransomwareProtection = ransomware;
        // Start-up leaves protection off, so each test starts it itself and sees the monitors' log
        // from the first entry.
        settings.realtimeEnabled = false;
        settings.soundEffects = true;
        settings.watchedFolders = {(harness.roots.home / "Downloads").string()};
        harness.savedSettings = settings;
        harness.start(withEngine ? std::nullopt : std::optional<std::string>("disk I/O error"));
    }
    AppModel& model() { return harness.model(); }
    // folders(n) and channel(n) go by starts, counted from 0, while waitFor(n) and entries() take
    // in the stops as well. With both monitors on, start 0 is the file monitor's and start 1 the
    // ransomware monitor's.
    MonitorLog& log() { return *harness.monitors->log; }

    ModelHarness harness;
};

TEST(Realtime, StartsOnceAndNotWithoutAnEngine) {
    {
        RealtimeFixture fixture;
        // Attached before the first start, so a second start that announced itself again would be
        // counted.
        QSignalSpy active(&fixture.model().protection(), &ProtectionModel::realtimeActiveChanged);
        fixture.model().protection().startRealtime();
        fixture.model().protection().startRealtime();
        EXPECT_TRUE(fixture.model().protection().realtimeActive());
        EXPECT_EQ(active.count(), 1);
        // The monitors do not start within the call, so their entries are waited for before they
        // are read.
        ASSERT_TRUE(fixture.log().waitFor(2));
        EXPECT_EQ(fixture.log().entries(), (std::vector<std::string>{"file start", "ransomware start"}));
        EXPECT_EQ(fixture.log().folders(0),
                  std::vector<std::string>{(fixture.harness.roots.home / "Downloads").string()});
        // The ransomware monitor watches Documents, although the settings list only Downloads.
        EXPECT_EQ(fixture.log().folders(1),
                  std::vector<std::string>{(fixture.harness.roots.home / "Documents").string()});
        // Permission to notify is asked for once, although startRealtime was called twice.
        EXPECT_EQ(fixture.harness.notifier->authorizations, 1);
    }
    {
        RealtimeFixture fixture(DetectionAction::reportOnly, true, false);
        fixture.model().protection().startRealtime();
        // With no engine the start is refused, and not even a file monitor is made.
        EXPECT_FALSE(fixture.model().protection().realtimeActive());
        EXPECT_EQ(fixture.harness.monitors->fileMonitorsMade, 0);
        EXPECT_TRUE(fixture.log().entries().empty());
    }
}

TEST(Realtime, AWatchedFolderEditStopsTheOldWatchBeforeStartingTheNew) {
    RealtimeFixture fixture;
    fixture.model().protection().startRealtime();
    const auto added = fixture.harness.roots.home / "Projects";
    fixture.model().protection().addWatchedFolder(added);
    fixture.model().protection().addWatchedFolder(added); // already listed: nothing
    // Two starts, two stops and two starts again make six entries.
    ASSERT_TRUE(fixture.log().waitFor(6));
    // Lets events still queued run, so that a restart caused by the repeated add has a chance to
    // show in the exact comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.log().entries(),
              (std::vector<std::string>{"file start", "ransomware start", "file stop", "ransomware stop",
                                        "file start", "ransomware start"}));
    // Start 2 is the file monitor's second one; the added folder stands last in its list.
    EXPECT_EQ(fixture.log().folders(2).back(), added.string());
    EXPECT_EQ(fixture.harness.monitors->fileMonitorsMade, 1); // the file monitor is kept
    EXPECT_TRUE(fixture.model().protection().realtimeActive());
    // Read from disk by a separate store, so the edit is shown to be saved and not only applied to
    // the running watch.
    const auto saved = avcore::SettingsStore(fixture.model().paths(), fixture.harness.roots.home).load();
    EXPECT_EQ(saved.watchedFolders.back(), added.string());

    // Removing a folder that is not listed still saves and restarts.
    fixture.model().protection().removeWatchedFolder("/nowhere");
    // Two more stops and two more starts bring the count from 6 to 10.
    ASSERT_TRUE(fixture.log().waitFor(10));
    EXPECT_EQ(fixture.log().entries().back(), "ransomware start");
}

TEST(Realtime, EachFindingStaysListedAndABurstSoundsOnceNotifiesAtOnceAndSumsUpOnce) {
    // The fake timers do not run out by themselves, so the burst's window stays open until the
    // test fires it, and the state inside the window can be checked without a race.
    RealtimeFixture fixture;
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(2));
    auto channel = fixture.log().channel(0);
    for (int i = 0; i < 3; ++i)
        channel->send(makeFinding("/home/u/Downloads/file" + std::to_string(i)));
    ASSERT_TRUE(waitUntil([&] { return fixture.model().protection().realtimeDetections().size() == 3; }));
    // The list on screen and the summary run in opposite orders: here file2 leads, in the summary
    // below file0 does.
    EXPECT_EQ(fixture.model().protection().realtimeDetections().front().path,
              "/home/u/Downloads/file2"); // newest first
    // The sound and the first threat's notification at once, the summary when the burst's window closes.
    ASSERT_EQ(fixture.harness.soundOutput->played.size(), 1u);
    EXPECT_EQ(fixture.harness.soundOutput->played[0].filename(), "Sosumi.wav");
    auto& notifier = *fixture.harness.notifier;
    // file1 and file2 get no notification of their own; they appear only in the summary.
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].path, "/home/u/Downloads/file0");
    EXPECT_TRUE(notifier.summaries.empty());
    ASSERT_TRUE(fixture.harness.timers->fire(ThreatAlerts::burstWindow));
    EXPECT_EQ(notifier.posted.size(), 1u);
    ASSERT_EQ(notifier.summaries.size(), 1u);
    // second is the total of the burst and first the findings it names. With three findings the
    // two agree; a larger burst is counted in full but named only in part.
    EXPECT_EQ(notifier.summaries[0].second, 3u);
    ASSERT_EQ(notifier.summaries[0].first.size(), 3u);
    EXPECT_EQ(notifier.summaries[0].first[0].path, "/home/u/Downloads/file0"); // first found first

    // A threat after the window has closed is a burst of its own: its own sound and notification at once,
    // and no summary for it alone.
    channel->send(makeFinding("/home/u/Downloads/later"));
    ASSERT_TRUE(waitUntil([&] { return fixture.model().protection().realtimeDetections().size() == 4; }));
    EXPECT_EQ(fixture.harness.soundOutput->played.size(), 2u);
    ASSERT_EQ(notifier.posted.size(), 2u);
    EXPECT_EQ(notifier.posted[1].path, "/home/u/Downloads/later");
    // The lone threat opened a window too, so there is a timer to fire, but closing it adds
    // neither a notification nor a summary.
    ASSERT_TRUE(fixture.harness.timers->fire(ThreatAlerts::burstWindow));
    EXPECT_EQ(notifier.posted.size(), 2u);
    EXPECT_EQ(notifier.summaries.size(), 1u);
}

TEST(Realtime, DeleteRemovesAFileButNeverTheFolderOfAMassChangeFinding) {
    RealtimeFixture fixture(DetectionAction::deleteFile);
    const auto file = fixture.harness.roots.home / "Downloads" / "dropper.bin";
    avcore::test::writeFile(file, "X5O!P%@AP");
    // The mass-change finding carries this folder as its path, so a delete that simply took the
    // path would take every document in it.
    const auto documents = fixture.harness.roots.home / "Documents";
    avcore::test::writeFile(documents / "thesis.txt", "chapter one");
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(2));
    // The folder finding first: its action is over before the file's, which the test waits for.
    fixture.log().channel(1)->send(makeFinding(documents.string(), "Behavior.Ransomware.MassFileChange"));
    ASSERT_TRUE(waitUntil([&] { return fixture.model().protection().realtimeDetections().size() == 1; }));
    fixture.log().channel(0)->send(makeFinding(file.string()));
    // The delete is not finished when the finding is listed, so the test waits for the file itself
    // to go.
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(file); }));
    EXPECT_TRUE(std::filesystem::exists(documents / "thesis.txt"));
    // Acting on a finding does not take it off the list.
    EXPECT_EQ(fixture.model().protection().realtimeDetections().size(), 2u);
    // Both came in one burst: one sound, one summary.
    ASSERT_EQ(fixture.harness.soundOutput->played.size(), 1u);
    EXPECT_NE(fixture.harness.soundOutput->played[0].filename(), "Sosumi.wav"); // blocked, not threat found
    ASSERT_TRUE(fixture.harness.timers->fire(ThreatAlerts::burstWindow));
    ASSERT_EQ(fixture.harness.notifier->summaries.size(), 1u);
    EXPECT_EQ(fixture.harness.notifier->summaries[0].second, 2u);
}

TEST(Realtime, QuarantineMovesTheFileIntoTheVault) {
    RealtimeFixture fixture(DetectionAction::quarantine, false);
    const auto file = fixture.harness.roots.home / "Downloads" / "dropper.bin";
    avcore::test::writeFile(file, "X5O!P%@AP");
    fixture.model().protection().startRealtime();
    // With ransomware protection off only the file monitor starts, hence one entry and not two.
    ASSERT_TRUE(fixture.log().waitFor(1));
    fixture.log().channel(0)->send(makeFinding(file.string()));
    ASSERT_TRUE(waitUntil([&] { return fixture.model().quarantineEntries().size() == 1; }));
    // Once the vault lists the file it must be gone from its old place: quarantine moves it and
    // leaves no copy behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(fixture.model().protection().realtimeDetections().size(), 1u);
}

// The activity lines in the system log, as "<level> <message>" (error or notice).
std::vector<std::string> activity(const avcore::testing::CapturedLog& log) {
    // The captured log can hold lines from elsewhere in the process, so they are filtered by
    // subsystem and category. Any level other than error is written as notice.
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.subsystem == "com.castovane.app" && entry.category == "activity")
            lines.push_back((entry.level == avcore::platform::LogLevel::error ? "error " : "notice ") +
                            entry.message);
    return lines;
}

TEST(Realtime, DetectionsAndActionsAreWrittenToTheSystemLog) {
    RealtimeFixture fixture(DetectionAction::quarantine, false);
    const avcore::testing::LogSinkReset reset;
    // Installed after the fixture has started its model, so nothing logged during start-up enters
    // the comparison below.
    const auto log = avcore::testing::CapturedLog::install();
    const auto file = fixture.harness.roots.home / "Downloads" / "dropper.bin";
    avcore::test::writeFile(file, "X5O!P%@AP");
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(1));
    // Kept in a variable because the expected log line is built from its name, class and score.
    const auto finding = makeFinding(file.string());
    fixture.log().channel(0)->send(finding);
    ASSERT_TRUE(waitUntil([&] { return fixture.model().quarantineEntries().size() == 1; }));
    // The user puts it back, then deletes a file that is not there.
    ASSERT_TRUE(awaitActions(fixture.model(),
                             [&] { fixture.model().restore(fixture.model().quarantineEntries().front()); }));
    // This file is never created, so the delete has nothing to remove and must report a failure.
    const auto missing = fixture.harness.roots.home / "Downloads" / "gone.bin";
    ASSERT_TRUE(
        awaitActions(fixture.model(), [&] { fixture.model().deleteFile(makeFinding(missing.string())); }));
    // Cutting the 15 characters of the prefix off the status text leaves the reason. The test thus
    // does not depend on its wording, and also shows that the log and the status give the same
    // one.
    const auto deleteFailure = fixture.model().statusMessage().mid(QStringLiteral("Delete failed: ").size());
    // The whole list is compared, so the order counts and a line written twice would fail. The
    // detection and the failed delete are errors; the actions that worked are notices.
    EXPECT_EQ(activity(*log),
              (std::vector<std::string>{
                  "error real-time THREAT " + finding.threatName + " [" +
                      std::string(avcore::label(finding.threatClass)) + " " + std::to_string(finding.score) +
                      "] at " + file.string(),
                  "notice quarantined " + file.string(),
                  "notice restored " + file.string(),
                  "error delete failed: " + missing.string() + ": " + deleteFailure.toStdString(),
              }));
}

TEST(Realtime, StopEndsBothMonitorsAndFindingsOfTheOldWatchAreDropped) {
    RealtimeFixture fixture;
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(2));
    // Taken while the watch runs, so the last check looks at the old watch's own channel.
    auto channel = fixture.log().channel(0);
    fixture.model().protection().stopRealtime();
    // The model reads as inactive as soon as the call returns, without waiting for the monitors to
    // log their stops.
    EXPECT_FALSE(fixture.model().protection().realtimeActive());
    ASSERT_TRUE(fixture.log().waitFor(4));
    EXPECT_EQ(fixture.log().entries(),
              (std::vector<std::string>{"file start", "ransomware start", "file stop", "ransomware stop"}));
    EXPECT_TRUE(channel->isCancelled());
}

TEST(Realtime, ABurstOfFindingsArrivesWholeAndInOrder) {
    RealtimeFixture fixture(DetectionAction::reportOnly, false);
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(1));
    auto channel = fixture.log().channel(0);
    for (int i = 0; i < 1000; ++i)
        channel->send(makeFinding("/home/u/Downloads/f" + std::to_string(i)));
    ASSERT_TRUE(waitUntil([&] { return fixture.model().protection().realtimeDetections().size() == 1000; }));
    const auto& found = fixture.model().protection().realtimeDetections();
    // Newest first, so index 0 is f999 and index 999 is f0; a lost, doubled or swapped finding
    // shows at its index.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(found[static_cast<std::size_t>(i)].path, "/home/u/Downloads/f" + std::to_string(999 - i));
    // One sound and one summary for the whole burst.
    EXPECT_EQ(fixture.harness.soundOutput->played.size(), 1u);
    ASSERT_TRUE(fixture.harness.timers->fire(ThreatAlerts::burstWindow));
    EXPECT_EQ(fixture.harness.notifier->posted.size(), 1u); // the first, at once
    ASSERT_EQ(fixture.harness.notifier->summaries.size(), 1u);
    // The count covers all 1000 findings, while the list beside it stops at namedThreats.
    EXPECT_EQ(fixture.harness.notifier->summaries[0].second, 1000u);
    EXPECT_EQ(fixture.harness.notifier->summaries[0].first.size(), ThreatAlerts::namedThreats);
}

// The execution guard's log.

void writeLog(const std::filesystem::path& systemFolder, const std::string& text) {
    // Opening the file for writing replaces an earlier log, so each call sets the whole content.
    // The stream is a temporary and closes at the end of its statement, so the text is written out
    // before a test asks for a refresh. Binary mode keeps the line feeds as they are.
    const auto log = avcore::ExtPaths(systemFolder).detectionsLog();
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log, std::ios::binary) << text;
}

TEST(RealtimeLog, ReadsTheLast200LinesAsFindings) {
    ModelHarness harness;
    auto& model = harness.start();
    std::string text;
    // Times and numbers rise together, so line i holds Eicar-i and the names tell which lines were
    // read.
    for (int i = 1; i <= 250; ++i)
        text += avcore::DetectionLog::formatLine(avcore::Date::fromReferenceSeconds(800000000 + i),
                                                 "Eicar-" + std::to_string(i), "BLOCKED",
                                                 "/usr/bin/tool\t" + std::to_string(i));
    // formatLine ends its line with a line feed; with the last one cut off, the final line must
    // still be read.
    text.pop_back(); // no final line feed
    writeLog(harness.roots.systemFolder, text);
    ASSERT_TRUE(refreshLog(model));
    const auto& found = model.protection().esLogDetections();
    ASSERT_EQ(found.size(), 200u);
    // Of 250 lines the last 200 are 51 to 250, and they keep the file's order, oldest first.
    EXPECT_EQ(found.front().threatName, "Eicar-51");
    EXPECT_EQ(found.back().threatName, "Eicar-250");
    EXPECT_EQ(found.back().path, "/usr/bin/tool\t250"); // the escaped tab comes back
    EXPECT_EQ(found.back().detail, "Execution guard • BLOCKED");
    EXPECT_EQ(found.back().severity, avcore::Severity::high);
    EXPECT_EQ(found.back().score, 95);

    // Each read makes new findings with new ids, even from unchanged lines, so an id must not be
    // kept across a refresh to find the same entry again.
    const auto firstIds = found.front().id;
    ASSERT_TRUE(refreshLog(model));
    EXPECT_NE(model.protection().esLogDetections().front().id, firstIds);

    // A missing log counts as an empty one: the read still completes, and the findings of the
    // earlier read go.
    std::filesystem::remove(avcore::ExtPaths(harness.roots.systemFolder).detectionsLog());
    ASSERT_TRUE(refreshLog(model));
    EXPECT_TRUE(model.protection().esLogDetections().empty());
}

TEST(RealtimeLog, TheMergedListPutsInApplicationFindingsFirstAmongEqualTimes) {
    RealtimeFixture fixture(DetectionAction::reportOnly, false);
    const auto time = avcore::Date::fromReferenceSeconds(800000000);
    // One line at the shared time and one a minute before it, so the list has both a tie and a
    // clear order to settle.
    writeLog(fixture.harness.roots.systemFolder,
             avcore::DetectionLog::formatLine(time, "FromGuard", "ALLOWED (report-only)", "/usr/bin/a") +
                 avcore::DetectionLog::formatLine(time - 60, "Older", "BLOCKED", "/usr/bin/b"));
    ASSERT_TRUE(refreshLog(fixture.model()));
    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(1));
    fixture.log().channel(0)->send(makeFinding("/home/u/x", "InApp")); // detected at the same time
    ASSERT_TRUE(waitUntil([&] { return fixture.model().protection().realtimeDetections().size() == 1; }));
    // The newest time comes first. InApp and FromGuard are equal in time, and FromGuard was read
    // earlier, so it is not the order of arrival that puts InApp on top.
    const auto merged = fixture.model().protection().unifiedRealtimeDetections();
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].threatName, "InApp");
    EXPECT_EQ(merged[1].threatName, "FromGuard");
    EXPECT_EQ(merged[2].threatName, "Older");
    // The Live Activity rows are in the same order.
    const auto& rows = fixture.model().protection().liveActivity();
    ASSERT_EQ(rows.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(rows.finding(row)->threatName, merged[static_cast<std::size_t>(row)].threatName) << row;
}

// The Live Activity rows follow both lists with inserts and removals of just the rows that changed: a
// log read again changes none, a new detection comes in on top and pushes the oldest row out.
TEST(RealtimeLog, LiveActivityRowsComeAndGoOneAtATime) {
    RealtimeFixture fixture(DetectionAction::reportOnly, false);
    auto& rows = fixture.model().protection().liveActivity();
    // Attached while the list is still empty, so the first take covers the whole first read.
    RowSignalLog log(rows);
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += avcore::DetectionLog::formatLine(avcore::Date::fromReferenceSeconds(700000000 + i),
                                                 "Guard-" + std::to_string(i), "BLOCKED",
                                                 "/usr/bin/tool" + std::to_string(i));
    writeLog(fixture.harness.roots.systemFolder, text);
    ASSERT_TRUE(refreshLog(fixture.model()));
    // Twelve lines but ten rows: Guard-11 down to Guard-2 come in as one insert, and Guard-1 and
    // Guard-0 are not shown.
    EXPECT_EQ(log.take(), RowSignalLog::insertion(0, 9));
    EXPECT_EQ(rows.finding(0)->threatName, "Guard-11");
    EXPECT_EQ(rows.finding(9)->threatName, "Guard-2");
    ASSERT_TRUE(refreshLog(fixture.model()));
    // The findings read again have new ids, yet their rows count as unchanged. Matching rows by id
    // alone would replace all ten on every refresh.
    EXPECT_TRUE(log.take().empty());

    fixture.model().protection().startRealtime();
    ASSERT_TRUE(fixture.log().waitFor(1));
    fixture.log().channel(0)->send(makeFinding("/home/u/new", "InApp"));
    // Ten rows are already there, so row 0 can be read while the new finding is still on its way.
    ASSERT_TRUE(waitUntil([&] { return rows.finding(0)->threatName == "InApp"; }));
    // The oldest row goes before the new one comes, so the list does not pass ten rows in between.
    // Guard-2 leaves row 9, InApp enters at row 0, and Guard-3 moves from row 8 to row 9.
    auto expected = RowSignalLog::removal(9, 9);
    const auto inserted = RowSignalLog::insertion(0, 0);
    expected.insert(expected.end(), inserted.begin(), inserted.end());
    EXPECT_EQ(log.take(), expected);
    EXPECT_EQ(rows.rowCount(), 10);
    EXPECT_EQ(rows.finding(9)->threatName, "Guard-3");

    // The log gone: its rows go, the in-application one stays.
    std::filesystem::remove(avcore::ExtPaths(fixture.harness.roots.systemFolder).detectionsLog());
    ASSERT_TRUE(refreshLog(fixture.model()));
    // The nine guard rows go as one run. Guard-0 to Guard-2 had no row at this point, so nothing
    // is announced for them.
    EXPECT_EQ(log.take(), RowSignalLog::removal(1, 9));
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.finding(0)->threatName, "InApp");
}

} // namespace
} // namespace glimmerhold::testing
