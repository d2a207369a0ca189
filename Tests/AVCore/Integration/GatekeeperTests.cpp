/*
 * Checks how the result of the assessment tool becomes a verdict with an outcome and a source.
 * assess runs the tool through a command runner, and verdictFrom interprets a finished result. A
 * scripted runner supplies exit codes and output, so the rules can be tested without the tool.
 * Acceptance rests on the exit code, while the text supplies a rejection and the source.
 */
#include "AVCore/Integration/CodeSigning.hpp"
#include "AVCore/Integration/Gatekeeper.hpp"

#include "Support/ScriptedCommandRunner.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using Outcome = GatekeeperVerdict::Outcome;

TEST(Gatekeeper, ReadsOutcomeAndSourceFromTheAssessmentTool) {
    struct Case {
        const char* name;
        int exitCode;
        const char* out;
        const char* err;
        Outcome outcome;
        const char* source;
        bool notarized;
    };
    // Exit code 0 means accepted. Otherwise "rejected" in any letter case, searched in standard
    // output joined directly to standard error, means rejected, and anything else is unknown. The
    // source is the first line with the marker, trimmed and with each marker removed, so "source=a
    // source=b" gives "a b". Notarised needs acceptance as well as the source text.
    const Case cases[] = {
        {"accepted notarised", 0, "", "/x: accepted\nsource=Notarized Developer ID\n", Outcome::accepted,
         "Notarized Developer ID", true},
        {"source trimmed of blanks and tabs", 0, "", " \tsource= Notarized Developer ID \t\n",
         Outcome::accepted, "Notarized Developer ID", true},
        {"same line, non-zero exit", 3, "", "source=Notarized Developer ID\n", Outcome::unknown,
         "Notarized Developer ID", false},
        {"rejected without source", 3, "", "/x: REJECTED\n", Outcome::rejected, "unknown", false},
        {"word accepted does not decide", 1, "accepted\n", "", Outcome::unknown, "unknown", false},
        {"stdout and stderr joined directly", 3, "rej", "ected\n", Outcome::rejected, "unknown", false},
        {"first source line wins, every marker removed", 0, "\nsource=a source=b\nsource=c\n", "",
         Outcome::accepted, "a b", false},
        {"accepted, not notarised", 0, "source=Apple System\n", "", Outcome::accepted, "Apple System", false},
    };
    for (const auto& c : cases) {
        // A fresh runner for each case keeps the recorded calls apart, so exactly one is found
        // below.
        test::ScriptedCommandRunner runner;
        runner.answer(Gatekeeper::toolPath, c.exitCode, c.out, c.err);
        const auto verdict = Gatekeeper::assess(runner, "/Applications/X.app/Contents/MacOS/X");
        EXPECT_EQ(verdict.outcome, c.outcome) << c.name;
        EXPECT_EQ(verdict.source, c.source) << c.name;
        EXPECT_EQ(verdict.isNotarized(), c.notarized) << c.name;
        const auto calls = runner.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The path is passed as an argument of its own, so no shell quoting is involved.
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--assess", "--type", "execute", "-vv",
                                                           "/Applications/X.app/Contents/MacOS/X"}));
        EXPECT_EQ(calls[0].timeout, 20);
    }
}

TEST(Gatekeeper, ATimedOutAssessmentIsNotAccepted) {
    // Exit code 0 and a notarised source would mean acceptance if the timeout did not take
    // precedence.
    Shell::Result result;
    result.exitCode = 0;
    result.timedOut = true;
    result.standardError = "source=Notarized Developer ID\n";
    const auto verdict = Gatekeeper::verdictFrom(result);
    EXPECT_EQ(verdict.outcome, Outcome::unknown);
    EXPECT_FALSE(verdict.isNotarized());
}

TEST(Gatekeeper, IsUnknownWhereTheToolCannotBeRun) {
    test::ScriptedCommandRunner scripted;
    // The scripted runner has been given no answer here, which stands for a tool that cannot be
    // started. The verdict is then unknown in both fields, not a rejection.
    EXPECT_EQ(Gatekeeper::assess(scripted, "/bin/true"), (GatekeeperVerdict{Outcome::unknown, "unknown"}));
    SystemCommandRunner system; // no assessment tool on this system
    const auto verdict = Gatekeeper::assess(system, "/bin/true");
    EXPECT_EQ(verdict, (GatekeeperVerdict{Outcome::unknown, "unknown"}));
    EXPECT_FALSE(verdict.isNotarized());
    EXPECT_EQ(rawValue(Outcome::accepted), "accepted");
    EXPECT_EQ(rawValue(Outcome::rejected), "rejected");
    EXPECT_EQ(rawValue(Outcome::unknown), "unknown");
}

} // namespace
} // namespace avcore
