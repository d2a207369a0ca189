// The open panel: Qt's own dialog with the caller's prompt on its accept button, choosing one file, one
// folder, or one item of either kind.
#include "Glimmerhold/Kit/OpenPanel.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Support/TempDir.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using avcore::testing::TempDir;

// Turns a path into the form in which the panel takes and returns it, so that expected and chosen
// paths compare as equal strings.
QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Finds the accept button under its Open role or, failing that, its Save role. The result is null
// if the panel has no button box or the box has neither, so callers check it first.
QPushButton* acceptButton(QFileDialog& panel) {
    auto* box = panel.findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    return box->button(QDialogButtonBox::Open) ? box->button(QDialogButtonBox::Open)
                                               : box->button(QDialogButtonBox::Save);
}

class OpenPanelTest : public ::testing::Test {
protected:
    // Puts exactly two items in the folder, one folder and one file. The test that clicks in the
    // list waits for two rows, so adding an item here means changing that count.
    OpenPanelTest() {
        std::filesystem::create_directories(folder / "Inner Folder");
        avcore::testing::writeFile(folder / "sample.bin", "MZ");
    }
    // Selects the item as a user would in the list and presses the accept button.
    std::optional<QString> choose(PanelChoice choice, const std::filesystem::path& item) {
        // Each choice gets a new panel, so no selection or folder carries over from the one
        // before.
        OpenPanel panel(nullptr, choice, QStringLiteral("Scan"));
        panel.setDirectory(text(folder.path()));
        panel.selectFile(text(item));
        panel.show();
        // Work queued by show() runs before the panel is accepted.
        QCoreApplication::processEvents();
        panel.accept();
        return panel.chosen();
    }
    TempDir folder;
};

TEST_F(OpenPanelTest, IsQtsOwnWithThePromptOnItsAcceptButton) {
    for (const auto& [choice, prompt] :
         {std::pair{PanelChoice::file, "Inspect"}, std::pair{PanelChoice::folder, "Watch"},
          std::pair{PanelChoice::fileOrFolder, "Exclude"}}) {
        OpenPanel panel(nullptr, choice, QString::fromUtf8(prompt));
        panel.setDirectory(text(folder.path()));
        panel.show();
        QCoreApplication::processEvents();
        // The tests reach the button and the list as child widgets, which a native dialog would
        // not offer.
        EXPECT_TRUE(panel.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel.acceptMode(), QFileDialog::AcceptOpen);
        auto* button = acceptButton(panel);
        ASSERT_TRUE(button) << prompt;
        EXPECT_EQ(button->text(), QString::fromUtf8(prompt));
        // A panel for either kind reports ExistingFile, the same as a plain file panel, so
        // fileMode() alone does not tell these two apart.
        EXPECT_EQ(panel.fileMode(),
                  choice == PanelChoice::folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
    }
}

TEST_F(OpenPanelTest, ChoosesWhatItsKindAllows) {
    const QString file = text(folder / "sample.bin");
    const QString inner = text(folder / "Inner Folder");
    EXPECT_EQ(choose(PanelChoice::file, folder / "sample.bin"), file);
    // A folder selected in a file panel is opened, not chosen.
    EXPECT_EQ(choose(PanelChoice::file, folder / "Inner Folder"), std::nullopt);
    // The same folder that the file panel refused is a valid choice in the other two kinds, and
    // the path comes back as it was selected.
    EXPECT_EQ(choose(PanelChoice::folder, folder / "Inner Folder"), inner);
    EXPECT_EQ(choose(PanelChoice::fileOrFolder, folder / "sample.bin"), file);
    EXPECT_EQ(choose(PanelChoice::fileOrFolder, folder / "Inner Folder"), inner);
}

// As a user does it: the folder clicked in the panel's list, then the accept button.
TEST_F(OpenPanelTest, FolderClickedInTheListIsChosenWithThePromptOnTheButton) {
    for (auto choice : {PanelChoice::file, PanelChoice::fileOrFolder}) {
        OpenPanel panel(nullptr, choice, QStringLiteral("Scan"));
        panel.setDirectory(text(folder.path()));
        panel.show();
        // This is the object name Qt's own dialog gives its list, so the lookup depends on Qt as
        // well as on the panel.
        auto* view = panel.findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_TRUE(view);
        // The dialog reads the folder in the background, so the rows turn up some time after
        // show(). The wait ends at the second row or fails after ten seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, 10000));
        QModelIndex inner;
        // The item is looked up by name, so the test does not depend on how the dialog sorts
        // folders and files.
        for (int row = 0; row < 2; ++row)
            if (view->model()->index(row, 0, view->rootIndex()).data().toString() ==
                QStringLiteral("Inner Folder"))
                inner = view->model()->index(row, 0, view->rootIndex());
        ASSERT_TRUE(inner.isValid());
        // Makes the folder both current and selected, as a click on it would.
        view->selectionModel()->setCurrentIndex(inner, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        auto* button = acceptButton(panel);
        ASSERT_TRUE(button);
        // Enabled for both kinds: in a file panel the button is still needed to open the folder.
        EXPECT_TRUE(button->isEnabled());
        if (choice == PanelChoice::fileOrFolder) {
            EXPECT_EQ(button->text(), QStringLiteral("Scan"));
        }
        QTest::mouseClick(button, Qt::LeftButton);
        // A file panel opens the folder instead of choosing it.
        EXPECT_EQ(panel.chosen(), choice == PanelChoice::fileOrFolder
                                      ? std::optional(text(folder / "Inner Folder"))
                                      : std::nullopt);
    }
}

TEST_F(OpenPanelTest, DesktopPanelRunsModallyAndCancelGivesNothing) {
    DesktopServices desktop(QString{});
    for (bool accept : {false, true}) {
        // Queued before chooseItem() because that call does not return until the panel closes; the
        // timer fires inside the panel's own event loop and acts as the user.
        QTimer::singleShot(0, [&] {
            // The caller never gets hold of the panel, so it is found as the active modal widget.
            // The cast also checks that it is an OpenPanel.
            auto* panel = qobject_cast<OpenPanel*>(QApplication::activeModalWidget());
            ASSERT_TRUE(panel);
            if (!accept) {
                // Cancelling has to come back as no value, not as an empty path.
                panel->reject();
                return;
            }
            panel->setDirectory(text(folder.path()));
            panel->selectFile(text(folder / "sample.bin"));
            panel->accept();
        });
        const auto chosen = desktop.chooseItem(nullptr, PanelChoice::file, QStringLiteral("Inspect"));
        EXPECT_EQ(chosen, accept ? std::optional(text(folder / "sample.bin")) : std::nullopt);
    }
}

} // namespace
} // namespace glimmerhold::testing
