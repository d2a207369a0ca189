// The finding detail sheet as the main window presents it: its cards and rows, its colours at the
// cut-offs, and its buttons, of which only Close answers Return.
#include "AVCore/Behavioral/RansomwareMonitor.hpp"
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SelectableText.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/FindingDetailView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/StatusFooter.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// The sheet is never built directly: open() and closed() go through the model's selected finding,
// so the tests cover the window's presenting and dismissing too. The window is declared after the
// harness and so is destroyed before the model it refers to.
class FindingDetailTest : public ::testing::Test {
protected:
    FindingDetailTest() {
        // The model has to be started before the window is built over it.
        harness.started();
        content = std::make_unique<ContentView>(harness.model(), harness.extensions(), harness.platform);
        content->resize(1100, 720);
        content->show();
        // EXPECT is used because the ASSERT macros return from the function, which does not
        // compile in a constructor. The window must be exposed for the visibility and focus checks
        // to mean anything.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(content.get()));
    }
    // Selects the finding as a row would and gives the sheet the window presents for it.
    FindingDetailView& open(const avcore::Finding& finding) {
        // Setting the selection is all that is done here; the window reacts to it by presenting
        // the sheet, which is then waited for. Take a new reference from each call, as every
        // finding gets its own presentation.
        harness.model().setSelectedFinding(finding);
        EXPECT_TRUE(
            waitUntil([&] { return content->findingSheet() && content->findingSheet()->isVisible(); }));
        return *content->findingSheet();
    }
    // Waits for both the sheet and the selection to go. open() is content with a visible sheet, so
    // if the old one were still there, the next call could return it for the wrong finding.
    bool closed() {
        return waitUntil([&] { return !content->findingSheet() && !harness.model().selectedFinding(); });
    }
    // Titles come in the order of the card list, so comparing them checks the order of the cards
    // as well.
    static QStringList cardTitles(const FindingDetailView& sheet) {
        QStringList titles;
        for (auto* card : sheet.cardList())
            titles << card->titleLabel()->text();
        return titles;
    }
    // Writes a real file under the harness's home folder, so that quarantine and delete have
    // something to move or remove.
    avcore::Finding scannedFile(const std::string& name) {
        const auto path = harness.base.roots.home / name;
        avcore::testing::writeFile(path, "payload");
        auto finding = makeFinding(path.string(), "Win.Trojan.Agent-1");
        finding.score = 87;
        return finding;
    }

    ShellHarness harness;
    std::unique_ptr<ContentView> content;
};

TEST_F(FindingDetailTest, FirstCardIsTheReasonsTheDetailOrTheLocation) {
    // Reasons win over the detail: the first row has both and shows no "Details" card. The detail
    // gets a card only without reasons, and with neither the location comes first.
    const struct {
        std::vector<std::string> signals;
        std::optional<std::string> detail;
        QStringList cards;
    } cases[] = {
        {{"unsigned", "unsigned", "in ~/Downloads"},
         "Found by a heuristic",
         {"Why this was flagged", "Location", "File"}},
        {{}, "Found by a heuristic", {"Details", "Location", "File"}},
        {{}, std::nullopt, {"Location", "File"}},
    };
    for (const auto& c : cases) {
        auto finding = makeFinding("/home/u/a.bin");
        finding.signals = c.signals;
        finding.detail = c.detail;
        auto& sheet = open(finding);
        // The size is the same for every row, whichever cards are present.
        EXPECT_EQ(sheet.size(), QSize(540, 520));
        EXPECT_EQ(cardTitles(sheet), c.cards);
        if (!c.signals.empty()) {
            // Every signal, the repeated one too.
            const auto lines = sheet.cardList().front()->findChildren<QLabel*>();
            // Counts the labels that hold text, leaving out the card's title. Two equal signals
            // and a third must give 3; merging the repeated one would give 2.
            int shown = 0;
            for (auto* label : lines)
                if (!label->text().isEmpty() && label != sheet.cardList().front()->titleLabel()) ++shown;
            EXPECT_EQ(shown, 3);
        }
        sheet.reject();
        ASSERT_TRUE(closed());
    }
}

