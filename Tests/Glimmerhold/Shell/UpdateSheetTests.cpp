// The definition update sheet over a real model with fake services: what it shows in each state, its
// buttons, and the bar and percentage for fractions at and beyond the edges.
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Screens/UpdateProgressView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace glimmerhold::testing {
namespace {

using Kind = UpdateState::Kind;

// Passes the fraction through unchanged, absent or out of range included, and leaves the message
// empty.
UpdateState downloading(std::optional<double> fraction) {
    return {Kind::downloading, fraction, {}};
}

// The text truncates the fraction times 100, while the bar counts in thousandths and stops at
// 1000. So 0.999 reads "99%" with the bar at 999, never an early "100%", and 1.05 reads "105%"
// over a full bar. The text has a far limit of its own: 1e300 ends at 1000000000000000%. An
// absent, NaN or infinite fraction gives neither text nor bar value.
TEST(UpdateSheetProgress, PercentIsTruncatedAndTheBarClampedNotTheText) {
    struct Case {
        std::optional<double> fraction;
        std::optional<QString> percent;
        std::optional<int> bar;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0.0, "0%", 0},
        {0.427, "42%", 427},
        {0.999, "99%", 999},
        {1.0, "100%", 1000},
        {1.05, "105%", 1000},
        {12.5, "1250%", 1000},
        {1e300, "1000000000000000%", 1000},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt, std::nullopt},
        {inf, std::nullopt, std::nullopt},
        {-inf, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto state = downloading(c.fraction);
        // The value_or(-1) only labels a failure message; the case itself still passes the absent
        // fraction.
        EXPECT_EQ(UpdateProgressView::percentText(state), c.percent) << c.fraction.value_or(-1);
        EXPECT_EQ(UpdateProgressView::barValue(state), c.bar) << c.fraction.value_or(-1);
    }
    // Only a download has a fraction to show.
    EXPECT_FALSE(UpdateProgressView::percentText(UpdateState::compiling()));
    EXPECT_FALSE(UpdateProgressView::barValue(UpdateState::idle()));
}

} // namespace
} // namespace glimmerhold::testing

namespace glimmerhold::testing {
namespace {

// What the sheet shows at one moment.
struct Shown {
    QString icon, title, percent, body;
    // A busy bar is a visible one without a range, so busyBar implies bar.
    bool busyBar = false, bar = false;
    // Stays at -1 when there is no value to read, because the bar is hidden or busy.
    int barValue = -1;
    QStringList buttons;
    // Lets a whole snapshot be compared with an expected one, so a single differing widget fails
    // the check.
    bool operator==(const Shown&) const = default;
};

// Used by the test framework to print a snapshot when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << shown.icon.toStdString() << " | " << shown.title.toStdString() << " | "
               << shown.percent.toStdString() << " | " << shown.body.toStdString() << " | bar " << shown.bar
               << " busy " << shown.busyBar << " " << shown.barValue << " | "
               << shown.buttons.join(",").toStdString();
}

// Reads the sheet's widgets into a comparable snapshot. It asks isVisibleTo(&sheet), which tells
// whether a widget would show with the sheet, so the answer doesn't depend on the sheet's own
// window being on screen. Text of a hidden label is left out, since stale text there is not
// something the user sees.
Shown shownBy(const UpdateProgressView& sheet) {
    Shown shown;
    shown.icon = sheet.icon()->symbol();
    shown.title = sheet.titleLabel()->text();
    shown.bar = sheet.progressBar()->isVisibleTo(&sheet);
    // A progress bar whose maximum is 0 is drawn by Qt as busy, without a position; its value
    // means nothing then.
    shown.busyBar = shown.bar && sheet.progressBar()->maximum() == 0;
    shown.barValue = shown.bar && !shown.busyBar ? sheet.progressBar()->value() : -1;
    if (sheet.percentLabel()->isVisibleTo(&sheet)) shown.percent = sheet.percentLabel()->text();
    if (sheet.messageLabel()->isVisibleTo(&sheet)) shown.body = sheet.messageLabel()->text();
    // Message and caption share one field. If both were visible, the caption would replace the
    // message here.
    if (sheet.captionLabel()->isVisibleTo(&sheet)) shown.body = sheet.captionLabel()->text();
    // The fixed order, retry before close, is what the expected button lists rely on.
    for (auto* button : {sheet.retryButton(), sheet.closeButton()})
        if (button->isVisibleTo(&sheet)) shown.buttons << button->text();
    return shown;
}

class UpdateSheet : public ::testing::Test {
protected:
    // Sets the fakes and their script before the harness starts, then builds the sheet on the
    // started model. Call it before anything that uses harness.model() or the sheet. The returned
    // reference lives as long as the fixture's sheet member.
    UpdateProgressView& open(FakeDefinitionSource::Script script) {
        harness.engine = std::make_shared<FakeEngine>(FakeCounts{1000, 10, 5, 0, 100});
        harness.definitions = std::make_shared<FakeDefinitionSource>();
        harness.definitions->set(std::move(script));
        harness.start();
        sheet = std::make_unique<UpdateProgressView>(harness.model().definitions());
        sheet->show();
        // Connected after the sheet's own: each entry is what the sheet shows for that state.
        QObject::connect(&harness.model().definitions(), &DefinitionsModel::updateStateChanged,
                         [this] { trace.push_back(shownBy(*sheet)); });
        return *sheet;
    }

