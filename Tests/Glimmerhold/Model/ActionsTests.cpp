/*
 * Checks what the app model does with findings and binaries: system inspection, single
 * investigations, and moving, deleting or restoring files. The fixture tests start a harness, fill
 * the findings list through a scan whose events they send themselves, then run each action inside
 * awaitActions before looking at the list, the vault, the status text and the disk. The ActionPath
 * tests mostly skip the model and call performAction directly with a vault and file operations of
 * their own. The last one starts its own harness, because its settings and file operations must be
 * in place before the model starts.
 */
#include "Fakes.hpp"
#include "RowSignalLog.hpp"

#include "AVCore/Behavioral/RansomwareMonitor.hpp"
#include "AVCore/Inspectors/ProcessInspector.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace glimmerhold::testing {
namespace {

using avcore::ScanEvent;
using Phase = AppModel::ScanPhase;

// GoogleTest builds a new fixture for each test, so every test begins with its own harness, and no
// findings or vault entries carry over.
class Actions : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }
    AppModel& model() { return harness.model(); }

    // Puts findings into the model's list through a scan.
    void listFindings(const std::vector<avcore::Finding>& findings) {
        // Taken before the scan starts, so it is the index the new scan will get: 0 on the first
        // call in a test, 1 on the second. That lets the tests call this helper in a loop.
        const auto index = harness.engine->scanCount();
        model().startScan(avcore::ScanKind::custom, {harness.roots.home});
        const auto scan = harness.engine->waitForScan(index);
        // The rows come from these events alone; the report sent at the end is empty.
        for (const auto& finding : findings)
            scan.channel->send(ScanEvent::found(finding));
        // The scan's end also runs the detection action (report only here): wait until it is through.
        ASSERT_TRUE(awaitActions(model(), [&] {
            scan.channel->send(ScanEvent::finished(makeReport({})));
            scan.channel->close();
        }));
        // The end of the action and the phase of the scan are separate conditions, so both are
        // waited for before a test goes on.
        ASSERT_TRUE(waitUntil([&] { return model().scanPhase() == Phase::finished; }));
    }

    ModelHarness harness;
};

TEST_F(Actions, InspectionRunsOnceAtATimeWithTheNetworkSetting) {
    // The answer is held until the gate opens, which keeps the first run going while the phase is
    // checked and a second run is asked for.
    const auto gate = std::make_shared<Gate>();
    const auto found = makeFinding("/proc/42/exe", "Heuristic.Process.Unsigned");
    harness.inspection->answer({found}, gate);
    RowSignalLog rows(model().inspection().systemFindings());
    auto settings = model().settingsModel().settings();
    settings.networkInspection = false;
    // Saved before the run starts, since the request made to the inspection is expected to carry
    // this value.
    model().settingsModel().setSettings(settings);
    model().inspection().runSystemInspection();
    EXPECT_EQ(model().inspection().inspectionPhase(), Phase::scanning);
    model().inspection().runSystemInspection(); // ignored while one runs
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return model().inspection().inspectionPhase() == Phase::finished; }));
    EXPECT_EQ(model().inspection().systemFindings().toVector(), std::vector<avcore::Finding>{found});
    // One row inserted, with first and last index both 0. Taking the log also empties it, so the
    // next check sees later signals only.
    EXPECT_EQ(rows.take(), RowSignalLog::insertion(0, 0));
    // The single element proves two things: the network setting was passed on as false, and the
    // second call never reached the inspection.
    EXPECT_EQ(harness.inspection->requests(), std::vector<bool>{false});

    // A new run empties the old findings first.
    const auto second = std::make_shared<Gate>();
    // This run finds nothing and is held as well, so the emptied list can be seen before any
    // result arrives.
    harness.inspection->answer({}, second);
    model().inspection().runSystemInspection();
    EXPECT_TRUE(model().inspection().systemFindings().empty());
    EXPECT_EQ(rows.take(), RowSignalLog::removal(0, 0));
    second->open();
    ASSERT_TRUE(waitUntil([&] { return model().inspection().inspectionPhase() == Phase::finished; }));
    // An empty result put into an already empty list must not signal any row change.
    EXPECT_TRUE(rows.take().empty());
}

