// The execution guard's manager: the status query and its line test, the answers to enabling and
// disabling, the privileged requests through stand-ins for pkexec and systemctl, and provisioning.
#include "Fakes.hpp"

#include "AVCore/Platform/Sqlite.hpp"
#include "Glimmerhold/Model/SystemExtensionManager.hpp"
#include "Support/TempDir.hpp"

#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace glimmerhold::testing {
namespace {

using StateKind = ExtensionState::Kind;

// Writes an executable shell script.
std::filesystem::path script(const std::filesystem::path& file, const std::string& body) {
    // The execute bits matter: without them the program could not be started, and a test would see
    // a failed start instead of the exit code it scripted.
    avcore::test::writeFile(file, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
    return file;
}

QString qt(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Arguments of each run of the pkexec stand-in, one run per record.
std::vector<std::vector<std::string>> readRuns(const std::filesystem::path& file) {
    // A file that does not exist reads as empty, which gives no runs. The format is the one
    // pkexecAnswering() writes: a NUL ends an argument and a 0x1E byte ends a run.
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> current;
    std::string field;
    // The bytes "a\0b\0\x1e" give one run {"a", "b"}. A 0x1E counts as the end of a run just where
    // an argument would begin, so one later in an argument stays part of it. A line feed in an
    // argument has no special meaning here, which the awkward path test relies on.
    for (char c : all) {
        if (c == '\0') {
            current.push_back(field);
            field.clear();
        } else if (c == '\x1e' && field.empty()) {
            runs.push_back(current);
            current.clear();
        } else {
            field += c;
        }
    }
    return runs;
}

// A started model and a manager whose outside programs are shell scripts in the harness folder. By
// default pkexec succeeds and systemctl prints nothing, so a status query finds no match. The
// manager is built on first use, which leaves a test time to change programs; setSystemctl() and
// setPkexec() drop it, so the next one begins again in the unknown state.
struct ExtensionFixture {
    ExtensionFixture() {
        harness.start();
        programs.adminProgram = QStringLiteral("/usr/libexec/castovane/castovane-admin");
        programs.pkexec = qt(pkexecAnswering(0));
        programs.systemctl = qt(systemctlPrinting(""));
    }
    // A pkexec stand-in that records its arguments, copies a provisioned file aside and exits with code.
    std::filesystem::path pkexecAnswering(int code, const std::string& before = {}) {
        // In the script $1 is the admin program, $2 the verb and $3 the snapshot. The snapshot is
        // copied while the request still runs because the manager's private copy is gone once the
        // request has finished. The text in before runs ahead of the recording, so a test can hold
        // a request there. The script is named by its code: a second call with the same code
        // replaces the first one's script.
        return script(harness.dir / ("pkexec-" + std::to_string(code)),
                      before + "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + runs.string() +
                          "'\nprintf '\\036' >> '" + runs.string() + "'\n" +
                          "if [ \"$2\" = provision ]; then cp \"$3\" '" + copied.string() + "'; fi\n" +
                          "exit " + std::to_string(code) + "\n");
    }
    std::filesystem::path systemctlPrinting(const std::string& output, int code = 0) {
        const auto text = harness.dir / ("systemctl-output-" + std::to_string(++scripts));
        avcore::test::writeFile(text, output);
        return script(harness.dir / ("systemctl-" + std::to_string(scripts)),
                      "cat '" + text.string() + "'\nexit " + std::to_string(code) + "\n");
    }
    SystemExtensionManager& manager() {
        if (!manager_) manager_ = std::make_unique<SystemExtensionManager>(harness.model(), programs);
        return *manager_;
    }
    void refresh() {
        // The spy is set up before the query starts so that it sees the signal. wait() returns
        // true for a signal that arrives while it waits, so this counts on the answer coming
        // through the event loop. An ASSERT that fails here leaves this helper, not the test that
        // called it.
        QSignalSpy refreshed(&manager(), &SystemExtensionManager::statusRefreshed);
        manager().refreshStatus();
        ASSERT_TRUE(refreshed.wait(15000));
    }
    void request(const std::function<void()>& ask) {
        QSignalSpy finished(&manager(), &SystemExtensionManager::adminRequestFinished);
        ask();
        // A request may finish inside ask() itself, and wait() would then sit out its whole limit
        // for a second signal; the count is therefore looked at first.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(15000));
    }
    // Dropping the manager is what brings the new program into use. A reference or spy taken from
    // manager() earlier is dead after this, so tests take theirs afterwards.
    void setSystemctl(const std::filesystem::path& program) {
        programs.systemctl = qt(program);
        manager_.reset();
    }
    void setPkexec(const QString& program) {
        programs.pkexec = program;
        manager_.reset();
    }

    // The order of the members matters: the two paths below are built from harness.dir, so the
    // harness comes first.
    ModelHarness harness;
    ExtensionPrograms programs;
    std::filesystem::path runs = harness.dir / "runs";
    std::filesystem::path copied = harness.dir / "provisioned.sqlite";
    int scripts = 0;

private:
    // Declared last and so destroyed first, while the model it was given still exists.
    std::unique_ptr<SystemExtensionManager> manager_;
};

// The identifier and "[activated enabled]" have to stand on one line. Split by a line feed they do
// not match, while a junk line ahead of a matching one does no harm.
TEST(ExtensionStatus, TheLineTest) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"com.castovane.app.esext [activated enabled]", true},
        {"  *  *  ABCDE  com.castovane.app.esext (1.0/1) Brindlemark\t[activated enabled]", true},
        {"com.castovane.app.esext [activated waiting for user]", false},
        {"com.castovane.app.esext\n[activated enabled]", false},
        {"com.other.esext [activated enabled]", false},
        {"", false},
        {"junk\ncom.castovane.app.esext [activated enabled]\n", true},
    };
    for (const auto& [output, matches] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(SystemExtensionManager::showsActivated(QString::fromUtf8(output)), matches);
    }
    // The service manager's two properties are turned into a line of the same form as the first
    // case above, so showsActivated() can judge both.
    EXPECT_EQ(SystemExtensionManager::listLineFrom("ActiveState=active\nUnitFileState=enabled\n"),
              "com.castovane.app.esext [activated enabled]");
}

