// The dashboard over the feature models it shows, with fake services: its texts by protection state, the
// two banners, the three cards' actions, the statistics and the System Protection card; and, over the
// application model, what it says of the detection action at a scan's end.
#include "AVCore/Model/ReportStore.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Screens/DashboardParts.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using StatusKind = ProtectionStatus::Kind;

// Both text functions are called on the class itself, so no view, harness or event loop takes part
// and each row depends only on its own three inputs.
TEST(DashboardTexts, HeadlineAndSubheadlineFollowTheProtectionState) {
    // The file count matters only in the scanning rows, and lastReport only in the protected ones,
    // where it picks between the first-scan hint and the last scan's outcome.
    struct Case {
        ProtectionStatus status;
        qint64 files;
        bool lastReport;
        QString headline, subheadline;
    };
    // The two numbers are written differently on purpose: 1234 threats stay "1234" in the
    // headline, while 1234 files become "1,234". Exactly one threat takes the singular.
    const std::vector<Case> cases = {
        {{StatusKind::threatsFound, 1},
         0,
         true,
         "1 Threat Found",
         "Review the detected items — nothing was changed automatically."},
        {{StatusKind::threatsFound, 3},
         0,
         true,
         "3 Threats Found",
         "Review the detected items — nothing was changed automatically."},
        {{StatusKind::threatsFound, 1234},
         0,
         true,
         "1234 Threats Found",
         "Review the detected items — nothing was changed automatically."},
        {{StatusKind::protectedClean, 0},
         0,
         false,
         "You're Protected",
         "Run your first scan to check this computer."},
        {{StatusKind::protectedClean, 0}, 0, true, "You're Protected", "Last scan found no threats."},
        {{StatusKind::scanning, 0}, 1234, false, "Scanning…", "1,234 files checked"},
        {{StatusKind::scanning, 0}, 0, true, "Scanning…", "0 files checked"},
    };
    // The headline is added to a subheadline failure because several rows share a subheadline and
    // would otherwise look alike.
    for (const auto& c : cases) {
        EXPECT_EQ(DashboardView::headline(c.status), c.headline);
        EXPECT_EQ(DashboardView::subheadline(c.status, c.files, c.lastReport), c.subheadline)
            << c.headline.toStdString();
    }
}

TEST(DashboardTexts, DownloadOpensOnlyWebAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://releases.castovane.app/Castovane-1.3.0.tar.gz", true},
        {"http://mirror.example.org/castovane", true},
        {"HTTPS://Example.org/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/castovane", false},
        {"https://", false},
        {"not a url at all", false},
        {"", false},
    };
    for (const auto& [text, opens] : cases)
        EXPECT_EQ(DashboardView::downloadUrl(text).has_value(), opens) << text;
}

// The view is not built with the fixture but by show(), so a test can first replace the fake
// services in harness.base that the models work from.
class Dashboard : public ::testing::Test {
protected:
    // Call this after the fakes are in place. The returned reference and the view member are the
    // same object, which the fixture owns.
    DashboardView& show() {
        view = std::make_unique<DashboardView>(harness.dashboardModels(), harness.platform,
                                               [this](AppSection section) {
                                                   // The section and the scan phase are recorded in the
                                                   // same callback, so a test can later tell whether
                                                   // the scan was already running when the dashboard
                                                   // asked for the switch.
                                                   selections.push_back(section);
                                                   phasesAtSwitch.push_back(harness.scanSession().phase());
                                               });
        view->resize(900, 900);
        view->show();
        return *view;
    }
    // isNewer is set by hand, apart from the version text, so a test can offer a release that is
    // known but not newer.
    static avcore::AppUpdate release(std::string url, std::optional<std::string> notes, bool newer = true) {
        avcore::AppUpdate update;
        update.manifest.version = "1.3.0";
        update.manifest.url = std::move(url);
        update.manifest.notes = std::move(notes);
        update.isNewer = newer;
        return update;
    }
    // isVisibleTo asks whether the widget would show if the view did, so the answer depends on the
    // hiding done inside the dashboard and not on the window system having exposed the window.
    bool shown(QWidget* widget) const { return widget->isVisibleTo(view.get()); }

    FeatureHarness harness;
    // Bound to a member of harness, so harness must stay declared above it.
    RecordingPlatform& platform = harness.platform;
    // Runs in step with phasesAtSwitch: entry n of both comes from the same switch.
    std::vector<AppSection> selections;
    std::vector<ScanPhase> phasesAtSwitch;
    // Declared last and so destroyed first, while the harness and the two vectors its callback
    // writes to are still alive.
    std::unique_ptr<DashboardView> view;
};

