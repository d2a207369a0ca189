/*
 * Checks how a disassembler is chosen, called and read. DisassemblyService works through a
 * CommandRunner, so most tests pass a RecordingRunner with prepared answers and then inspect the
 * calls it kept. The text that comes back is cut to a line limit and scanned for suspicious
 * patterns, which other tests check alone or together with the cut. Two tests run the real tools
 * on Mach-O fixtures to show that the arguments work outside the table.
 */
#include "AVCore/Static/DisassemblyService.hpp"

#include "StaticTestSupport.hpp"
#include "Support/TempDir.hpp"
#include "tools/MachOWriter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using namespace avcore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Answers each tool path from a table and keeps the options of every call.
class RecordingRunner final : public CommandRunner {
public:
    // A path without an entry behaves like a tool that is not installed.
    std::map<std::string, Shell::Result> answers;
    struct Call {
        std::string path;
        std::vector<std::string> args;
        CommandOptions options;
    };
    std::vector<Call> calls;

    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions& options) override {
        // Recorded before the lookup, so attempts on missing tools are kept too and the list shows
        // every tool tried, in order.
        calls.push_back({path, args, options});
        const auto it = answers.find(path);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

// The defaults describe a run that ended by itself, so only the unusual cases spell out the two
// flags.
Shell::Result result(std::int32_t exitCode, std::string output, bool timedOut = false,
                     bool lineLimitReached = false) {
    Shell::Result r;
    r.exitCode = exitCode;
    r.standardOutput = std::move(output);
    r.timedOut = timedOut;
    r.lineLimitReached = lineLimitReached;
    return r;
}

TEST(DisassemblyService, toolChoice) {
    struct Case {
        const char* label;
        std::optional<Shell::Result> otool;
        std::optional<Shell::Result> objdump;
        const char* tool;
        const char* text;
    };
    // A result is taken if it has output, did not time out, and either exited with 0 or was ended
    // at the line limit. Otherwise the next tool is asked, and when none is left the tool is
    // "none" with no text.
    const Case cases[] = {
        {"otool works", result(0, "otool says\n"), result(0, "objdump says"), "otool", "otool says\n"},
        {"otool missing", std::nullopt, result(0, "objdump says"), "objdump", "objdump says"},
        {"otool fails", result(1, "partial"), result(0, "objdump says"), "objdump", "objdump says"},
        {"otool prints nothing", result(0, ""), result(0, "objdump says"), "objdump", "objdump says"},
        {"otool times out", result(0, "half", true), result(0, "objdump says"), "objdump", "objdump says"},
        // Ended by the runner once the kept lines were in: the lines are the tool's work.
        {"otool ended at the line limit", result(143, "first\n", false, true), result(0, "objdump says"),
         "otool", "first\n"},
        {"otool timed out after its lines", result(143, "first\n", true, true), result(0, "objdump says"),
         "objdump", "objdump says"},
        {"both fail", result(1, "x"), result(139, "y"), "none", ""},
        {"both missing", std::nullopt, std::nullopt, "none", ""},
    };
    for (const auto& c : cases) {
        RecordingRunner runner;
        if (c.otool) runner.answers["/usr/bin/otool"] = *c.otool;
        if (c.objdump) runner.answers["/usr/bin/objdump"] = *c.objdump;
        const auto disassembly = DisassemblyService::disassemble(runner, "/tmp/some file", 4000);
        EXPECT_EQ(disassembly.tool, c.tool) << c.label;
        EXPECT_EQ(disassembly.text, c.text) << c.label;
        // Looks at the first character of the expected text: available() must be true exactly when
        // there is text.
        EXPECT_EQ(disassembly.available(), *c.text != 0) << c.label;
        ASSERT_FALSE(runner.calls.empty());
        // The path holds a space and must arrive as one argument, with no quoting added.
        EXPECT_THAT(runner.calls[0].args, ElementsAre("-tV", "/tmp/some file"));
        // A second call is made only when otool's answer was not usable, so its arguments are
        // checked only then.
        if (runner.calls.size() > 1) {
            EXPECT_EQ(runner.calls[1].path, "/usr/bin/objdump");
            EXPECT_THAT(runner.calls[1].args, ElementsAre("-d", "--macho", "/tmp/some file"));
        }
        for (const auto& call : runner.calls) {
            EXPECT_EQ(call.options.timeout, 30);
            // Two GiB. The 64-bit type is needed because 2 << 30 does not fit a 32-bit int.
            EXPECT_EQ(call.options.addressSpaceLimit, std::uint64_t{2} << 30);
            EXPECT_EQ(call.options.outputLineLimit, 4000u);
        }
    }
}

TEST(DisassemblyService, onlyTheFirstLinesAreKeptAndScanned) {
    std::string output;
    for (int i = 0; i < 10000; ++i)
        output += i % 10 == 0 ? "\n" : i == 5001 ? "bl _ptrace\n" : i == 3999 ? "call _csops\n" : "nop\n";
    RecordingRunner runner;
    runner.answers["/usr/bin/otool"] = result(0, output);
    const auto disassembly = DisassemblyService::disassemble(runner, "f", 4000);
    // 4000 lines joined by 3999 breaks, with none after the last line.
    EXPECT_EQ(std::count(disassembly.text.begin(), disassembly.text.end(), '\n'), 3999);
    EXPECT_EQ(disassembly.text.substr(0, 5), "\nnop\n");
    EXPECT_EQ(disassembly.text.substr(disassembly.text.size() - 12), "\ncall _csops");
    EXPECT_THAT(disassembly.suspicious, ElementsAre("inspects code-signing flags (anti-tamper)"));
}

TEST(DisassemblyService, targetsChooseTheToolAndItsArguments) {
    struct Case {
        const char* label;
        DisassemblyService::Target target;
        std::vector<std::vector<std::string>> calls; // tool path, then the arguments
    };
    const Case cases[] = {
        {"ELF", {DisassemblyService::Target::Format::elf, {}}, {{"/usr/bin/objdump", "-d", "f"}}},
        // llvm-otool, which stands in for otool, cannot select a slice.
        {"a universal file's arm64 slice",
         {DisassemblyService::Target::Format::machO, "arm64"},
         {{"/usr/bin/objdump", "-d", "--macho", "--arch=arm64", "f"}}},
        {"thin Mach-O", {}, {{"/usr/bin/otool", "-tV", "f"}, {"/usr/bin/objdump", "-d", "--macho", "f"}}},
    };
    for (const auto& c : cases) {
        RecordingRunner runner;
        const auto disassembly = DisassemblyService::disassemble(runner, "f", 4000, c.target);
        // The runner has no answers, so every attempt fails and the recorded calls are the full
        // list of fallbacks for the target.
        EXPECT_EQ(disassembly.tool, "none") << c.label;
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : runner.calls) {
            // Puts the path in front of its arguments, the shape the table uses, so one comparison
            // covers tools, arguments and order.
            calls.push_back({call.path});
            calls.back().insert(calls.back().end(), call.args.begin(), call.args.end());
        }
        EXPECT_EQ(calls, c.calls) << c.label;
    }
    RecordingRunner runner;
    runner.answers["/usr/bin/objdump"] = result(0, "elf listing\n");
    const auto elf =
        DisassemblyService::disassemble(runner, "f", 4000, {DisassemblyService::Target::Format::elf, {}});
    EXPECT_EQ(elf.tool, "objdump");
    EXPECT_EQ(elf.text, "elf listing\n");
}

