// Definition updates through the model: the path an attempt takes, the states the update sheet sees,
// the outcome texts, the mirror's rate limit, late progress, overlapping requests and the periodic updater.
#include "Fakes.hpp"

#include "Support/WatchTestSupport.hpp"

#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using Kind = UpdateState::Kind;
using Script = FakeDefinitionSource::Script;

// Without a fraction the state stands for a download whose size is not known, which is also how an
// attempt begins.
UpdateState downloading(std::optional<double> fraction = std::nullopt) {
    return {Kind::downloading, fraction, {}};
}
UpdateState failed(QString text) {
    return {Kind::failed, std::nullopt, std::move(text)};
}

// Turns a state into text, so a failed comparison prints something readable. A missing fraction
// gives a text of its own, and a known one is printed with six decimals: 0.5 becomes "downloading
// 0.500000".
std::string describe(const UpdateState& state) {
    switch (state.kind) {
    case Kind::downloading:
        return state.fraction ? "downloading " + std::to_string(*state.fraction) : "downloading";
    case Kind::failed:
        return "failed: " + state.message.toStdString();
    case Kind::idle:
        return "idle";
    case Kind::compiling:
        return "compiling";
    }
    // The switch has no default, so a compiler can warn when a new kind is not handled. This line
    // is reached just for a value outside the listed kinds.
    return {};
}

std::vector<std::string> describe(const std::vector<UpdateState>& states) {
    std::vector<std::string> out;
    for (const auto& state : states)
        out.push_back(describe(state));
    return out;
}

// A started model with an engine at a local version, a scripted mirror, and every updateState recorded.
struct UpdateFixture {
    // Everything the launch reads is set up before start(). The optional local version and the
    // daily.info file decide together whether an attempt may use increments: if either is missing,
    // the whole container is downloaded.
    explicit UpdateFixture(std::optional<std::int64_t> local, bool rawInfo = true,
                           avcore::AppSettings settings = {}) {
        // Ten signatures keep the store from counting as empty, which would start an update at
        // launch and add its calls to those a test compares.
        harness.engine = std::make_shared<FakeEngine>(FakeCounts{10, 0, 0, 0, local});
        // The jump from 10 to 1,200,000 lets a status text show whether new definitions were
        // loaded or the old ones kept.
        harness.engine->countsAfterLoad({1200000, 0, 0, 0, local});
        harness.definitions = std::make_shared<FakeDefinitionSource>();
        settings.watchedFolders.clear();
        harness.savedSettings = settings;
        if (rawInfo) {
            const auto raw = avcore::AppPaths(harness.roots.userData).rawDefinitions();
            std::filesystem::create_directories(raw);
            // The tests depend on this file being there, and its content is a mere placeholder.
            std::ofstream(raw / "daily.info") << "info";
        }
        auto& started = harness.start();
        // Connected after the launch, so the list holds the states of the test's own attempts. The
        // handler keeps a pointer to this fixture, which must therefore stay where it is and not
        // be copied or moved.
        QObject::connect(&started.definitions(), &DefinitionsModel::updateStateChanged,
                         [this, &started] { states.push_back(started.definitions().updateState()); });
    }
    AppModel& model() { return harness.model(); }

    // Runs one manual attempt to its end.
    void update() {
        QSignalSpy finished(&model().definitions(), &DefinitionsModel::updateAttemptFinished);
        model().definitions().startUpdate();
        // A refused attempt can report its end before startUpdate() returns. Waiting for a further
        // signal would then run into the 10 second limit, so the count is looked at first.
        EXPECT_TRUE(finished.count() > 0 || finished.wait(10000));
    }

    ModelHarness harness;
    std::vector<UpdateState> states;
};

// One starting situation and what has to come of it: the states in order, the last status line,
// and the calls made to the mirror in order.
struct PathCase {
    const char* name;
    std::optional<std::int64_t> local;
    bool rawInfo;
    Script script;
    bool includeMain;
    std::vector<UpdateState> states;
    QString status;
    std::vector<std::string> calls;
};

