/*
 * Checks the administration command at two levels. The first fixture calls runAdminCommand in the
 * test's own process, with a temporary root, a chosen caller number and a scripted runner in place
 * of systemctl, and reads the messages from a string stream. The second starts a built program and
 * hands it the caller, the root and the systemctl path through its environment, so that argument
 * passing and exit statuses are covered too. In both, the outcome is judged by what is left on
 * disk as well as by the status, and a refused request must leave the earlier state as it was.
 */
#include "CastovaneAdmin/AdminCommand.hpp"

#include "AVCore/Integration/BlockFlag.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Platform/ChildProcess.hpp"

#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore::admin {
namespace {

namespace fs = std::filesystem;

using avcore::testing::namesIn;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The text is 15 characters and the NUL after it belongs to the header, which makes 16. Without
// the explicit length the string would end before the NUL.
const std::string sqliteHeader("SQLite format 3\0", 16);

// The status is that of the name itself, so a link is not followed. The mask keeps the set-id and
// sticky bits, so a mode with one of them set would not compare equal to 0755.
unsigned modeOf(const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 07777;
}

class AdminCommandTest : public ::testing::Test {
protected:
    AdminExit run(const std::vector<std::string>& arguments, std::uint32_t caller) {
        // The stream is emptied first, so that a test running several requests sees only the
        // messages of the latest one.
        errors.str({});
        return runAdminCommand(arguments, AdminSetup{root, caller, &runner, "/usr/bin/systemctl"}, errors);
    }
    // The effective user owns the files a test creates, so this caller passes the ownership check.
    AdminExit run(const std::vector<std::string>& arguments) { return run(arguments, ::geteuid()); }

    fs::path writeStore(const std::string& name, const std::string& body) {
        const auto path = temp / "user" / name;
        writeFile(path, sqliteHeader + body);
        return path;
    }

