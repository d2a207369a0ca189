// The daemon's command line, run as the built program: help and version end at once, anything else is
// refused with one line and status 2, and nothing of it starts guarding.
#include "AVCore/Platform/ChildProcess.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace avcore::brindlemark {
namespace {

// A fatal assertion cannot stand in a function that returns a value, so a program that could not
// be run is recorded with EXPECT_TRUE and answered with exit code -1. That matches neither the 0
// nor the 2 the tests compare with, so they fail as well instead of reading an empty optional.
platform::ChildProcessOutcome runDaemon(const std::vector<std::string>& arguments) {
    platform::ChildProcessRequest request;
    request.path = BRINDLEMARK_PROGRAM;
    request.args = arguments;
    // The deadline is a point in time, not a length, so it is worked out anew for each run.
    request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto outcome = platform::runChildProcess(request);
    EXPECT_TRUE(outcome);
    return outcome.value_or(platform::ChildProcessOutcome{"", "", -1, false, false});
}

TEST(BrindlemarkProgram, PrintsHelpAndVersionAndEndsWithoutStarting) {
    const auto help = runDaemon({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.standardError;
    EXPECT_TRUE(help.standardOutput.starts_with("usage: brindlemark [--help | --version]\n"));
    EXPECT_EQ(help.standardError, "");

    const auto version = runDaemon({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.standardError;
    EXPECT_EQ(version.standardOutput, "brindlemark " CASTOVANE_VERSION "\n");
    EXPECT_FALSE(version.stopped);
}

TEST(BrindlemarkProgram, RefusesAnyOtherArgumentsWithOneLineAndStatusTwo) {
    // "--version" and "--help" are each accepted alone but not together, and an empty argument is
    // not the same as no argument.
    const std::vector<std::vector<std::string>> refused = {
        {"--verbose"},      {"-h"}, {""}, {"/usr/bin"}, {"--help", "extra"}, {"--version", "--help"},
        {"a\nsecond line"},
    };
    for (const auto& arguments : refused) {
        const auto outcome = runDaemon(arguments);
        EXPECT_EQ(outcome.exitCode, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(outcome.standardOutput, "") << ::testing::PrintToString(arguments);
        EXPECT_TRUE(outcome.standardError.starts_with("brindlemark: ")) << outcome.standardError;
        // The argument "a\nsecond line" makes this count matter: echoed unchanged, its line feed
        // would give two lines.
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << outcome.standardError;
    }
}

} // namespace
} // namespace avcore::brindlemark