TEST_F(Dashboard, UpdateBannerShowsOnlyForANewerReleaseAndDownloadOpensItsWebAddressOnce) {
    // This release carries no notes, which is why the banner's second line falls back to the
    // general sentence checked below.
    harness.base.releaseCheck =
        std::make_shared<FakeReleaseCheck>(release("https://example.org/dl", std::nullopt));
    auto& dashboard = show();
    // The release check answers some time after the view is shown, so the banner has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return shown(dashboard.updateBanner()); }));
    EXPECT_EQ(dashboard.updateBanner()->firstLine()->text(), "Castovane 1.3.0 is available");
    EXPECT_EQ(dashboard.updateBanner()->secondLine()->text(), "A new version is ready to download.");
    dashboard.downloadButton()->click();
    // The exact size proves that one click opens one address, and stops the test before it would
    // index an empty list.
    ASSERT_EQ(platform.urls.size(), 1u);
    EXPECT_EQ(platform.urls[0], QUrl("https://example.org/dl"));
}

// The banner still appears for such a release, and its notes replace the general sentence; the
// address is refused only when the button is clicked.
TEST_F(Dashboard, ADownloadAddressThatIsNoWebAddressOpensNothing) {
    harness.base.releaseCheck = std::make_shared<FakeReleaseCheck>(release("file:///etc/passwd", "Fixes."));
    auto& dashboard = show();
    ASSERT_TRUE(waitUntil([&] { return shown(dashboard.updateBanner()); }));
    EXPECT_EQ(dashboard.updateBanner()->secondLine()->text(), "Fixes.");
    dashboard.downloadButton()->click();
    EXPECT_TRUE(platform.urls.empty());
}

TEST_F(Dashboard, NoUpdateBannerWithoutANewerReleaseAndNoSystemCardWithoutAStatus) {
    harness.base.releaseCheck =
        std::make_shared<FakeReleaseCheck>(release("https://example.org/dl", "x", false));
    auto& dashboard = show();
    // Waits until the model holds the release. Without this, the missing banner could merely mean
    // that the answer had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return harness.systemStatus().availableAppUpdate().has_value(); }));
    EXPECT_FALSE(shown(dashboard.updateBanner()));
    EXPECT_FALSE(shown(dashboard.systemProtectionCard()));
    // Access is granted here: no banner, and the shield sits 24 lower.
    EXPECT_FALSE(shown(dashboard.accessBanner()));
    EXPECT_EQ(dashboard.shieldTopMargin(), 24);
}

TEST_F(Dashboard, RecheckingAccessHidesTheBannerAndLowersTheShield) {
    auto& dashboard = show();
    // Set on the model after the view is built, and checked without waiting: the banner and the
    // margin must follow the change at once.
    harness.systemStatus().setHasFullDiskAccess(false);
    EXPECT_TRUE(shown(dashboard.accessBanner()));
    // The banner takes up room above the shield, so the margin drops from 24 to 4 while it shows.
    EXPECT_EQ(dashboard.shieldTopMargin(), 4);
    EXPECT_EQ(dashboard.accessBanner()->firstLine()->text(), "Grant Full Disk Access for complete scans");
    // There is no settings pane to open on this system.
    dashboard.openSettingsButton()->click();
    EXPECT_TRUE(platform.urls.empty());
    EXPECT_EQ(dashboard.recheckButton()->toolTip(), "Re-check access");
    dashboard.recheckButton()->click();
    // The re-check asks again and overwrites the false set by hand above.
    EXPECT_TRUE(harness.systemStatus().hasFullDiskAccess());
    EXPECT_FALSE(shown(dashboard.accessBanner()));
    EXPECT_EQ(dashboard.shieldTopMargin(), 24);
}

TEST_F(Dashboard, ScanCardsStartTheirScanThenSwitchToScanAndUpdateStaysHere) {
    auto& dashboard = show();
    auto& session = harness.scanSession();
    EXPECT_EQ(dashboard.quickScanCard()->accessibleName(), "Quick Scan. High-risk areas");
    EXPECT_EQ(dashboard.fullScanCard()->accessibleName(), "Full Scan. Entire home folder");

    view->quickScanCard()->click();
    // The argument is the scan's index in the fake engine, counted from 0; the full scan below is
    // therefore number 1.
    const FakeScan quick = harness.base.engine->waitForScan(0);
    EXPECT_EQ(quick.kind, avcore::ScanKind::quick);
    EXPECT_EQ(quick.roots, session.rootsFor(avcore::ScanKind::quick));
    // The scan has started by the time the section switches.
    EXPECT_EQ(phasesAtSwitch, std::vector<ScanPhase>{ScanPhase::scanning});
    EXPECT_EQ(selections, std::vector<AppSection>{AppSection::scan});
    // Nothing in this test sends an end for the scan, so it is cancelled before the next card
    // starts another.
    session.cancelScan();

    view->fullScanCard()->click();
    const FakeScan full = harness.base.engine->waitForScan(1);
    EXPECT_EQ(full.kind, avcore::ScanKind::full);
    // A full scan has the home folder as its single root, unlike the quick scan, whose roots come
    // from the session's own list.
    EXPECT_EQ(full.roots, std::vector<std::filesystem::path>{harness.base.roots.home});
    EXPECT_EQ(selections, (std::vector<AppSection>{AppSection::scan, AppSection::scan}));
    session.cancelScan();

    EXPECT_EQ(view->updateCard()->subtitle(), "never updated");
    view->updateCard()->click();
    EXPECT_TRUE(harness.definitions().showingUpdateSheet());
    // Still the two switches made by the scan cards: the update card opens its sheet without
    // leaving the dashboard.
    EXPECT_EQ(selections.size(), 2u);
}