    // The order of these members matters: root is built from temp and store from root, and members
    // are initialised in the order they are declared. Nothing here creates root, which lets tests
    // check that a request left it uncreated.
    TempDir temp;
    fs::path root = temp / "lib" / "Castovane";
    fs::path store = root / "Definitions" / "signatures.sqlite";
    test::ScriptedCommandRunner runner;
    std::ostringstream errors;
};

TEST_F(AdminCommandTest, RefusesEverythingButTheFiveRequestsBeforeTouchingAnything) {
    // The source is one that provision would accept, so where it appears below only the shape of
    // the request can be the reason for the refusal.
    const auto source = writeStore("store.sqlite", "x").string();
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"provision"},
        {"provision", source, source},
        {"block-on", "now"},
        {"block-off", source},
        {"enable", "--now"},
        {"disable", "x"},
        {"BLOCK-ON"},
        {"--help"},
        {"rm", "-rf", "/"},
        {""},
    };
    for (const auto& arguments : refused) {
        EXPECT_EQ(run(arguments), AdminExit::usage) << ::testing::PrintToString(arguments);
        EXPECT_TRUE(errors.str().starts_with("usage: castovane-admin")) << errors.str();
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(AdminCommandTest, ProvisionPutsTheStoreInPlaceAndMakesTheFolderReadableToAll) {
    writeFile(store, "old store");
    fs::permissions(store, fs::perms(0600));
    // SQLite takes a file of this name beside a database for that database's log. Left behind, the
    // old store's log would sit next to a new store it does not belong to.
    writeFile(root / "Definitions" / "signatures.sqlite-wal", "log of the old store");
    writeFile(root / "realtime-detections.log", "line\n");
    fs::permissions(root / "realtime-detections.log", fs::perms(0600));
    writeFile(root / "tool", "#!/bin/sh\n");
    fs::permissions(root / "tool", fs::perms(0700));
    writeFile(root / "private" / "inner", "x");
    fs::permissions(root / "private" / "inner", fs::perms(0600));
    fs::permissions(root / "private", fs::perms(0700));
    writeFile(temp / "outside", "not ours");
    fs::permissions(temp / "outside", fs::perms(0600));
    // A link inside the root to a file outside it: a change of permissions that followed links
    // would open up the outside file, which has to keep 0600.
    fs::create_symlink(temp / "outside", root / "link");
    fs::permissions(root, fs::perms(0700));

    // The body is 3,145,728 bytes and ends in "end", so a copy that stopped after a first block,
    // or lost its tail, would differ from the source.
    const auto source = writeStore("store.sqlite", std::string(3 << 20, 'd') + "end");
    ASSERT_EQ(run({"provision", source.string()}), AdminExit::success) << errors.str();

    EXPECT_EQ(readFile(store), readFile(source));
    // The old log must be gone, and so must any temporary file used on the way.
    EXPECT_EQ(namesIn(root / "Definitions"), std::vector<std::string>{"signatures.sqlite"});
    struct Expected {
        fs::path path;
        unsigned mode;
    };
    // Execute permission is passed on only where the owner had it: 0700 becomes 0755 for the tool,
    // while 0600 becomes 0644 for the log.
    for (const auto& [path, mode] :
         {Expected{root, 0755}, Expected{root / "Definitions", 0755}, Expected{store, 0644},
          Expected{root / "realtime-detections.log", 0644}, Expected{root / "tool", 0755},
          Expected{root / "private", 0755}, Expected{root / "private" / "inner", 0644},
          Expected{temp / "outside", 0600}})
        EXPECT_EQ(modeOf(path), mode) << path;
    EXPECT_TRUE(fs::is_symlink(root / "link"));

    // A second store replaces the first.
    const auto newer = writeStore("newer.sqlite", "newer");
    ASSERT_EQ(run({"provision", newer.string()}), AdminExit::success) << errors.str();
    EXPECT_EQ(readFile(store), sqliteHeader + "newer");
}

TEST_F(AdminCommandTest, ProvisionRefusesAnythingButTheCallersOwnRegularSqliteFile) {
    const auto good = writeStore("good.sqlite", "good");
    fs::create_symlink(good, temp / "user" / "link.sqlite");
    fs::create_directories(temp / "real");
    writeFile(temp / "real" / "store.sqlite", sqliteHeader + "behind a folder link");
    fs::create_directory_symlink(temp / "real", temp / "user" / "linked-folder");
    fs::create_directories(temp / "user" / "folder.sqlite");
    // Opening a FIFO for reading normally blocks until a writer comes, so this case also shows
    // that the command does not hang on one.
    ASSERT_EQ(::mkfifo((temp / "user" / "fifo.sqlite").c_str(), 0600), 0);
    writeFile(temp / "user" / "text.sqlite", "SQLite format 2\0 and more");
    writeFile(temp / "user" / "short.sqlite", "SQLite");

    struct Case {
        std::string path;
        std::uint32_t caller;
        std::string_view message;
    };
    const std::uint32_t me = ::geteuid();
    // Each case has its own fragment of the message, so a file refused for the wrong reason fails
    // the test. The path through ".." leads to the good file and is still refused, as is a
    // trailing slash. The last case offers that same good file with another caller number, which
    // leaves ownership as the only cause.
    const std::vector<Case> cases = {
        {"user/good.sqlite", me, "absolute path"},
        {(temp / "user" / "link.sqlite").string(), me, "is a symbolic link"},
        {(temp / "user" / "linked-folder" / "store.sqlite").string(), me, "cannot open the folder"},
        {(temp / "user" / "folder.sqlite").string(), me, "is not a regular file"},
        {(temp / "user" / "folder.sqlite/").string(), me, "absolute path"},
        {(temp / "user" / "fifo.sqlite").string(), me, "is not a regular file"},
        {(temp / "user" / "text.sqlite").string(), me, "is not an SQLite database"},
        {(temp / "user" / "short.sqlite").string(), me, "is not an SQLite database"},
        {(temp / "user" / "missing.sqlite").string(), me, "cannot open"},
        {(temp / "user" / ".." / "user" / "good.sqlite").string(), me, "cannot open the folder"},
        {good.string(), me + 1, "does not belong to the calling user"},
    };
    // An earlier store is in place, so each refusal can be shown to have neither replaced it nor
    // left a partial copy beside it.
    writeFile(store, "old store");
    for (const auto& c : cases) {
        EXPECT_EQ(run({"provision", c.path}, c.caller), AdminExit::failed) << c.path;
        EXPECT_NE(errors.str().find(c.message), std::string::npos) << c.path << ": " << errors.str();
        EXPECT_EQ(readFile(store), "old store") << c.path;
        EXPECT_EQ(namesIn(root / "Definitions"), std::vector<std::string>{"signatures.sqlite"}) << c.path;
    }
}

TEST_F(AdminCommandTest, ProvisionRefusesAFileOfAnotherOwnerWhateverItsPermissions) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const auto theirs = writeStore("theirs.sqlite", "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // The file is readable to everyone, so the refusal below can only come from its owner.
    fs::permissions(theirs, fs::perms(0644));
    // Caller 0 gets no exception: the file belongs to 65534, so root asking for it is refused, and
    // the same file is accepted once 65534 asks.
    EXPECT_EQ(run({"provision", theirs.string()}, 0), AdminExit::failed);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(run({"provision", theirs.string()}, 65534), AdminExit::success) << errors.str();
    EXPECT_EQ(readFile(store), sqliteHeader + "theirs");
}

TEST_F(AdminCommandTest, BlockOnCreatesTheFlagAndBlockOffRemovesItEachAsOftenAsAsked) {
    const auto flag = root / "block.flag";
    EXPECT_EQ(run({"block-off"}), AdminExit::success) << errors.str();
    EXPECT_FALSE(fs::exists(root)) << "nothing to switch off creates nothing";
    // The second round finds the state already as asked for, and that has to count as success.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run({"block-on"}), AdminExit::success) << errors.str();
        EXPECT_TRUE(fs::is_regular_file(flag));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run({"block-off"}), AdminExit::success) << errors.str();
        EXPECT_FALSE(fs::exists(flag));
    }
    // The loop above has removed the flag, so its name is free for a folder. Block-off must report
    // failure and leave the folder alone rather than delete whatever bears the name.
    fs::create_directories(flag);
    EXPECT_EQ(run({"block-off"}), AdminExit::failed);
    EXPECT_TRUE(fs::is_directory(flag));
}

