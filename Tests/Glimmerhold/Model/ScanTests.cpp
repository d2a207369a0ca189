/*
 * Plays scans against the application model through a fake engine: a test sends the scan's events
 * into a channel by hand and then checks what the model shows, stores, plays, logs and does to
 * files. Most tests follow one path: start() begins a scan and returns its channel, events go in,
 * and finishWith() sends the report and waits until everything that follows from it is through.
 * Events reach the model asynchronously, so a test waits for a visible effect before it checks.
 * Files, vault and report folder are real ones under the harness's directories, while engine,
 * sounds, telemetry and notifications are fakes that record.
 */
#include "Fakes.hpp"
#include "RowSignalLog.hpp"

#include <QAbstractItemModelTester>
#include <fstream>

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

namespace glimmerhold::testing {
namespace {

using avcore::ScanEvent;
using Phase = AppModel::ScanPhase;

class ScanDriving : public ::testing::Test {
protected:
    // The settings and the sound files have to be in place before harness.start(), because the
    // model comes up with them. Sound effects are switched on here since several tests read the
    // played sounds as a trace of what the scan did.
    void SetUp() override {
        auto settings = avcore::AppSettings::defaults(harness.roots.home);
        settings.soundEffects = true;
        harness.savedSettings = settings;
        avcore::test::writeFile(harness.roots.resources / "sounds" / "Pop.wav", "RIFF0000WAVE");
        avcore::test::writeFile(harness.roots.resources / "sounds" / "Glass.wav", "RIFF0000WAVE");
        avcore::test::writeFile(harness.roots.resources / "sounds" / "Sosumi.wav", "RIFF0000WAVE");
        harness.start();
    }
    AppModel& model() { return harness.model(); }

    // Starts a scan and gives the channel the test feeds.
    FakeScan start(std::size_t index = 0, avcore::ScanKind kind = avcore::ScanKind::custom) {
        // The index counts the scans of this harness's engine from 0, so a test's second scan
        // needs start(1).
        model().startScan(kind, {harness.roots.home});
        return harness.engine->waitForScan(index);
    }
    // Ends the scan and waits until the history has been reloaded and the detection action is through.
    void finishWith(const FakeScan& scan, const avcore::ScanReport& report) {
        // A QSignalSpy counts from its construction on, so both spies must exist before the
        // finished event is sent. An earlier reload or action in the same test therefore cannot
        // satisfy the wait below.
        QSignalSpy history(&model(), &AppModel::reportsChanged);
        QSignalSpy acted(&model().vault(), &VaultModel::actionFinished);
        scan.channel->send(ScanEvent::finished(report));
        scan.channel->close();
        // The three conditions become true at different moments, so the phase alone would let a
        // test look at the history or the files too early. The action is reported as finished for
        // a report without findings too, so empty reports do not hang here. ASSERT_TRUE needs a
        // void function and leaves just this helper when it fails; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] {
            return model().scanPhase() == Phase::finished && history.count() > 0 && acted.count() > 0;
        }));
    }
    std::vector<std::string> soundNames() const {
        std::vector<std::string> names;
        // The stem of a played file is its name without folder and extension: "sounds/Pop.wav"
        // gives "Pop". The order is that of playing.
        for (const auto& file : harness.soundOutput->played)
            names.push_back(file.stem().string());
        return names;
    }

    // GoogleTest builds a new fixture for each test, so no reports, vault entries or recorded
    // calls carry over from one test to the next.
    ModelHarness harness;
};

