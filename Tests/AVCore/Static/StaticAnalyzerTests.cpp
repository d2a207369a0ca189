/*
 * Checks how facts about a file become a score, a threat class, descriptions and, from 40 points
 * on, a finding. Tests of score() pass hand-made analyses, so each expected sum can be traced to
 * its signals. Tests of investigate() start from a path and follow it through format detection,
 * signature check, disassembly and scoring into one report. Scripted runners and a fixed signature
 * checker keep most of these independent of the host, while the last test runs the real
 * disassembler. The expected sums share their weights, so changing one weight moves results in
 * several tests.
 */
#include "AVCore/Static/StaticAnalyzer.hpp"

#include "StaticTestSupport.hpp"
#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"
#include "tools/MachOWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale>

using namespace avcore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives the same signature status for any path. This pins the signature's share of the score,
// which would otherwise depend on the host's own signing or package data.
class FixedChecker final : public CodeSignChecker {
public:
    explicit FixedChecker(SignatureStatus status)
        : status_(status) {}
    SignatureStatus status(const std::string&) const override { return status_; }
    std::optional<std::string> teamIdentifier(const std::string&) const override { return std::nullopt; }

private:
    SignatureStatus status_;
};

// A Mach-O with nothing suspicious in it. Tests add one trait at a time, so any points come from
// that trait or from the other arguments to score().
MachOAnalysis machO() {
    MachOAnalysis analysis;
    analysis.isMachO = true;
    analysis.arch = "arm64";
    analysis.fileType = "executable";
    return analysis;
}

// Takes 20 points off a Mach-O's score. The description says "notarized by Apple" whatever this
// text is, while a rejection quotes its own text in brackets.
const GatekeeperVerdict notarized{GatekeeperVerdict::Outcome::accepted, "Notarized Developer ID"};
const GatekeeperVerdict rejected{GatekeeperVerdict::Outcome::rejected, "no usable signature"};
// Adds 12 points as a download. Mach-O and ELF descriptions name the agent, Safari; the one for
// Windows programs leaves it out.
const QuarantineOrigin safari{"Safari", "https://example.com/app.zip"};

