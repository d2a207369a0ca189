/*
 * Drives RootkitInspector with planted files and scripted tool output, and compares the findings
 * it returns field by field. Startup items and proc entries are written below a TempDir, while a
 * ScriptedCommandRunner answers for ps, kmutil, kextstat, csrutil and nvram by tool path. The
 * inspector receives its startup folders, runner and ProcessSource when constructed, so a test
 * sets up the folders first and then asks for one group of findings. The parsing and comparing
 * steps are also called directly as static functions, with tables of inputs. One test reads the
 * real proc folder, and the last one runs inspect() to pin the order of the checks.
 */
#include "AVCore/Inspectors/RootkitInspector.hpp"

#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace avcore {
namespace {

namespace fs = std::filesystem;
using platform::PropertyListFormat;
using platform::PropertyListValue;
using Value = PropertyListValue;

// Identifiers above the kernel's largest possible pid, so a fake proc folder never meets a real process.
constexpr std::int32_t fakePid = 5'000'000;

// What Debian's procps printed for "ps -axo pid=" (trimmed).
constexpr const char* recordedPs = "      1\n      2\n     17\n    310\n   1411\n";

// Builds the root dictionary of a launch item, with the given variables nested under
// EnvironmentVariables where launchd expects them. The Label plays no part in the expected
// results.
Value environment(Value::Dictionary variables) {
    return Value{Value::Dictionary{{"Label", Value{std::string("x")}},
                                   {"EnvironmentVariables", Value{std::move(variables)}}}};
}

TEST(RootkitInspector, ReadsLibraryInjectionFromLaunchItemsInFileOrder) {
    test::TempDir home;
    const auto agents = home / "LaunchAgents";
    const auto text = [](const char* s) { return Value{std::string(s)}; };
    test::writeFile(agents / "a.plist", platform::writePropertyList(
                                            environment({{"DYLD_INSERT_LIBRARIES", text("/tmp/x.dylib")}}),
                                            PropertyListFormat::xml));
    // Written in the binary format to show that both encodings are read. PATH is left out of the
    // signal, and the other two names are expected in the order given here, LIBRARY before
    // FRAMEWORK, which alphabetical sorting would reverse.
    test::writeFile(agents / "b.plist",
                    platform::writePropertyList(environment({{"PATH", text("/bin")},
                                                             {"DYLD_LIBRARY_PATH", text("/tmp")},
                                                             {"DYLD_FRAMEWORK_PATH", text("/tmp")}}),
                                                PropertyListFormat::binary));
    test::writeFile(agents / "c.plist", platform::writePropertyList(environment({{"PATH", text("/bin")}}),
                                                                    PropertyListFormat::xml));
    // The content would be a finding in a .plist file, so its absence from the result shows that
    // the extension decides what is read.
    test::writeFile(agents / "d.txt",
                    platform::writePropertyList(environment({{"DYLD_LIBRARY_PATH", text("/tmp")}}),
                                                PropertyListFormat::xml));
    // A file that does not parse has to be passed over without ending the scan or producing a
    // finding.
    test::writeFile(agents / "e.plist", "not a property list");
    test::ScriptedCommandRunner runner;
    const platform::ProcessSource processes(home / "proc");
    // The first folder does not exist. The scan has to go on to the second one instead of failing.
    RootkitInspector inspector({home / "missing", agents}, runner, processes);

    auto findings = inspector.dyldInjectionFindings();
    ASSERT_EQ(findings.size(), 2u);
    // Directory iteration has no guaranteed order, so the findings are sorted by path before they
    // are checked by index.
    std::sort(findings.begin(), findings.end(), [](auto& x, auto& y) { return x.path < y.path; });
    EXPECT_EQ(findings[0].path, (agents / "a.plist").string());
    // Naming a library to insert scores 80, while changing just the search paths, as b.plist does,
    // scores 70.
    EXPECT_EQ(findings[0].score, 80);
    EXPECT_EQ(findings[0].severity, Severity::high);
    // The second signal repeats the value of DYLD_INSERT_LIBRARIES. The search path finding below
    // has a single signal and does not show its folders.
    EXPECT_EQ(findings[0].signals,
              (std::vector<std::string>{"launchd item injects libraries via DYLD_INSERT_LIBRARIES",
                                        "injects: /tmp/x.dylib"}));
    EXPECT_EQ(findings[1].score, 70);
    EXPECT_EQ(findings[1].threatName, "Heuristic.DYLDInjection");
    EXPECT_EQ(findings[1].threatClass, ThreatClass::rootkit);
    EXPECT_EQ(findings[1].signals,
              (std::vector<std::string>{
                  "launchd item injects libraries via DYLD_LIBRARY_PATH, DYLD_FRAMEWORK_PATH"}));
    EXPECT_EQ(findings[1].detail, "Library injection persistence");
}

// Of the five startup files, hook.service and panel.desktop are findings, and the preload file
// adds the third. The other three cover a reset, a different variable and an assignment that is a
// mere argument.
TEST(RootkitInspector, ReadsLdPreloadFromUnitsAutostartEntriesAndThePreloadFile) {
    test::TempDir root;
    const auto units = root / "etc/systemd/system";
    const auto autostart = root / "etc/xdg/autostart";
    // One Environment line may hold several quoted assignments. It has to be split and unquoted to
    // find LD_PRELOAD behind A=1.
    test::writeFile(units / "hook.service",
                    "[Service]\nEnvironment=\"A=1\" \"LD_PRELOAD=/tmp/hook.so\"\nExecStart=/usr/bin/true\n");
    // In systemd an empty Environment= clears the assignments made before it, so this unit starts
    // without LD_PRELOAD and must not be reported.
    test::writeFile(
        units / "reset.service",
        "[Service]\nEnvironment=LD_PRELOAD=/tmp/gone.so\nEnvironment=\nExecStart=/usr/bin/true\n");
    // LD_LIBRARY_PATH alone is no finding in a unit, in contrast to DYLD_LIBRARY_PATH in a launch
    // item.
    test::writeFile(units / "path.service",
                    "[Service]\nEnvironment=LD_LIBRARY_PATH=/opt/lib\nExecStart=/x\n");
    // The option -u takes X as its argument, so the reader of the env command line has to step
    // over both words before it reaches the assignment.
    test::writeFile(autostart / "panel.desktop",
                    "[Desktop Entry]\nExec=env -u X LD_PRELOAD=/dev/shm/libp.so panel --start\n");
    // Without env in front, the assignment is an ordinary argument of panel and sets no variable.
    test::writeFile(autostart / "plain.desktop", "[Desktop Entry]\nExec=panel LD_PRELOAD=/tmp/not-env.so\n");
    // Colons separate entries in this file, so the line names two libraries, which the signal
    // joins with a comma.
    test::writeFile(root / "etc/ld.so.preload", "/usr/lib/libhide.so:/tmp/second.so\n");
    test::ScriptedCommandRunner runner;
    const platform::ProcessSource processes(root / "proc");
    // The last argument is the root below which etc/ld.so.preload is looked up. The finding's path
    // includes that root, while its signal text keeps the plain /etc/ld.so.preload.
    RootkitInspector inspector({units, autostart}, runner, processes, {}, root.path());

    // Keyed by file name, so the checks below do not depend on the order in which the sources are
    // read.
    std::map<std::string, Finding> byName;
    // The key is built from finding.path before emplace runs, and std::move is just a cast, so the
    // path is still intact when it is read.
    for (auto& finding : inspector.dyldInjectionFindings())
        byName.emplace(fs::path(finding.path).filename().string(), std::move(finding));
    ASSERT_EQ(byName.size(), 3u);
    const auto& unit = byName.at("hook.service");
    EXPECT_EQ(unit.score, 80);
    EXPECT_EQ(unit.threatName, "Heuristic.DYLDInjection");
    EXPECT_EQ(unit.detail, "Library injection persistence");
    EXPECT_EQ(unit.signals, (std::vector<std::string>{"startup item injects libraries via LD_PRELOAD",
                                                      "injects: /tmp/hook.so"}));
    EXPECT_EQ(byName.at("panel.desktop").signals[1], "injects: /dev/shm/libp.so");
    const auto& file = byName.at("ld.so.preload");
    EXPECT_EQ(file.path, (root / "etc/ld.so.preload").string());
    EXPECT_EQ(file.severity, Severity::high);
    EXPECT_EQ(file.signals,
              (std::vector<std::string>{"/etc/ld.so.preload injects libraries into every program",
                                        "injects: /usr/lib/libhide.so, /tmp/second.so"}));

    // A preload file that names nothing, or none at all, is no finding; nor without a root.
    EXPECT_FALSE(RootkitInspector::preloadFileFinding(" \n\t:\n", "/etc/ld.so.preload"));
    EXPECT_EQ(RootkitInspector({}, runner, processes).dyldInjectionFindings().size(), 0u);
}

TEST(RootkitInspector, ReadsProcessIdentifiersFromPs) {
    // ps pads the numbers on the left, so the leading blanks have to be dropped.
    EXPECT_EQ(RootkitInspector::parsePsLines(Shell::splitLines(recordedPs)),
              (std::vector<std::int32_t>{1, 2, 17, 310, 1411}));
    // A line counts when all of it is one decimal number that fits 32 bits. "+7" gives 7 and "-3"
    // stays negative, while "12a" and "0x10" are dropped whole instead of being cut to 12 and 0.
    // 2147483647 is the largest value that fits, and 2147483648 is dropped rather than wrapped.
    EXPECT_EQ(
        RootkitInspector::parsePsLines({"  +7 ", "-3", "12a", "", " ", "2147483648", "2147483647", "0x10"}),
        (std::vector<std::int32_t>{7, -3, 2147483647}));
}

// A process is hidden when the kernel's list has it, the ps list lacks it and it is still alive.
// An empty ps list gives no finding, since otherwise a ps that printed nothing would make the
// whole system look hidden.
TEST(RootkitInspector, ReportsOnlyProcessesHiddenFromPsThatAreStillAlive) {
    // Pid 40 plays the process that ended between the two listings. In the "one hidden" case both
    // 41 and 40 are missing from ps, and just 41 is reported.
    const auto alive = [](std::int32_t pid) { return pid != 40; };
    struct Case {
        const char* name;
        std::vector<std::int32_t> known;
        std::vector<std::int32_t> listed;
        std::optional<std::string> detail;
    };
    // Filled downwards from 112 to 101, so the ascending numbers expected below show that the
    // result is sorted. The detail stops after ten, which leaves out 111 and 112.
    std::vector<std::int32_t> twelve;
    for (std::int32_t pid = 112; pid >= 101; --pid)
        twelve.push_back(pid);
    const Case cases[] = {
        {"nothing hidden", {1, 2, 3}, {1, 2, 3, 9}, std::nullopt},
        {"ps printed nothing", {1, 2, 3}, {}, std::nullopt},
        {"kernel list empty", {}, {1}, std::nullopt},
        {"0 and 1 never reported", {0, 1, 5}, {5}, std::nullopt},
        {"exited meanwhile", {5, 40}, {5}, std::nullopt},
        {"one hidden", {5, 41, 40}, {5}, "Hidden PIDs: 41"},
        {"twelve hidden", twelve, {5}, "Hidden PIDs: 101, 102, 103, 104, 105, 106, 107, 108, 109, 110"},
    };
    for (const auto& c : cases) {
        const auto finding = RootkitInspector::hiddenFinding(c.known, c.listed, alive);
        // An assertion rather than an expectation, because the finding is dereferenced below and
        // must exist whenever a detail is expected.
        ASSERT_EQ(finding.has_value(), c.detail.has_value()) << c.name;
        if (!finding) continue;
        EXPECT_EQ(finding->detail, c.detail) << c.name;
        EXPECT_EQ(finding->score, 85);
        EXPECT_EQ(finding->severity, Severity::critical);
        EXPECT_EQ(finding->path, "/");
        EXPECT_EQ(finding->threatName, "Heuristic.HiddenProcess");
    }
    // The detail is cut at ten numbers, but the signal still carries the full count of 12.
    const auto many = RootkitInspector::hiddenFinding(twelve, {5}, alive);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->signals.at(0), "12 process(es) visible to the kernel but hidden from process listings");
}