// Two investigations overlap, and only the one asked for last may set the report or end the busy
// state, whichever finishes first.
TEST_F(Actions, TheLatestInvestigationWins) {
    struct Order {
        const char* name;
        bool latestEndsFirst;
    };
    for (const auto order : {Order{"latest ends first", true}, Order{"earlier ends first", false}}) {
        SCOPED_TRACE(order.name);
        const auto earlierGate = harness.investigation->hold("/bin/earlier");
        const auto latestGate = harness.investigation->hold("/bin/latest");
        // Made anew in each pass, so the count at the end starts from zero both times.
        QSignalSpy reports(&model().inspection(), &InspectionModel::inspectorReportChanged);
        model().inspection().inspectBinary("/bin/earlier");
        model().inspection().inspectBinary("/bin/latest");
        EXPECT_TRUE(model().inspection().inspectorBusy());
        // In the second pass a report from the pass before is still there until the first request
        // clears it.
        EXPECT_FALSE(model().inspection().inspectorReport());
        if (order.latestEndsFirst) {
            latestGate->open();
            ASSERT_TRUE(waitUntil([&] { return !model().inspection().inspectorBusy(); }));
            // Released only after the latest result is in, so a late arrival has the chance to
            // overwrite it, which it must not.
            earlierGate->open();
        } else {
            earlierGate->open();
            // The earlier result arrives and is dropped: still busy, still no report.
            QTest::qWait(0);
            EXPECT_TRUE(model().inspection().inspectorBusy());
            latestGate->open();
            ASSERT_TRUE(waitUntil([&] { return !model().inspection().inspectorBusy(); }));
        }
        ASSERT_TRUE(model().inspection().inspectorReport());
        EXPECT_EQ(model().inspection().inspectorReport()->file, "/bin/latest");
        // Let the dropped one arrive whichever order it ran in, then check it changed nothing.
        model().inspection().inspectBinary("/bin/fence");
        // This path has no gate, so its investigation ends without help from the test.
        ASSERT_TRUE(waitUntil([&] { return !model().inspection().inspectorBusy(); }));
        EXPECT_EQ(model().inspection().inspectorReport()->file, "/bin/fence");
        // Traced: earlier clears, latest clears, latest reports, fence clears, fence reports. A
        // sixth signal would mean the dropped result got through.
        EXPECT_EQ(reports.count(), 5); // three clears and two results: the dropped one never counted
    }
}

// A finding leaves the list once its file is in the vault; a failed quarantine keeps its row and says why.
TEST_F(Actions, QuarantineRemovesTheFindingOnlyWhenItsFileWasMoved) {
    const auto file = harness.dir / "threat.bin";
    avcore::test::writeFile(file, "payload");
    const auto kept = makeFinding(file.string());
    auto twin = kept; // the same id twice
    // This file is never created, so its quarantine has to fail.
    const auto gone = makeFinding((harness.dir / "vanished").string());
    const auto other = makeFinding("/elsewhere");
    listFindings({kept, twin, gone, other});

    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(kept); }));
    // One action takes out both rows with the shared id, while the file itself enters the vault
    // once.
    EXPECT_EQ(model().findings().toVector(), (std::vector<avcore::Finding>{gone, other}));
    EXPECT_EQ(model().quarantineEntries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(gone); }));
    EXPECT_EQ(model().statusMessage(), QStringLiteral("Quarantine failed: No file exists at “") +
                                           QString::fromStdString(gone.path) + QStringLiteral("”."));
    // The failed action leaves the list as it was, and the vault still holds only the first file.
    EXPECT_EQ(model().findings().toVector(), (std::vector<avcore::Finding>{gone, other}));
    EXPECT_EQ(model().quarantineEntries().size(), 1u);
}

