#include "AVCore/Static/DisassemblyService.hpp"

#include "StaticTestSupport.hpp"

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
    std::map<std::string, Shell::Result> answers;
    struct Call {
        std::string path;
        std::vector<std::string> args;
        CommandOptions options;
    };
    std::vector<Call> calls;

    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions& options) override {
        calls.push_back({path, args, options});
        const auto it = answers.find(path);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

Shell::Result result(std::int32_t exitCode, std::string output, bool timedOut = false) {
    Shell::Result r;
    r.exitCode = exitCode;
    r.standardOutput = std::move(output);
    r.timedOut = timedOut;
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
    const Case cases[] = {
        {"otool works", result(0, "otool says\n"), result(0, "objdump says"), "otool", "otool says\n"},
        {"otool missing", std::nullopt, result(0, "objdump says"), "objdump", "objdump says"},
        {"otool fails", result(1, "partial"), result(0, "objdump says"), "objdump", "objdump says"},
        {"otool prints nothing", result(0, ""), result(0, "objdump says"), "objdump", "objdump says"},
        {"otool times out", result(0, "half", true), result(0, "objdump says"), "objdump", "objdump says"},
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
        EXPECT_EQ(disassembly.available(), *c.text != 0) << c.label;
        ASSERT_FALSE(runner.calls.empty());
        EXPECT_THAT(runner.calls[0].args, ElementsAre("-tV", "/tmp/some file"));
        if (runner.calls.size() > 1) {
            EXPECT_EQ(runner.calls[1].path, "/usr/bin/objdump");
            EXPECT_THAT(runner.calls[1].args, ElementsAre("-d", "--macho", "/tmp/some file"));
        }
        for (const auto& call : runner.calls) {
            EXPECT_EQ(call.options.timeout, 30);
            EXPECT_EQ(call.options.addressSpaceLimit, std::uint64_t{2} << 30);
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
    EXPECT_EQ(std::count(disassembly.text.begin(), disassembly.text.end(), '\n'), 3999);
    EXPECT_EQ(disassembly.text.substr(0, 5), "\nnop\n");
    EXPECT_EQ(disassembly.text.substr(disassembly.text.size() - 12), "\ncall _csops");
    EXPECT_THAT(disassembly.suspicious, ElementsAre("inspects code-signing flags (anti-tamper)"));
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
             lines.insert(lines.begin(), {"CGEventTapCreate", "csops", "_task_for_pid", "ptrace"});
             return lines;
         }(),
         {"calls ptrace (anti-debugging)", "uses task_for_pid (process injection)",
          "inspects code-signing flags (anti-tamper)", "creates an event tap (keylogging)",
          "14 raw syscall instructions (uncommon for normal apps)"}},
        {"nothing", {"", "mov x0, x1", "ret"}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> views(c.lines.begin(), c.lines.end());
        EXPECT_EQ(DisassemblyService::scanSuspicious(views), c.flags) << c.label;
    }
}

TEST(DisassemblyService, realOtoolFlagsTheCallToPtrace) {
    SystemCommandRunner runner;
    const auto disassembly =
        DisassemblyService::disassemble(runner, test::staticFixture("macho-arm64-ptrace").string(), 4000);
    EXPECT_EQ(disassembly.tool, "otool");
    EXPECT_THAT(disassembly.text, ::testing::HasSubstr("_main:"));
    EXPECT_THAT(disassembly.suspicious,
                ElementsAre("calls ptrace (anti-debugging)", "inspects code-signing flags (anti-tamper)"));
}

} // namespace