// The daemon counts the flag only as a regular file of its own: block-on succeeds only once it is one, so
// that a link or a folder at its name never leaves the daemon reporting while block mode claims success.
TEST_F(AdminCommandTest, BlockOnReplacesALinkAtTheFlagsNameAndFailsWhereItCannot) {
    const auto flag = root / "block.flag";
    const auto target = temp / "elsewhere";
    writeFile(target, "kept");
    // One link leads to an existing file and the other to nothing. Writing through the first would
    // change the target, and through the second would create it; the checks after the loop rule
    // out both.
    for (const auto& linkTarget : {target, temp / "missing"}) {
        fs::create_directories(root);
        // From the second round on, this clears the regular file that block-on left, since a link
        // cannot be created over an existing name.
        fs::remove(flag);
        fs::create_symlink(linkTarget, flag);
        ASSERT_FALSE(isBlockModeOn(ExtPaths(root))) << "a link never counts";
        EXPECT_EQ(run({"block-on"}), AdminExit::success) << errors.str();
        // symlink_status looks at the name itself; a plain is_regular_file would also accept a
        // link to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(flag))) << linkTarget;
        EXPECT_TRUE(isBlockModeOn(ExtPaths(root)));
    }
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_FALSE(fs::exists(temp / "missing")) << "nothing is made where a link pointed";

    fs::remove(flag);
    // The folder is given content so that it cannot be removed like an empty one; the command has
    // to fail and keep what is inside.
    fs::create_directories(flag / "inside");
    EXPECT_EQ(run({"block-on"}), AdminExit::failed);
    EXPECT_FALSE(isBlockModeOn(ExtPaths(root)));
    EXPECT_TRUE(fs::is_directory(flag / "inside"));
}

TEST_F(AdminCommandTest, EnableAndDisableRunSystemctlOnTheUnitAndReportItsFailure) {
    struct Case {
        std::string verb;
        std::optional<std::int32_t> exitCode; // none: systemctl cannot be run
        AdminExit expected;
    };
    const std::vector<Case> cases = {
        {"enable", 0, AdminExit::success},
        {"disable", 0, AdminExit::success},
        {"enable", 1, AdminExit::failed},
        {"disable", 5, AdminExit::failed},
        {"enable", std::nullopt, AdminExit::failed},
    };
    for (const auto& c : cases) {
        // Each case gets a runner of its own, so the single call counted below belongs to this
        // case, and no answer is carried over from the one before.
        test::ScriptedCommandRunner fresh;
        if (c.exitCode) fresh.answer("/usr/bin/systemctl", *c.exitCode, "", "Unit not found.\n");
        errors.str({});
        EXPECT_EQ(runAdminCommand({c.verb}, AdminSetup{root, 0, &fresh, "/usr/bin/systemctl"}, errors),
                  c.expected)
            << c.verb;
        const auto calls = fresh.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, "/usr/bin/systemctl");
        // With --now, systemctl starts or stops the unit at once as well as changing whether it
        // starts at boot.
        EXPECT_EQ(calls[0].args,
                  (std::vector<std::string>{c.verb, "--now", "com.castovane.app.esext.service"}));
        // What systemctl printed as its error has to reach the user. The case where it could not
        // be run has no such text, so only its status is checked.
        if (c.exitCode && *c.exitCode != 0) {
            EXPECT_NE(errors.str().find("Unit not found."), std::string::npos);
        }
    }
}

