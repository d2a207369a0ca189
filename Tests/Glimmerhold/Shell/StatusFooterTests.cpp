// The sidebar's status footer as the window shows it: the count it states after start-up, the outcome of
// the last action (a success replaces an earlier failure), and names of the user's files on one line.
#include "Glimmerhold/Screens/DashboardParts.hpp"
#include "Glimmerhold/Screens/DashboardView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/StatusFooter.hpp"
#include "ShellHarness.hpp"

#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

namespace fs = std::filesystem;

class Footer : public ::testing::Test {
protected:
    ContentView& show() {
        harness.started();
        view = std::make_unique<ContentView>(harness.model(), harness.extensions(), harness.platform);
        view->resize(1100, 720);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }
    QString shown() const { return view->statusFooter()->label().text(); }
    QString quoted(const fs::path& path) const {
        return QStringLiteral("“") + QString::fromStdString(path.string()) + QStringLiteral("”");
    }
    fs::path writeFile(const std::string& name) {
        const auto file = harness.base.roots.home / name;
        avcore::test::writeFile(file, "payload of " + name);
        return file;
    }

    ShellHarness harness;
    std::unique_ptr<ContentView> view;
};

// Warm-up adds the logical signatures to the count: the footer states the count the dashboard's tile shows.
TEST_F(Footer, StatesTheSameSignatureCountAsTheDashboardAfterWarmUp) {
    harness.base.engine->logicalAfterWarmUp(50); // 1,200 + 340 + 25 before, 1,200 + 340 + 50 after
    auto& content = show();
    auto* dashboard = qobject_cast<DashboardView*>(content.currentScreen());
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->signaturesTile()->value(), 1590);
    EXPECT_EQ(shown(), "Protected • 1,590 signatures loaded");
}

// Each action that went through replaces the failure before it; the failure itself names the file.
TEST_F(Footer, ALaterSuccessReplacesAnEarlierFailure) {
    show();
    auto& model = harness.model();
    const auto missing = harness.base.roots.home / "vanished.exe";
    const QString quarantineFailure =
        QStringLiteral("Quarantine failed: No file exists at ") + quoted(missing) + QStringLiteral(".");

    const auto kept = writeFile("kept.exe");
    ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(missing.string())); }));
    EXPECT_EQ(shown(), quarantineFailure);
    ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(kept.string())); }));
    EXPECT_EQ(shown(), QStringLiteral("Moved ") + quoted(kept) + QStringLiteral(" to quarantine."));

    ASSERT_EQ(model.quarantineEntries().size(), 1u);
    const auto entry = model.quarantineEntries().front();
    ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(missing.string())); }));
    EXPECT_EQ(shown(), quarantineFailure);
    ASSERT_TRUE(awaitActions(model, [&] { model.restore(entry); }));
    EXPECT_EQ(shown(), QStringLiteral("Restored ") + quoted(kept) + QStringLiteral("."));
    EXPECT_TRUE(fs::exists(kept));

    ASSERT_TRUE(awaitActions(model, [&] { model.deleteFile(makeFinding(missing.string())); }));
    EXPECT_TRUE(shown().startsWith(QStringLiteral("Delete failed: "))) << shown().toStdString();
    ASSERT_TRUE(awaitActions(model, [&] { model.deleteFile(makeFinding(kept.string())); }));
    EXPECT_EQ(shown(), QStringLiteral("Deleted ") + quoted(kept) + QStringLiteral("."));
    EXPECT_FALSE(fs::exists(kept));
}

// A file name with a line break or a direction mark stays on the footer's one line, visibly.
TEST_F(Footer, ControlCharactersInANameAreShownVisiblyOnOneLine) {
    show();
    auto& model = harness.model();
    const struct {
        std::string name;
        QString visible;
    } cases[] = {
        {"line\nbreak.exe", "line\\x0Abreak.exe"},
        {"invoice\u202Egpj.exe", "invoice\\u{202E}gpj.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visible.toStdString());
        const auto missing = harness.base.roots.home / c.name;
        ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(missing.string())); }));
        const QString expected = QStringLiteral("Quarantine failed: No file exists at “") +
                                 QString::fromStdString(harness.base.roots.home.string()) +
                                 QStringLiteral("/") + c.visible + QStringLiteral("”.");
        EXPECT_EQ(shown(), expected);
        for (const QString& line : view->statusFooter()->label().shownLines()) {
            EXPECT_FALSE(line.contains(QChar(u'\n')));
            EXPECT_FALSE(line.contains(QChar(0x202E)));
        }
    }
}

} // namespace
} // namespace glimmerhold::testing