// A user's action answers before the vault's list is read again, yet its effects keep their order: the
// status text, then the finding leaving the list, then the vault's entries, and only then is the action
// finished.
TEST_F(Actions, AnActionsEffectsComeInOrderWithTheVaultsListLast) {
    std::vector<std::string> effects;
    QObject::connect(&model(), &AppModel::statusMessageChanged, [&] { effects.push_back("status"); });
    QObject::connect(&model(), &AppModel::findingsChanged, [&] { effects.push_back("findings"); });
    QObject::connect(&model(), &AppModel::quarantineEntriesChanged, [&] { effects.push_back("entries"); });
    QObject::connect(&model().vault(), &VaultModel::actionFinished, [&] { effects.push_back("finished"); });

    const auto archive = harness.dir / "bundle.zip";
    avcore::test::writeFile(archive, "zip");
    const auto member = makeFinding(archive.string() + "!evil.exe");
    // The scan sets off some of the connected signals itself, so the record is cleared before the
    // action under test.
    listFindings({member});
    effects.clear();
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(member); }));
    // Comparing the whole list checks the order and also that each signal came exactly once.
    EXPECT_EQ(effects, (std::vector<std::string>{"status", "findings", "entries", "finished"}));
    ASSERT_EQ(model().quarantineEntries().size(), 1u);

    // A restore that fails (the file is back in its place already): the text, then the list read again.
    const auto entry = model().quarantineEntries().front();
    // A file at the original path stands in the way of the restore, which must fail rather than
    // replace it.
    avcore::test::writeFile(archive, "zip again");
    effects.clear();
    ASSERT_TRUE(awaitActions(model(), [&] { model().restore(entry); }));
    EXPECT_EQ(effects, (std::vector<std::string>{"status", "finished"})); // the list is unchanged
    EXPECT_TRUE(model().statusMessage().startsWith("Restore failed: "))
        << model().statusMessage().toStdString();

    // The restore that goes through says so, then changes the list.
    std::filesystem::remove(archive);
    // Clearing the record here leaves just the signals of the second attempt, made with the same
    // entry now that the path is free.
    effects.clear();
    ASSERT_TRUE(awaitActions(model(), [&] { model().restore(entry); }));
    // No findings signal is expected: putting a file back does not bring its finding back into the
    // list.
    EXPECT_EQ(effects, (std::vector<std::string>{"status", "entries", "finished"}));
    EXPECT_TRUE(model().statusMessage().startsWith("Restored ")) << model().statusMessage().toStdString();
    EXPECT_TRUE(model().quarantineEntries().empty());
}