TEST(DisassemblyService, realToolsDisassembleTheSliceAskedFor) {
    // arm64 first, then x86_64 with its usual subtype: the host (x86_64) would pick the second.
    const auto universal = test::readFixture("macho-universal");
    // A universal file's header is big-endian whatever the slices are. Each byte is widened before
    // the shift so that a high first byte cannot overflow a signed int.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{universal[at]} << 24 | std::uint32_t{universal[at + 1]} << 16 |
               std::uint32_t{universal[at + 2]} << 8 | universal[at + 3];
    };
    // The 8-byte header is followed by entries of 20 bytes. The first starts at 8 with the CPU
    // type and has its slice's offset at 16 and its size at 20.
    ASSERT_EQ(be32(8), tools::MachOWriter::x86_64);
    const Bytes x86(universal.begin() + be32(16), universal.begin() + be32(16) + be32(20));
    auto armFirst =
        tools::universalMachO({{tools::MachOWriter::arm64, test::readFixture("macho-arm64-ptrace")},
                               {tools::MachOWriter::x86_64, x86}});
    // The second entry starts at 28 and its subtype takes bytes 4 to 7 of it, so this sets the
    // lowest byte, at 35.
    armFirst[8 + 20 + 7] = 3; // CPU_SUBTYPE_X86_64_ALL
    test::TempDir dir;
    test::writeFile(dir / "universal", {reinterpret_cast<const char*>(armFirst.data()), armFirst.size()});

    SystemCommandRunner runner;
    const auto disassembly = DisassemblyService::disassemble(
        runner, (dir / "universal").string(), 4000, {DisassemblyService::Target::Format::machO, "arm64"});
    EXPECT_EQ(disassembly.tool, "objdump");
    // "bl" is the arm64 call and "pushq" an x86-64 instruction, so the pair shows which slice was
    // disassembled.
    EXPECT_THAT(disassembly.text, ::testing::HasSubstr("\tbl\t"));
    EXPECT_THAT(disassembly.text, ::testing::Not(::testing::HasSubstr("pushq")));
}