// 4294967295 is the highest 32-bit number; one more must be refused and not wrap round to 0, which
// would turn the caller into root. Signs, blanks, trailing letters and hexadecimal are refused,
// not skipped or cut off.
TEST(AdminCaller, IsADecimalUserNumberOnly) {
    EXPECT_EQ(parseCaller("1000"), 1000u);
    EXPECT_EQ(parseCaller("0"), 0u);
    EXPECT_EQ(parseCaller("4294967295"), 4294967295u);
    for (const std::string_view bad : {"", "-1", "+1", " 1000", "1000 ", "10a", "4294967296", "0x10"})
        EXPECT_FALSE(parseCaller(bad)) << bad;
}

// The program as pkexec starts it: a request in its arguments, the caller in PKEXEC_UID.
class AdminProgramTest : public ::testing::Test {
protected:
    platform::ChildProcessOutcome runProgram(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment) {
        platform::ChildProcessRequest request;
        request.path = CASTOVANE_ADMIN_TEST_PROGRAM;
        request.args = arguments;
        request.environmentOverrides = environment;
        // The root and systemctl are redirected into the temporary folder on every run, so that no
        // test touches the machine's own files or units.
        request.environmentOverrides.push_back("CASTOVANE_ADMIN_TEST_ROOT=" + root.string());
        request.environmentOverrides.push_back("CASTOVANE_ADMIN_TEST_SYSTEMCTL=" +
                                               (temp / "systemctl").string());
        request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto outcome = platform::runChildProcess(request);
        EXPECT_TRUE(outcome);
        return outcome.value_or(platform::ChildProcessOutcome{"", "", -1, false, false});
    }

    TempDir temp;
    fs::path root = temp / "lib" / "Castovane";
    // pkexec puts the number of the user who called it in this variable; the tests set it
    // themselves.
    std::string me = "PKEXEC_UID=" + std::to_string(::geteuid());
};

TEST_F(AdminProgramTest, TakesAPathWithQuotesBackslashesAndALineFeedAsOneUnchangedArgument) {
    // The arguments go to the program as a list, so this path needs no quoting. Split or unescaped
    // anywhere on the way, it would name a file that does not exist.
    const auto source = temp / "it's \"odd\" \\ and\na new line.sqlite";
    writeFile(source, sqliteHeader + "content");
    const auto outcome = runProgram({"provision", source.string()}, {me});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_EQ(readFile(root / "Definitions" / "signatures.sqlite"), sqliteHeader + "content");
}

TEST_F(AdminProgramTest, AnswersEachRequestWithItsExitStatus) {
    const auto source = temp / "store.sqlite";
    writeFile(source, sqliteHeader + "content");
    // This script takes the place of systemctl. The shell's printf repeats its format for each
    // argument, so every argument is appended on a line of its own, and calls add up over the
    // whole test.
    writeFile(temp / "systemctl",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (temp / "systemctl-calls").string() + "'\n");
    fs::permissions(temp / "systemctl", fs::perms(0755));

    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int exitCode;
    };
    const std::string other = "PKEXEC_UID=" + std::to_string(::geteuid() + 1);
    // The statuses are 0 for success, 1 for a request that failed and 2 for wrong usage. A caller
    // that is not a number is a failure, not wrong usage. The order of enable and disable is the
    // order expected in the record of calls.
    const std::vector<Case> cases = {
        {{"provision", source.string()}, {other}, 1},
        {{"provision", source.string()}, {"PKEXEC_UID=me"}, 1},
        {{"provision", source.string()}, {me}, 0},
        {{"block-on"}, {me}, 0},
        {{}, {me}, 2},
        {{"block-on", "extra"}, {me}, 2},
        {{"enable"}, {me}, 0},
        {{"disable"}, {me}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runProgram(c.arguments, c.environment).exitCode, c.exitCode)
            << ::testing::PrintToString(c.arguments) << " " << ::testing::PrintToString(c.environment);
    EXPECT_TRUE(fs::exists(root / "block.flag"));
    // The exact text shows that systemctl ran twice and no more: none of the other requests,
    // refused ones included, reached it.
    EXPECT_EQ(readFile(temp / "systemctl-calls"), "enable\n--now\ncom.castovane.app.esext.service\n"
                                                  "disable\n--now\ncom.castovane.app.esext.service\n");
}

} // namespace
} // namespace avcore::admin