TEST_F(FindingDetailTest, FileRowsInOrderWithTheConfidence) {
    auto bare = makeFinding("/home/u/a.bin");
    // The size and the hash are cleared explicitly, so the short list does not depend on what
    // makeFinding fills in. A missing value leaves its row out rather than showing it empty.
    bare.fileSize.reset();
    bare.sha256.reset();
    bare.score = 87;
    bare.detectedAt = avcore::Date::fromUnixSeconds(1765579503); // 2025-12-12 22:45:03 UTC
    auto& sheet = open(bare);
    const auto rows = sheet.fileRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::pair(QStringLiteral("Threat class"), QStringLiteral("Threat")));
    EXPECT_EQ(rows[1], std::pair(QStringLiteral("Confidence"), QStringLiteral("87 / 100 (malicious)")));
    EXPECT_EQ(rows[2], std::pair(QStringLiteral("Detection"), QStringLiteral("hashSignature")));
    EXPECT_EQ(rows[3].first, QStringLiteral("Detected"));
    // Only the start is compared here; the full text with its day-period marker is checked under a
    // fixed locale in the next test.
    EXPECT_TRUE(rows[3].second.startsWith(QStringLiteral("Dec 12, 2025, 10:45:03")))
        << rows[3].second.toStdString();
    sheet.reject();
    ASSERT_TRUE(closed());

    auto full = bare;
    // The copy needs an id of its own to count as another finding than the one just closed.
    full.id = avcore::Uuid::random();
    // Shown as "1.5 MB", so a megabyte is 1,000,000 bytes here.
    full.fileSize = 1'500'000;
    full.sha256 = std::string(64, 'a');
    auto& second = open(full);
    QStringList labels;
    for (const auto& [label, value] : second.fileRows())
        labels << label;
    // The two optional rows go in before "Detected", which moves from index 3 to 5. Size and hash
    // are therefore at 3 and 4 below.
    EXPECT_EQ(labels,
              (QStringList{"Threat class", "Confidence", "Detection", "Size", "SHA-256", "Detected"}));
    EXPECT_EQ(second.fileRows()[3].second, QStringLiteral("1.5 MB"));
    EXPECT_EQ(second.fileRows()[4].second, QString(64, 'a'));
}

// The detection time is written in the locale's order, with the seconds.
TEST(FindingDetailTexts, DetectedFollowsTheLocale) {
    const auto at = avcore::Date::fromUnixSeconds(1765579503); // 2025-12-12 22:45:03 UTC
    // A default-built QLocale is a copy of the current default, kept here to be put back at the
    // end.
    const QLocale before;
    const std::pair<QLocale, QString> cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Dec 12, 2025, 10:45:03 PM")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("12. Dez. 2025, 22:45:03")},
    };
    for (const auto& [locale, text] : cases) {
        // detectedText takes no locale and follows the application's default, so the default
        // itself has to be changed for each row.
        QLocale::setDefault(locale);
        EXPECT_EQ(FindingDetailView::detectedText(at), text) << locale.name().toStdString();
    }
    // The default is shared by the whole process, and later tests would otherwise format in
    // German. The loop uses EXPECT, so a failed row still reaches this line.
    QLocale::setDefault(before);
}

