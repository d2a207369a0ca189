/*
 * Runs the assessment tool on a path and reads an outcome and a source from what it printed. The
 * optional result of the run goes from assess to verdictFrom, which starts from the unknown
 * verdict and overwrites only what the result bears out.
 */
#include "AVCore/Integration/Gatekeeper.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

bool GatekeeperVerdict::isNotarized() const {
    return outcome == Outcome::accepted && text::toLowerAscii(source).find("notar") != std::string::npos;
}

std::string_view rawValue(GatekeeperVerdict::Outcome outcome) {
    switch (outcome) {
    case GatekeeperVerdict::Outcome::accepted:
        return "accepted";
    case GatekeeperVerdict::Outcome::rejected:
        return "rejected";
    case GatekeeperVerdict::Outcome::unknown:
        break;
    }
    return "unknown";
}

namespace Gatekeeper {
namespace {

// The word must not be empty, or at would never advance. After the last match found is npos, and
// substr cuts the oversized length down to the rest of the line.
std::string removeAll(std::string_view line, std::string_view word) {
    std::string result;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = line.find(word, at);
        result.append(line.substr(at, found - at));
        if (found == std::string_view::npos) break;
        at = found + word.size();
    }
    return result;
}

} // namespace

GatekeeperVerdict verdictFrom(const std::optional<Shell::Result>& result) {
    GatekeeperVerdict verdict;
    if (!result) return verdict;
    const std::string joined = result->standardOutput + result->standardError;
    // A run that was stopped is not ok even with exit code 0, so it is never accepted; without
    // "rejected" in its output it stays unknown.
    if (result->ok()) {
        verdict.outcome = GatekeeperVerdict::Outcome::accepted;
    } else if (text::lowerCaseForMatching(joined).find("rejected") != std::string::npos) {
        verdict.outcome = GatekeeperVerdict::Outcome::rejected;
    }
    for (const auto line : text::split(joined, '\n')) {
        if (line.empty() || line.find("source=") == std::string_view::npos) continue;
        // "source=Notarized Developer ID" gives "Notarized Developer ID". Only the first line
        // holding the marker is used.
        verdict.source = std::string(text::trimBlanks(removeAll(line, "source=")));
        break;
    }
    return verdict;
}

GatekeeperVerdict assess(CommandRunner& runner, const std::string& path) {
    return verdictFrom(
        Shell::run(runner, toolPath, {"--assess", "--type", "execute", "-vv", path}, timeoutSeconds));
}

} // namespace Gatekeeper

} // namespace avcore
