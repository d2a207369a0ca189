/*
 * Runs a disassembler under limits, keeps the leading lines of its listing and derives the warning
 * flags from those lines alone. The target's format and architecture decide which tools are tried
 * and with which arguments; each attempt either yields a complete result or nothing, in which case
 * the next tool, if there is one, gets its turn. When none succeeds the caller receives a default
 * result.
 */
#include "AVCore/Static/DisassemblyService.hpp"

#include "AVCore/Util/Text.hpp"

#include <array>
#include <optional>
#include <utility>

namespace avcore::DisassemblyService {

namespace {

// Text to look for and the flag it raises. The text must be lower case, since it is compared with
// lowered lines; the order here is the order of the flags.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> patterns = {{
    {"ptrace", "calls ptrace (anti-debugging)"},
    {"task_for_pid", "uses task_for_pid (process injection)"},
    {"csops", "inspects code-signing flags (anti-tamper)"},
    {"cgeventtap", "creates an event tap (keylogging)"},
}};

std::optional<Result> tryTool(CommandRunner& runner, const char* path, std::vector<std::string> args,
                              const char* tool, std::size_t maxLines) {
    CommandOptions options;
    options.timeout = timeoutSeconds;
    options.addressSpaceLimit = addressSpaceLimit;
    // Lines past maxLines would be dropped unread: the tool is ended once the kept ones are in.
    if (maxLines > 0) options.outputLineLimit = maxLines;
    const auto run = runner.run(path, args, options);
    if (!run || run->standardOutput.empty()) return std::nullopt;
    // A tool ended for reaching the line limit does not count as ok, yet its output is what was
    // wanted. A time-out is refused even if the limit was reached too.
    if (!run->ok() && !(run->lineLimitReached && !run->timedOut)) return std::nullopt;

    // Split at line feeds, empty lines kept; lines past maxLines are dropped unread.
    const std::string_view output = run->standardOutput;
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (lines.size() < maxLines) {
        const auto end = output.find('\n', start);
        lines.push_back(
            output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    Result result;
    result.tool = tool;
    if (!lines.empty()) {
        // The kept lines are views into one buffer, so the text is the prefix up to the end of the
        // last view and needs no joining: "a\nb\nc" with maxLines 2 gives "a\nb".
        const auto last = lines.back();
        result.text.assign(output.data(),
                           static_cast<std::size_t>(last.data() + last.size() - output.data()));
    }
    result.suspicious = scanSuspicious(lines);
    return result;
}

} // namespace

Result disassemble(CommandRunner& runner, const std::string& path, std::size_t maxLines,
                   const Target& target) {
    if (target.format == Target::Format::elf) {
        if (auto result = tryTool(runner, objdumpPath, {"-d", path}, "objdump", maxLines))
            return std::move(*result);
        return {};
    }
    // A named slice has no second attempt: a listing of some other slice would be misleading.
    if (!target.architecture.empty()) {
        if (auto result =
                tryTool(runner, objdumpPath, {"-d", "--macho", "--arch=" + target.architecture, path},
                        "objdump", maxLines))
            return std::move(*result);
        return {};
    }
    if (auto result = tryTool(runner, otoolPath, {"-tV", path}, "otool", maxLines)) return std::move(*result);
    if (auto result = tryTool(runner, objdumpPath, {"-d", "--macho", path}, "objdump", maxLines))
        return std::move(*result);
    return {};
}

std::vector<std::string> scanSuspicious(const std::vector<std::string_view>& lines) {
    std::array<bool, patterns.size()> found{};
    std::size_t syscallLines = 0;
    for (const auto line : lines) {
        const auto lower = text::lowerCaseForMatching(line);
        const std::string_view view = lower;
        // A line adds at most one to the count, however many of these forms it contains.
        if (view.find("\tsvc\t") != view.npos || view.find(" svc ") != view.npos ||
            view.find("syscall") != view.npos)
            ++syscallLines;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (!found[i] && view.find(patterns[i].first) != view.npos) found[i] = true;
    }
    std::vector<std::string> flags;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (found[i]) flags.emplace_back(patterns[i].second);
    // The comparison is strict: 12 such lines raise no flag, 13 do.
    if (syscallLines > syscallLineThreshold)
        flags.push_back(std::to_string(syscallLines) +
                        " raw syscall instructions (uncommon for normal apps)");
    return flags;
}

} // namespace avcore::DisassemblyService
