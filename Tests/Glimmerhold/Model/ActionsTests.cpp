#include "Fakes.hpp"

#include "AVCore/Inspectors/ProcessInspector.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace glimmerhold::testing {
namespace {

using avcore::ScanEvent;
using Phase = AppModel::ScanPhase;

class Actions : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }
    AppModel& model() { return harness.model(); }

    // Puts findings into the model's list through a scan.
    void listFindings(const std::vector<avcore::Finding>& findings) {
        const auto index = harness.engine->scanCount();
        model().startScan(avcore::ScanKind::custom, {harness.roots.home});
        const auto scan = harness.engine->waitForScan(index);
        for (const auto& finding : findings)
            scan.channel->send(ScanEvent::found(finding));
        // The scan's end also runs the detection action (report only here): wait until it is through.
        ASSERT_TRUE(awaitActions(model(), [&] {
            scan.channel->send(ScanEvent::finished(makeReport({})));
            scan.channel->close();
        }));
        ASSERT_TRUE(waitUntil([&] { return model().scanPhase() == Phase::finished; }));
    }

    ModelHarness harness;
};

TEST_F(Actions, InspectionRunsOnceAtATimeWithTheNetworkSetting) {
    const auto gate = std::make_shared<Gate>();
    const auto found = makeFinding("/proc/42/exe", "Heuristic.Process.Unsigned");
    harness.inspection->answer({found}, gate);
    auto settings = model().settingsModel().settings();
    settings.networkInspection = false;
    model().settingsModel().setSettings(settings);
    model().inspection().runSystemInspection();
    EXPECT_EQ(model().inspection().inspectionPhase(), Phase::scanning);
    model().inspection().runSystemInspection(); // ignored while one runs
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return model().inspection().inspectionPhase() == Phase::finished; }));
    EXPECT_EQ(model().inspection().systemFindings(), std::vector<avcore::Finding>{found});
    EXPECT_EQ(harness.inspection->requests(), std::vector<bool>{false});

    // A new run empties the old findings first.
    const auto second = std::make_shared<Gate>();
    harness.inspection->answer({}, second);
    model().inspection().runSystemInspection();
    EXPECT_TRUE(model().inspection().systemFindings().empty());
    second->open();
    ASSERT_TRUE(waitUntil([&] { return model().inspection().inspectionPhase() == Phase::finished; }));
}

TEST_F(Actions, TheLatestInvestigationWins) {
    struct Order {
        const char* name;
        bool latestEndsFirst;
    };
    for (const auto order : {Order{"latest ends first", true}, Order{"earlier ends first", false}}) {
        SCOPED_TRACE(order.name);
        const auto earlierGate = harness.investigation->hold("/bin/earlier");
        const auto latestGate = harness.investigation->hold("/bin/latest");
        QSignalSpy reports(&model().inspection(), &InspectionModel::inspectorReportChanged);
        model().inspection().inspectBinary("/bin/earlier");
        model().inspection().inspectBinary("/bin/latest");
        EXPECT_TRUE(model().inspection().inspectorBusy());
        EXPECT_FALSE(model().inspection().inspectorReport());
        if (order.latestEndsFirst) {
            latestGate->open();
            ASSERT_TRUE(waitUntil([&] { return !model().inspection().inspectorBusy(); }));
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
        ASSERT_TRUE(waitUntil([&] { return !model().inspection().inspectorBusy(); }));
        EXPECT_EQ(model().inspection().inspectorReport()->file, "/bin/fence");
        EXPECT_EQ(reports.count(), 5); // three clears and two results: the dropped one never counted
    }
}

TEST_F(Actions, QuarantineRemovesTheFindingEvenWhenTheVaultFails) {
    const auto file = harness.dir / "threat.bin";
    avcore::test::writeFile(file, "payload");
    const auto kept = makeFinding(file.string());
    auto twin = kept; // the same id twice
    const auto gone = makeFinding((harness.dir / "vanished").string());
    const auto other = makeFinding("/elsewhere");
    listFindings({kept, twin, gone, other});

    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(kept); }));
    EXPECT_EQ(model().findings().toVector(), (std::vector<avcore::Finding>{gone, other}));
    EXPECT_EQ(model().quarantineEntries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(gone); }));
    EXPECT_TRUE(model().statusMessage().startsWith("Quarantine failed: "));
    EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{other});
    EXPECT_EQ(model().quarantineEntries().size(), 1u);
}

