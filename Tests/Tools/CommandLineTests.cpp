/*
 * Checks how CommandLine turns argv words into typed variables, by parsing fixed word lists in
 * this process and comparing the bound variables, the returned status and the exact text on both
 * output streams. Most tests go through parse(), which binds one full set of options and arguments
 * to a Targets and returns the rest of the outcome as a Run. Two tests build a CommandLine of
 * their own, because they need one that takes no arguments. An empty status lets the program go
 * on, 2 refuses the command line and 0 ends it after the help.
 */
#include "tools/CommandLine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using castovane::tools::CommandLine;

// Every kind of target the programs bind, each starting from a value no case gives.
struct Targets {
    std::string text = "unset";
    std::filesystem::path path = "unset";
    std::int64_t whole = -7;
    std::uint64_t count = 7;
    double number = 0.5;
    std::optional<int> workers;
    bool flag = false;
    bool on = true;
    std::vector<std::string> repeated;
    std::string first = "unset";
    int second = -1;
    std::vector<std::string> rest;
};

// The status is empty when the program may go on, otherwise its exit status; the two strings hold
// all that the parse wrote to each stream.
struct Run {
    std::optional<int> status;
    std::string errors;
    std::string output;
};

// The words come without the program name. Parsed values land in t, which must outlive only this
// call.
Run parse(Targets& t, std::vector<std::string> words) {
    CommandLine commandLine("prog", "prog [options] FIRST [SECOND] REST...");
    // Arguments fill up in the order bound here: of "first", "100", "r1", the first goes to FIRST,
    // the second to SECOND and the third to the rest.
    commandLine.option("--text", t.text)
        .option("--path", t.path)
        .option("--whole", t.whole)
        .option("--count", t.count)
        .option("--number", t.number, 0.0, 10.0)
        .option("--workers", t.workers, 1, 64)
        .flag("--flag", t.flag)
        .flag("--off", t.on, false)
        .option("--repeated", t.repeated)
        .argument("FIRST", t.first)
        .argument("SECOND", t.second, 0, 100)
        .rest(t.rest);
    // Inserted before any pointer is taken, since growing the vector could move the strings and
    // leave argv dangling.
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    // Both captures must begin before the parse and be fetched after it: GoogleTest allows one
    // capture per stream at a time, and fetching ends it.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Run run;
    run.status = commandLine.parse(static_cast<int>(argv.size()), argv.data());
    run.output = testing::internal::GetCapturedStdout();
    run.errors = testing::internal::GetCapturedStderr();
    return run;
}