// Ends a process (removes its proc folder) at the moment ps runs, as short-lived processes do while the
// other inspectors start their tools.
class ExitDuringPs final : public CommandRunner {
public:
    ExitDuringPs(fs::path gone, std::string output)
        : gone_(std::move(gone))
        , output_(std::move(output)) {}
    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions&) override {
        // The arguments must match exactly. Another command gets no result and leaves the folder
        // in place.
        if (path != "/bin/ps" || args != std::vector<std::string>{"-axo", "pid="}) return std::nullopt;
        // Removed before the output is returned, so the process is already gone when the caller
        // compares the lists.
        fs::remove_all(gone_);
        Shell::Result result;
        result.standardOutput = output_;
        return result;
    }

private:
    fs::path gone_;
    std::string output_;
};

// Of the three planted processes, ps prints fakePid, fakePid + 1 disappears while ps runs, and
// fakePid + 2 stays without being printed. Just the last one may be reported.
TEST(RootkitInspector, AProcessThatEndsWhilePsRunsIsNotHidden) {
    test::TempDir root;
    const auto proc = root / "proc";
    for (const auto pid : {fakePid, fakePid + 1, fakePid + 2})
        fs::create_directories(proc / std::to_string(pid));
    // The real proc folder also has entries that are not numbers, and these must not be taken for
    // processes.
    fs::create_directories(proc / "self");
    const platform::ProcessSource processes(proc);
    ExitDuringPs runner(proc / std::to_string(fakePid + 1), std::to_string(fakePid) + "\n");
    RootkitInspector inspector({}, runner, processes);

    const auto findings = inspector.hiddenProcessFindings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].detail, "Hidden PIDs: " + std::to_string(fakePid + 2));
}

