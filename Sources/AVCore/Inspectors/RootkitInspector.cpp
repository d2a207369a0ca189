/*
 * Looks for signs of a rootkit in four independent checks, run in a fixed order: library injection
 * through startup files, processes missing from ps, foreign kernel extensions, and disabled system
 * protections. Each check gathers its evidence from files or from the output of system tools,
 * gives it points in a ThreatScorer and passes that through rootkitFinding(), which applies one
 * threshold to all. The parsing and judging steps take plain text or values, apart from the code
 * that reads files and runs commands.
 */
#include "AVCore/Inspectors/RootkitInspector.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Inspectors/ToolOutput.hpp"
#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Util/Text.hpp"

#include <set>
#include <system_error>

namespace avcore {

namespace {

// The weights below are set against this number: one foreign kernel extension (45) exceeds it,
// while disabled SIP alone (35) does not.
constexpr int findingThreshold = 40;

std::optional<Finding> rootkitFinding(const ThreatScorer& scorer, std::string path, const char* name,
                                      std::string detail) {
    return scorer.makeFinding(std::move(path), name, FindingKind::heuristic, std::nullopt, std::nullopt,
                              std::move(detail), findingThreshold);
}

// A run without a result gives an empty string, in which the callers' searches find nothing, so a
// tool that is absent on this platform adds no evidence.
std::string standardOutput(CommandRunner& runner, const std::string& tool,
                           const std::vector<std::string>& args, std::stop_token stop) {
    const auto result = Shell::run(runner, tool, args, RootkitInspector::commandTimeout, std::move(stop));
    return result ? result->standardOutput : std::string();
}

} // namespace

RootkitInspector::RootkitInspector(std::vector<std::filesystem::path> launchDirs, CommandRunner& runner,
                                   const platform::ProcessSource& processes, std::stop_token stop,
                                   std::filesystem::path systemRoot)
    : launchDirs_(std::move(launchDirs))
    , runner_(runner)
    , processes_(processes)
    , stop_(std::move(stop))
    , systemRoot_(std::move(systemRoot)) {}

std::vector<Finding> RootkitInspector::inspect() {
    std::vector<Finding> findings = dyldInjectionFindings();
    const auto append = [&](std::vector<Finding> more) {
        findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    };
    append(hiddenProcessFindings());
    append(kextFindings());
    append(integrityFindings());
    return findings;
}

// All DYLD_ variables of an item go into one finding, their names joined in the first reason. That
// reason alone brings 70 points; the path of an inserted library adds 10 and is there mainly to
// show what is loaded.
std::optional<Finding> RootkitInspector::dyldFinding(const platform::PropertyListValue& item,
                                                     const std::string& path) {
    const auto* environment = item.find("EnvironmentVariables");
    if (environment == nullptr || environment->dictionary() == nullptr) return std::nullopt;
    std::string keys;
    const std::string* inserted = nullptr;
    for (const auto& [key, value] : *environment->dictionary()) {
        if (!text::startsWith(key, "DYLD_")) continue;
        if (!keys.empty()) keys += ", ";
        keys += key;
        // The value may be something other than a string; the pointer then stays null and only the
        // variable's name is reported.
        if (key == "DYLD_INSERT_LIBRARIES" && inserted == nullptr) inserted = value.string();
    }
    if (keys.empty()) return std::nullopt;
    ThreatScorer scorer;
    scorer.add("launchd item injects libraries via " + keys, 70, ThreatClass::rootkit);
    if (inserted != nullptr) scorer.add("injects: " + *inserted, 10, ThreatClass::rootkit);
    return rootkitFinding(scorer, path, injectionThreatName, "Library injection persistence");
}

std::optional<Finding> RootkitInspector::preloadVariableFinding(const platform::PropertyListValue& item,
                                                                const std::string& path) {
    const auto* environment = item.find("EnvironmentVariables");
    if (environment == nullptr || environment->dictionary() == nullptr) return std::nullopt;
    const auto* libraries = environment->find("LD_PRELOAD");
    // An empty LD_PRELOAD loads nothing, so it is no injection. A DYLD_ variable, by contrast, is
    // reported for its presence alone.
    if (libraries == nullptr || libraries->string() == nullptr || libraries->string()->empty())
        return std::nullopt;
    ThreatScorer scorer;
    scorer.add("startup item injects libraries via LD_PRELOAD", 70, ThreatClass::rootkit);
    scorer.add("injects: " + *libraries->string(), 10, ThreatClass::rootkit);
    return rootkitFinding(scorer, path, injectionThreatName, "Library injection persistence");
}

std::optional<Finding> RootkitInspector::preloadFileFinding(std::string_view content,
                                                            const std::string& path) {
    // A file that names no library, for instance an empty one, gives no finding; several libraries
    // share one.
    const auto libraries = LaunchItem::preloadLibraries(content);
    if (libraries.empty()) return std::nullopt;
    std::string named;
    for (const auto& library : libraries)
        named += (named.empty() ? "" : ", ") + library;
    ThreatScorer scorer;
    scorer.add("/etc/ld.so.preload injects libraries into every program", 70, ThreatClass::rootkit);
    scorer.add("injects: " + named, 10, ThreatClass::rootkit);
    return rootkitFinding(scorer, path, injectionThreatName, "Library injection persistence");
}

std::vector<Finding> RootkitInspector::dyldInjectionFindings() const {
    std::vector<Finding> findings;
    for (const auto& folder : launchDirs_) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        // A folder that cannot be opened sets the error and the loop never starts. An error while
        // advancing ends this folder only, and the next one begins with a fresh error code.
        for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            // The count runs across all folders, so the limit holds for the whole check and not
            // for each folder.
            if (findings.size() >= ToolOutput::maxFindingsPerCheck) return findings;
            const auto& path = entries->path();
            const auto extension = path.extension();
            std::optional<Finding> finding;
            // The format decides which variables matter: property lists are searched for the DYLD_
            // ones of macOS, desktop entries and units for LD_PRELOAD, which the Linux loader
            // reads.
            if (extension == ".plist") {
                const auto item = PropertyListFile::read(path);
                if (!item || item->dictionary() == nullptr) continue;
                finding = dyldFinding(*item, path.string());
            } else if (extension == ".desktop" || extension == ".service") {
                const auto content = PropertyListFile::readBoundedFile(path);
                if (!content) continue;
                const auto item = extension == ".desktop"
                                      ? LaunchItem::fromDesktopEntry(*content)
                                      : LaunchItem::fromServiceUnit(*content, path.filename().string());
                if (item) finding = preloadVariableFinding(*item, path.string());
            }
            if (finding) findings.push_back(std::move(*finding));
        }
    }
    // An empty root switches the preload file check off; otherwise the file is looked for below
    // that root.
    if (!systemRoot_.empty()) {
        const auto preload = systemRoot_ / "etc/ld.so.preload";
        if (const auto content = PropertyListFile::readBoundedFile(preload, maxPreloadFileBytes))
            if (auto finding = preloadFileFinding(*content, preload.string()))
                findings.push_back(std::move(*finding));
    }
    return findings;
}