TEST_F(Dashboard, StatisticsGroupTheSignatureCountOnlyAndNameThemselves) {
    // The signature tile adds up the first three counts, 1234000 + 500 + 67 = 1234567. The last
    // two, 3 and 27480, must not enter the sum.
    harness.base.engine = std::make_shared<FakeEngine>(FakeCounts{1234000, 500, 67, 3, 27480});
    // The reports are written to the store before the view is shown, and the session then has to
    // pick up all four, which is waited for below.
    for (int i = 0; i < 4; ++i)
        avcore::ReportStore(harness.paths().reports()).save(makeReport({}));
    auto& dashboard = show();
    ASSERT_TRUE(waitUntil([&] { return harness.scanSession().reports().size() == 4; }));
    EXPECT_EQ(dashboard.signaturesTile()->valueText(), "1,234,567");
    EXPECT_EQ(dashboard.signaturesTile()->accessibleName(), "Signatures: 1,234,567");
    EXPECT_EQ(dashboard.scansTile()->valueText(), "4");
    EXPECT_EQ(dashboard.scansTile()->accessibleName(), "Scans Run: 4");
    // Default entries are enough, since the tile shows only how many there are. The number has
    // four digits so that a grouping comma would be noticed: "1234", not "1,234".
    std::vector<avcore::QuarantineEntry> entries(1234);
    harness.vault().setEntries(entries);
    EXPECT_EQ(dashboard.quarantineTile()->valueText(), "1234");
    EXPECT_EQ(dashboard.quarantineTile()->accessibleName(), "In Quarantine: 1234");
}

TEST_F(Dashboard, FileCountDuringAScanReachesItsLastValue) {
    auto& dashboard = show();
    const FakeScan scan = harness.startScan();
    ASSERT_TRUE(waitUntil([&] { return dashboard.headlineLabel()->text() == "Scanning…"; }));
    // The events are sent in one burst, without letting the event loop run in between. The view
    // may pass over counts on the way, but it must end on 3,000 and not on an earlier one.
    for (int i = 1; i <= 3000; ++i)
        scan.channel->send(avcore::ScanEvent::scanning("/home/u/file" + std::to_string(i), i));
    ASSERT_TRUE(waitUntil([&] { return dashboard.subheadlineLabel()->text() == "3,000 files checked"; }));
    EXPECT_EQ(dashboard.shield()->status().kind, StatusKind::scanning);
    // No found event was sent, so the one threat in the headline can come only from the finished
    // report.
    scan.channel->send(avcore::ScanEvent::finished(makeReport({makeFinding("/home/u/bad")})));
    scan.channel->close();
    ASSERT_TRUE(waitUntil([&] { return dashboard.headlineLabel()->text() == "1 Threat Found"; }));
    EXPECT_EQ(dashboard.subheadlineLabel()->text(),
              "Review the detected items — nothing was changed automatically.");
}