TEST(StaticAnalyzer, machOScores) {
    auto encrypted = machO();
    encrypted.isEncrypted = true;
    encrypted.maxEntropy = 7.8;
    auto sevenImports = machO();
    // One more than the six imports that count, so the last, in-memory code loading, must be
    // missing from the descriptions.
    sevenImports.suspiciousImports = {
        "anti-debugging (ptrace)", "keylogging (event tap)",   "screen capture",        "system surveillance",
        "input monitoring",        "memory protection change", "in-memory code loading"};
    DisassemblyService::Result five;
    five.tool = "otool";
    five.text = "x";
    five.suspicious = DisassemblyService::scanSuspicious(
        std::vector<std::string_view>(14, "syscall")); // the count comes last
    // Put in front so that these four fill the limit of four flags, and the entry made from the 14
    // syscall lines is the fifth, which is dropped.
    five.suspicious.insert(five.suspicious.begin(),
                           {"calls ptrace (anti-debugging)", "uses task_for_pid (process injection)",
                            "inspects code-signing flags (anti-tamper)",
                            "creates an event tap (keylogging)"});

    struct Case {
        const char* label;
        MachOAnalysis analysis;
        SignatureStatus status;
        // Null means that no disassembly was made. Otherwise it points to a local above, which
        // outlives the table.
        const DisassemblyService::Result* disassembly;
        std::optional<QuarantineOrigin> quarantine;
        std::optional<GatekeeperVerdict> gatekeeper;
        int score;
        ThreatClass threatClass;
        std::vector<std::string> descriptions;
    };
    // The sums, traced: a download is 12, and rejection plus a missing signature add 55, giving
    // 67. A tampered signature is 45. Encryption is 30 and high entropy 28, giving 58. Six imports
    // at 14 make 84, and four disassembly flags at 12 make 48. A signature status of error and an
    // unknown Gatekeeper verdict add neither points nor a description.
    const Case cases[] = {
        {"notarised, signed, downloaded",
         machO(),
         SignatureStatus::valid,
         nullptr,
         safari,
         notarized,
         0,
         ThreatClass::trojan,
         {"downloaded from the internet via Safari", "notarized by Apple", "validly code-signed"}},
        {"unsigned, rejected, downloaded",
         machO(),
         SignatureStatus::unsignedCode,
         nullptr,
         safari,
         rejected,
         67,
         ThreatClass::trojan,
         {"downloaded from the internet via Safari", "rejected by Gatekeeper (no usable signature)",
          "unsigned executable"}},
        {"tampered",
         machO(),
         SignatureStatus::invalid,
         nullptr,
         std::nullopt,
         std::nullopt,
         45,
         ThreatClass::trojan,
         {"invalid/tampered code signature"}},
        {"this system: no signing service, no Gatekeeper",
         machO(),
         SignatureStatus::error,
         nullptr,
         std::nullopt,
         GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "unknown"},
         0,
         ThreatClass::unknown,
         {}},
        {"encrypted and packed",
         encrypted,
         SignatureStatus::error,
         nullptr,
         std::nullopt,
         std::nullopt,
         58,
         ThreatClass::trojan,
         {"binary is encrypted (LC_ENCRYPTION_INFO)",
          "high section entropy 7.80 (likely packed/obfuscated)"}},
        {"seven imports give six signals",
         sevenImports,
         SignatureStatus::error,
         nullptr,
         std::nullopt,
         std::nullopt,
         84,
         ThreatClass::spyware,
         {"imports API for anti-debugging (ptrace)", "imports API for keylogging (event tap)",
          "imports API for screen capture", "imports API for system surveillance",
          "imports API for input monitoring", "imports API for memory protection change"}},
        {"five disassembly flags give four signals",
         machO(),
         SignatureStatus::error,
         &five,
         std::nullopt,
         std::nullopt,
         48,
         ThreatClass::trojan,
         {"disassembly: calls ptrace (anti-debugging)", "disassembly: uses task_for_pid (process injection)",
          "disassembly: inspects code-signing flags (anti-tamper)",
          "disassembly: creates an event tap (keylogging)"}},
        {"neither Mach-O nor PE",
         MachOAnalysis{},
         SignatureStatus::invalid,
         &five,
         safari,
         rejected,
         0,
         ThreatClass::unknown,
         {}},
    };
    for (const auto& c : cases) {
        // The empty PEAnalysis stands for a file that was checked for PE and is not one. When the
        // Mach-O analysis is empty too, the other arguments count for nothing, however bad they
        // are.
        const auto scorer = StaticAnalyzer::score(c.analysis, PEAnalysis{}, c.status, c.disassembly,
                                                  c.quarantine, c.gatekeeper);
        EXPECT_EQ(scorer.score(), c.score) << c.label;
        // The class does not depend on the total. The notarised download scores 0 but is still a
        // trojan through its download signal, and unknown is left for cases without any signal.
        EXPECT_EQ(scorer.threatClass(), c.threatClass) << c.label;
        EXPECT_EQ(scorer.descriptions(), c.descriptions) << c.label;
    }
}

// The two halves sit on either side of the threshold, which is inclusive: 39 gives nothing and 40
// gives a finding.
TEST(StaticAnalyzer, findingFromForty) {
    auto oneImport = machO();
    oneImport.suspiciousImports = {"anti-debugging (ptrace)"};
    // 45 - 20 + 14 = 39: no finding; 12 + 28 = 40: a medium one.
    EXPECT_EQ(
        StaticAnalyzer::score(oneImport, std::nullopt, SignatureStatus::invalid, nullptr, std::nullopt,
                              notarized)
            .makeFinding("p", "n", FindingKind::heuristic, {}, {}, {}, StaticAnalyzer::findingThreshold),
        std::nullopt);
    auto packed = machO();
    // The lowest entropy tested that still earns the 28 points, the same as 7.8 earns in
    // machOScores.
    packed.maxEntropy = 7.2;
    const auto finding =
        StaticAnalyzer::score(packed, std::nullopt, SignatureStatus::error, nullptr, safari, std::nullopt)
            .makeFinding("p", "n", FindingKind::heuristic, {}, {}, {}, StaticAnalyzer::findingThreshold);
    // An ASSERT, because the optional is dereferenced in the next lines.
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->score, 40);
    EXPECT_EQ(finding->severity, Severity::medium);
}