// ps pads its numbers, so "  412" has to be trimmed before parsing. Lines that are blank or not a
// number are dropped without affecting the rest.
std::vector<std::int32_t> RootkitInspector::parsePsLines(const std::vector<std::string>& lines) {
    std::vector<std::int32_t> pids;
    for (const auto& line : lines) {
        const auto trimmed = text::trimWhitespace(line);
        if (trimmed.empty()) continue;
        if (const auto pid = ToolOutput::parseInt32(trimmed)) pids.push_back(*pid);
    }
    return pids;
}

// Takes the list by value because it is reordered here. Sorting comes first, since unique()
// removes only neighbouring duplicates: 7, 3, 7 becomes 3, 7 and counts as two processes.
std::optional<Finding> RootkitInspector::hiddenFindingOf(std::vector<std::int32_t> hidden) {
    if (hidden.empty()) return std::nullopt;
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    std::string detail = "Hidden PIDs: ";
    // Only the ten lowest identifiers are written out, while the reason below gives the full
    // count: with 12 hidden processes it says 12 and the detail names ten.
    for (std::size_t i = 0; i < hidden.size() && i < 10; ++i) {
        if (i > 0) detail += ", ";
        detail += std::to_string(hidden[i]);
    }
    ThreatScorer scorer;
    scorer.add(std::to_string(hidden.size()) +
                   " process(es) visible to the kernel but hidden from process listings",
               85, ThreatClass::rootkit);
    // No file is known to be responsible, so the finding carries "/" as its path.
    return rootkitFinding(scorer, "/", "Heuristic.HiddenProcess", std::move(detail));
}