// A threat found inside an archive: the action takes the archive file that holds it, says so, and restore
// gives the archive back as it was.
TEST_F(Actions, AnArchiveMemberIsActedOnThroughItsArchive) {
    // The length is given because the bytes contain a zero, at which a plain C string would end: 4
    // bytes of signature, 32 of text and 3 after it make 39.
    const std::string archiveBytes(
        std::string_view("PK\x03\x04 an archive with a threat inside\0\x01\x02", 39));
    const auto zip = harness.dir / "eicar.zip";
    const auto inner = harness.dir / "outer.zip";
    struct Case {
        const char* name;
        std::filesystem::path archive;
        std::string path;
        std::string member;
        bool quarantine;
    };
    // The path is the archive, an exclamation mark, then the member. With nested archives the
    // first mark divides them: outer.zip!nested.zip!x.com acts on outer.zip, and nested.zip!x.com
    // is the member named in the text.
    const std::vector<Case> cases = {
        {"quarantine a member", zip, zip.string() + "!inner/eicar.txt", "inner/eicar.txt", true},
        {"delete a member", zip, zip.string() + "!inner/eicar.txt", "inner/eicar.txt", false},
        {"quarantine a member of a member: the outermost file", inner, inner.string() + "!nested.zip!x.com",
         "nested.zip!x.com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because the case before it has taken the archive away.
        avcore::test::writeFile(c.archive, archiveBytes);
        const auto finding = makeFinding(c.path); // its size is the member's
        listFindings({finding});
        ASSERT_TRUE(awaitActions(model(), [&] {
            if (c.quarantine)
                model().quarantine(finding);
            else
                model().deleteFile(finding);
        }));
        // For the first case this reads “…/eicar.zip” (the archive that holds “inner/eicar.txt”),
        // with the full path of the archive in place of the dots.
        const QString named = QStringLiteral("“") + QString::fromStdString(c.archive.string()) +
                              QStringLiteral("” (the archive that holds “") +
                              QString::fromStdString(c.member) + QStringLiteral("”)");
        EXPECT_EQ(model().statusMessage(),
                  c.quarantine ? QStringLiteral("Moved ") + named + QStringLiteral(" to quarantine.")
                               : QStringLiteral("Deleted ") + named + QStringLiteral("."));
        EXPECT_TRUE(model().findings().empty());
        EXPECT_FALSE(std::filesystem::exists(c.archive));
        // The action is recorded under the id of the member's finding, although the file acted on
        // was the archive.
        EXPECT_EQ(model().vault().actionTaken(finding.id),
                  c.quarantine ? FileAction::quarantine : FileAction::deleteFile);
        // A deleted file leaves no vault entry, so the rest applies to quarantine alone.
        if (!c.quarantine) continue;
        ASSERT_EQ(model().quarantineEntries().size(), 1u);
        const auto entry = model().quarantineEntries()[0];
        EXPECT_EQ(entry.originalPath, c.archive.string());
        // The entry has the size of the archive, 39 bytes, and not the size the finding gives for
        // the member.
        EXPECT_EQ(entry.originalSize, static_cast<std::int64_t>(archiveBytes.size()));
        ASSERT_TRUE(awaitActions(model(), [&] { model().restore(entry); }));
        EXPECT_EQ(avcore::test::readFile(c.archive), archiveBytes);
        EXPECT_TRUE(model().quarantineEntries().empty());
        // Restore has put the archive back; it is removed so that no case leaves a file for what
        // follows.
        std::filesystem::remove(c.archive);
    }

    // The archive is gone: the row stays, and the text names the member's path.
    const auto missing = makeFinding(zip.string() + "!inner/eicar.txt");
    // The delete case removed this archive and nothing has written it since, so there is no file
    // left to act on.
    listFindings({missing});
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(missing); }));
    EXPECT_EQ(model().statusMessage(), QStringLiteral("Quarantine failed: No file exists at “") +
                                           QString::fromStdString(missing.path) + QStringLiteral("”."));
    EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{missing});
    EXPECT_FALSE(model().vault().actionTaken(missing.id));
}

// Two findings in one archive, acted on together (the end of a scan): the archive goes once, and both
// findings count as acted on.
TEST(ActionPath, TwoFindingsInOneArchiveAreSettledByOneAction) {
    avcore::test::TempDir dir;
    const auto zip = dir / "bundle.zip";
    avcore::test::writeFile(zip, "PK archive");
    const avcore::QuarantineManager vault(dir / "vault");
    const LocalFileOperations files;
    const auto first = makeFinding(zip.string() + "!a.exe");
    const auto second = makeFinding(zip.string() + "!b.exe");
    // By the time the second finding is handled its archive has already been moved, and that must
    // count as done rather than as a missing file.
    const auto result = performAction(
        {.action = FileAction::quarantine, .findings = {first, second}, .automatic = true}, vault, files);
    EXPECT_TRUE(result.failure.isEmpty()) << result.failure.toStdString();
    // Both ids are reported, in the order the findings were given.
    EXPECT_EQ(result.actedOn, (std::vector<ActedOn>{{first.id, FileAction::quarantine},
                                                    {second.id, FileAction::quarantine}}));
    ASSERT_TRUE(result.entries);
    // Two findings, but one entry, because only one file was moved.
    EXPECT_EQ(result.entries->size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(zip));
}