TEST_F(FindingDetailTest, ScoreColoursTheSymbolTagsAndPillAtTheCutOffs) {
    // 69 and 70 sit on either side of the upper cut-off, so a shift by one point would change a
    // verdict. 39 lies below the lower one.
    const struct {
        int score;
        const char* verdict;
        QColor colour;
    } cases[] = {{39, "Clean", Theme::safe()},
                 {69, "Suspicious", Theme::warning()},
                 {70, "Malicious", Theme::danger()}};
    for (const auto& c : cases) {
        auto finding = makeFinding("/home/u/a.bin");
        finding.score = c.score;
        // With an unknown class the sheet falls back to the label "Threat" and the ant symbol,
        // both checked below.
        finding.threatClass = avcore::ThreatClass::unknown;
        auto& sheet = open(finding);
        const auto tags = sheet.findChildren<Tag*>();
        // The tags are read by position: class, verdict, detection. The count is asserted first so
        // the indexing cannot run past the end.
        ASSERT_EQ(tags.size(), 3);
        EXPECT_EQ(tags[0]->text(), QStringLiteral("Threat"));
        EXPECT_EQ(tags[0]->color(), c.colour);
        EXPECT_EQ(tags[1]->text(), QString::fromUtf8(c.verdict));
        EXPECT_EQ(tags[1]->color(), c.colour);
        EXPECT_EQ(tags[2]->text(), QStringLiteral("hashSignature"));
        // The detection tag keeps the secondary text colour at each of the scores; only the first
        // two tags follow the score.
        EXPECT_EQ(tags[2]->color(), Theme::textSecondary());
        // The symbol's name is part of the label's object name, which lets the test find it
        // without comparing pixels.
        EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("symbol:ant")));
        // The row uses the verdict in lower case, so a score of 69 reads "69 / 100 (suspicious)"
        // while its tag says "Suspicious".
        const QString confidence = QString::number(c.score) + QStringLiteral(" / 100 (") +
                                   QString::fromUtf8(c.verdict).toLower() + QStringLiteral(")");
        EXPECT_EQ(sheet.fileRows()[1].second, confidence);
        sheet.reject();
        ASSERT_TRUE(closed());
    }
}

// In a Qt dialog a push button with auto-default set takes Return as a click once it has the
// focus. Here that would delete or quarantine a file by a stray key, so Return must go to Close
// instead.
TEST_F(FindingDetailTest, ReturnOnAFocusedFileActionOnlyCloses) {
    const auto finding = scannedFile("kept.bin");
    // Both turns use the same file, so it has to survive the first one for the second to be a real
    // check.
    for (auto button : {&FindingDetailView::deleteButton, &FindingDetailView::quarantineButton}) {
        auto& sheet = open(finding);
        QPushButton* focused = (sheet.*button)();
        focused->setFocus();
        // The key is sent only once the button really has the focus; otherwise the test could pass
        // without trying the case it is about.
        ASSERT_TRUE(waitUntil([&] { return focused->hasFocus(); }));
        QTest::keyClick(focused, Qt::Key_Return);
        ASSERT_TRUE(closed());
        EXPECT_TRUE(std::filesystem::exists(finding.path));
        EXPECT_TRUE(harness.model().quarantineEntries().empty());
    }
    EXPECT_TRUE(open(finding).closeButton()->isDefault());
}

TEST_F(FindingDetailTest, QuarantineAndDeleteActThenClose) {
    const auto kept = scannedFile("a.bin");
    auto& sheet = open(kept);
    // The click only starts the action. awaitActions runs it and waits for the work to end, so the
    // file system can be checked afterwards.
    ASSERT_TRUE(awaitActions(harness.model(), [&] { sheet.quarantineButton()->click(); }));
    ASSERT_TRUE(closed());
    // The file has left its place and there is one quarantine entry, so it was moved and not just
    // removed.
    EXPECT_FALSE(std::filesystem::exists(kept.path));
    EXPECT_EQ(harness.model().quarantineEntries().size(), 1u);

    const auto removed = scannedFile("b.bin");
    ASSERT_TRUE(awaitActions(harness.model(), [&] { open(removed).deleteButton()->click(); }));
    ASSERT_TRUE(closed());
    EXPECT_FALSE(std::filesystem::exists(removed.path));

    // Revealing the file is not a file action in this sense: the sheet stays open, unlike after
    // the other two buttons.
    auto& again = open(scannedFile("c.bin"));
    again.revealButton()->click();
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(harness.platform.revealed.back(), QString::fromStdString(again.finding().path));
}