TEST_F(ScanDriving, EventsBecomeStateAndTheReportIsKeptSavedAndLogged) {
    QSignalSpy path(&model(), &AppModel::currentScanPathChanged);
    QSignalSpy reports(&model(), &AppModel::reportsChanged);
    const auto scan = start(0, avcore::ScanKind::quick);
    // The phase changes within startScan, before the engine has sent a single event.
    EXPECT_EQ(model().scanPhase(), Phase::scanning);
    EXPECT_EQ(model().protectionStatus().kind, ProtectionStatus::Kind::scanning);
    EXPECT_EQ(scan.roots, std::vector<std::filesystem::path>{harness.roots.home});
    const auto first = makeFinding("/home/u/a.exe", "Win.Trojan.Agent-1");
    const auto second = makeFinding("/home/u/b.exe");
    scan.channel->send(ScanEvent::started(10));
    scan.channel->send(ScanEvent::scanning("/home/u/a.exe", 1));
    scan.channel->send(ScanEvent::found(first));
    scan.channel->send(ScanEvent::scanning("/home/u/a.exe", 1));
    scan.channel->send(ScanEvent::skipped("/home/u/fifo"));
    ASSERT_TRUE(waitUntil([&] { return model().findings().size() == 1; }));
    EXPECT_EQ(model().currentScanPath(), "/home/u/a.exe");
    EXPECT_EQ(path.count(), 1); // the same path twice is written once
    scan.channel->send(ScanEvent::scanning("/home/u/b.exe", 2));
    scan.channel->send(ScanEvent::found(second));
    const auto report = makeReport({first, second});
    finishWith(scan, report);

    // The list is built from the found events, in the order they were sent.
    EXPECT_EQ(model().findings().toVector(), (std::vector<avcore::Finding>{first, second}));
    // The 2 is the running count carried by the last scanning event, the one for b.exe.
    EXPECT_EQ(model().filesScanned(), 2);
    ASSERT_TRUE(model().lastReport());
    EXPECT_EQ(*model().lastReport(), report);
    ASSERT_EQ(model().reports().size(), 1u);
    EXPECT_EQ(model().reports()[0].get(), model().lastReport()); // one report, not a copy of it
    // A separate store reads the folder again, which shows that the report is on disk and not just
    // in the model's memory.
    EXPECT_EQ(avcore::ReportStore(model().paths().reports()).loadAll(),
              std::vector<avcore::ScanReport>{report});
    EXPECT_GE(reports.count(), 1);
    // Pop marks the start and Sosumi an end with findings; an end without findings plays Glass
    // instead, as ASecondStartWhileScanningDoesNothing shows.
    EXPECT_EQ(soundNames(), (std::vector<std::string>{"Pop", "Sosumi"}));
    // The threat lines follow the finished line, in the order of the findings. The word after the
    // signature is derived from its name: "Win.Trojan.Agent-1" gives Trojan, while makeFinding's
    // default name, "Eicar-Test-Signature", falls back to Threat.
    EXPECT_EQ(harness.telemetry->lines,
              (std::vector<std::string>{"started quick", "finished quick 12 2",
                                        "threat Win.Trojan.Agent-1 Trojan 95 /home/u/a.exe",
                                        "threat Eicar-Test-Signature Threat 95 /home/u/b.exe"}));
    // One line per finding: written away from the window's thread, where a large report would stall it.
    EXPECT_NE(harness.telemetry->threatThread, std::this_thread::get_id());
    EXPECT_EQ(model().protectionStatus().kind, ProtectionStatus::Kind::threatsFound);
    EXPECT_TRUE(harness.notifier->posted.empty()); // on-demand scans notify nobody
}

TEST_F(ScanDriving, ManyFindingsArriveWholeAndInOrderScanAfterScan) {
    // Enough findings, taken in round by round, that the list outgrows its storage several times.
    for (std::size_t index = 0; index < 2; ++index) {
        // The second pass depends on the start emptying the list. With the first scan's 18000
        // findings still in it, the wait for 1500 after the first round would never succeed.
        const auto scan = start(index);
        std::vector<avcore::Finding> sent;
        for (int round = 0; round < 12; ++round) {
            for (int n = 0; n < 1500; ++n) {
                // The path is made from the size before the push, so the findings are numbered 0
                // to 17999 and a lost, doubled or swapped one shows up in the comparison.
                sent.push_back(makeFinding("/home/u/" + std::to_string(sent.size())));
                scan.channel->send(ScanEvent::found(sent.back()));
                scan.channel->send(
                    ScanEvent::scanning(sent.back().path, static_cast<std::int64_t>(sent.size())));
            }
            // sent grows over all rounds, so the sizes waited for are 1500, 3000 and so on up to
            // 18000.
            ASSERT_TRUE(waitUntil([&] { return model().findings().size() == sent.size(); }));
        }
        finishWith(scan, makeReport(sent));
        EXPECT_EQ(model().findings().toVector(), sent);
        EXPECT_EQ(model().filesScanned(), static_cast<qint64>(sent.size()));
        EXPECT_EQ(model().lastReport()->findings, sent);
    }
}

