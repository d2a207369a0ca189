/*
 * Runs the quarantine screen against a real vault on disk, with files written under the harness's
 * home folder. A test quarantines files through the vault, lets pending events reach the screen,
 * then presses a row's button and compares three things: the rows, the vault's entries and the
 * files in its folder. Restoring goes out through the callback the fixture passes in and has to be
 * waited for, while deleting is expected to be done when the click returns. Rows carry their
 * entry's id as object name, which ties a row to its entry.
 */
#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Screens/QuarantineView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPushButton>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

namespace fs = std::filesystem;

class QuarantineScreen : public ::testing::Test {
protected:
    // The screen over the vault alone. Its Restore runs through the vault, as the application's does; the
    // entries it was given and the last failure are kept.
    QuarantineView& show() {
        view = std::make_unique<QuarantineView>(harness.vault(), [this](
                                                                     const avcore::QuarantineEntry& entry) {
            // Noted before the vault is asked, so an entry counts as handed over even when its
            // restore then fails.
            restored.push_back(entry);
            // The outcome arrives through this callback, so restoreFailure may be read only after
            // the action has been awaited. Each restore overwrites the one before.
            harness.vault().perform({.action = FileAction::restore, .entries = {entry}},
                                    [this](const ActionResult& result) { restoreFailure = result.failure; });
        });
        view->resize(860, 640);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }
    // Writes a file under the home folder and quarantines it into the real vault.
    avcore::QuarantineEntry quarantineFile(const std::string& name, const std::string& threat) {
        const fs::path file = harness.base.roots.home / "Downloads" / name;
        // The name may hold a folder of its own, as in the long path test, so the whole parent
        // path is created.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "payload of " << name;
        auto& vault = harness.vault();
        const auto before = vault.entries().size();
        QString failure;
        // The vault reports back later, so the helper waits here; failure is a local that the
        // callback writes to and must not outlive this call.
        EXPECT_TRUE(awaitActions(vault, [&] {
            vault.perform(
                {.action = FileAction::quarantine, .findings = {makeFinding(file.string(), threat)}},
                [&failure](const ActionResult& result) { failure = result.failure; });
        }));
        // Counts the growth rather than a fixed number, so the helper also works on a vault that
        // already has entries. The failure text explains a count that did not grow.
        EXPECT_EQ(vault.entries().size(), before + 1) << failure.toStdString();
        EXPECT_FALSE(fs::exists(file));
        // The newest entry comes first, so the front one is the file just quarantined.
        return vault.entries().front();
    }
    std::vector<std::string> vaultFiles() {
        std::vector<std::string> names;
        const auto vault = harness.paths().quarantine();
        // Iterating over a folder that does not exist would throw, so this case counts as no
        // files.
        if (!fs::exists(vault)) return names;
        for (const auto& item : fs::directory_iterator(vault))
            names.push_back(item.path().filename().string());
        // A directory is listed in no fixed order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Rows share the same button names, so the search starts at one row. The row must exist, since
    // it is used without a check.
    QPushButton* button(int row, const char* name) const {
        return view->list()->row(row)->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Declared before the view, so that the view, built on this vault, is destroyed first.
    FeatureHarness harness;
    std::unique_ptr<QuarantineView> view;
    std::vector<avcore::QuarantineEntry> restored;
    QString restoreFailure;
};

TEST_F(QuarantineScreen, EmptyVaultShowsZeroItemsAndTheEmptyState) {
    auto& screen = show();
    EXPECT_EQ(screen.countLabel()->text(), "0 item(s)");
    EXPECT_TRUE(screen.emptyState()->isVisible());
    // The list and the empty state take turns: while one is visible the other is hidden.
    EXPECT_FALSE(screen.list()->isVisible());
    EXPECT_EQ(screen.emptyState()->findChild<QLabel*>("emptyTitle")->text(), "Quarantine is empty");
    auto* detail = screen.emptyState()->findChild<QLabel*>("emptyDetail");
    EXPECT_EQ(detail->text(), "Files you quarantine are stored here, made inert and safe to keep or remove.");
    EXPECT_LE(detail->width(), QuarantineView::emptyTextMaximumWidth);
    // Wrapped, and tall enough for every line.
    EXPECT_GT(detail->heightForWidth(detail->width()), detail->fontMetrics().height());
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
}

TEST_F(QuarantineScreen, EntriesAreListedNewestFirstWithTheSameCountWording) {
    auto& screen = show();
    const auto first = quarantineFile("invoice.pdf.exe", "Win.Trojan.Agent-1234");
    // The screen takes up the change through pending events, so they are run before its rows are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.countLabel()->text(), "1 item(s)");
    ASSERT_EQ(screen.list()->rowCount(), 1);
    EXPECT_FALSE(screen.emptyState()->isVisible());

    const auto second = quarantineFile("setup.sh", "Unix.Malware.Agent-77");
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.countLabel()->text(), "2 item(s)");
    ASSERT_EQ(screen.list()->rowCount(), 2);
    const auto* row = screen.list()->row(0);
    // The second file is in row 0 and the first has moved down to row 1: newest first.
    EXPECT_EQ(row->objectName().toStdString(), second.id.text());
    EXPECT_EQ(row->findChild<QLabel*>("threatName")->text(), "Unix.Malware.Agent-77");
    EXPECT_EQ(row->findChild<ElidingLabel*>("originalPath")->text().toStdString(), second.originalPath);
    EXPECT_TRUE(row->findChild<QLabel*>("quarantinedAt")->text().startsWith("Quarantined "));
    EXPECT_EQ(screen.list()->row(1)->objectName().toStdString(), first.id.text());
}

TEST_F(QuarantineScreen, DeleteRemovesBothVaultFilesAndTheRowAtOnce) {
    auto& screen = show();
    const auto entry = quarantineFile("invoice.pdf.exe", "Win.Trojan.Agent-1234");
    // An entry is two files in the vault, its record named after the id and the stored content.
    // Both are expected after quarantining and neither after deleting.
    const std::vector<std::string> stored = {entry.id.text() + ".json", entry.storedName};
    auto expected = stored;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vaultFiles(), expected);
    QCoreApplication::processEvents();