TEST(ExtensionStatus, RefreshFollowsTheServiceManagerAndLeavesActiveOnlyForUnknown) {
    ExtensionFixture fixture;
    // The stand-in answers what the test last wrote; "hang" makes it outlast the query's limit.
    const auto answer = fixture.harness.dir / "answer";
    const auto code = fixture.harness.dir / "code";
    // Far below the 15 seconds refresh() waits, so a hanging query is given up in time for the
    // test to see the result. It is set before the manager is built.
    fixture.programs.statusLimit = std::chrono::milliseconds(300);
    // With exec, sleep takes over the shell's own process, so ending that process leaves no sleep
    // behind. The script reads both files on each run, which lets one manager get different
    // answers.
    fixture.setSystemctl(script(fixture.harness.dir / "systemctl",
                                "if grep -q hang '" + answer.string() + "'; then exec sleep 60; fi\ncat '" +
                                    answer.string() + "'\nexit $(cat '" + code.string() + "')\n"));
    // Both files are written each time, so the status 1 of one case cannot carry over into the
    // next.
    const auto say = [&](const std::string& output, int status = 0) {
        avcore::test::writeFile(answer, output);
        avcore::test::writeFile(code, std::to_string(status));
    };
    auto& manager = fixture.manager();
    EXPECT_EQ(manager.state(), ExtensionState::of(StateKind::unknown));
    EXPECT_EQ(manager.statusText(), "Execution guard service not installed.");

    say("ActiveState=inactive\nUnitFileState=disabled\n");
    fixture.refresh();
    EXPECT_EQ(manager.state(), ExtensionState::of(StateKind::unknown)); // no match from unknown: unchanged
    EXPECT_EQ(manager.statusText(), "Execution guard service not installed.");

    struct NoMatch {
        const char* name;
        std::string output;
        int status;
    };
    // The failed query prints the very text that counts as active; its exit status alone makes it
    // a non-match.
    const std::vector<NoMatch> noMatches = {
        {"inactive", "ActiveState=inactive\nUnitFileState=enabled\n", 0},
        {"active but disabled", "ActiveState=active\nUnitFileState=disabled\n", 0},
        {"query failed", "ActiveState=active\nUnitFileState=enabled\n", 1},
        {"no answer in time", "hang", 0},
    };
    for (const auto& c : noMatches) {
        SCOPED_TRACE(c.name);
        // Each round first reaches active, because a non-match changes the state from there and
        // leaves unknown as it was. The text tells the two apart: "not active" after a fall from
        // active, "not installed" when active was not reached.
        say("ActiveState=active\nUnitFileState=enabled\n");
        fixture.refresh();
        ASSERT_EQ(manager.state(), ExtensionState::of(StateKind::active));
        EXPECT_EQ(manager.statusText(), "Execution guard service active.");
        say(c.output, c.status);
        fixture.refresh();
        EXPECT_EQ(manager.state(), ExtensionState::of(StateKind::unknown));
        EXPECT_EQ(manager.statusText(), "Execution guard service not active.");
    }
}