// The findings list is told exactly what changed: each batch its rows appended at the end, a new scan
// the removal of all rows, an action the removal of the finding's own row.
TEST_F(ScanDriving, TheFindingsListAnnouncesAppendedAndRemovedRows) {
    auto& list = model().scanSession().findings();
    // The tester checks the model's consistency at each change it announces, and in Fatal mode a
    // violation ends the test program at once.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The log is connected before the first start. Clearing a list that is already empty must
    // announce nothing, or the first logged event would not be an insert.
    RowSignalLog log(list);
    QSignalSpy counted(&model(), &AppModel::findingsChanged);
    auto scan = start();
    std::vector<avcore::Finding> sent;
    for (const int batch : {1, 2, 40}) {
        for (int n = 0; n < batch; ++n) {
            // These paths lie in the harness's own directory but no file exists there yet; one of
            // them is created further down for the vault to take.
            sent.push_back(makeFinding((harness.dir / ("missing-" + std::to_string(sent.size()))).string()));
            scan.channel->send(ScanEvent::found(sent.back()));
        }
        ASSERT_TRUE(waitUntil([&] { return list.size() == sent.size(); }));
    }
    // The report is empty although 43 findings were streamed. The list must keep the streamed rows
    // all the same and not be rebuilt from the report.
    finishWith(scan, makeReport({}));
    // However the reader cut the stream into batches, the rows arrived as appends, in order, and nothing
    // else.
    const auto events = log.take();
    // next is the row at which the next insert has to begin. If the batches of 1, 2 and 40 arrive
    // undivided, the ranges are 0-0, 1-2 and 3-42; if the reader splits one, there are more
    // ranges, but they still join without gap or overlap and end at 43.
    std::size_t next = 0;
    ASSERT_EQ(events.size() % 2, 0u);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        const auto dash = events[i].find('-');
        // rfind with position 0 is a test for a prefix. The space in it keeps "inserted" from
        // matching.
        ASSERT_EQ(events[i].rfind("insert ", 0), 0u) << events[i];
        // "insert " has 7 characters, so in "insert 3-42" the first row starts at index 7 and the
        // dash is at 8, giving 3 and 42.
        const int first = std::stoi(events[i].substr(7, dash - 7));
        const int last = std::stoi(events[i].substr(dash + 1));
        EXPECT_EQ(first, static_cast<int>(next));
        // The two entries of a pair must be neighbours and name the same rows: the announcement,
        // then the completed insert.
        EXPECT_EQ(std::vector(events.begin() + static_cast<std::ptrdiff_t>(i),
                              events.begin() + static_cast<std::ptrdiff_t>(i) + 2),
                  RowSignalLog::insertion(first, last));
        next = static_cast<std::size_t>(last) + 1;
    }
    EXPECT_EQ(next, sent.size());
    // findingsChanged is sent once for each appended batch, not once for each finding, and the end
    // of the scan adds none.
    EXPECT_EQ(counted.count(), static_cast<int>(events.size() / 2));
    EXPECT_EQ(list.toVector(), sent);

    // The file is there now: the vault takes it, and its row goes, and only that row.
    std::ofstream(sent[20].path) << "threat";
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(sent[20]); }));
    EXPECT_EQ(log.take(), RowSignalLog::removal(20, 20));
    // The local copy follows the removal of row 20, which leaves 42 findings with the later ones
    // moved up by one.
    sent.erase(sent.begin() + 20);
    EXPECT_EQ(list.toVector(), sent);

    // The next scan starts with an empty list.
    scan = start(1);
    // Starting again clears the 42 rows as one removal of 0-41 and not as a model reset.
    EXPECT_EQ(log.take(), RowSignalLog::removal(0, static_cast<int>(sent.size()) - 1));
    EXPECT_TRUE(list.empty());
    finishWith(scan, makeReport({}));
}

TEST_F(ScanDriving, ASecondStartWhileScanningDoesNothing) {
    const auto scan = start();
    model().startScan(avcore::ScanKind::full, {harness.roots.home});
    // Gives anything the refused start might have queued a chance to run before the counts are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.engine->scanCount(), 1u);
    // A refused start leaves no trace: no second engine scan, no second Pop and no "started full"
    // line.
    EXPECT_EQ(soundNames(), std::vector<std::string>{"Pop"});
    EXPECT_EQ(harness.telemetry->lines, std::vector<std::string>{"started custom"});
    finishWith(scan, makeReport({}));
    EXPECT_EQ(soundNames(), (std::vector<std::string>{"Pop", "Glass"}));
}

