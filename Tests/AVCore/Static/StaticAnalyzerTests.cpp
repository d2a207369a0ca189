#include "AVCore/Static/StaticAnalyzer.hpp"

#include "StaticTestSupport.hpp"
#include "Support/ScriptedCommandRunner.hpp"
#include "Support/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <locale>

using namespace avcore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class FixedChecker final : public CodeSignChecker {
public:
    explicit FixedChecker(SignatureStatus status)
        : status_(status) {}
    SignatureStatus status(const std::string&) const override { return status_; }
    std::optional<std::string> teamIdentifier(const std::string&) const override { return std::nullopt; }

private:
    SignatureStatus status_;
};

MachOAnalysis machO() {
    MachOAnalysis analysis;
    analysis.isMachO = true;
    analysis.arch = "arm64";
    analysis.fileType = "executable";
    return analysis;
}

const GatekeeperVerdict notarized{GatekeeperVerdict::Outcome::accepted, "Notarized Developer ID"};
const GatekeeperVerdict rejected{GatekeeperVerdict::Outcome::rejected, "no usable signature"};
const QuarantineOrigin safari{"Safari", "https://example.com/app.zip"};

TEST(StaticAnalyzer, machOScores) {
    auto encrypted = machO();
    encrypted.isEncrypted = true;
    encrypted.maxEntropy = 7.8;
    auto sevenImports = machO();
    sevenImports.suspiciousImports = {
        "anti-debugging (ptrace)", "keylogging (event tap)",   "screen capture",        "system surveillance",
        "input monitoring",        "memory protection change", "in-memory code loading"};
    DisassemblyService::Result five;
    five.tool = "otool";
    five.text = "x";
    five.suspicious = DisassemblyService::scanSuspicious(
        std::vector<std::string_view>(14, "syscall")); // the count comes last
    five.suspicious.insert(five.suspicious.begin(),
                           {"calls ptrace (anti-debugging)", "uses task_for_pid (process injection)",
                            "inspects code-signing flags (anti-tamper)",
                            "creates an event tap (keylogging)"});

    struct Case {
        const char* label;
        MachOAnalysis analysis;
        SignatureStatus status;
        const DisassemblyService::Result* disassembly;
        std::optional<QuarantineOrigin> quarantine;
        std::optional<GatekeeperVerdict> gatekeeper;
        int score;
        ThreatClass threatClass;
        std::vector<std::string> descriptions;
    };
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
        const auto scorer = StaticAnalyzer::score(c.analysis, PEAnalysis{}, c.status, c.disassembly,
                                                  c.quarantine, c.gatekeeper);
        EXPECT_EQ(scorer.score(), c.score) << c.label;
        EXPECT_EQ(scorer.threatClass(), c.threatClass) << c.label;
        EXPECT_EQ(scorer.descriptions(), c.descriptions) << c.label;
    }
}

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
    packed.maxEntropy = 7.2;
    const auto finding =
        StaticAnalyzer::score(packed, std::nullopt, SignatureStatus::error, nullptr, safari, std::nullopt)
            .makeFinding("p", "n", FindingKind::heuristic, {}, {}, {}, StaticAnalyzer::findingThreshold);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->score, 40);
    EXPECT_EQ(finding->severity, Severity::medium);
}

TEST(StaticAnalyzer, windowsScores) {
    PEAnalysis dll;
    dll.isPE = true;
    dll.isDLL = true;
    dll.maxEntropy = 7.5;
    dll.importedDLLs = {"KERNEL32.dll", "WS2_32.dll", "WinHttp.dll", "wininet.dll.bak"};
    // Decimal commas elsewhere in the program do not reach the description.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const auto scorer =
        StaticAnalyzer::score(machO(), dll, SignatureStatus::invalid, nullptr, std::nullopt, rejected);
    std::locale::global(previous);
    EXPECT_EQ(scorer.score(), 67);
    EXPECT_EQ(scorer.threatClass(), ThreatClass::riskware); // 30 outweighs 25 for trojan and 12 for spyware
    EXPECT_THAT(scorer.descriptions(), ElementsAre("Windows DLL (runnable via Wine — can harm macOS)",
                                                   "high section entropy 7.50 (packed)",
                                                   "imports Windows networking (WS2_32.dll, WinHttp.dll)"));
    // The signature and the downloading agent play no part beyond the plain download signal.
    EXPECT_EQ(StaticAnalyzer::score(MachOAnalysis{}, dll, SignatureStatus::valid, nullptr, safari, notarized)
                  .descriptions()
                  .back(),
              "downloaded from the internet");

    PEAnalysis exe;
    exe.isPE = true;
    exe.maxEntropy = 7.19;
    EXPECT_THAT(StaticAnalyzer::score(MachOAnalysis{}, exe, SignatureStatus::unsignedCode, nullptr,
                                      std::nullopt, std::nullopt)
                    .descriptions(),
                ElementsAre("Windows executable (runnable via Wine — can harm macOS)"));
}

TEST(StaticAnalyzer, investigateMachOWithScriptedTools) {
    test::ScriptedCommandRunner runner;
    runner.answer("/usr/bin/otool", 0, "_main:\n\tbl\t_ptrace\n");
    const auto path = test::staticFixture("macho-arm64-ptrace").string();
    const auto report = StaticAnalyzer::investigate(path, runner, SystemCodeSignChecker("/nonexistent-root"));
    EXPECT_TRUE(report.analysis.isMachO);
    EXPECT_FALSE(report.pe);
    EXPECT_EQ(report.signStatus, SignatureStatus::error);
    EXPECT_EQ(report.gatekeeper.outcome, GatekeeperVerdict::Outcome::unknown);
    EXPECT_EQ(report.disassembly.tool, "otool");
    EXPECT_FALSE(report.quarantine);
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
    EXPECT_EQ(report.finding->sha256, std::nullopt);
    EXPECT_THAT(report.finding->signals,
                ElementsAre("imports API for code-signing introspection (anti-tamper)",
                            "imports API for anti-debugging (ptrace)",
                            "disassembly: calls ptrace (anti-debugging)"));
}

TEST(StaticAnalyzer, filesThatAreNotMachORunNoTool) {
    test::TempDir dir;
    test::writeFile(dir / "notes.txt", "just some notes\n");
    test::writeFile(dir / "tool.elf", std::string("\x7f"
                                                  "ELF\x02\x01\x01",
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
        test::ScriptedCommandRunner runner;
        const auto report =
            StaticAnalyzer::investigate(c.path, runner, FixedChecker(SignatureStatus::invalid));
        EXPECT_FALSE(report.analysis.isMachO) << c.path;
        ASSERT_TRUE(report.pe) << c.path;
        EXPECT_EQ(report.pe->isPE, c.isPE) << c.path;
        EXPECT_EQ(report.gatekeeper, (GatekeeperVerdict{GatekeeperVerdict::Outcome::unknown, "n/a"}))
            << c.path;
        EXPECT_EQ(report.disassembly, DisassemblyService::Result{}) << c.path;
        EXPECT_THAT(runner.calls(), IsEmpty()) << c.path;
        EXPECT_EQ(report.finding ? report.finding->score : 0, c.score) << c.path;
    }
}

} // namespace