    // Declared before the sheet, so it is destroyed after the sheet that was built on its model.
    ModelHarness harness;
    std::unique_ptr<UpdateProgressView> sheet;
    std::vector<Shown> trace;
};

// Runs one scripted update to its end and checks the snapshots taken at each state change. The
// first and last have fixed places; those between are checked as a set, because compiling and
// progress may arrive in either order.
TEST_F(UpdateSheet, ADownloadShowsBusyThenItsPercentagesThenTheOutcome) {
    FakeDefinitionSource::Script script;
    script.remote = 140;
    // Done and total: 427 of 1000 shows "42%" with the bar at 427, and 1050 of 1000 shows "105%"
    // with the bar held at 1000.
    script.progress = {{avcore::DefinitionDatabase::daily, 427, 1000},
                       {avcore::DefinitionDatabase::daily, 999, 1000},
                       {avcore::DefinitionDatabase::daily, 1050, 1000}};
    auto& shown = open(script);
    EXPECT_EQ(shown.width(), UpdateProgressView::sheetWidth);
    // Before any update: nothing ran, so nothing was updated.
    EXPECT_EQ(shownBy(shown),
              (Shown{"checkmark.circle.fill", "Up to date", "", "Up to date.", false, false, -1, {"Close"}}));
    harness.model().definitions().startUpdate();
    // Idle is also the state before an update, so the wait needs the success mark as well.
    ASSERT_TRUE(waitUntil([&] {
        return harness.model().definitions().updateState().kind == UpdateState::Kind::idle &&
               harness.model().definitions().updateSucceeded();
    }));
    const QString downloadingTitle = "Downloading virus definitions…";
    // A list of permitted snapshots rather than a strict sequence; only its front and back are
    // compared by position.
    const std::vector<Shown> expected = {
        {"arrow.down.circle", downloadingTitle, "", "", true, true, -1, {"Hide"}},
        {"gearshape.2",
         "Almost there…",
         "",
         "Compiling signatures into the engine…",
         true,
         true,
         -1,
         {"Hide"}},
        {"arrow.down.circle", downloadingTitle, "42%", "", false, true, 427, {"Hide"}},
        {"arrow.down.circle", downloadingTitle, "99%", "", false, true, 999, {"Hide"}},
        {"arrow.down.circle", downloadingTitle, "105%", "", false, true, 1000, {"Hide"}},
        {"checkmark.circle.fill",
         "Definitions updated",
         "",
         harness.model().statusMessage(),
         false,
         false,
         -1,
         {"Close"}},
    };
    // The compiling step of the model's own path may come before the download's progress arrives.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), expected.front());
    // Read from the sheet now rather than from the trace, whose last entry is older than the
    // success mark.
    EXPECT_EQ(shownBy(shown), expected.back());
    trace.pop_back(); // idle, shown before the model marks the update a success
    for (const auto& step : trace)
        EXPECT_NE(std::find(expected.begin(), expected.end(), step), expected.end()) << step;
    // The loop above would also pass if progress were dropped, so each percentage must be found at
    // least once.
    for (const auto& percent : {"42%", "99%", "105%"})
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const Shown& s) {
            return s.percent == percent;
        })) << percent;
    EXPECT_TRUE(shown.pulsing() == false);
}