// A running program whose file was deleted: whatever is at its path now (an upgrade's new file) is not
// what was found, so neither action touches it and the finding stays.
TEST_F(Actions, AProgramWhoseFileWasDeletedIsNeitherQuarantinedNorDeleted) {
    const auto file = harness.dir / "updater";
    avcore::test::writeFile(file, "the newer file");
    auto finding = makeFinding(file.string());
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
    EXPECT_EQ(avcore::test::readFile(file), "the newer file");
}

struct DeleteCase {
    const char* name;
    std::string path;
    bool removed;
    const char* message; // with "Delete failed: "; empty when removed
};

TEST_F(Actions, DeleteRemovesOnlyOneRegularFileAtAnAbsolutePath) {
    const auto& dir = harness.dir;
    avcore::test::writeFile(dir / "plain", "x");
    avcore::test::writeFile(dir / "folder" / "inside", "x");
    avcore::test::writeFile(dir / "bundle.zip", "x");
    std::filesystem::create_symlink(dir / "folder", dir / "link");
    const std::string root = dir.path().string();
    const std::vector<DeleteCase> cases = {
        {"a file", root + "/plain", true, ""},
        {"a link to a folder: the link", root + "/link", true, ""},
        {"a folder", root + "/folder", false,
         "Delete failed: “"
         "FOLDER"
         "” is not a regular file."},
        {"an archive member", root + "/bundle.zip!evil.exe", false,
         "Delete failed: No file exists at “MEMBER”."},
        {"a relative path", "plain", false, "Delete failed: “plain” is not the path of a file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto finding = makeFinding(c.path);
        listFindings({finding});
        ASSERT_TRUE(awaitActions(model(), [&] { model().deleteFile(finding); }));
        if (c.removed) {
            EXPECT_TRUE(model().findings().empty());
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.path)));
        } else {
            EXPECT_EQ(model().findings().toVector(), std::vector<avcore::Finding>{finding});
            auto expected = QString::fromUtf8(c.message);
            expected.replace("FOLDER", QString::fromStdString(c.path))
                .replace("MEMBER", QString::fromStdString(c.path));
            EXPECT_EQ(model().statusMessage(), expected);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "folder" / "inside"));
    EXPECT_TRUE(std::filesystem::exists(dir / "bundle.zip"));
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
    ASSERT_TRUE(awaitActions(model(), [&] { model().quarantine(again); }));
    ASSERT_EQ(model().quarantineEntries().size(), 1u);
    const auto entry = model().quarantineEntries()[0];
    std::filesystem::remove(model().paths().quarantine() / entry.storedName);
    ASSERT_TRUE(awaitActions(model(), [&] { model().restore(entry); }));
    EXPECT_TRUE(model().statusMessage().startsWith("Restore failed: "))
        << model().statusMessage().toStdString();
    EXPECT_EQ(model().quarantineEntries(), std::vector<avcore::QuarantineEntry>{entry});
}

// Removes files as the program does and notes on which thread each removal ran.
class ThreadRecordingFiles final : public FileOperations {
public:
    bool exists(const std::filesystem::path& path) const override { return local_.exists(path); }
    void removeFile(const std::filesystem::path& path) const override {
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        local_.removeFile(path);
    }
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
    const auto files = std::make_shared<ThreadRecordingFiles>();
    harness.files = files;
    auto settings = avcore::AppSettings::defaults(harness.roots.home);
    settings.detectionAction = avcore::DetectionAction::deleteFile;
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
    const auto scan = harness.engine->waitForScan(0);
    ASSERT_TRUE(awaitActions(model, [&] {
        scan.channel->send(ScanEvent::finished(makeReport({makeFinding(scanned.string())})));
        scan.channel->close();
    }));
    EXPECT_FALSE(std::filesystem::exists(scanned));

    const auto threads = files->threads();
    ASSERT_EQ(threads.size(), 2u);
    for (const auto& thread : threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

} // namespace
} // namespace glimmerhold::testing
