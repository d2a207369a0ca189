#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Integration/ToolPaths.hpp"

#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

// Fake tools are shell scripts written into a temporary folder and run through the system runner.
class SystemRunner : public ::testing::Test {
protected:
    std::string tool(const std::string& name, const std::string& body, bool executable = true) {
        const fs::path path = dir_ / name;
        test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }

    std::optional<Shell::Result> run(const std::string& path, double timeout = 20,
                                     std::stop_token stop = {}) {
        return Shell::run(runner_, path, {}, timeout, std::move(stop));
    }

    test::TempDir dir_;
    SystemCommandRunner runner_;
};

TEST_F(SystemRunner, RefusesWhatIsNotAnExecutableFileWithoutStartingIt) {
    const std::string marker = (dir_ / "started").string();
    const std::string notExecutable = tool("plain", "touch '" + marker + "'", false);
    fs::create_directory(dir_ / "folder");
    // A path relative to the working directory is never run, even when it leads to a tool.
    const std::string relative = fs::relative(tool("relative", "touch '" + marker + "'"), fs::current_path());
    ASSERT_FALSE(relative.starts_with('/'));
    for (const std::string& path :
         {notExecutable, (dir_ / "folder").string(), (dir_ / "missing").string(), relative, std::string()}) {
        EXPECT_FALSE(run(path)) << path;
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SystemRunner, ReturnsOutputsAndExitCodes) {
    struct Case {
        const char* body;
        const char* out;
        const char* err;
        int exitCode;
    };
    const Case cases[] = {
        {"exit 0", "", "", 0},
        {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
        {"printf '\\377ok\\300'", "\xEF\xBF\xBDok\xEF\xBF\xBD", "", 0},
        {"echo \"$LC_ALL\"", "C\n", "", 0},                 // parsed output never depends on the locale
        {"read line; echo \"read=$?\"", "read=1\n", "", 0}, // stdin is /dev/null, never inherited
        {"echo \"$0\" \"$#\"", nullptr, "", 0},             // checked below
        {"kill -KILL $$", "", "", 128 + SIGKILL},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = tool("case" + std::to_string(++n), c.body);
        const auto result = run(path);
        ASSERT_TRUE(result) << c.body;
        EXPECT_EQ(result->standardOutput, c.out ? std::string(c.out) : path + " 0\n") << c.body;
        EXPECT_EQ(result->standardError, c.err) << c.body;
        EXPECT_EQ(result->exitCode, c.exitCode) << c.body;
        EXPECT_EQ(result->ok(), c.exitCode == 0) << c.body;
        EXPECT_FALSE(result->timedOut) << c.body;
        EXPECT_FALSE(result->outputTruncated) << c.body;
    }
}

TEST_F(SystemRunner, PassesArgumentsVerbatimWithoutAShell) {
    const auto path = tool("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    const auto result = Shell::run(runner_, path, {"a b", "$(x)", "", "*"}, 20);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "[a b][$(x)][][*]");
}

TEST_F(SystemRunner, DrainsMoreThanAPipeHoldsOnBothStreams) {
    // Standard error is filled first, so a runner that read standard output to its end first would stall.
    const auto path = tool("chatty", "head -c 1200000 /dev/zero | tr '\\0' e >&2\n"
                                     "head -c 1300000 /dev/zero | tr '\\0' o");
    const auto result = run(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardError, std::string(1200000, 'e'));
    EXPECT_EQ(result->standardOutput, std::string(1300000, 'o'));
    EXPECT_TRUE(result->ok());
}

TEST_F(SystemRunner, KeepsAtMostTheCapPerStreamButDrainsTheRestAndKeepsTheExitCode) {
    const std::size_t cap = 16u << 20;
    const auto path = tool("flood", "head -c " + std::to_string(cap + 100000) +
                                        " /dev/zero | tr '\\0' x\necho tail >&2\nexit 0");
    const auto result = run(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput.size(), cap);
    EXPECT_EQ(result->standardError, "tail\n");
    EXPECT_TRUE(result->outputTruncated);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_TRUE(result->ok());
}

TEST_F(SystemRunner, StopsAToolAtItsTimeOutAndKeepsWhatItPrinted) {
    struct Case {
        const char* name;
        const char* body;
        int exitCode;
    };
    const Case cases[] = {
        {"polite", "echo before; echo oops >&2; exec sleep 60", 128 + SIGTERM},
        // Ignores SIGTERM (and so do its children): only the kill after the grace period ends it.
        {"stubborn", "trap '' TERM; echo before; echo oops >&2; while :; do sleep 1; done", 128 + SIGKILL},
        // Exits 0 when asked to stop: still not a finished run.
        {"quitter", "trap 'exit 0' TERM; echo before; echo oops >&2; sleep 60 & wait", 0},
    };
    for (const auto& c : cases) {
        const auto result = run(tool(c.name, c.body), 0.3);
        ASSERT_TRUE(result) << c.name;
        EXPECT_TRUE(result->timedOut) << c.name;
        EXPECT_FALSE(result->ok()) << c.name;
        EXPECT_EQ(result->exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result->standardOutput, "before\n") << c.name;
        EXPECT_EQ(result->standardError, "oops\n") << c.name;
    }
}

TEST_F(SystemRunner, ReturnsTheToolsOwnStatusWhenAGrandchildStillHoldsThePipes) {
    const std::string pidFile = (dir_ / "grandchild.pid").string();
    const auto path = tool("parent", "sleep 60 &\necho $! > '" + pidFile + "'\necho done\nexit 3");
    const auto result = run(path, 60);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_EQ(result->standardOutput, "done\n");
    EXPECT_FALSE(result->timedOut);
    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 1);
    ::kill(grandchild, SIGKILL);
}

TEST_F(SystemRunner, AStopRequestEndsTheToolAsTheTimeOutDoes) {
    // Stop asked before the run: the tool is ended at once.
    std::stop_source early;
    early.request_stop();
    auto result = run(tool("early", "echo started; exec sleep 60"), 60, early.get_token());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_FALSE(result->ok());

    // Stop asked while it runs: the tool tells through a FIFO that it has started.
    const fs::path fifo = dir_ / "ready";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source source;
    std::jthread stopper([&] {
        std::ifstream ready(fifo); // opens once the tool opens the FIFO for writing
        std::string word;
        ready >> word;
        source.request_stop();
    });
    result = run(tool("late", "echo started\necho ready > '" + fifo.string() + "'\nexec sleep 60"), 60,
                 source.get_token());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->exitCode, 128 + SIGTERM);
    EXPECT_EQ(result->standardOutput, "started\n");
}

TEST_F(SystemRunner, ALineLimitEndsTheToolOnceItsLinesAreIn) {
    struct Case {
        const char* name;
        const char* body;
        std::size_t limit;
        std::string out;
        bool reached;
        std::optional<int> exitCode; // none: whatever the tool makes of its closed pipe
    };
    const std::string thousand = [] {
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += "line\n";
        return lines;
    }();
    const Case cases[] = {
        // Would print for ever: the closed pipe or the runner's stop ends it.
        {"endless", "exec yes line", 1000, thousand, true, std::nullopt},
        // Ignores the closed pipe and prints on: only the runner's stop ends it.
        {"stubborn", "trap '' PIPE; while :; do echo line; done 2>/dev/null", 1000, thousand, true,
         128 + SIGTERM},
        // Its lines are in long before it would finish.
        {"slow", "echo a; echo b; echo err >&2; exec sleep 60", 2, "a\nb\n", true, 128 + SIGTERM},
        // The limit falls inside one write: what is kept ends with the limit's line.
        {"one write", "printf 'a\\nb\\nc\\nd'; exec sleep 60", 2, "a\nb\n", true, 128 + SIGTERM},
        // Fewer lines than the limit: an ordinary run.
        {"short", "printf 'a\\nb'", 3, "a\nb", false, 0},
        // Both lines in one write: a second write after the first line could meet the closed pipe and end
        // the tool by SIGPIPE instead of the runner's stop.
        {"a limit of 0 counts as 1", "printf 'a\\nb\\n'; exec sleep 60", 0, "a\n", true, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        CommandOptions options;
        options.timeout = 60;
        options.outputLineLimit = c.limit;
        const auto result = runner_.run(tool(c.name, c.body), {}, options);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->standardOutput, c.out) << c.name;
        EXPECT_EQ(result->lineLimitReached, c.reached) << c.name;
        EXPECT_FALSE(result->timedOut) << c.name;
        EXPECT_FALSE(result->outputTruncated) << c.name;
        if (c.exitCode) {
            EXPECT_EQ(result->exitCode, *c.exitCode) << c.name;
        }
    }
    // Standard error is read on as before.
    CommandOptions options;
    options.timeout = 60;
    options.outputLineLimit = 1;
    const auto result = runner_.run(tool("both", "echo err >&2; echo a; echo b"), {}, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->standardOutput, "a\n");
    EXPECT_EQ(result->standardError, "err\n");
}

TEST_F(SystemRunner, RunsTheLlvmToolsForTheMacDisassemblerPaths) {
    for (const char* path : {"/usr/bin/otool", "/usr/bin/objdump"}) {
        const std::string program(ToolPaths::resolve(path));
        EXPECT_NE(program, path);
        const auto result = Shell::run(runner_, path, {"--version"}, 30);
        ASSERT_TRUE(result) << path << " -> " << program;
        EXPECT_NE(result->standardOutput.find("LLVM"), std::string::npos) << result->standardOutput;
    }
    EXPECT_EQ(ToolPaths::resolve("/bin/ps"), "/bin/ps");
}

TEST_F(SystemRunner, AnAddressSpaceLimitStopsAToolThatAllocatesPastIt) {
    // dd allocates its whole block up front.
    const std::vector<std::string> args = {"if=/dev/zero", "of=/dev/null", "bs=256M", "count=1"};
    CommandOptions options;
    options.timeout = 60;
    options.addressSpaceLimit = 64u << 20;
    const auto limited = runner_.run("/bin/dd", args, options);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->ok());
    options.addressSpaceLimit.reset();
    const auto unlimited = runner_.run("/bin/dd", args, options);
    ASSERT_TRUE(unlimited);
    EXPECT_TRUE(unlimited->ok()) << unlimited->standardError;
}

