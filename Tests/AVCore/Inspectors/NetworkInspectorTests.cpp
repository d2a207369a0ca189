/*
 * Follows network findings from lsof text to a judged process. parse turns the listing into
 * connections, judge joins them with a map from process number to executable and scores each
 * program by signature and location, and inspect runs the tool itself. The tests feed parse and
 * judge by hand, so expected values do not depend on the host's connections; signatures come from
 * a fake checker with a fixed status.
 */
#include "AVCore/Inspectors/NetworkInspector.hpp"

#include "Support/FakeCodeSignChecker.hpp"
#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using Connection = NetworkInspector::Connection;

// What Debian's lsof printed for "lsof -i -nP" (process names and numbers as recorded).
constexpr const char* recordedLsof =
    "COMMAND     PID   USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
    "systemd-r   310 systemd-resolve 13u  IPv4  20117      0t0  UDP 127.0.0.53:53 \n"
    "sshd        712   root    3u  IPv4  21801      0t0  TCP *:22 (LISTEN)\n"
    "sshd        712   root    4u  IPv6  21803      0t0  TCP *:22 (LISTEN)\n"
    "python3    1411   root    3u  IPv4 368622      0t0  TCP 127.0.0.1:47163 (LISTEN)\n"
    "python3    1411   root    4u  IPv4 368623      0t0  TCP 127.0.0.1:41836->127.0.0.1:47163 (ESTABLISHED)\n"
    "python3    1411   root    5u  IPv4 368624      0t0  TCP 127.0.0.1:47163->127.0.0.1:41836 (ESTABLISHED)\n"
    "firefox-e  2210   user   91u  IPv6 401233      0t0  TCP [2001:db8::5]:50412->[2001:db8::1]:443 "
    "(ESTABLISHED)\n"
    "chronyd     601 _chrony   5u  IPv4  19998      0t0  UDP 127.0.0.1:323->127.0.0.1:9\n";

// The eight data lines give eight connections in order; the header gives none. The UDP lines end
// after the address, so their state is an empty string.
TEST(NetworkInspector, ParsesRecordedLsofOutput) {
    const auto connections = NetworkInspector::parse(recordedLsof);
    ASSERT_EQ(connections.size(), 8u);
    EXPECT_EQ(connections[0], (Connection{310, "systemd-r", "127.0.0.53:53", ""}));
    EXPECT_EQ(connections[1], (Connection{712, "sshd", "*:22", "(LISTEN)"}));
    EXPECT_EQ(connections[4],
              (Connection{1411, "python3", "127.0.0.1:41836->127.0.0.1:47163", "(ESTABLISHED)"}));
    EXPECT_EQ(connections[7], (Connection{601, "chronyd", "127.0.0.1:323->127.0.0.1:9", ""}));
}

// The first line with content is taken as the header, even if it looks like data. A later line
// needs at least nine pieces split at spaces, with a process number in second place.
TEST(NetworkInspector, SkipsLinesWithoutTheColumns) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    // A command with a space moves "app" into the number's place, and 2147483648 is one more than
    // a signed 32-bit integer holds. The tab line still has nine pieces, but "a" and "1" stick
    // together, so "u" lands where the number should be. The last case shows what is tolerated:
    // blank lines, a plus sign and extra pieces.
    const Case cases[] = {
        {"empty", "", 0},
        {"header only", "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n", 0},
        {"a data line in the header's place", "a 1 u 3u IPv4 1 0t0 TCP x->y (ESTABLISHED)\n", 0},
        {"eight pieces", "H\na 1 u 3u IPv4 1 0t0 TCP\n", 0},
        {"name with a space", "H\nmy app 77 u 3u IPv4 1 0t0 TCP a->b (ESTABLISHED)\n", 0},
        {"pid out of range", "H\na 2147483648 u 3u IPv4 1 0t0 TCP a->b\n", 0},
        {"tabs are no separators", "H\na\t1 u 3u IPv4 1 0t0 TCP a->b c\n", 0},
        {"blank lines and extra pieces", "\nH\n\n\na +5 u 3u IPv4 1 0t0 TCP a->b (ESTABLISHED) extra\n", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetworkInspector::parse(c.text).size(), c.count) << c.name;
}