TEST(RootkitInspector, ProcessSourceListsTheProcFolderAndAsksTheKernelWhetherAProcessLives) {
    const platform::ProcessSource system("/proc");
    const auto pids = system.runningPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<std::int32_t>(::getpid())), pids.end());
    EXPECT_TRUE(system.isAlive(static_cast<std::int32_t>(::getpid())));
    // Process 1 usually belongs to another user than the one running the tests. It must count as
    // alive even if this user may not signal it.
    EXPECT_TRUE(system.isAlive(1));
    EXPECT_FALSE(system.isAlive(fakePid));
    // To kill(2), pid 0 means the caller's own process group, so probing it with a signal would
    // succeed. The answer for 0 must still be false.
    EXPECT_FALSE(system.isAlive(0));

    // More entries than one getdents64 buffer holds.
    test::TempDir root;
    for (std::int32_t i = 0; i < 1500; ++i)
        fs::create_directories(root / std::to_string(fakePid + i));
    // Neither 0 nor 12x is a process identifier, so the count below stays at 1500.
    fs::create_directories(root / "0");
    fs::create_directories(root / "12x");
    EXPECT_EQ(platform::ProcessSource(root.path()).runningPIDs().size(), 1500u);
    // The second argument limits how many identifiers are returned.
    EXPECT_EQ(platform::ProcessSource(root.path(), 10).runningPIDs().size(), 10u);
    EXPECT_TRUE(platform::ProcessSource(root / "missing").runningPIDs().empty());
}