// Windows programs have their own weights: 30 for being runnable through Wine, 25 for high entropy
// and 12 for networking, together 67.
TEST(StaticAnalyzer, windowsScores) {
    PEAnalysis dll;
    dll.isPE = true;
    dll.isDLL = true;
    dll.maxEntropy = 7.5;
    // Networking libraries are matched by whole name, so wininet.dll.bak does not count. The two
    // that match share one signal of 12 points instead of earning 12 each.
    dll.importedDLLs = {"KERNEL32.dll", "WS2_32.dll", "WinHttp.dll", "wininet.dll.bak"};
    // Decimal commas elsewhere in the program do not reach the description.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The new locale owns the facet and deletes it with its last copy, so there is no delete here.
    // Streams made from now on would print 7,50 unless they set their own locale.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const auto scorer =
        StaticAnalyzer::score(machO(), dll, SignatureStatus::invalid, nullptr, std::nullopt, rejected);
    // Restored before the first check, so the comma reaches neither the checks below nor later
    // tests in the same process.
    std::locale::global(previous);
    EXPECT_EQ(scorer.score(), 67);
    EXPECT_EQ(scorer.threatClass(), ThreatClass::riskware); // 30 outweighs 25 for trojan and 12 for spyware
    EXPECT_THAT(scorer.descriptions(),
                ElementsAre("Windows DLL (runnable here via Wine)", "high section entropy 7.50 (packed)",
                            "imports Windows networking (WS2_32.dll, WinHttp.dll)"));
    // The signature and the downloading agent play no part beyond the plain download signal.
    EXPECT_EQ(StaticAnalyzer::score(MachOAnalysis{}, dll, SignatureStatus::valid, nullptr, safari, notarized)
                  .descriptions()
                  .back(),
              "downloaded from the internet");

    PEAnalysis exe;
    exe.isPE = true;
    // Just under the entropy limit, so the only signal left is that of a Windows program.
    exe.maxEntropy = 7.19;
    EXPECT_THAT(StaticAnalyzer::score(MachOAnalysis{}, exe, SignatureStatus::unsignedCode, nullptr,
                                      std::nullopt, std::nullopt)
                    .descriptions(),
                ElementsAre("Windows executable (runnable here via Wine)"));
}