TEST(Update, EachPathAsTheSheetSeesIt) {
    // 50 of 100 bytes shows as 0.5 and 100 of 100 as 1.0. With no total there is nothing to divide
    // by, so the state stays without a fraction.
    const avcore::DefinitionDownloadProgress half{avcore::DefinitionDatabase::daily, 50, 100};
    const avcore::DefinitionDownloadProgress whole{avcore::DefinitionDatabase::daily, 100, 100};
    const avcore::DefinitionDownloadProgress unsized{avcore::DefinitionDatabase::daily, 10, std::nullopt};
    Script current;
    current.remote = 100;
    Script onePatch;
    onePatch.remote = 101;
    Script farBehind;
    // Local version 100 leaves 31 versions to catch up on, and the attempt takes the whole
    // container without trying a single increment.
    farBehind.remote = 131;
    farBehind.progress = {half, whole};
    Script unknownRemote;
    unknownRemote.remoteFails = true;
    Script thirdPatchFails;
    thirdPatchFails.remote = 105;
    // From 100 to 105 there are five patches, 101 to 105, and the third is 103. The attempt stops
    // there, never asks for 104, and falls back to the whole container.
    thirdPatchFails.patchFailsAt = 3;
    Script withMain;
    // A main container at version 62 was fetched. The daily is then checked on its own and found
    // current.
    withMain.mainOutcome = avcore::DefinitionUpdater::Downloaded{"/definitions/main.cvd", 62};
    withMain.remote = 100;
    Script noTotal;
    noTotal.remote = 140;
    noTotal.progress = {unsized};
    Script broken;
    broken.remote = 140;
    broken.downloadError = DefinitionSourceError("HTTP 500");

    // The whole-container path goes to compiling before its download, and progress that arrives
    // moves the state back to downloading. If the mirror's version cannot be read, the attempt
    // goes on with the whole container and reports v0. A failed download keeps the error text in
    // the state and in the status line.
    const std::vector<PathCase> cases = {
        {"daily current",
         100,
         true,
         current,
         false,
         {downloading(), UpdateState::idle()},
         "Already up to date (v100) • 10 signatures",
         {"remoteVersion"}},
        {"one increment",
         100,
         true,
         onePatch,
         false,
         {downloading(), UpdateState::compiling(), UpdateState::idle()},
         "Updated via 1 increment (v101) • 1,200,000 signatures",
         {"remoteVersion", "cdiff 101"}},
        {"31 behind: whole",
         100,
         true,
         farBehind,
         false,
         {downloading(), UpdateState::compiling(), downloading(0.5), downloading(1.0), UpdateState::idle()},
         "Updated (full, v131) • 1,200,000 signatures",
         {"remoteVersion", "download daily"}},
        {"no local version: whole",
         std::nullopt,
         true,
         onePatch,
         false,
         {downloading(), UpdateState::compiling(), UpdateState::idle()},
         "Updated (full, v101) • 1,200,000 signatures",
         {"remoteVersion", "download daily"}},
        {"no daily.info: whole",
         100,
         false,
         onePatch,
         false,
         {downloading(), UpdateState::compiling(), UpdateState::idle()},
         "Updated (full, v101) • 1,200,000 signatures",
         {"remoteVersion", "download daily"}},
        {"remote unreadable",
         100,
         true,
         unknownRemote,
         false,
         {downloading(), UpdateState::compiling(), UpdateState::idle()},
         "Updated (full, v0) • 1,200,000 signatures",
         {"remoteVersion", "download daily"}},
        {"third of five patches fails",
         100,
         true,
         thirdPatchFails,
         false,
         {downloading(), UpdateState::compiling(), UpdateState::idle()},
         "Updated (full, v105) • 1,200,000 signatures",
         {"remoteVersion", "cdiff 101", "cdiff 102", "cdiff 103", "download daily"}},
        {"main downloaded, daily current",
         100,
         true,
         withMain,
         true,
         {downloading(), downloading(0.5), UpdateState::compiling(), UpdateState::idle()},
         "Already up to date (v100) • 10 signatures",
         {"updateIfNeeded main", "remoteVersion"}},
        {"progress without a total",
         100,
         true,
         noTotal,
         false,
         {downloading(), UpdateState::compiling(), downloading(), UpdateState::idle()},
         "Updated (full, v140) • 1,200,000 signatures",
         {"remoteVersion", "download daily"}},
        {"download fails",
         100,
         true,
         broken,
         false,
         {downloading(), UpdateState::compiling(), failed("HTTP 500")},
         "Definition update failed: HTTP 500",
         {"remoteVersion", "download daily"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        avcore::AppSettings settings;
        settings.includeMainDatabase = c.includeMain;
        UpdateFixture fixture(c.local, c.rawInfo, settings);
        // Set after the launch and before the attempt. The launch asks the mirror for nothing
        // here, so the recorded calls begin with this attempt.
        fixture.harness.definitions->set(c.script);
        fixture.update();
        EXPECT_EQ(describe(fixture.states), describe(c.states));
        EXPECT_EQ(fixture.model().statusMessage().toStdString(), c.status.toStdString());
        EXPECT_EQ(fixture.harness.definitions->calls(), c.calls);
        // An attempt that ends idle has succeeded, one that ends failed has not. The date follows
        // the same rule, so finding the daily already current also counts as an update, while a
        // failure leaves the date unset.
        const bool succeeded = c.states.back() == UpdateState::idle();
        EXPECT_EQ(fixture.model().definitions().updateSucceeded(), succeeded);
        EXPECT_TRUE(fixture.model().definitions().showingUpdateSheet());
        EXPECT_EQ(fixture.model().settingsModel().settings().lastDefinitionUpdate.has_value(), succeeded);
    }
}

TEST(Update, IncrementsAndLoadsReachTheEngine) {
    {
        SCOPED_TRACE("patches 1 and 2 stay applied, then the whole container");
        UpdateFixture fixture(100);
        Script script;
        script.remote = 105;
        script.patchFailsAt = 3;
        fixture.harness.definitions->set(script);
        fixture.update();
        // Patches 101 and 102 went in before 103 failed and are not undone. The container loaded
        // afterwards brings the whole set.
        EXPECT_EQ(fixture.harness.engine->patchCount(), 2u);
        // Recompiling belongs to a run of patches that all went in. Here the container load takes
        // its place.
        EXPECT_TRUE(fixture.harness.engine->recompiles().empty());
        ASSERT_EQ(fixture.harness.engine->loads().size(), 1u);
        EXPECT_EQ(fixture.harness.engine->loads()[0].first, "/definitions/daily.cvd");
        EXPECT_EQ(fixture.harness.engine->loads()[0].second,
                  avcore::AppPaths(fixture.harness.roots.userData).rawDefinitions());
    }
    {
        SCOPED_TRACE("three patches and one recompile at the remote version");
        UpdateFixture fixture(100);
        Script script;
        script.remote = 103;
        fixture.harness.definitions->set(script);
        fixture.update();
        EXPECT_EQ(fixture.harness.engine->patchCount(), 3u);
        // One recompile serves all three patches and carries the version reached, 103, not one
        // recompile for each step.
        EXPECT_EQ(fixture.harness.engine->recompiles(), std::vector<std::int64_t>{103});
        EXPECT_EQ(fixture.model().statusMessage(), "Updated via 3 increments (v103) • 1,200,000 signatures");
        EXPECT_EQ(fixture.model().definitions().definitionVersion(), 103);
    }
    {
        SCOPED_TRACE("the main container is loaded as the base");
        avcore::AppSettings settings;
        settings.includeMainDatabase = true;
        UpdateFixture fixture(100, true, settings);
        Script script;
        script.mainOutcome = avcore::DefinitionUpdater::Downloaded{"/definitions/main.cvd", 62};
        script.remote = 100;
        fixture.harness.definitions->set(script);
        fixture.update();
        // Main is recorded as a base load, apart from the daily loads checked above, so a mix-up
        // between the two would show here.
        EXPECT_EQ(fixture.harness.engine->baseLoads(),
                  std::vector<std::filesystem::path>{"/definitions/main.cvd"});
    }
}

TEST(Update, RateLimitPausesAndRefusesForcedAttemptsWithTheMinutesLeft) {
    UpdateFixture fixture(100);
    Script limited;
    limited.remote = 140;
    // The flag marks the error as a request to wait and the number is the wait in seconds. The
    // flag is also why the status says "paused" where another error says "failed".
    limited.downloadError = DefinitionSourceError("The mirror asked us to wait", true, 3040.0);
    fixture.harness.definitions->set(limited);
    fixture.update();
    EXPECT_EQ(fixture.model().definitions().updateState(), failed("The mirror asked us to wait"));
    EXPECT_EQ(fixture.model().statusMessage(), "Definition update paused: The mirror asked us to wait");

    const auto callsBefore = fixture.harness.definitions->calls().size();
    // 3040 seconds are 50.67 minutes, shown as 50: the minutes are rounded down.
    const QString fifty = "Definitions checked recently. Next check in ~50 min (ClamAV's mirror limits how "
                          "often we may download).";
    fixture.update();
    EXPECT_EQ(fixture.model().statusMessage(), fifty);
    EXPECT_EQ(fixture.model().definitions().updateState(), failed(fifty));

    // 3040 - 3010 leaves 30 seconds, which would round down to 0. The text says 1, so a wait that
    // is still running is never shown as no minutes.
    fixture.harness.clock->set(fixture.harness.clock->now() + 3010);
    fixture.update();
    EXPECT_EQ(fixture.model().statusMessage(), "Definitions checked recently. Next check in ~1 min (ClamAV's "
                                               "mirror limits how often we may download).");
    EXPECT_EQ(fixture.harness.definitions->calls().size(), callsBefore); // the mirror was not asked again

    // An unforced attempt during the cool-down changes nothing at all.
    const auto statesBefore = fixture.states.size();
    // A forced attempt tells the user why it was refused. An unforced one stays silent, so a
    // background try cannot replace what is on the screen.
    fixture.model().definitions().updateDefinitions(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.states.size(), statesBefore);
}

TEST(Update, AnUnforcedAttemptSoonAfterASuccessDoesNothing) {
    UpdateFixture fixture(100);
    Script current;
    current.remote = 100;
    fixture.harness.definitions->set(current);
    fixture.update();
    const auto calls = fixture.harness.definitions->calls().size();
    const auto states = fixture.states.size();
    const auto status = fixture.model().statusMessage();
    // Ten minutes after a success is still too soon for an unforced attempt. The success itself
    // sets this pause, as the mirror asked for none.
    fixture.harness.clock->set(fixture.harness.clock->now() + 600);
    QSignalSpy finished(&fixture.model().definitions(), &DefinitionsModel::updateAttemptFinished);
    fixture.model().definitions().updateDefinitions(false);
    // Checked without waiting: a skipped attempt still reports its end, and does so before the
    // call returns, so whoever waits for the signal is not left hanging.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(fixture.harness.definitions->calls().size(), calls);
    EXPECT_EQ(fixture.states.size(), states);
    EXPECT_EQ(fixture.model().statusMessage(), status);
}

TEST(Update, LateProgressAndAnOverlappingRequestChangeNothing) {
    avcore::AppSettings settings;
    settings.includeMainDatabase = true;
    UpdateFixture fixture(100, true, settings);
    auto gate = std::make_shared<Gate>();
    Script script;
    script.mainOutcome = avcore::DefinitionUpdater::Downloaded{"/definitions/main.cvd", 62};
    script.remote = 140;
    // Keeps the daily download from finishing until the gate opens, so the test can act in the
    // middle of an attempt.
    script.holdDownload = gate;
    script.progress = {{avcore::DefinitionDatabase::daily, 30, 100}};
    fixture.harness.definitions->set(script);

    QSignalSpy finished(&fixture.model().definitions(), &DefinitionsModel::updateAttemptFinished);
    fixture.model().definitions().startUpdate();
    ASSERT_TRUE(
        waitUntil([&] { return fixture.model().definitions().updateState() == UpdateState::compiling(); }));
    // The compiling state is set before the mirror is asked for the daily, so seeing the state is
    // not enough. After this wait the attempt is known to be inside the held download.
    ASSERT_TRUE(waitUntil([&] {
        // One copy of the list is used for both conditions, so it cannot grow between the check
        // for empty and the look at its last entry.
        const auto calls = fixture.harness.definitions->calls();
        return !calls.empty() && calls.back() == "download daily";
    }));
    // The main download is over: its progress arriving now is stale.
    fixture.harness.definitions->lastProgress()({avcore::DefinitionDatabase::main, 99, 100});
    // Progress reaches the model through the event loop. Without this, the check below would pass
    // simply because the stale report had not been handled yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.model().definitions().updateState(), UpdateState::compiling());

    // A second request while the attempt runs starts nothing.
    fixture.model().definitions().startUpdate();
    fixture.model().definitions().updateDefinitions(false);
    QCoreApplication::processEvents();
    gate->open();
    // The count may go above one if a request that was turned away also reports its end. The idle
    // state is what shows that the real attempt is over.
    ASSERT_TRUE(waitUntil([&] {
        return finished.count() >= 1 && fixture.model().definitions().updateState() == UpdateState::idle();
    }));
    const auto calls = fixture.harness.definitions->calls();
    // One download for three requests.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "download daily"), 1);

    // Progress after the attempt ended leaves the state idle.
    fixture.harness.definitions->lastProgress()({avcore::DefinitionDatabase::daily, 10, 100});
    // The attempt is over, so this report has nothing to update. If it were let through, the sheet
    // would show a download that never ends.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.model().definitions().updateState(), UpdateState::idle());
    EXPECT_TRUE(fixture.model().definitions().updateSucceeded());
}

TEST(Update, EachResultIsWrittenToTheSystemLog) {
    // Declared before the fixture and so destroyed after it, which keeps the captured log in place
    // for the whole life of the model.
    const avcore::testing::LogSinkReset reset;
    const auto log = avcore::testing::CapturedLog::install();
    UpdateFixture fixture(100);
    Script broken;
    broken.remote = 140;
    broken.downloadError = DefinitionSourceError("HTTP 500");
    fixture.harness.definitions->set(broken);
    fixture.update();
    Script onePatch;
    onePatch.remote = 101;
    // The second attempt may follow at once with the clock unmoved: a plain HTTP 500 starts no
    // wait, unlike an error that carries the flag.
    fixture.harness.definitions->set(onePatch);
    fixture.update();
    std::vector<std::pair<avcore::platform::LogLevel, std::string>> lines;
    // Keeps the lines of one category, so other log output cannot upset the exact comparison. A
    // failure is logged as an error, a success as a notice.
    for (const auto& entry : log->entries())
        if (entry.category == "activity") lines.emplace_back(entry.level, entry.message);
    EXPECT_EQ(lines, (std::vector<std::pair<avcore::platform::LogLevel, std::string>>{
                         {avcore::platform::LogLevel::error, "definition update: failed: HTTP 500"},
                         {avcore::platform::LogLevel::notice,
                          "definition update: Updated via 1 increment (v101) • 1,200,000 signatures"},
                     }));
}

TEST(Update, WithoutAnEngineAManualAttemptFailsWithTheStoreError) {
    ModelHarness harness;
    harness.definitions = std::make_shared<FakeDefinitionSource>();
    auto& model = harness.start("disk I/O error");
    // Nothing is waited for afterwards: with no engine the attempt fails inside the call. The
    // sheet opens all the same, so the user sees why.
    model.definitions().startUpdate();
    EXPECT_TRUE(model.definitions().showingUpdateSheet());
    EXPECT_EQ(model.definitions().updateState(), failed("disk I/O error"));
    EXPECT_FALSE(model.definitions().updateSucceeded());
    // Without an engine nothing was compared with the mirror, so the line must not claim that the
    // definitions are current.
    EXPECT_FALSE(model.statusMessage().contains("Up to date"));
    EXPECT_TRUE(harness.definitions->calls().empty());
}

TEST(Update, ThePeriodicUpdaterKeepsItsCadenceAfterAFailedOrRefusedAttempt) {
    constexpr std::chrono::seconds fourHours{14400};
    struct Case {
        const char* name;
        // Leaves the model with a failed state shown.
        std::function<void(UpdateFixture&)> endBadly;
    };
    const std::vector<Case> cases = {
        {"a periodic attempt whose download fails",
         [](UpdateFixture& fixture) {
             Script broken;
             broken.remote = 140;
             broken.downloadError = DefinitionSourceError("HTTP 500");
             fixture.harness.definitions->set(broken);
             // Created before the timer fires, so an end reported straight away is counted too.
             QSignalSpy finished(&fixture.model().definitions(), &DefinitionsModel::updateAttemptFinished);
             ASSERT_TRUE(fixture.harness.timers->fire(fourHours));
             ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
         }},
        {"a manual attempt refused while the mirror asks us to wait",
         [](UpdateFixture& fixture) {
             Script limited;
             limited.remote = 140;
             // Asks for 600 seconds, far less than the four hours to the next turn, so the wait is
             // over by then.
             limited.downloadError = DefinitionSourceError("HTTP 429", true, 600.0);
             fixture.harness.definitions->set(limited);
             fixture.update();
             // Taken after the first attempt, which did reach the mirror. The second must leave
             // the number as it is.
             const auto calls = fixture.harness.definitions->calls().size();
             fixture.update(); // refused: the mirror is not asked
             EXPECT_EQ(fixture.harness.definitions->calls().size(), calls);
             EXPECT_TRUE(fixture.model().definitions().updateState().message.startsWith(
                 "Definitions checked recently."));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture fixture(100);
        // Automatic updates are on in these settings, so the launch has left one timer waiting.
        ASSERT_EQ(fixture.harness.timers->pending(fourHours).size(), 1u);
        c.endBadly(fixture);
        ASSERT_EQ(fixture.model().definitions().updateState().kind, Kind::failed);

        // The next turn, past any wait the mirror asked for, asks the mirror again and ends well.
        Script current;
        current.remote = 100;
        fixture.harness.definitions->set(current);
        // Firing a timer does not move the clock, so both have to be done. Without the four hours,
        // the second case would still be within its 600 second wait and be refused again.
        fixture.harness.clock->set(fixture.harness.clock->now() + 4 * 3600);
        const auto calls = fixture.harness.definitions->calls().size();
        ASSERT_TRUE(fixture.harness.timers->fire(fourHours));
        // First proves that the mirror was really asked, then waits for the attempt to end well. A
        // leftover failed state must not keep the updater from trying.
        ASSERT_TRUE(waitUntil([&] { return fixture.harness.definitions->calls().size() > calls; }));
        ASSERT_TRUE(
            waitUntil([&] { return fixture.model().definitions().updateState() == UpdateState::idle(); }));
        EXPECT_TRUE(fixture.model().statusMessage().startsWith("Already up to date (v100)"));
        // The turn puts back exactly one timer: with none the updates would stop, and with two
        // they would double.
        EXPECT_EQ(fixture.harness.timers->pending(fourHours).size(), 1u);
    }
}

TEST(Update, LocalSignatureFiles) {
    {
        ModelHarness harness;
        harness.engine = std::make_shared<FakeEngine>(FakeCounts{10, 0, 0, 0, std::nullopt});
        // The text gives the engine's total after the load, 1,234,567, and does not add it to the
        // 10 from before.
        harness.engine->countsAfterLoad({1234567, 0, 0, 0, std::nullopt});
        auto& model = harness.start();
        model.definitions().loadLocalSignatures("/home/u/extra.hdb");
        // Waits for the first word alone and compares the full line afterwards, so a wrong text
        // fails with both texts shown and not as a bare timeout.
        ASSERT_TRUE(waitUntil([&] { return model.statusMessage().startsWith("Loaded"); }));
        EXPECT_EQ(model.statusMessage(), "Loaded local signatures • 1,234,567 total");
        EXPECT_EQ(harness.engine->looseLoads(), std::vector<std::filesystem::path>{"/home/u/extra.hdb"});
        // Loading a local file is no update attempt and leaves the update state at rest.
        EXPECT_EQ(model.definitions().updateState(), UpdateState::idle());
    }
    {
        ModelHarness harness;
        harness.engine = std::make_shared<FakeEngine>(FakeCounts{10, 0, 0, 0, std::nullopt});
        harness.engine->failLoadsWith("line 3: malformed signature");
        auto& model = harness.start();
        model.definitions().loadLocalSignatures("/home/u/extra.hdb");
        ASSERT_TRUE(waitUntil([&] { return model.statusMessage().startsWith("Could"); }));
        EXPECT_EQ(model.statusMessage(), "Could not load signatures: line 3: malformed signature");
    }
    // A file that gives no signatures loads nothing, and the status line says so and why.
    const std::vector<std::pair<std::filesystem::path, QString>> empty = {
        {"/home/u/daily.cvd", "No signatures loaded: daily.cvd is a signed definitions container, which only "
                              "a definition update loads."},
        {"/home/u/notes.ndb",
         "No signatures loaded: notes.ndb holds no signature lines of a kind its extension names."},
    };
    for (const auto& [file, text] : empty) {
        SCOPED_TRACE(file.string());
        ModelHarness harness;
        harness.engine = std::make_shared<FakeEngine>(FakeCounts{10, 0, 0, 0, std::nullopt});
        harness.engine->countsAfterLoad({0, 0, 0, 0, std::nullopt}); // the load adds no row
        auto& model = harness.start();
        model.definitions().loadLocalSignatures(file);
        ASSERT_TRUE(waitUntil([&] { return model.statusMessage().startsWith("No signatures"); }));
        EXPECT_EQ(model.statusMessage(), text);
        // The file is handed to the engine even when it is a container, so the explanation is
        // given in addition to the load and not in place of it.
        EXPECT_EQ(harness.engine->looseLoads(), std::vector<std::filesystem::path>{file});
    }
}

TEST(Update, StartUpRunsAFirstUnforcedUpdateWhenNothingIsLoaded) {
    ModelHarness harness;
    // No signatures in the store and no container shipped in this test, so there is nothing to
    // seed from and the launch turns to the mirror.
    harness.engine = std::make_shared<FakeEngine>(FakeCounts{0, 0, 0, 0, std::nullopt});
    harness.engine->countsAfterLoad({500, 0, 0, 0, 140});
    harness.definitions = std::make_shared<FakeDefinitionSource>();
    Script script;
    script.remote = 140;
    harness.definitions->set(script);
    // The first update belongs to the launch: when start() returns, the calls and the new count
    // can be checked without waiting.
    auto& model = harness.start();
    EXPECT_EQ(harness.definitions->calls(), (std::vector<std::string>{"remoteVersion", "download daily"}));
    EXPECT_EQ(model.statusMessage(), "Updated (full, v140) • 500 signatures");
    // Nobody asked for this attempt, so it runs without opening the sheet, unlike a manual one.
    EXPECT_FALSE(model.definitions().showingUpdateSheet());
    EXPECT_EQ(model.definitions().signatureCount(), 500);
}

} // namespace
} // namespace glimmerhold::testing