// An inspection finding may name a folder (an application bundle, an extension): the file actions refuse
// it, the footer says why, and the row stays in the inspection's list.
TEST_F(FindingDetailTest, FolderFindingsAreRefusedWithTheReasonInTheFooter) {
    const auto folder = harness.base.roots.home / "Extensions" / "bad-extension";
    std::filesystem::create_directories(folder);
    // The folder gets a file inside so that a partial removal would be noticed too, not only the
    // loss of the folder.
    avcore::testing::writeFile(folder / "manifest.json", "{}");
    auto finding = makeFinding(folder.string(), "Info.BrowserExtension");
    finding.kind = avcore::FindingKind::heuristic;
    // The answer is set before the inspection runs, as the finding has to come from the inspection
    // for the list check at the end.
    harness.base.inspection->answer({finding});
    harness.model().inspection().runSystemInspection();
    ASSERT_TRUE(waitUntil(
        [&] { return harness.model().inspection().inspectionPhase() == AppModel::ScanPhase::finished; }));
    const struct {
        QPushButton* (FindingDetailView::*button)() const;
        const char* prefix;
    } actions[] = {{&FindingDetailView::quarantineButton, "Quarantine failed: "},
                   {&FindingDetailView::deleteButton, "Delete failed: "}};
    for (const auto& action : actions) {
        // Read from the list again in each turn, which works for the second action only because
        // the first refusal left the row there.
        auto& sheet = open(harness.model().inspection().systemFindings()[0]);
        ASSERT_TRUE(awaitActions(harness.model(), [&] { (sheet.*action.button)()->click(); }));
        // The sheet closes after a refusal as well, so the footer is where the user learns the
        // reason.
        ASSERT_TRUE(closed());
        EXPECT_TRUE(harness.model().statusMessage().startsWith(QString::fromUtf8(action.prefix)))
            << harness.model().statusMessage().toStdString();
        auto* footer = content->statusFooter()->findChild<ElidedLabel*>();
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->text(), harness.model().statusMessage());
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::exists(folder / "manifest.json"));
        // The finding stays listed and nothing enters the quarantine, so a refused action leaves
        // no trace but its message.
        EXPECT_EQ(harness.model().inspection().systemFindings().size(), 1u);
        EXPECT_TRUE(harness.model().quarantineEntries().empty());
    }
}