TEST(StaticAnalyzer, investigateMachOWithScriptedTools) {
    test::ScriptedCommandRunner runner;
    // Exit status 0 and one call line in otool's form, where C symbols carry a leading underscore.
    // The scan must still recognise ptrace.
    runner.answer("/usr/bin/otool", 0, "_main:\n\tbl\t_ptrace\n");
    const auto path = test::staticFixture("macho-arm64-ptrace").string();
    // With a root that does not exist the checker can only answer error, which adds no points. Any
    // other status would move the score away from exactly 40.
    const auto report = StaticAnalyzer::investigate(path, runner, SystemCodeSignChecker("/nonexistent-root"));
    EXPECT_TRUE(report.analysis.isMachO);
    // PE is not tried once the file is known to be Mach-O, so this is empty and not an analysis
    // with isPE false.
    EXPECT_FALSE(report.pe);
    EXPECT_EQ(report.signStatus, SignatureStatus::error);
    EXPECT_EQ(report.gatekeeper.outcome, GatekeeperVerdict::Outcome::unknown);
    EXPECT_EQ(report.disassembly.tool, "otool");
    EXPECT_FALSE(report.quarantine);
    EXPECT_FALSE(report.elf);
    // The report lists the whole Mach-O rule set, including rules that gave no signal for this
    // file.
    EXPECT_EQ(report.appliedRules,
              std::vector<std::string>(StaticAnalyzer::machORules.begin(), StaticAnalyzer::machORules.end()));
    ASSERT_TRUE(report.finding);
    // csops 14 + ptrace 14 + the disassembly's ptrace 12.
    EXPECT_EQ(report.finding->score, 40);
    EXPECT_EQ(report.finding->threatName, "Static.SuspiciousBinary");
    EXPECT_EQ(report.finding->kind, FindingKind::heuristic);
    EXPECT_EQ(report.finding->severity, Severity::medium);
    EXPECT_EQ(report.finding->threatClass, ThreatClass::trojan);
    EXPECT_EQ(report.finding->path, path);
    EXPECT_EQ(report.finding->fileSize, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(report.finding->detail, "Static analysis of macho-arm64-ptrace");
    // The hash is left unset in a finding made by static analysis.
    EXPECT_EQ(report.finding->sha256, std::nullopt);
    // Signals keep the order of scoring, imports before disassembly. The same ptrace call counts
    // in both, 14 and 12 points.
    EXPECT_THAT(report.finding->signals,
                ElementsAre("imports API for code-signing introspection (anti-tamper)",
                            "imports API for anti-debugging (ptrace)",
                            "disassembly: calls ptrace (anti-debugging)"));
}

// Findings combine imports from the analysis with flags from the disassembly, so both must
// describe the same slice. The architecture therefore has to be passed to the tool by name.
TEST(StaticAnalyzer, aUniversalFileIsDisassembledOnTheSliceItWasAnalysedOn) {
    // The first 64-bit slice is arm64; an x86_64 slice follows.
    auto armFirst =
        tools::universalMachO({{tools::MachOWriter::arm64, test::readFixture("macho-arm64-ptrace")},
                               {tools::MachOWriter::x86_64, test::readFixture("macho-x86_64-tap")}});
    test::TempDir dir;
    const auto path = (dir / "universal").string();
    test::writeFile(path, {reinterpret_cast<const char*>(armFirst.data()), armFirst.size()});
    test::ScriptedCommandRunner runner;
    // Only objdump is given an answer, so this covers the other of the two disassemblers;
    // investigateMachOWithScriptedTools covers otool.
    runner.answer("/usr/bin/objdump", 0, "_main:\n\tbl\t_ptrace\n");
    const auto report = StaticAnalyzer::investigate(path, runner, FixedChecker(SignatureStatus::error));
    EXPECT_TRUE(report.analysis.isFat);
    EXPECT_EQ(report.analysis.arch, "arm64");
    // Keeps the arguments of the last disassembler call, so an earlier attempt with otool would be
    // overwritten by the one with objdump.
    std::vector<std::string> disassemblerArgs;
    for (const auto& call : runner.calls())
        if (call.path == "/usr/bin/otool" || call.path == "/usr/bin/objdump") disassemblerArgs = call.args;
    EXPECT_THAT(disassemblerArgs, ElementsAre("-d", "--macho", "--arch=arm64", path));
    EXPECT_EQ(report.disassembly.tool, "objdump");
}

TEST(StaticAnalyzer, filesThatAreNeitherMachONorElfRunNoTool) {
    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "just some notes\n");
    // An ELF identification that the header cannot follow (class 3) is no ELF.
    test::writeFile(dir / "tool.elf", std::string("\x7f"
                                                  "ELF\x03\x01\x01",
                                                  7) +
                                          std::string(120, '\0'));
    struct Case {
        std::string path;
        bool isPE;
        std::int64_t score; // 0: no finding
    };
    const Case cases[] = {
        {(dir / "notes.txt").string(), false, 0},
        {(dir / "tool.elf").string(), false, 0},
        {(dir / "missing").string(), false, 0},
        {test::staticFixture("pe-x64-console.exe").string(), true, 42}, // 30 + 12 for ws2_32
    };
    for (const auto& c : cases) {
        // A new runner for each case, so the check for no calls covers that case alone.
        test::ScriptedCommandRunner runner;
        const auto report =
            StaticAnalyzer::investigate(c.path, runner, FixedChecker(SignatureStatus::invalid));
        EXPECT_FALSE(report.analysis.isMachO) << c.path;
        // Present even for a missing file. Once Mach-O is ruled out the report carries a PE
        // analysis, and isPE tells whether it matched.
        ASSERT_TRUE(report.pe) << c.path;
        EXPECT_EQ(report.pe->isPE, c.isPE) << c.path;
        // The text n/a marks a check that does not apply to this format, unlike the verdict
        // "unknown" used for Mach-O files.
        EXPECT_EQ(report.gatekeeper, (GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "n/a"}))
            << c.path;
        EXPECT_EQ(report.disassembly, DisassemblyService::Result{}) << c.path;
        EXPECT_THAT(runner.calls(), IsEmpty()) << c.path;
        // No finding is compared as 0, so this line covers both outcomes. It cannot tell a score
        // of 0 from one below the threshold.
        EXPECT_EQ(report.finding ? report.finding->score : 0, c.score) << c.path;
        EXPECT_FALSE(report.elf) << c.path;
        EXPECT_EQ(report.appliedRules.empty(), !c.isPE) << c.path;
        if (c.isPE) {
            EXPECT_EQ(report.appliedRules.front(), "Windows program") << c.path;
        }
    }
}