std::vector<Finding> RootkitInspector::hiddenProcessFindings() const {
    // This list must be taken before ps runs. A process started in between then appears only in
    // the output of ps, which is harmless; in the reverse order it would be known but unlisted,
    // and look hidden.
    const auto known = processes_.runningPIDs();
    // "pid=" with nothing after the sign makes ps leave out the column title.
    const auto listed =
        parsePsLines(Shell::lines(runner_, "/bin/ps", {"-axo", "pid="}, commandTimeout, stop_));
    // A process that ended between the kernel's listing and ps is not hidden: ask again after ps.
    auto finding = hiddenFinding(known, listed, [&](std::int32_t pid) { return processes_.isAlive(pid); });
    if (!finding) return {};
    return {std::move(*finding)};
}

// Takes the first piece with a dot and no slash. In "31 0 0xffffff7f80a00000 0x9000 0x9000
// com.example.driver (1.2)" the leading numbers have no dot, and the version comes too late to be
// chosen. A row of column titles has no such piece and gives nothing.
std::optional<std::string_view> RootkitInspector::kextIdentifier(std::string_view line) {
    for (const auto piece : ToolOutput::spacePieces(line, 4096))
        if (piece.find('.') != std::string_view::npos && piece.find('/') == std::string_view::npos)
            return piece;
    return std::nullopt;
}

std::vector<Finding> RootkitInspector::kextFindings() const {
    auto result =
        Shell::run(runner_, "/usr/bin/kmutil", {"showloaded", "--list-only"}, commandTimeout, stop_);
    // The older tool is tried only when kmutil gave no result. If neither did, the check ends
    // without findings.
    if (!result) result = Shell::run(runner_, "/usr/sbin/kextstat", {}, commandTimeout, stop_);
    std::vector<Finding> findings;
    if (!result) return findings;
    for (const auto& line : Shell::splitLines(result->standardOutput)) {
        if (findings.size() >= ToolOutput::maxFindingsPerCheck) break;
        const auto identifier = kextIdentifier(line);
        // The closing dot of the prefix matters: without it, an identifier such as
        // "com.applesauce.driver" would pass as Apple's own.
        if (!identifier || text::startsWith(*identifier, "com.apple.")) continue;
        ThreatScorer scorer;
        scorer.add("Third-party kernel extension loaded: " + std::string(*identifier), 45,
                   ThreatClass::rootkit);
        // Each extension gets its own scorer and finding, so points do not add up across
        // extensions. The path is "/" for all, and the identifier in the detail tells them apart.
        if (auto finding = rootkitFinding(scorer, "/", "Heuristic.ThirdPartyKext", std::string(*identifier)))
            findings.push_back(std::move(*finding));
    }
    return findings;
}

std::vector<Finding> RootkitInspector::integrityFindings() const {
    ThreatScorer scorer;
    // The output is lowered first, so the word is found in any capitalisation.
    if (text::toLowerAscii(standardOutput(runner_, "/usr/bin/csrutil", {"status"}, stop_)).find("disabled") !=
        std::string::npos)
        scorer.add("System Integrity Protection (SIP) is disabled", 35, ThreatClass::rootkit);
    const auto bootArgs =
        text::toLowerAscii(standardOutput(runner_, "/usr/sbin/nvram", {"boot-args"}, stop_));
    // Either argument is enough, and both together still count once. With SIP disabled as well,
    // the points come to 35 + 40 = 75 in a single finding.
    if (bootArgs.find("amfi_get_out_of_my_way") != std::string::npos ||
        bootArgs.find("cs_enforcement_disable") != std::string::npos)
        scorer.add("Code-signing enforcement weakened via boot-args", 40, ThreatClass::rootkit);
    auto finding =
        rootkitFinding(scorer, "/", "Heuristic.WeakenedSystemIntegrity", "Security mechanisms disabled");
    if (!finding) return {};
    return {std::move(*finding)};
}

} // namespace avcore