    // No events are run and nothing is awaited after this click, so the files, the entry, the row
    // and the count must all be settled when it returns.
    QTest::mouseClick(button(0, "delete"), Qt::LeftButton);
    EXPECT_TRUE(vaultFiles().empty());
    EXPECT_TRUE(harness.vault().entries().empty());
    EXPECT_EQ(screen.list()->rowCount(), 0);
    EXPECT_TRUE(screen.emptyState()->isVisible());
    EXPECT_EQ(screen.countLabel()->text(), "0 item(s)");
    // Nothing was put back.
    EXPECT_FALSE(fs::exists(entry.originalPath));
}

TEST_F(QuarantineScreen, DeleteOfAnEntryWhoseFilesAreAlreadyGoneStillReloadsTheList) {
    auto& screen = show();
    const auto gone = quarantineFile("a.exe", "Win.Trojan.A");
    const auto kept = quarantineFile("b.exe", "Win.Trojan.B");
    // Both files vanish without the vault being told. The row is still there afterwards, so the
    // delete starts from an entry with nothing behind it.
    fs::remove(harness.paths().quarantine() / (gone.id.text() + ".json"));
    fs::remove(harness.paths().quarantine() / gone.storedName);
    QCoreApplication::processEvents();
    ASSERT_EQ(screen.list()->rowCount(), 2);
    // The row is found by its id, so this test holds whatever order the list uses.
    const int goneRow = screen.list()->row(0)->objectName().toStdString() == gone.id.text() ? 0 : 1;

    QTest::mouseClick(button(goneRow, "delete"), Qt::LeftButton);
    // Having nothing to remove must not stop the reload: the stale row goes and the other entry is
    // left alone.
    ASSERT_EQ(screen.list()->rowCount(), 1);
    EXPECT_EQ(screen.list()->row(0)->objectName().toStdString(), kept.id.text());
    EXPECT_EQ(screen.countLabel()->text(), "1 item(s)");
}