// The ELF counterpart of machO(): a plain program with no suspicious trait, to which the tests add
// their own.
ElfAnalysis elfProgram() {
    ElfAnalysis elf;
    elf.isELF = true;
    elf.is64 = true;
    elf.arch = "x86_64";
    elf.fileType = "position-independent executable";
    return elf;
}

TEST(StaticAnalyzer, elfScoresByTheMachORulesThatCarryOver) {
    auto packed = elfProgram();
    packed.maxEntropy = 7.5;
    auto sevenImports = elfProgram();
    // Seven equal entries show that the limit of six counts entries and does not merge duplicates;
    // the expected descriptions repeat the same line six times.
    sevenImports.suspiciousImports = std::vector<std::string>(7, "anti-debugging (ptrace)");
    DisassemblyService::Result flagged;
    flagged.tool = "objdump";
    flagged.text = "x";
    flagged.suspicious = {"calls ptrace (anti-debugging)", "a", "b", "c", "d"};
    struct Case {
        const char* label;
        ElfAnalysis elf;
        SignatureStatus status;
        const DisassemblyService::Result* disassembly;
        std::optional<QuarantineOrigin> quarantine;
        // ELF has no Gatekeeper verdict. This flag takes that place in the score, and with a
        // missing signature it adds the same 55 points.
        bool unusualLocation;
        int score;
        std::vector<std::string> descriptions;
    };
    // Six imports at 14 and four flags at 12 would make 132, so that case shows the cap at 100.
    // The download case is 12 plus 55, or 67, and the other sums match their Mach-O counterparts.
    const Case cases[] = {
        {"a program of an installed package",
         elfProgram(),
         SignatureStatus::valid,
         nullptr,
         std::nullopt,
         false,
         0,
         {"validly code-signed"}},
        {"an unpackaged download in a temporary folder",
         elfProgram(),
         SignatureStatus::unsignedCode,
         nullptr,
         safari,
         true,
         67,
         {"downloaded from the internet via Safari", "runs from an unusual location", "unsigned executable"}},
        {"a changed package file",
         elfProgram(),
         SignatureStatus::invalid,
         nullptr,
         std::nullopt,
         false,
         45,
         {"invalid/tampered code signature"}},
        {"no package database", elfProgram(), SignatureStatus::error, nullptr, std::nullopt, false, 0, {}},
        {"packed",
         packed,
         SignatureStatus::error,
         nullptr,
         std::nullopt,
         false,
         28,
         {"high section entropy 7.50 (likely packed/obfuscated)"}},
        {"seven imports give six signals, four disassembly flags count",
         sevenImports,
         SignatureStatus::error,
         &flagged,
         std::nullopt,
         false,
         100,
         {"imports API for anti-debugging (ptrace)", "imports API for anti-debugging (ptrace)",
          "imports API for anti-debugging (ptrace)", "imports API for anti-debugging (ptrace)",
          "imports API for anti-debugging (ptrace)", "imports API for anti-debugging (ptrace)",
          "disassembly: calls ptrace (anti-debugging)", "disassembly: a", "disassembly: b",
          "disassembly: c"}},
        {"not ELF", ElfAnalysis{}, SignatureStatus::invalid, &flagged, safari, true, 0, {}},
    };
    for (const auto& c : cases) {
        const auto scorer =
            StaticAnalyzer::score(c.elf, c.status, c.disassembly, c.quarantine, c.unusualLocation);
        EXPECT_EQ(scorer.score(), c.score) << c.label;
        EXPECT_EQ(scorer.descriptions(), c.descriptions) << c.label;
        // Cases that score 0 are left out, because their class depends on whether any signal was
        // present and is not what this test is about.
        if (c.score > 0) {
            EXPECT_EQ(scorer.threatClass(), ThreatClass::trojan) << c.label;
        }
    }
}