// The weights add up: 45 for an unsigned program, 55 for a tampered one and 40 for an unusual
// location. So unsigned in /Users/Shared gives 45 + 40 = 85, and tampered in /var/tmp gives 55 +
// 40 = 95. A status of error adds nothing itself, which leaves 40 for the location.
TEST(NetworkInspector, ScoresProgramsHoldingLiveConnections) {
    test::TempDir home;
    const std::string homeFolder = home.path().string();
    const std::string downloads = homeFolder + "/Downloads/tool";
    struct Case {
        const char* name;
        std::string path;
        SignatureStatus status;
        // Empty means that no finding is expected.
        std::optional<std::int64_t> score;
        std::vector<std::string> signals;
    };
    const Case cases[] = {
        {"unsigned",
         "/opt/app/bin/a",
         SignatureStatus::unsignedCode,
         45,
         {"unsigned process with network connections"}},
        {"tampered",
         "/opt/app/bin/a",
         SignatureStatus::invalid,
         55,
         {"tampered process with network connections"}},
        {"valid, usual place", "/opt/app/bin/a", SignatureStatus::valid, std::nullopt, {}},
        {"cannot be checked, from /tmp",
         "/tmp/a",
         SignatureStatus::error,
         40,
         {"network process runs from an unusual location"}},
        {"cannot be checked, from Downloads",
         downloads,
         SignatureStatus::error,
         40,
         {"network process runs from an unusual location"}},
        {"unsigned in /Users/Shared",
         "/Users/Shared/a",
         SignatureStatus::unsignedCode,
         85,
         {"unsigned process with network connections", "network process runs from an unusual location"}},
        {"tampered in /var/tmp",
         "/var/tmp/a",
         SignatureStatus::invalid,
         95,
         {"tampered process with network connections", "network process runs from an unusual location"}},
        {"trusted folder", "/usr/bin/curl", SignatureStatus::invalid, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        test::ScriptedCommandRunner runner;
        test::FakeCodeSignChecker checker(c.status);
        const platform::ProcessSource processes(home / "proc");
        const NetworkInspector inspector(runner, processes, checker, homeFolder);
        std::string listing = "H\n";
        for (int i = 0; i < 7; ++i)
            listing += "a 9 u 3u IPv4 1 0t0 TCP 10.0.0.2:5000" + std::to_string(i) + "->198.51.100." +
                       std::to_string(i) + ":443 (ESTABLISHED)\n";
        // Process 9 is the number used in the listing; the map gives judge its executable without
        // looking at real processes.
        const auto findings = inspector.judge(NetworkInspector::parse(listing), {{9, c.path}});
        ASSERT_EQ(findings.size(), c.score ? 1u : 0u) << c.name;
        if (!c.score) continue;
        EXPECT_EQ(findings[0].score, *c.score) << c.name;
        EXPECT_EQ(findings[0].signals, c.signals) << c.name;
        EXPECT_EQ(findings[0].path, c.path);
        EXPECT_EQ(findings[0].threatClass, ThreatClass::spyware);
        EXPECT_EQ(findings[0].detail,
                  "Outbound connections: 198.51.100.0:443, 198.51.100.1:443, 198.51.100.2:443, "
                  "198.51.100.3:443, 198.51.100.4:443");
    }
}

// Process 1 only listens, and process 4 is not in the map, so both drop out. Process 2 has no
// state because it uses UDP, but it counts through its remote end, the part after the arrow.
// Process 3 is established without an arrow, so its whole address is shown.
TEST(NetworkInspector, OnlyLiveConnectionsOfKnownProcessesCount) {
    test::TempDir home;
    test::ScriptedCommandRunner runner;
    test::FakeCodeSignChecker checker(SignatureStatus::unsignedCode);
    const platform::ProcessSource processes(home / "proc");
    const NetworkInspector inspector(runner, processes, checker, home.path().string());
    const auto connections = NetworkInspector::parse("H\n"
                                                     "listen 1 u 3u IPv4 1 0t0 TCP *:80 (LISTEN)\n"
                                                     "udp 2 u 3u IPv4 1 0t0 UDP 1.2.3.4:9->5.6.7.8:53\n"
                                                     "est 3 u 3u IPv4 1 0t0 TCP 9.9.9.9:1 (ESTABLISHED)\n"
                                                     "gone 4 u 3u IPv4 1 0t0 TCP a->b (ESTABLISHED)\n");
    const auto findings = inspector.judge(connections, {{1, "/opt/l"}, {2, "/opt/u"}, {3, "/opt/e"}});
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].path, "/opt/u");
    EXPECT_EQ(findings[0].detail, "Outbound connections: 5.6.7.8:53");
    EXPECT_EQ(findings[1].detail, "Outbound connections: 9.9.9.9:1");
    // The checker is asked only about the two programs that are reported, not about the one that
    // merely listens.
    EXPECT_EQ(checker.asked().size(), 2u);
}

// The first runner has no answer for /usr/sbin/lsof, so a second call to /usr/bin/lsof follows
// with the same kind of listing arguments. In the second block the first tool does start, and its
// exit code 1 with empty output is accepted as a result: there is no second call.
TEST(NetworkInspector, FallsBackToTheSecondLsofOnlyWhenTheFirstCannotStart) {
    test::TempDir home;
    test::FakeCodeSignChecker checker;
    const platform::ProcessSource processes(home / "proc");
    {
        test::ScriptedCommandRunner runner;
        runner.answer("/usr/bin/lsof", 0, "H\n");
        EXPECT_TRUE(NetworkInspector(runner, processes, checker, "").inspect().empty());
        ASSERT_EQ(runner.calls().size(), 2u);
        EXPECT_EQ(runner.calls()[1].args, (std::vector<std::string>{"-i", "-nP"}));
        EXPECT_EQ(runner.calls()[1].timeout, 15);
    }
    {
        test::ScriptedCommandRunner runner;
        runner.answer("/usr/sbin/lsof", 1, "");
        runner.answer("/usr/bin/lsof", 0, "H\n");
        EXPECT_TRUE(NetworkInspector(runner, processes, checker, "").inspect().empty());
        EXPECT_EQ(runner.calls().size(), 1u);
    }
}

// Each of the 1500 processes has its own number and path, so none are merged into one finding and
// the limit of 1000 is what shortens the result.
TEST(NetworkInspector, PlantedListingsReportAtMostAThousandProcesses) {
    test::TempDir home;
    test::ScriptedCommandRunner runner;
    test::FakeCodeSignChecker checker(SignatureStatus::unsignedCode);
    const platform::ProcessSource processes(home / "proc");
    const NetworkInspector inspector(runner, processes, checker, "");
    std::string listing = "H\n";
    std::unordered_map<std::int32_t, std::string> executables;
    for (int pid = 1; pid <= 1500; ++pid) {
        listing += "p " + std::to_string(pid) + " u 3u IPv4 1 0t0 TCP a->b (ESTABLISHED)\n";
        executables[pid] = "/opt/p" + std::to_string(pid);
    }
    EXPECT_EQ(inspector.judge(NetworkInspector::parse(listing), executables).size(), 1000u);
}

} // namespace
} // namespace avcore