TEST(DisassemblyService, suspiciousPatterns) {
    const auto syscalls = [](int count, std::string line) {
        return std::vector<std::string>(static_cast<std::size_t>(count), std::move(line));
    };
    struct Case {
        const char* label;
        std::vector<std::string> lines;
        std::vector<std::string> flags;
    };
    // The threshold lies between 12 and 13 system calls, and lines are counted rather than
    // mentions. Names match in any case and are flagged once however often they occur.
    const Case cases[] = {
        {"ptrace in any case, once",
         {"bl _PTRACE", "call\t_ptrace", "Ptrace"},
         {"calls ptrace (anti-debugging)"}},
        {"twelve raw system calls are normal", syscalls(12, "\tsvc\t#0x80"), {}},
        {"thirteen are not",
         syscalls(13, "0f 05\tsyscall"),
         {"13 raw syscall instructions (uncommon for normal apps)"}},
        {"svc and syscall on one line count once",
         syscalls(13, "\tsvc\t#0x80 ; syscall"),
         {"13 raw syscall instructions (uncommon for normal apps)"}},
        {"a spaced svc counts",
         syscalls(20, "x svc 0"),
         {"20 raw syscall instructions (uncommon for normal apps)"}},
        {"svc inside a word does not", syscalls(20, "bl _svcname"), {}},
        {"everything, in a fixed order",
         [&] {
             auto lines = syscalls(14, "SYSCALL");
             // The names go in roughly backwards, so the expected order can only come from the
             // scan's own fixed order.
             lines.insert(lines.begin(), {"CGEventTapCreate", "csops", "_task_for_pid", "ptrace"});
             return lines;
         }(),
         {"calls ptrace (anti-debugging)", "uses task_for_pid (process injection)",
          "inspects code-signing flags (anti-tamper)", "creates an event tap (keylogging)",
          "14 raw syscall instructions (uncommon for normal apps)"}},
        {"nothing", {"", "mov x0, x1", "ret"}, {}},
    };
    for (const auto& c : cases) {
        // The views point into c.lines, which outlives the call.
        const std::vector<std::string_view> views(c.lines.begin(), c.lines.end());
        EXPECT_EQ(DisassemblyService::scanSuspicious(views), c.flags) << c.label;
    }
}

TEST(DisassemblyService, realOtoolFlagsTheCallToPtrace) {
    SystemCommandRunner runner;
    const auto disassembly =
        DisassemblyService::disassemble(runner, test::staticFixture("macho-arm64-ptrace").string(), 4000);
    EXPECT_EQ(disassembly.tool, "otool");
    // The label shows that otool's listing keeps symbol names, which the pattern scan depends on.
    EXPECT_THAT(disassembly.text, ::testing::HasSubstr("_main:"));
    EXPECT_THAT(disassembly.suspicious,
                ElementsAre("calls ptrace (anti-debugging)", "inspects code-signing flags (anti-tamper)"));
}

} // namespace