// A running program whose file was deleted: whatever is at its path now (an upgrade's new file) is not
// what was found, so neither action touches it and the finding stays.
TEST_F(Actions, AProgramWhoseFileWasDeletedIsNeitherQuarantinedNorDeleted) {
    const auto file = harness.dir / "updater";
    // A file does exist at the path, so a refusal can only come from what the finding says and not
    // from a missing file.
    avcore::test::writeFile(file, "the newer file");
    auto finding = makeFinding(file.string());
    // This detail text is what marks the finding as a process whose executable was deleted; the
    // path alone looks like any other.
    finding.detail = avcore::ProcessInspector::deletedDetail;
    listFindings({finding});
    const QString why = QStringLiteral("“") + QString::fromStdString(file.string()) +
                        QStringLiteral("” — Running process; its executable file was deleted.");

    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(finding); }));
    EXPECT_EQ(model().statusMessage(), QStringLiteral("Quarantine failed: ") + why);
    ASSERT_TRUE(awaitActions(model(), [&] { model().deleteFile(finding); }));
    EXPECT_EQ(model().statusMessage(), QStringLiteral("Delete failed: ") + why);
    EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{finding});
    EXPECT_TRUE(model().quarantineEntries().empty());
    // The unchanged content shows that the newer file was neither moved nor deleted by the two
    // attempts.
    EXPECT_EQ(avcore::test::readFile(file), "the newer file");
}

struct DeleteCase {
    const char* name;
    std::string path;
    bool removed;
    // FOLDER and MEMBER are placeholders for the path of the case, which includes a temporary
    // folder known only at run time.
    const char* message;       // with "Delete failed: "; empty when removed
    std::string removedFile{}; // the file gone afterwards, when it is not the path itself
};

TEST_F(Actions, DeleteRemovesOnlyOneRegularFileAtAnAbsolutePath) {
    const auto& dir = harness.dir;
    avcore::test::writeFile(dir / "plain", "x");
    avcore::test::writeFile(dir / "folder" / "inside", "x");
    avcore::test::writeFile(dir / "bundle.zip", "x");
    // Deleting the link must not reach through it; the file inside the folder is checked at the
    // very end for that reason.
    std::filesystem::create_symlink(dir / "folder", dir / "link");
    const std::string root = dir.path().string();
    const std::vector<DeleteCase> cases = {
        {"a file", root + "/plain", true, ""},
        {"a link to a folder: the link", root + "/link", true, ""},
        {"a folder", root + "/folder", false,
         "Delete failed: “"
         "FOLDER"
         "” is not a regular file."},
        {"an archive member: the archive", root + "/bundle.zip!evil.exe", true, "", root + "/bundle.zip"},
        {"a member of an archive that is gone", root + "/gone.zip!evil.exe", false,
         "Delete failed: No file exists at “MEMBER”."},
        {"a relative path", "plain", false, "Delete failed: “plain” is not the path of a file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto finding = makeFinding(c.path);
        // A refused case leaves its row behind, so the checks below rely on each new scan starting
        // a new list.
        listFindings({finding});
        ASSERT_TRUE(awaitActions(model(), [&] { model().deleteFile(finding); }));
        if (c.removed) {
            EXPECT_TRUE(model().findings().empty());
            // For an archive member the path names no file on disk, so the archive is what has to
            // be gone.
            const auto gone = c.removedFile.empty() ? c.path : c.removedFile;
            // symlink_status looks at the link itself. Following the link would report on its
            // target instead.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone)));
        } else {
            EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{finding});
            auto expected = QString::fromUtf8(c.message);
            // Each message holds at most one of the two placeholders; the one for the relative
            // path holds neither and stays as written.
            expected.replace("FOLDER", QString::fromStdString(c.path))
                .replace("MEMBER", QString::fromStdString(c.path));
            EXPECT_EQ(model().statusMessage(), expected);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "folder" / "inside"));
}