TEST_F(ScanDriving, CancelThenStartNeverMixesTheTwoScans) {
    const auto old = start();
    const auto early = makeFinding("/old/early");
    old.channel->send(ScanEvent::found(early));
    ASSERT_TRUE(waitUntil([&] { return model().findings().size() == 1; }));
    // The old scan's last events are handed on but still wait in the event queue when it is cancelled.
    const auto late = makeFinding("/old/late");
    old.channel->send(ScanEvent::found(late));
    old.channel->send(ScanEvent::finished(makeReport({early, late})));
    old.channel->close();
    ASSERT_EQ(old.cancelled.wait_for(10s), std::future_status::ready); // the reader let go of the stream
    // Nothing has run the event loop since the late events were sent, so they are still queued at
    // this point. Cancelling and starting again must make the model ignore them when they are
    // delivered during the second scan.
    model().cancelScan();
    EXPECT_EQ(model().scanPhase(), Phase::idle);
    const auto fresh = start(1);
    const auto found = makeFinding("/new/one");
    fresh.channel->send(ScanEvent::found(found));
    const auto report = makeReport({found});
    finishWith(fresh, report);
    EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{found});
    ASSERT_TRUE(model().lastReport());
    EXPECT_EQ(*model().lastReport(), report);
    // The old scan's finished event was delivered too, but its report must not have reached the
    // history.
    EXPECT_EQ(model().reports().size(), 1u);
}

TEST_F(ScanDriving, CancelStopsTheStreamAndDropsWhatIsBuffered) {
    const auto scan = start();
    scan.channel->send(ScanEvent::found(makeFinding("/a")));
    ASSERT_TRUE(waitUntil([&] { return model().findings().size() == 1; }));
    QSignalSpy last(&model(), &AppModel::lastReportChanged);
    model().cancelScan();
    ASSERT_EQ(scan.cancelled.wait_for(10s), std::future_status::ready);
    // send() reports false once the reader has cancelled, so the engine's side can tell that
    // nobody takes its events any more.
    EXPECT_FALSE(scan.channel->send(ScanEvent::finished(makeReport({}))));
    // A finished event that had slipped through would be handled here and change the phase or the
    // last report.
    QCoreApplication::processEvents();
    EXPECT_EQ(model().scanPhase(), Phase::idle);
    EXPECT_EQ(model().findings().size(), 1u); // what had arrived stays
    EXPECT_EQ(last.count(), 0);
    EXPECT_TRUE(model().reports().empty());
}

TEST_F(ScanDriving, CancelAfterAFinishedScanKeepsTheReport) {
    const auto scan = start();
    const auto report = makeReport({});
    finishWith(scan, report);
    model().cancelScan();
    // Cancelling when no scan is running puts the phase from finished back to idle; the report and
    // the history stay as they are.
    EXPECT_EQ(model().scanPhase(), Phase::idle);
    ASSERT_TRUE(model().lastReport());
    EXPECT_EQ(*model().lastReport(), report);
    EXPECT_EQ(model().reports().size(), 1u);
    EXPECT_EQ(model().protectionStatus().kind, ProtectionStatus::Kind::protectedClean);
}

TEST_F(ScanDriving, TheHistoryKeepsEachReportOnceAndReadsOnlyFilesNewToIt) {
    const auto first = makeReport({makeFinding("/a")});
    finishWith(start(0), first);
    ASSERT_EQ(model().reports().size(), 1u);
    // This holds the shared report itself, so the later comparison is one of identity. Holding it
    // also keeps the object alive, so a newly read report could not turn up at the same address.
    const auto firstInHistory = model().reports()[0];

    // A report saved meanwhile by someone else is read from its file.
    auto other = makeReport({makeFinding("/b")});
    other.startedAt = avcore::Date::fromReferenceSeconds(799999900);
    // The model is not told about this file; it finds it when it reloads the history at the end of
    // the next scan.
    avcore::ReportStore(model().paths().reports()).save(other);

    auto second = makeReport({makeFinding("/c"), makeFinding("/d")});
    // The history runs from the newest start to the oldest. With its start 100 after the first
    // one, this report comes to index 0, the first moves to 1 and the older one from the file ends
    // at 2.
    second.startedAt = first.startedAt + 100;
    finishWith(start(1), second);
    ASSERT_EQ(model().reports().size(), 3u);
    EXPECT_EQ(model().reports()[0].get(), model().lastReport());
    EXPECT_EQ(*model().reports()[0], second);
    EXPECT_EQ(model().reports()[1], firstInHistory); // kept, not read again
    EXPECT_EQ(*model().reports()[2], other);
}