TEST(StaticAnalyzer, investigateElfWithScriptedTools) {
    // A copy in a temporary folder: an unusual place for a program.
    test::TempDir dir;
    const auto path = (dir / "updater").string();
    // Copied rather than used in place, because the location itself is part of the score. The
    // second half of the test runs the same fixture from its own folder.
    std::filesystem::copy_file(test::staticFixture("elf-x86_64-ptrace"), path);
    test::ScriptedCommandRunner runner;
    // The x86-64 form of the call, through the PLT and without the underscore that Mach-O symbols
    // have.
    runner.answer("/usr/bin/objdump", 0, "_start:\n  call 0x1234 <ptrace@plt>\n");
    const auto report =
        StaticAnalyzer::investigate(path, runner, FixedChecker(SignatureStatus::unsignedCode));
    EXPECT_FALSE(report.analysis.isMachO);
    // Formats are tried in turn, and an ELF report still holds the failed PE analysis. ASSERT
    // guards the dereference that follows.
    ASSERT_TRUE(report.pe);
    EXPECT_FALSE(report.pe->isPE);
    ASSERT_TRUE(report.elf);
    EXPECT_EQ(report.elf->arch, "x86_64");
    EXPECT_EQ(report.elf->fileType, "position-independent executable");
    EXPECT_THAT(report.elf->linkedLibraries, ElementsAre("libc.so.6"));
    EXPECT_EQ(report.gatekeeper, (GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "n/a"}));
    EXPECT_EQ(report.disassembly.tool, "objdump");
    const auto calls = runner.calls();
    // Exactly one command: for ELF no Gatekeeper tool is started, and objdump is the only
    // disassembler tried.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/usr/bin/objdump");
    EXPECT_THAT(calls[0].args, ElementsAre("-d", path));
    EXPECT_EQ(report.appliedRules,
              std::vector<std::string>(StaticAnalyzer::elfRules.begin(), StaticAnalyzer::elfRules.end()));
    ASSERT_TRUE(report.finding);
    // 55 for the unusual place and the missing signature, 14 for the import and 12 for the
    // disassembled call.
    EXPECT_EQ(report.finding->score, 81);
    EXPECT_EQ(report.finding->severity, Severity::high);
    EXPECT_EQ(report.finding->threatClass, ThreatClass::trojan);
    EXPECT_EQ(report.finding->detail, "Static analysis of updater");
    EXPECT_THAT(report.finding->signals, ElementsAre("runs from an unusual location", "unsigned executable",
                                                     "imports API for anti-debugging (ptrace)",
                                                     "disassembly: calls ptrace (anti-debugging)"));

    // The same program where packages keep theirs, and verified: nothing to report.
    test::ScriptedCommandRunner quiet;
    const auto installed = StaticAnalyzer::investigate(test::staticFixture("elf-x86_64-ptrace").string(),
                                                       quiet, FixedChecker(SignatureStatus::valid));
    ASSERT_TRUE(installed.elf);
    // The runner has no answer for objdump, so no disassembly is made. The import alone is worth
    // 14 points, and the report ends up without a finding.
    EXPECT_EQ(installed.disassembly.tool, "none");
    EXPECT_FALSE(installed.finding);
}

// Starts the real objdump, so the host must have one that can read x86-64 ELF files. It guards
// against the scripted answers drifting away from what the tool really prints.
TEST(StaticAnalyzer, realElfFilesWithTheRealDisassembler) {
    SystemCommandRunner runner;
    const auto fixture = StaticAnalyzer::investigate(test::staticFixture("elf-x86_64-ptrace").string(),
                                                     runner, FixedChecker(SignatureStatus::error));
    ASSERT_TRUE(fixture.elf);
    EXPECT_EQ(fixture.disassembly.tool, "objdump");
    EXPECT_THAT(fixture.disassembly.text, ::testing::HasSubstr("<_start>:"));
    // Exactly one flag, which shows that the rest of the tool's real output, headers and other
    // code, raises no false one.
    EXPECT_THAT(fixture.disassembly.suspicious, ElementsAre("calls ptrace (anti-debugging)"));

    // An ordinary program of the system: analysed, disassembled, and nothing to report.
    if (!std::filesystem::exists("/usr/bin/ls")) GTEST_SKIP();
    const auto ls = StaticAnalyzer::investigate("/usr/bin/ls", runner, SystemCodeSignChecker());
    ASSERT_TRUE(ls.elf);
    EXPECT_TRUE(ls.elf->isELF);
    EXPECT_FALSE(ls.elf->linkedLibraries.empty());
    EXPECT_TRUE(ls.disassembly.available());
    // The text is cut to a fixed number of lines and has no newline at the end, hence the plus
    // one. The program must be long enough to reach that limit.
    EXPECT_EQ(std::count(ls.disassembly.text.begin(), ls.disassembly.text.end(), '\n') + 1,
              static_cast<std::ptrdiff_t>(StaticAnalyzer::disassemblyLines));
    EXPECT_FALSE(ls.finding);
}

} // namespace