// The end of a scan quarantined or deleted the files; the findings stay listed, and their sheets say what
// became of each file instead of offering an action that could only fail. A ransomware canary's alert
// offers none either: the canary stays where it is.
TEST_F(FindingDetailTest, AFileAlreadyActedOnOffersNoActionThatWouldFail) {
    struct Case {
        avcore::DetectionAction action;
        QString shown;
    };
    for (const auto& c : {Case{avcore::DetectionAction::quarantine, "Moved to quarantine"},
                          Case{avcore::DetectionAction::deleteFile, "Deleted"}}) {
        SCOPED_TRACE(c.shown.toStdString());
        // The setting is changed before the scan starts, because the action is carried out at the
        // scan's end.
        auto settings = harness.model().settingsModel().settings();
        settings.detectionAction = c.action;
        harness.model().settingsModel().setSettings(settings);
        // The same name is used in both turns; the first turn's action took the file away, so it
        // is written afresh here.
        const auto finding = scannedFile("acted.bin");
        // This file is never created, so the automatic action fails for it while it succeeds for
        // the other.
        const auto untouched = makeFinding((harness.base.roots.home / "gone.bin").string());
        // The harness wants the index of the scan about to start, and the number of scans so far
        // is just that: the second turn gets one more than the first.
        const auto scan = harness.startScan(harness.base.engine->scanCount());
        scan.channel->send(avcore::ScanEvent::found(finding));
        scan.channel->send(avcore::ScanEvent::found(untouched));
        harness.finishScan(scan, makeReport({finding, untouched}));
        // Checked without waiting, so finishScan has to return only after the automatic action is
        // done.
        EXPECT_FALSE(std::filesystem::exists(finding.path));
        ASSERT_EQ(harness.model().findings().size(), 2u);

        auto& sheet = open(finding);
        EXPECT_FALSE(sheet.quarantineButton()->isVisible());
        EXPECT_FALSE(sheet.deleteButton()->isVisible());
        EXPECT_TRUE(sheet.actionTakenLabel()->isVisible());
        EXPECT_EQ(sheet.actionTakenLabel()->text(), c.shown);
        EXPECT_TRUE(sheet.revealButton()->isVisible());
        sheet.closeButton()->click();
        ASSERT_TRUE(closed());

        // The file whose action failed still offers both.
        auto& other = open(untouched);
        EXPECT_TRUE(other.quarantineButton()->isVisible());
        EXPECT_TRUE(other.deleteButton()->isVisible());
        EXPECT_FALSE(other.actionTakenLabel()->isVisible());
        other.closeButton()->click();
        ASSERT_TRUE(closed());
    }

    const auto canary = harness.base.roots.home / "Documents" / avcore::RansomwareMonitor::canaryFileName;
    // The canary exists on disk, so the missing buttons below come from the kind of finding and
    // not from a missing file.
    avcore::testing::writeFile(canary, "changed");
    auto alert = makeFinding(canary.string(), std::string(avcore::RansomwareMonitor::canaryTrippedName));
    alert.kind = avcore::FindingKind::behavioral;
    auto& sheet = open(alert);
    EXPECT_FALSE(sheet.quarantineButton()->isVisible());
    EXPECT_FALSE(sheet.deleteButton()->isVisible());
    // No label either, since nothing was done to the file.
    EXPECT_FALSE(sheet.actionTakenLabel()->isVisible());
}

// Every text of the sheet that comes from the finding shows a line break or a direction mark as an escape,
// on one line: the title, the reasons, the detail and the location.
TEST_F(FindingDetailTest, ControlCharactersInTheFindingAreShownVisiblyOnOneLine) {
    auto finding = makeFinding("/home/u/line\nbreak\u202Egpj.exe", "Win.Trojan\nFake-1");
    finding.signals = {"unsigned\nfirst line", "in \u2067~/Downloads"};
    auto& sheet = open(finding);
    EXPECT_EQ(sheet.titleLabel()->text(), "Win.Trojan\\x0AFake-1");
    EXPECT_EQ(sheet.windowTitle(), "Win.Trojan\\x0AFake-1");
    // Texts are gathered from plain labels and from the selectable text widgets, so the checks
    // below hold wherever the sheet puts a given text.
    QStringList texts;
    for (auto* label : sheet.findChildren<QLabel*>())
        texts << label->text();
    for (auto* text : sheet.findChildren<SelectableText*>())
        texts << text->toPlainText();
    // The list is searched for whole entries, so each text must match in full, with its escape in
    // the right place.
    for (const QString& expected :
         {QStringLiteral("unsigned\\x0Afirst line"), QStringLiteral("in \\u{2067}~/Downloads"),
          QStringLiteral("/home/u/line\\x0Abreak\\u{202E}gpj.exe")})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    // The reverse check over everything gathered: no raw line break or mark may remain, even in a
    // text not named above.
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(QChar(u'\n'))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x202E)) || text.contains(QChar(0x2067))) << text.toStdString();
    }
    sheet.reject();
    ASSERT_TRUE(closed());

    // Without reasons the detail comes first.
    finding.signals.clear();
    // The reasons are cleared because they would take the place of the detail, which would then
    // not be shown. It holds both kinds of character, so one text covers both escapes.
    finding.detail = "Found\nby a \u202Eheuristic";
    auto& detailed = open(finding);
    QStringList labels;
    for (auto* label : detailed.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Found\\x0Aby a \\u{202E}heuristic")) << labels.join(" | ").toStdString();
}

} // namespace
} // namespace glimmerhold::testing