TEST(CommandLineTest, readsEveryFormOfOptionAndArgument) {
    Targets t;
    // Mixes separate and "=" values with arguments in between. "-42" is taken as the value of
    // --whole despite its dash, and 64, 100 and 18446744073709551615 (2^64 - 1) sit exactly on
    // their upper bounds, which are therefore inclusive.
    const auto run = parse(t, {"--text",      "a b",
                               "--path=/x/y", "--whole",
                               "-42",         "--count=18446744073709551615",
                               "--number",    "2.5e0",
                               "--workers",   "64",
                               "--flag",      "--off",
                               "--repeated",  "one",
                               "first",       "--repeated=two",
                               "100",         "r1",
                               "--",          "--whole",
                               "-5"});
    ASSERT_FALSE(run.status) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(t.text, "a b");
    EXPECT_EQ(t.path, "/x/y");
    EXPECT_EQ(t.whole, -42);
    EXPECT_EQ(t.count, UINT64_MAX);
    EXPECT_EQ(t.number, 2.5);
    EXPECT_EQ(t.workers, 64);
    EXPECT_TRUE(t.flag);
    // The target began as true, so false shows that --off stored the value it was bound with.
    EXPECT_FALSE(t.on);
    EXPECT_EQ(t.repeated, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(t.first, "first");
    EXPECT_EQ(t.second, 100);
    // After "--" nothing is an option.
    EXPECT_EQ(t.rest, (std::vector<std::string>{"r1", "--whole", "-5"}));
}

// The words contain no FIRST, yet the parse succeeds: a missing argument is no error and its
// target keeps its start value.
TEST(CommandLineTest, leavesTargetsAloneWhenNotGivenAndTheLastValueHolds) {
    Targets t;
    const auto run = parse(t, {"--whole", "1", "--whole", "2"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(t.whole, 2);
    EXPECT_EQ(t.text, "unset");
    EXPECT_EQ(t.count, 7u);
    EXPECT_EQ(t.number, 0.5);
    // An optional target stays empty, so a program can tell "not given" from any given number.
    EXPECT_FALSE(t.workers);
    EXPECT_TRUE(t.on);
    EXPECT_EQ(t.first, "unset");
    EXPECT_EQ(t.second, -1);
}

TEST(CommandLineTest, refusesABadCommandLineWithOneLineAndStatusTwo) {
    // Edges of each check: 9223372036854775808 is 2^63, one past the signed maximum, and
    // 18446744073709551616 is 2^64, one past the unsigned one. A leading space is refused, 1e400
    // is too large for a double and counts as no number, and a newline in the word is shown as "?"
    // so that the message stays on one line.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--whole", "abc"}, "prog: --whole: \"abc\" is not a whole number"},
        {{"--whole", "1.5"}, "prog: --whole: \"1.5\" is not a whole number"},
        {{"--whole", "12abc"}, "prog: --whole: \"12abc\" is not a whole number"},
        {{"--whole", " 12"}, "prog: --whole: \" 12\" is not a whole number"},
        {{"--whole="}, "prog: --whole: \"\" is not a whole number"},
        {{"--whole", "9223372036854775808"}, "prog: --whole: \"9223372036854775808\" is out of range"},
        {{"--count", "-1"}, "prog: --count: \"-1\" is not a whole number from 0 up"},
        {{"--count", "18446744073709551616"}, "prog: --count: \"18446744073709551616\" is out of range"},
        {{"--number", "abc"}, "prog: --number: \"abc\" is not a number"},
        {{"--number", "nan"}, "prog: --number: \"nan\" is not a number"},
        {{"--number", "inf"}, "prog: --number: \"inf\" is not a number"},
        {{"--number", "1e400"}, "prog: --number: \"1e400\" is not a number"},
        {{"--number", "10.5"}, "prog: --number: \"10.5\" is outside 0 to 10"},
        {{"--workers", "0"}, "prog: --workers: \"0\" is outside 1 to 64"},
        {{"--path", ""}, "prog: --path: an empty path"},
        {{"--text"}, "prog: --text needs a value"},
        {{"--flag=yes"}, "prog: --flag takes no value"},
        {{"--unknown", "1"}, "prog: unknown option --unknown"},
        {{"--unknown=1"}, "prog: unknown option --unknown"},
        {{"-x"}, "prog: unknown option -x"},
        {{"first", "101"}, "prog: SECOND: \"101\" is outside 0 to 100"},
        {{"first", "x\ny"}, "prog: SECOND: \"x?y\" is not a whole number"},
    };
    for (const auto& c : cases) {
        // New targets for each case, so nothing stored before one refusal reaches the next.
        Targets t;
        const auto run = parse(t, c.words);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.errors, c.message + "\n");
        EXPECT_EQ(run.output, "") << c.message;
    }
}

// parse() would not do here, as its FIRST would take the stray word.
TEST(CommandLineTest, refusesAWordLeftOverWhenNothingTakesIt) {
    CommandLine commandLine("prog", "prog [--n N]");
    int n = 0;
    commandLine.option("--n", n);
    // Arrays rather than literals, because argv needs pointers to writable characters.
    char prog[] = "prog", stray[] = "stray";
    char* argv[] = {prog, stray};
    testing::internal::CaptureStderr();
    EXPECT_EQ(commandLine.parse(2, argv), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: unexpected argument \"stray\"\n");
}

TEST(CommandLineTest, helpPrintsTheUsageAndEndsWell) {
    Targets t;
    // The "abc" after --help would give status 2 if it were judged; status 0 with no error text
    // shows that --help settles the outcome first.
    const auto run = parse(t, {"--whole", "3", "--help", "--whole", "abc"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "usage: prog [options] FIRST [SECOND] REST...\n");
    EXPECT_EQ(run.errors, "");
}

TEST(CommandLineTest, passesALibrarysOwnOptionsOnInOrder) {
    CommandLine commandLine("prog", "prog [--n N]");
    int n = 0;
    // Words are passed on by prefix, so the library's options need not be bound one by one.
    commandLine.option("--n", n).passOn("--benchmark_");
    char prog[] = "prog", filter[] = "--benchmark_filter=BM_x", flag[] = "--n", value[] = "3",
         repetitions[] = "--benchmark_repetitions=2";
    char* argv[] = {prog, filter, flag, value, repetitions};
    ASSERT_FALSE(commandLine.parse(5, argv));
    EXPECT_EQ(n, 3);
    const auto& passed = commandLine.passedOn();
    // Five words less "--n" and its "3" leave three: the program name stays in front, as a
    // library's own argv parsing expects, then the two matching words in their given order. The
    // size is asserted because the lines below index up to 2.
    ASSERT_EQ(passed.size(), 3u);
    EXPECT_EQ(passed[0], prog);
    EXPECT_EQ(passed[1], filter);
    EXPECT_EQ(passed[2], repetitions);
}

} // namespace