// A program that cannot be started still has to end in statusRefreshed, or refresh() would run
// into its limit.
TEST(ExtensionStatus, WithoutSystemctlNothingMatches) {
    ExtensionFixture fixture;
    fixture.setSystemctl(fixture.harness.dir / "no-such-systemctl");
    fixture.refresh();
    EXPECT_EQ(fixture.manager().state(), ExtensionState::of(StateKind::unknown));
    EXPECT_EQ(fixture.manager().statusText(), "Execution guard service not installed.");
}

TEST(ExtensionRequests, EnableAndDisableAnswers) {
    ExtensionFixture fixture;
    fixture.request([&] { fixture.manager().install(); });
    EXPECT_EQ(fixture.manager().state(), ExtensionState::of(StateKind::active));
    EXPECT_EQ(fixture.manager().statusText(), "Execution guard service active. Provision definitions next.");

    // With no status match from the service manager afterwards, active falls back to unknown.
    fixture.request([&] { fixture.manager().uninstall(); });
    EXPECT_EQ(fixture.manager().state(), ExtensionState::of(StateKind::unknown));
    EXPECT_EQ(fixture.manager().statusText(), "Execution guard service not active.");
    const auto runs = readRuns(fixture.runs);
    ASSERT_EQ(runs.size(), 2u);
    // "$@" leaves out the script's own name, so a run begins with the admin program that pkexec
    // was asked to start.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/usr/libexec/castovane/castovane-admin", "enable"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"/usr/libexec/castovane/castovane-admin", "disable"}));

    struct Failure {
        const char* name;
        QString pkexec;
    };
    // 126 and 127 are pkexec's own answers, 1 stands for the exit code of the helper it ran, and
    // the last program cannot be started at all. The three scripts have different names and so
    // exist side by side.
    const std::vector<Failure> failures = {
        {"prompt dismissed", qt(fixture.pkexecAnswering(126))},
        {"not authorised", qt(fixture.pkexecAnswering(127))},
        {"helper failed", qt(fixture.pkexecAnswering(1))},
        {"no pkexec", qt(fixture.harness.dir / "no-such-pkexec")},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        fixture.setPkexec(failure.pkexec);
        // Made after setPkexec(), which replaces the manager. The new manager starts at unknown,
        // so the two changes counted below belong to this request.
        QSignalSpy states(&fixture.manager(), &SystemExtensionManager::stateChanged);
        fixture.request([&] { fixture.manager().install(); });
        const auto state = fixture.manager().state();
        ASSERT_EQ(state.kind, StateKind::failed);
        EXPECT_FALSE(state.message.isEmpty());
        EXPECT_EQ(fixture.manager().statusText(), "Extension request failed: " + state.message);
        EXPECT_EQ(states.count(), 2); // installing, then failed
    }
    // A refresh without a match keeps the failure.
    const auto failure = fixture.manager().statusText();
    // This is still the manager of the last round. The default systemctl prints nothing, and such
    // a non-match takes back active but not failed.
    fixture.refresh();
    EXPECT_EQ(fixture.manager().state().kind, StateKind::failed);
    EXPECT_EQ(fixture.manager().statusText(), failure);
}

TEST(ExtensionRequests, BlockModeTextsAndAnswers) {
    struct Case {
        const char* name;
        int code;
        bool block;
        QString text;
        std::string verb;
    };
    const std::vector<Case> cases = {
        {"block on", 0, true, "Blocking enabled.", "block-on"},
        {"report only", 0, false, "Report-only mode.", "block-off"},
        {"dismissed", 126, true, "Action cancelled or failed.", "block-on"},
        {"not authorised", 127, false, "Action cancelled or failed.", "block-off"},
        {"helper failed", 1, true, "Action cancelled or failed.", "block-on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture of its own gives each case an empty record of runs, so exactly one run is
        // expected below.
        ExtensionFixture fixture;
        fixture.setPkexec(qt(fixture.pkexecAnswering(c.code)));
        fixture.request([&] { fixture.manager().setBlocking(c.block); });
        EXPECT_EQ(fixture.manager().statusText(), c.text);
        const auto runs = readRuns(fixture.runs);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].back(), c.verb);
    }
    ExtensionFixture fixture;
    fixture.setPkexec(qt(fixture.harness.dir / "no-such-pkexec"));
    fixture.request([&] { fixture.manager().setBlocking(true); });
    EXPECT_EQ(fixture.manager().statusText(), "Action cancelled or failed.");
}