TEST(RootkitInspector, KernelExtensionListingsNameTheForeignOnes) {
    struct Case {
        const char* line;
        std::optional<std::string_view> identifier;
    };
    // A path before the identifier is passed over, even though it contains a dot. Tabs do not
    // separate words: the tabbed line comes back whole. The heading and the empty line have no
    // identifier.
    const Case cases[] = {
        {"  12    0 0xffffff7f80a000 0x5000     0x5000     com.apple.iokit.IOUSBHostFamily (1.2) ABC <4 3>",
         "com.apple.iokit.IOUSBHostFamily"},
        {"  140    0 0 0 0 org.example.driver (1.0.0) <7>", "org.example.driver"},
        {"/Library/Extensions/x.kext org.example.b (2)", "org.example.b"},
        {"index\trefs\tcom.tab.separated", "index\trefs\tcom.tab.separated"},
        {"Index Refs Address Size Wired Name (Version)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootkitInspector::kextIdentifier(c.line), c.identifier) << c.line;

    test::TempDir home;
    const platform::ProcessSource processes(home / "proc");
    test::ScriptedCommandRunner runner;
    // kmutil gets no answer here, so the inspector falls back to kextstat. Both attempts are
    // recorded, kmutil first.
    runner.answer("/usr/sbin/kextstat", 0,
                  "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"
                  "    1  142 0 0 0 com.apple.kpi.bsd (21.6.0) <>\n"
                  "  140    0 0 0 0 org.example.driver (1.0.0) <7 5>\n");
    RootkitInspector inspector({}, runner, processes);
    const auto findings = inspector.kextFindings();
    // The heading has no identifier and com.apple.kpi.bsd is Apple's own, which leaves one of the
    // three lines.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].detail, "org.example.driver");
    EXPECT_EQ(findings[0].score, 45);
    EXPECT_EQ(findings[0].severity, Severity::medium);
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[0].path, "/usr/bin/kmutil");

    // A kmutil that starts is not replaced by kextstat, even when it fails.
    test::ScriptedCommandRunner failing;
    failing.answer("/usr/bin/kmutil", 1, "");
    // This answer names a foreign extension, so an empty result shows that it was not used.
    failing.answer("/usr/sbin/kextstat", 0, "x org.example.driver\n");
    EXPECT_TRUE(RootkitInspector({}, failing, processes).kextFindings().empty());
}

TEST(RootkitInspector, PlantedKernelExtensionListingsReportAtMostAThousand) {
    std::string listing;
    // The identifiers all differ, so the limit alone, and not the merging of duplicates, explains
    // the count of 1000.
    for (int i = 0; i < 5000; ++i)
        listing += "x org.example.k" + std::to_string(i) + "\n";
    test::TempDir home;
    const platform::ProcessSource processes(home / "proc");
    test::ScriptedCommandRunner runner;
    runner.answer("/usr/bin/kmutil", 0, listing);
    EXPECT_EQ(RootkitInspector({}, runner, processes).kextFindings().size(), 1000u);
}

TEST(RootkitInspector, IntegrityNeedsWeakenedCodeSigning) {
    // An empty csrutil or nvram means that the tool gets no answer from the runner, and an empty
    // score means that no finding is expected.
    struct Case {
        const char* name;
        std::optional<std::string> csrutil;
        std::optional<std::string> nvram;
        std::optional<std::int64_t> score;
    };
    // Disabled SIP is no finding by itself but raises the score of weakened boot arguments from 40
    // to 75.
    const Case cases[] = {
        {"tools absent", std::nullopt, std::nullopt, std::nullopt},
        {"SIP off alone", "System Integrity Protection status: DISABLED.", "", std::nullopt},
        {"boot arguments alone", "enabled.", "boot-args\tamfi_get_out_of_my_way=1", 40},
        {"both", "status: disabled.", "boot-args\tCS_ENFORCEMENT_DISABLE=1", 75},
    };
    test::TempDir home;
    const platform::ProcessSource processes(home / "proc");
    for (const auto& c : cases) {
        // A new runner for each case keeps the answers of one case from reaching the next.
        test::ScriptedCommandRunner runner;
        if (c.csrutil) runner.answer("/usr/bin/csrutil", 0, *c.csrutil);
        if (c.nvram) runner.answer("/usr/sbin/nvram", 0, *c.nvram);
        const auto findings = RootkitInspector({}, runner, processes).integrityFindings();
        ASSERT_EQ(findings.size(), c.score ? 1u : 0u) << c.name;
        if (!c.score) continue;
        EXPECT_EQ(findings[0].score, *c.score) << c.name;
        EXPECT_EQ(findings[0].threatName, "Heuristic.WeakenedSystemIntegrity");
    }
}

// Plants one indicator for each of the four checks, so the names of the findings show the order in
// which their results are joined.
TEST(RootkitInspector, RunsItsChecksInTheOrderOfItsResult) {
    test::TempDir home;
    const auto agents = home / "LaunchAgents";
    test::writeFile(agents / "a.plist", platform::writePropertyList(
                                            environment({{"DYLD_LIBRARY_PATH", Value{std::string("/tmp")}}}),
                                            PropertyListFormat::xml));
    const auto proc = home / "proc";
    fs::create_directories(proc / std::to_string(fakePid));
    fs::create_directories(proc / std::to_string(fakePid + 1));
    const platform::ProcessSource processes(proc);
    test::ScriptedCommandRunner runner;
    // ps prints the first of the two planted processes, which leaves fakePid + 1 as the hidden
    // one.
    runner.answer("/bin/ps", 0, std::to_string(fakePid) + "\n");
    runner.answer("/usr/bin/kmutil", 0, "x org.example.k\n");
    runner.answer("/usr/bin/csrutil", 0, "disabled");
    runner.answer("/usr/sbin/nvram", 0, "amfi_get_out_of_my_way=1");
    RootkitInspector inspector({agents}, runner, processes);
    EXPECT_EQ(inspector.title(), "Rootkit & stealth indicators");

    const auto findings = inspector.inspect();
    std::vector<std::string> names;
    for (const auto& f : findings)
        names.push_back(f.threatName);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Heuristic.DYLDInjection", "Heuristic.HiddenProcess",
                                        "Heuristic.ThirdPartyKext", "Heuristic.WeakenedSystemIntegrity"}));
    std::vector<std::string> tools;
    // The tools have to run one after another in the order of the findings, with the same time
    // limit. kextstat is missing from the list because kmutil gave an answer.
    for (const auto& call : runner.calls()) {
        tools.push_back(call.path);
        EXPECT_EQ(call.timeout, 15);
    }
    EXPECT_EQ(tools, (std::vector<std::string>{"/bin/ps", "/usr/bin/kmutil", "/usr/bin/csrutil",
                                               "/usr/sbin/nvram"}));
}

} // namespace
} // namespace avcore