TEST_F(ScanDriving, AReportThatCannotBeSavedIsTheLastOneButNotInTheHistory) {
    std::filesystem::remove_all(model().paths().reports());
    // A regular file in the folder's place makes saving fail whatever rights the test runs with,
    // which removing write permission would not do for root.
    avcore::test::writeFile(model().paths().reports(), "a file where the folder should be");
    const auto report = makeReport({makeFinding("/a")});
    finishWith(start(), report);
    ASSERT_TRUE(model().lastReport());
    EXPECT_EQ(*model().lastReport(), report);
    EXPECT_TRUE(model().reports().empty());
}

TEST_F(ScanDriving, ScansUseTheSettingsOfTheirStart) {
    const auto scan = start();
    auto settings = model().settingsModel().settings();
    settings.detectPUA = false;
    model().settingsModel().setSettings(settings);
    // The engine keeps the settings it was given at the start, so switching detectPUA off in the
    // middle of a scan counts from the next one.
    EXPECT_TRUE(scan.settings.detectPUA);
    finishWith(scan, makeReport({}));
}

// The detection action in force when the report arrives, on real files.
struct ActionCase {
    const char* name;
    avcore::DetectionAction action;
    // This and vaultEntries are what is expected once the action is through: whether the file is
    // still at its path, and how many entries the vault holds.
    bool fileRemains;
    std::size_t vaultEntries;
};