TEST_F(Actions, RestorePutsTheFileBackOrSaysWhyNot) {
    const auto file = harness.dir / "restored.bin";
    avcore::test::writeFile(file, "payload");
    const auto finding = makeFinding(file.string());
    listFindings({finding});
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(finding); }));
    ASSERT_EQ(model().quarantineEntries().size(), 1u);
    ASSERT_TRUE(awaitActions(model(), [&] { model().restore(model().quarantineEntries()[0]); }));
    EXPECT_EQ(avcore::test::readFile(file), "payload");
    EXPECT_TRUE(model().quarantineEntries().empty());

    // An entry whose vault file is gone.
    const auto again = makeFinding(file.string());
    // This finding was never put into the list: the action works from the finding it is given.
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(again); }));
    ASSERT_EQ(model().quarantineEntries().size(), 1u);
    const auto entry = model().quarantineEntries()[0];
    // The vault keeps the file under the entry's stored name, so removing that leaves an entry
    // with nothing behind it.
    std::filesystem::remove(model().paths().quarantine() / entry.storedName);
    ASSERT_TRUE(awaitActions(model(), [&] { model().restore(entry); }));
    EXPECT_TRUE(model().statusMessage().startsWith("Restore failed: "))
        << model().statusMessage().toStdString();
    // The failed restore keeps the entry, so the list still shows exactly what was there before.
    EXPECT_EQ(model().quarantineEntries(), std::vector<avcore::QuarantineEntry>{entry});
}