TEST(ExtensionRequests, ASecondRequestWhileOneRunsIsRefused) {
    ExtensionFixture fixture;
    const auto release = fixture.harness.dir / "release";
    fixture.setPkexec(
        qt(fixture.pkexecAnswering(0, "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\n")));
    QSignalSpy finished(&fixture.manager(), &SystemExtensionManager::adminRequestFinished);
    fixture.manager().setBlocking(true);
    EXPECT_TRUE(fixture.manager().adminBusy());
    fixture.manager().setBlocking(false);
    // An accepted install() would have moved the state to installing, so the unknown below shows
    // that it was turned away.
    fixture.manager().install();
    EXPECT_EQ(fixture.manager().state(), ExtensionState::of(StateKind::unknown));
    avcore::test::writeFile(release, "");
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_FALSE(fixture.manager().adminBusy());
    // This is the answer to the first request; had the second one run, the text would be
    // "Report-only mode.".
    EXPECT_EQ(fixture.manager().statusText(), "Blocking enabled.");
    EXPECT_EQ(readRuns(fixture.runs).size(), 1u);
}

TEST(Provisioning, WithoutAStoreNothingRuns) {
    ExtensionFixture fixture;
    std::filesystem::remove(fixture.harness.model().paths().signatureStore());
    fixture.manager().provisionDefinitions();
    EXPECT_EQ(fixture.manager().statusText(), "No definitions to provision yet — update first.");
    EXPECT_FALSE(fixture.manager().adminBusy());
    EXPECT_FALSE(std::filesystem::exists(fixture.runs));
}

TEST(Provisioning, AnAwkwardPathArrivesAsOneArgumentAndTheSnapshotHoldsCommittedRows) {
    ExtensionFixture fixture;
    // The per-user folder of a second model holds a quote, a double quote, a backslash and a line feed.
    ModelHarness awkward;
    // Set before start(), which builds the model from the roots.
    awkward.roots.userData = awkward.dir / "it's \"quoted\" \\ and\nsplit";
    auto& model = awkward.start();
    const auto store = model.paths().signatureStore();
    std::filesystem::create_directories(store.parent_path());
    auto writer = avcore::platform::SqliteDatabase::open(store);
    writer.exec("PRAGMA journal_mode=WAL");
    writer.exec("CREATE TABLE rows(value INTEGER)");
    writer.exec("BEGIN; INSERT INTO rows VALUES (1); INSERT INTO rows VALUES (2); COMMIT");
    // The writer stays open, so the committed rows are still in the write-ahead log.
    ASSERT_TRUE(std::filesystem::exists(store.string() + "-wal"));

    SystemExtensionManager manager(model, fixture.programs);
    QSignalSpy finished(&manager, &SystemExtensionManager::adminRequestFinished);
    manager.provisionDefinitions();
    EXPECT_TRUE(manager.adminBusy());
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(manager.statusText(), "Definitions provisioned for the extension.");

    const auto runs = readRuns(fixture.runs);
    ASSERT_EQ(runs.size(), 1u);
    // Admin program, verb and path: a path split at its line feed or a quote would give a
    // different count.
    ASSERT_EQ(runs[0].size(), 3u);
    EXPECT_EQ(runs[0][1], "provision");
    const std::filesystem::path snapshot = runs[0][2];
    EXPECT_EQ(snapshot.filename(), "signatures.sqlite");
    // The snapshot lies in a folder of its own directly under the application support folder, and
    // that whole folder is removed afterwards.
    EXPECT_EQ(snapshot.parent_path().parent_path(), model.paths().appSupport());
    EXPECT_FALSE(std::filesystem::exists(snapshot.parent_path())); // the private copy is gone

    auto copy = avcore::platform::SqliteDatabase::open(fixture.copied,
                                                       avcore::platform::SqliteDatabase::Mode::readOnly);
    auto count = copy.prepare("SELECT count(*) FROM rows");
    ASSERT_EQ(count.step(), avcore::platform::SqliteStatement::Step::row);
    EXPECT_EQ(count.columnInt64(0), 2);
}

} // namespace
} // namespace glimmerhold::testing