TEST_F(ScanDriving, TheActionIsReadFromTheLiveSettingsAtTheEnd) {
    const std::vector<ActionCase> cases = {
        {"report only", avcore::DetectionAction::reportOnly, true, 0},
        {"quarantine", avcore::DetectionAction::quarantine, false, 1},
        {"delete", avcore::DetectionAction::deleteFile, false, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Empties the vault between the cases. Without this the entry left by the quarantine case
        // would be counted in the delete case, which expects 0.
        for (const auto& entry : model().quarantineEntries())
            avcore::QuarantineManager(model().paths().quarantine()).remove(entry);
        const auto file = harness.dir / ("threat-" + std::to_string(i));
        avcore::test::writeFile(file, "payload");
        auto settings = model().settingsModel().settings();
        // Each case starts its scan with reportOnly. If the action were taken from the settings at
        // the start, the file would remain in the quarantine and delete cases and the test would
        // fail.
        settings.detectionAction = avcore::DetectionAction::reportOnly;
        model().settingsModel().setSettings(settings);
        const auto scan = start(i);
        settings.detectionAction = c.action; // changed while the scan runs
        model().settingsModel().setSettings(settings);
        const auto finding = makeFinding(file.string());
        scan.channel->send(ScanEvent::found(finding));
        finishWith(scan, makeReport({finding}));
        EXPECT_EQ(std::filesystem::exists(file), c.fileRemains);
        EXPECT_EQ(model().quarantineEntries().size(), c.vaultEntries);
        // Unlike a quarantine the user asks for, which takes the finding's row away, the automatic
        // action leaves the list complete.
        EXPECT_EQ(model().findings().toVector(),
                  std::vector<avcore::Finding>{finding}); // the list is not changed
    }
}

// A member of an archive is removed with the archive that holds it.
TEST_F(ScanDriving, AutomaticDeleteTouchesOnlyRegularFilesAndLinks) {
    auto settings = model().settingsModel().settings();
    settings.detectionAction = avcore::DetectionAction::deleteFile;
    model().settingsModel().setSettings(settings);
    const auto folder = harness.dir / "folder";
    avcore::test::writeFile(folder / "inside", "keep");
    // The finding names a member as "bundle.zip!evil.exe". The part before the "!" is the file on
    // disk, and that is what gets deleted.
    const auto archive = harness.dir / "bundle.zip";
    avcore::test::writeFile(archive, "zip");
    const auto target = harness.dir / "target";
    avcore::test::writeFile(target, "keep");
    const auto link = harness.dir / "link";
    std::filesystem::create_symlink(target, link);
    const auto status = model().statusMessage();
    const auto scan = start();
    // One report covers four kinds of path: a folder, which is left alone with its contents; an
    // archive member; a link, which goes while its target stays; and a relative path, which must
    // not disturb the others.
    finishWith(scan, makeReport({makeFinding(folder.string()), makeFinding(archive.string() + "!evil.exe"),
                                 makeFinding(link.string()), makeFinding("relative/path")}));
    EXPECT_TRUE(std::filesystem::exists(folder / "inside"));
    EXPECT_FALSE(std::filesystem::exists(archive));
    // symlink_status looks at the link itself. Plain exists() follows it and would also be false
    // for a link left dangling after its target had been deleted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(model().statusMessage(), status); // silent
}

TEST_F(ScanDriving, AFailedQuarantineDoesNotStopTheOthers) {
    auto settings = model().settingsModel().settings();
    settings.detectionAction = avcore::DetectionAction::quarantine;
    model().settingsModel().setSettings(settings);
    // No file is written for this finding, and it comes first in the report, so the failure
    // happens before the other file's turn.
    const auto gone = makeFinding((harness.dir / "vanished").string());
    const auto file = harness.dir / "present";
    avcore::test::writeFile(file, "payload");
    const auto present = makeFinding(file.string());
    const auto scan = start();
    finishWith(scan, makeReport({gone, present}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(model().quarantineEntries().size(), 1u);
    // The failure message is still there after the later success, so the user gets to see it.
    EXPECT_TRUE(model().statusMessage().startsWith("Quarantine failed: "))
        << model().statusMessage().toStdString();
}

// The report a scan's end hands on (to the detection action) is the very one the session keeps, shared: a
// copy of a large report's findings made there held up the window for a third of a second and more.
TEST(ScanSession, TheReportHandedOnIsTheOneKeptNotACopy) {
    ModelHarness harness;
    // The session is built directly, without the application model around it, so the test can put
    // its own handler where the report is handed on.
    ScanSessionModel session({std::make_shared<LocalFileOperations>(), nullptr, harness.telemetry},
                             harness.roots.home, harness.dir / "reports");
    // The engine and the handler are both set before the scan starts, so the scan has an engine to
    // run on and the report a receiver when it arrives.
    session.setEngine(harness.engine);
    std::shared_ptr<const avcore::ScanReport> handed;
    session.setReportHandler(
        [&handed](std::shared_ptr<const avcore::ScanReport> report) { handed = std::move(report); });
    session.startScan(avcore::ScanKind::custom, {harness.roots.home},
                      avcore::AppSettings::defaults(harness.roots.home));
    const auto scan = harness.engine->waitForScan(0);
    const auto finding = makeFinding("/home/user/threat.exe");
    scan.channel->send(ScanEvent::found(finding));
    scan.channel->send(ScanEvent::finished(makeReport({finding})));
    scan.channel->close();
    ASSERT_TRUE(waitUntil([&] { return handed != nullptr; }));
    // Comparing addresses is the point here: an equal copy would pass a comparison of values.
    EXPECT_EQ(handed.get(), session.lastReport());
    EXPECT_EQ(handed->findings, std::vector<avcore::Finding>{finding});
}

TEST_F(ScanDriving, QuickScanRootsAreTheCandidatesThatExist) {
    const auto& home = harness.roots.home;
    std::filesystem::create_directories(home / "Desktop");
    std::filesystem::create_directories(home / "Downloads");
    // Downloads comes first although Desktop was created first, so the order is that of the
    // model's candidates and not that of the disk.
    std::vector<std::filesystem::path> expected = {home / "Downloads", home / "Desktop"};
    // /tmp belongs to the machine and not to the harness, so it is expected just where it exists.
    if (std::filesystem::exists("/tmp")) expected.push_back("/tmp");
    EXPECT_EQ(model().rootsFor(avcore::ScanKind::quick), expected);
    // The folder is created between two calls, which shows that the candidates are looked up on
    // disk at each call and not remembered.
    std::filesystem::create_directories(home / "Library" / "LaunchAgents");
    expected.push_back(home / "Library" / "LaunchAgents");
    EXPECT_EQ(model().rootsFor(avcore::ScanKind::quick), expected);
    EXPECT_EQ(model().rootsFor(avcore::ScanKind::full), std::vector<std::filesystem::path>{home});
    // Custom and realtime scans have no roots of their own; for a custom scan the caller passes
    // them to startScan.
    EXPECT_TRUE(model().rootsFor(avcore::ScanKind::custom).empty());
    EXPECT_TRUE(model().rootsFor(avcore::ScanKind::realtime).empty());
}

} // namespace
} // namespace glimmerhold::testing