// The ransomware canaries stay where they are whoever asks: an alert's automatic action passes them by
// without a word, and the user's action says why it does nothing.
TEST(ActionPath, TheRansomwareCanariesAreNeverMovedOrRemoved) {
    avcore::test::TempDir dir;
    const avcore::QuarantineManager vault(dir / "vault");
    const LocalFileOperations files;
    const auto documents = dir / "Documents";
    const auto canary = documents / avcore::RansomwareMonitor::canaryFileName;
    // The content lacks the canary marker, as after an encryption. The alerts below must be
    // protected all the same, by what the finding says and not by what the file holds.
    avcore::test::writeFile(canary, "encrypted by someone");
    auto tripped = makeFinding(canary.string(), std::string(avcore::RansomwareMonitor::canaryTrippedName));
    tripped.kind = avcore::FindingKind::behavioral;
    // This alert names the folder, not a file in it, so there is no single file to act on.
    auto burst = makeFinding(documents.string(), std::string(avcore::RansomwareMonitor::massChangeName));
    burst.kind = avcore::FindingKind::behavioral;
    const QString refusal = QStringLiteral("“") + QString::fromStdString(canary.string()) +
                            QStringLiteral("” is a ransomware canary that Castovane keeps in this folder; it "
                                           "stays in place.");
    struct Case {
        const char* name;
        FileAction action;
        bool automatic;
        avcore::Finding finding;
        QString failure;
    };
    // The automatic cases expect an empty failure text and the user's cases the full refusal; in
    // both the file and the vault stay as they were.
    const std::vector<Case> cases = {
        {"an alert, quarantined automatically", FileAction::quarantine, true, tripped, ""},
        {"an alert, deleted automatically", FileAction::deleteFile, true, tripped, ""},
        {"a burst, quarantined automatically", FileAction::quarantine, true, burst, ""},
        {"an alert, quarantined by the user", FileAction::quarantine, false, tripped,
         "Quarantine failed: " + refusal},
        {"an alert, deleted by the user", FileAction::deleteFile, false, tripped,
         "Delete failed: " + refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = performAction(
            {.action = c.action, .findings = {c.finding}, .automatic = c.automatic}, vault, files);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_TRUE(result.actedOn.empty());
        EXPECT_TRUE(result.leaving.empty());
        EXPECT_EQ(avcore::test::readFile(canary), "encrypted by someone");
        EXPECT_TRUE(vault.list().empty());
        // The question of whether to offer file actions must agree with the action itself, so
        // nothing is offered that would then be refused.
        EXPECT_EQ(offersFileActions(c.finding), false);
    }

    // A scan that flags the canary as placed (its marker intact) leaves it where it is; a file that only
    // borrows the canary's name is no canary, and the action takes it like any other.
    avcore::test::writeFile(canary, std::string(avcore::RansomwareMonitor::canaryMarker) + "notes");
    // An ordinary finding this time, with neither the alert's name nor its kind, so the marker in
    // the file has to identify the canary.
    const auto scanned = makeFinding(canary.string());
    auto result = performAction({.action = FileAction::quarantine, .findings = {scanned}, .automatic = true},
                                vault, files);
    EXPECT_TRUE(result.actedOn.empty());
    EXPECT_TRUE(std::filesystem::exists(canary));
    EXPECT_FALSE(offersFileActions(scanned));
    avcore::test::writeFile(canary, "X5O!P%@AP - not the canary");
    // The finding is the same object as before and only the file has changed, so the answer comes
    // from the content on disk at the time of asking.
    EXPECT_TRUE(offersFileActions(scanned));
    result = performAction({.action = FileAction::quarantine, .findings = {scanned}, .automatic = true},
                           vault, files);
    EXPECT_EQ(result.actedOn.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(canary));
    EXPECT_EQ(vault.list().size(), 1u);
}

// Removes files as the program does and notes on which thread each removal ran.
class ThreadRecordingFiles final : public FileOperations {
public:
    bool exists(const std::filesystem::path& path) const override { return local_.exists(path); }
    void removeFile(const std::filesystem::path& path) const override {
        {
            // The lock covers the note only and is released before the file is removed. The thread
            // is noted first, so a removal that throws is recorded too.
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        local_.removeFile(path);
    }
    // Returns a copy made under the lock, so the caller can walk through it while further removals
    // are noted.
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    LocalFileOperations local_;
    mutable std::mutex mutex_;
    mutable std::vector<std::thread::id> threads_;
};

TEST(ActionPath, TheUsersActionAndTheScansActionRunOffTheMainThread) {
    ModelHarness harness;
    // The test keeps its own share of the object, to read the recorded threads once the actions
    // are through.
    const auto files = std::make_shared<ThreadRecordingFiles>();
    harness.files = files;
    auto settings = avcore::AppSettings::defaults(harness.roots.home);
    // With this setting the end of a scan deletes what it found without being asked, which is the
    // second removal the test needs.
    settings.detectionAction = avcore::DetectionAction::deleteFile;
    // The exact count at the end leaves no room for a removal started by anything but the two
    // actions below.
    settings.watchedFolders.clear();
    harness.savedSettings = settings;
    auto& model = harness.start();

    const auto chosen = harness.dir / "chosen.bin";
    avcore::test::writeFile(chosen, "payload");
    ASSERT_TRUE(awaitActions(model, [&] { model.deleteFile(makeFinding(chosen.string())); }));
    EXPECT_FALSE(std::filesystem::exists(chosen));

    const auto scanned = harness.dir / "scanned.bin";
    avcore::test::writeFile(scanned, "payload");
    model.startScan(avcore::ScanKind::custom, {harness.roots.home});
    // Index 0, since no scan has been started in this harness before.
    const auto scan = harness.engine->waitForScan(0);
    ASSERT_TRUE(awaitActions(model, [&] {
        // The finding travels in the report here and no found event is sent, so the action at the
        // end of the scan has to take it from the report.
        scan.channel->send(ScanEvent::finished(makeReport({makeFinding(scanned.string())})));
        scan.channel->close();
    }));
    EXPECT_FALSE(std::filesystem::exists(scanned));

    const auto threads = files->threads();
    // One removal for the user's action and one for the scan's. Without the count, an empty record
    // would pass the loop below.
    ASSERT_EQ(threads.size(), 2u);
    for (const auto& thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

} // namespace
} // namespace glimmerhold::testing