// After a scan the dashboard and the results' summary tell what the detection action did to the files:
// moved, deleted, some of them, or nothing; a later scan's outcome replaces the earlier one.
TEST(ScanActionTexts, DashboardAndResultsSayWhatTheActionDid) {
    using avcore::DetectionAction;
    // One row is one scan with its action; the length of present is the number of findings.
    struct Case {
        const char* name;
        DetectionAction action;
        std::vector<bool> present; // per finding: whether its file is there to act on
        QString subheadline, statistics;
    };
    // The sentence depends on how many findings were acted on. All of them gives the plain
    // sentence, some gives "2 of 3", and none gives the same text as report only and no extra part
    // in the statistics. The verb follows the acted count: "1 of 2 detected items was deleted".
    const std::vector<Case> cases = {
        {"report only",
         DetectionAction::reportOnly,
         {true, true},
         "Review the detected items — nothing was changed automatically.",
         "1,204 files • 1.2 MB • 4.2s"},
        {"all quarantined",
         DetectionAction::quarantine,
         {true, true, true},
         "The detected items were moved to quarantine automatically.",
         "1,204 files • 1.2 MB • 4.2s • 3 moved to quarantine"},
        {"some quarantined",
         DetectionAction::quarantine,
         {true, false, true},
         "2 of 3 detected items were moved to quarantine automatically — review the rest.",
         "1,204 files • 1.2 MB • 4.2s • 2 moved to quarantine"},
        {"one of two deleted",
         DetectionAction::deleteFile,
         {false, true},
         "1 of 2 detected items was deleted automatically — review the rest.",
         "1,204 files • 1.2 MB • 4.2s • 1 deleted"},
        {"the one deleted",
         DetectionAction::deleteFile,
         {true},
         "The detected item was deleted automatically.",
         "1,204 files • 1.2 MB • 4.2s • 1 deleted"},
        {"nothing there to delete",
         DetectionAction::deleteFile,
         {false},
         "Review the detected items — nothing was changed automatically.",
         "1,204 files • 1.2 MB • 4.2s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row keeps files, settings and earlier scan outcomes from reaching
        // the next one.
        ShellHarness harness;
        auto& model = harness.started();
        auto settings = model.settingsModel().settings();
        settings.detectionAction = c.action;
        // The action is applied when the scan ends, so the setting has to be stored before the
        // scan runs.
        model.settingsModel().setSettings(settings);
        // Both views exist before the scan and share one model, so they have to follow its changes
        // rather than read the outcome once when built.
        DashboardView dashboard(dashboardModels(model), harness.platform, [](AppSection) {});
        ResultsView results(model.scanSession(), findingActions(model), harness.platform);
        std::vector<avcore::Finding> found;
        for (std::size_t index = 0; index < c.present.size(); ++index) {
            const auto file = harness.base.dir / ("threat-" + std::to_string(index));
            // A finding is listed either way, but where the file was never written the action has
            // nothing to act on. That is how the partial and the empty outcomes come about.
            if (c.present[index]) avcore::test::writeFile(file, "payload");
            found.push_back(makeFinding(file.string()));
        }
        auto report = makeReport(found);
        // These three values give the fixed start of the statistics: 1204 becomes "1,204 files",
        // 1,200,000 bytes become "1.2 MB" in decimal units, and the end set 4.2 seconds after the
        // start gives "4.2s".
        report.filesScanned = 1204;
        report.bytesScanned = 1'200'000;
        report.finishedAt = report.startedAt + 4.2;
        harness.finishScan(harness.startScan(), report);
        EXPECT_EQ(dashboard.subheadlineLabel()->text(), c.subheadline);
        EXPECT_EQ(results.statisticsLabel()->text(), c.statistics);

        // The next scan, with nothing to act on, speaks for itself.
        settings.detectionAction = DetectionAction::reportOnly;
        model.settingsModel().setSettings(settings);
        // Index 1 is this harness's second scan. It sends the same report with the same findings,
        // so any outcome left over from the first scan would show up in the texts below.
        harness.finishScan(harness.startScan(1), report);
        EXPECT_EQ(dashboard.subheadlineLabel()->text(),
                  "Review the detected items — nothing was changed automatically.");
        EXPECT_EQ(results.statisticsLabel()->text(), "1,204 files • 1.2 MB • 4.2s");
    }
}

TEST_F(Dashboard, SystemProtectionCardShowsEachHardeningFeature) {
    // The values stand in tile order: true gives "On", false gives "Off", and a missing version in
    // the last place also gives "Off".
    harness.base.security = std::make_shared<FakeSecurity>(SecurityStatus{true, false, true, std::nullopt});
    auto& dashboard = show();
    ASSERT_TRUE(waitUntil([&] { return shown(dashboard.systemProtectionCard()); }));
    const std::vector<std::pair<QString, QString>> expected = {
        {"checkmark.shield.fill", "On"},
        {"xmark.shield.fill", "Off"},
        {"checkmark.shield.fill", "On"},
        {"xmark.shield.fill", "Off"},
    };
    // The whole list is compared, so the order and number of the tiles are checked along with
    // their symbols and texts.
    EXPECT_EQ(dashboard.hardeningTiles(), expected);
}

TEST_F(Dashboard, XProtectShowsItsVersionWhenKnown) {
    // The other three values are the reverse of the previous test's. Only the last matters here: a
    // known version takes the place of "On" in the last tile.
    harness.base.security = std::make_shared<FakeSecurity>(SecurityStatus{false, true, false, "5293"});
    auto& dashboard = show();
    ASSERT_TRUE(waitUntil([&] { return shown(dashboard.systemProtectionCard()); }));
    EXPECT_EQ(dashboard.hardeningTiles().back(),
              (std::pair<QString, QString>{"checkmark.shield.fill", "5293"}));
}

} // namespace
} // namespace glimmerhold::testing