TEST_F(SystemRunner, AnAddressSpaceLimitIsInPlaceWhenTheToolStarts) {
    // The limit must hold from the tool's first instruction, not land some time after it started.
    CommandOptions options;
    options.timeout = 30;
    options.addressSpaceLimit = std::uint64_t{3} << 30;
    const auto result = runner_.run("/bin/cat", {"/proc/self/limits"}, options);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok()) << result->standardError;
    const auto line = result->standardOutput.find("Max address space");
    ASSERT_NE(line, std::string::npos) << result->standardOutput;
    const auto end = result->standardOutput.find('\n', line);
    EXPECT_NE(result->standardOutput.substr(line, end - line).find("3221225472"), std::string::npos)
        << result->standardOutput;
}

TEST(ShellLines, SplitsStandardOutputAtLineFeedsLeavingOutEmptyPieces) {
    test::ScriptedCommandRunner runner;
    runner.answer("/t/lines", 0, "first\n\nsecond\n");
    runner.answer("/t/crlf", 7, "a\r\nb", "ignored\n");
    runner.answer("/t/empty", 0, "");
    EXPECT_EQ(Shell::lines(runner, "/t/lines", {}, 15), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Shell::lines(runner, "/t/crlf", {}, 15), (std::vector<std::string>{"a\r", "b"}));
    EXPECT_TRUE(Shell::lines(runner, "/t/empty", {}, 15).empty());
    EXPECT_TRUE(Shell::lines(runner, "/t/missing", {"x"}, 15).empty());
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].args, std::vector<std::string>{"x"});
    EXPECT_EQ(calls[3].timeout, 15);
}

} // namespace
} // namespace avcore