// The failure text must carry the source's own error and be selectable with the mouse, and one
// click on the retry button must cause exactly one more download.
TEST_F(UpdateSheet, AFailureShowsItsSelectableTextAndTryAgainStartsOneMoreAttempt) {
    FakeDefinitionSource::Script script;
    script.remote = 140;
    script.downloadError = DefinitionSourceError("HTTP 500");
    auto& shown = open(script);
    harness.model().definitions().startUpdate();
    ASSERT_TRUE(waitUntil(
        [&] { return harness.model().definitions().updateState().kind == UpdateState::Kind::failed; }));
    const Shown failed = shownBy(shown);
    EXPECT_EQ(failed.icon, "exclamationmark.triangle.fill");
    EXPECT_EQ(failed.title, "Update failed");
    EXPECT_EQ(failed.body, harness.model().definitions().updateState().message);
    EXPECT_TRUE(failed.body.contains("HTTP 500")) << failed.body.toStdString();
    EXPECT_EQ(failed.buttons, (QStringList{"Try Again", "Close"}));
    EXPECT_TRUE(shown.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The fake's call log keeps growing, so the retry is measured as a difference from this count.
    const auto earlier = harness.definitions->calls();
    const auto before = std::count(earlier.begin(), earlier.end(), std::string("download daily"));
    // The state still reads failed from the first attempt. Emptying the trace lets the wait below
    // tell a new failure from the old one, since it needs at least one state change after the
    // click.
    trace.clear();
    shown.retryButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return !trace.empty() &&
               harness.model().definitions().updateState().kind == UpdateState::Kind::failed;
    }));
    const auto calls = harness.definitions->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("download daily")), before + 1);
    EXPECT_TRUE(shown.isVisible());
}

// Hides the sheet twice during one update, first with Escape and then with its button, and checks
// that the download survives both.
TEST(UpdateSheetInWindow, HideAndEscapeOnlyCloseTheSheetAndTheUpdateGoesOn) {
    ModelHarness harness;
    harness.engine = std::make_shared<FakeEngine>(FakeCounts{1000, 10, 5, 0, 100});
    harness.definitions = std::make_shared<FakeDefinitionSource>();
    // Holds the download until opened, so the state stays at downloading while the sheet is hidden
    // and shown.
    auto gate = std::make_shared<Gate>();
    FakeDefinitionSource::Script script;
    script.remote = 140;
    script.holdDownload = gate;
    harness.definitions->set(script);
    auto& model = harness.start();
    SystemExtensionManager extensions(model);
    RecordingPlatform platform;
    ContentView content(model, extensions, platform);
    content.resize(1100, 720);
    content.show();
    model.definitions().startUpdate();
    ASSERT_TRUE(content.updateSheet());
    EXPECT_EQ(content.updateSheet()->closeButton()->text(), "Hide");
    QTest::keyClick(content.updateSheet(), Qt::Key_Escape);
    EXPECT_FALSE(model.definitions().showingUpdateSheet());
    // The content view gives no sheet at all once it is hidden, so the pointer must be fetched
    // again after each showing.
    EXPECT_FALSE(content.updateSheet());
    EXPECT_EQ(model.definitions().updateState().kind, UpdateState::Kind::downloading);
    // Shown again while it runs, then hidden with its button.
    model.definitions().setShowingUpdateSheet(true);
    ASSERT_TRUE(content.updateSheet());
    content.updateSheet()->closeButton()->click();
    EXPECT_FALSE(model.definitions().showingUpdateSheet());
    // Released only after both hidings; the success that follows shows that neither of them
    // cancelled the update.
    gate->open();
    EXPECT_TRUE(waitUntil([&] { return model.definitions().updateSucceeded(); }));
}

} // namespace
} // namespace glimmerhold::testing