TEST_F(QuarantineScreen, RestorePutsTheFileBackAndReloadsAndAFailedOneSaysSo) {
    auto& screen = show();
    const auto entry = quarantineFile("invoice.pdf.exe", "Win.Trojan.Agent-1234");
    QCoreApplication::processEvents();
    // Unlike a delete, a restore is waited for, because its result comes through a callback.
    ASSERT_TRUE(
        awaitActions(harness.vault(), [&] { QTest::mouseClick(button(0, "restore"), Qt::LeftButton); }));
    // Exactly one call, with the very entry of the clicked row.
    EXPECT_EQ(restored, std::vector{entry});
    EXPECT_TRUE(fs::exists(entry.originalPath));
    EXPECT_TRUE(vaultFiles().empty());
    EXPECT_EQ(screen.list()->rowCount(), 0);
    EXPECT_EQ(screen.countLabel()->text(), "0 item(s)");

    // Quarantined again, then a new file takes its place: the restore refuses and the entry stays.
    const auto again = quarantineFile("invoice.pdf.exe", "Win.Trojan.Agent-1234");
    // Quarantining took the file away, so this creates a new one at the original path, and that is
    // what the restore must not overwrite.
    std::ofstream(again.originalPath) << "a newer file";
    QCoreApplication::processEvents();
    ASSERT_TRUE(
        awaitActions(harness.vault(), [&] { QTest::mouseClick(button(0, "restore"), Qt::LeftButton); }));
    // The screen did pass the entry on; the refusal came from the vault, and the row is still
    // there to try again.
    EXPECT_EQ(restored.back(), again);
    EXPECT_TRUE(restoreFailure.startsWith("Restore failed: ")) << restoreFailure.toStdString();
    ASSERT_EQ(screen.list()->rowCount(), 1);
    EXPECT_EQ(screen.list()->row(0)->objectName().toStdString(), again.id.text());
}

TEST_F(QuarantineScreen, ALongPathIsShortenedInItsMiddleAndTheThreatNameIsNot) {
    auto& screen = show();
    const std::string folder = "Downloads/" + std::string(180, 'd');
    fs::create_directories(harness.base.roots.home / folder);
    const std::string longName = "Win.Trojan.AVeryLongFamilyNameThatGoesOnAndOnForAWhile-1234567890";
    // The folder of 180 letters goes in as part of the name, which makes the path far too wide for
    // its label.
    quarantineFile(std::string(180, 'd') + "/payload.exe", longName);
    view->resize(700, 500);
    QCoreApplication::processEvents();
    ASSERT_EQ(screen.list()->rowCount(), 1);
    const auto* row = screen.list()->row(0);
    const auto* path = row->findChild<ElidingLabel*>("originalPath");
    // shownText() is what the label draws, while text() keeps the whole path; the checks below
    // compare the two.
    const QString shown = path->shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("payload.exe")) << shown.toStdString();
    // What stands before the ellipsis must be the untouched start of the path. With the file name
    // still at the end, the cut can only lie in the middle.
    EXPECT_TRUE(path->text().startsWith(shown.left(shown.indexOf(QStringLiteral("…")))));
    EXPECT_LE(path->fontMetrics().horizontalAdvance(shown), path->width());
    EXPECT_EQ(row->findChild<QLabel*>("threatName")->text().toStdString(), longName);
}

// A name with a line break or a direction mark (the threat's or the file's) stays on its row's one line,
// the character shown as an escape instead of acting.
TEST_F(QuarantineScreen, ControlCharactersInNamesAreShownVisiblyOnOneLine) {
    auto& screen = show();
    const struct {
        std::string file;
        std::string threat;
        QString shownFile;
        QString shownThreat;
    } cases[] = {
        {"line\nbreak.exe", "Win.Trojan\nFake-1", "line\\x0Abreak.exe", "Win.Trojan\\x0AFake-1"},
        {"invoice\u202Egpj.exe", "Win.\u202ETrojan-2", "invoice\\u{202E}gpj.exe", "Win.\\u{202E}Trojan-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownFile.toStdString());
        const auto entry = quarantineFile(c.file, c.threat);
        QCoreApplication::processEvents();
        const auto* row = screen.list()->row(0);
        // Both cases go into the same vault, so by the second there are two rows; the id confirms
        // that the top one is the new entry.
        ASSERT_EQ(row->objectName().toStdString(), entry.id.text());
        EXPECT_EQ(row->findChild<QLabel*>("threatName")->text(), c.shownThreat);
        // Reads the label's full text and not the shown one, so shortening cannot hide the escape.
        // Only the file name differs from the real path.
        const QString path = row->findChild<ElidingLabel*>("originalPath")->text();
        EXPECT_EQ(path, QString::fromStdString((harness.base.roots.home / "Downloads").string()) +
                            QStringLiteral("/") + c.shownFile);
    }
}

} // namespace
} // namespace glimmerhold::testing
