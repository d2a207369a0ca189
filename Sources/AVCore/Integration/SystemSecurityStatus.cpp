/*
 * Gathers the state of the machine's protections from three tools and a property list. Both public
 * queries go through ask, which fills the status and notes whether anything answered; current
 * drops that note, while currentIfAnswered uses it to return none.
 */
#include "AVCore/Integration/SystemSecurityStatus.hpp"

#include "AVCore/Integration/PropertyListFile.hpp"
#include "AVCore/Util/Text.hpp"

namespace avcore {
namespace {

// The flag is kept apart from the status because a status of all false can also be a real answer.
struct Answers {
    SystemSecurityStatus status;
    bool anyAnswered = false;
};

Answers ask(CommandRunner& runner, const std::filesystem::path& systemRoot) {
    Answers answers;
    // A result counts as an answer whatever its exit code or text. The word must be lower case,
    // since it is sought in lowered output.
    const auto says = [&](const char* tool, const std::vector<std::string>& args, std::string_view word) {
        const auto result = Shell::run(runner, tool, args, SystemSecurityStatus::toolTimeoutSeconds);
        if (!result) return false;
        answers.anyAnswered = true;
        return text::lowerCaseForMatching(result->standardOutput).find(word) != std::string::npos;
    };
    answers.status.sipEnabled = says("/usr/bin/csrutil", {"status"}, "enabled");
    answers.status.gatekeeperEnabled = says("/usr/sbin/spctl", {"--status"}, "enabled");
    answers.status.fileVaultEnabled = says("/usr/bin/fdesetup", {"status"}, "on");
    answers.status.xprotectVersion = SystemSecurityStatus::installedXProtectVersion(systemRoot);
    if (answers.status.xprotectVersion) answers.anyAnswered = true;
    return answers;
}

} // namespace

SystemSecurityStatus SystemSecurityStatus::current(CommandRunner& runner,
                                                   const std::filesystem::path& systemRoot) {
    return ask(runner, systemRoot).status;
}

std::optional<SystemSecurityStatus>
SystemSecurityStatus::currentIfAnswered(CommandRunner& runner, const std::filesystem::path& systemRoot) {
    // The tools run one after another, so with 15 s allowed for each this can block for 45 s or
    // more.
    auto answers = ask(runner, systemRoot);
    if (!answers.anyAnswered) return std::nullopt;
    return answers.status;
}

std::optional<std::string>
SystemSecurityStatus::installedXProtectVersion(const std::filesystem::path& systemRoot) {
    // The locations carry no leading slash: joining an absolute path would discard systemRoot.
    for (const char* location :
         {"Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist",
          "System/Library/CoreServices/XProtect.bundle/Contents/Info.plist"}) {
        const auto plist = PropertyListFile::read(systemRoot / location);
        if (!plist || !plist->dictionary()) continue;
        const auto* value = plist->find("CFBundleShortVersionString");
        if (value == nullptr) value = plist->find("CFBundleVersion");
        // CFBundleVersion is tried only when the short version is missing; a value that is not a
        // string moves the search to the next location.
        if (value == nullptr || value->string() == nullptr) continue;
        return *value->string();
    }
    return std::nullopt;
}

} // namespace avcore
