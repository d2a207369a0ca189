/*
 * Turns a scan result, or the lack of one, into an allow or deny answer, recording each detection
 * and unjudged launch before the answer is returned.
 */
#include "Brindlemark/ExecAuthoriser.hpp"

#include "AVCore/Integration/BlockFlag.hpp"
#include "Brindlemark/DetectionLog.hpp"

#include <string>

namespace avcore::brindlemark {

Examination ExecAuthoriser::examine(platform::RegularFile& executable, ReadProgress& progress) {
    if (!scanner_) return {};
    return scanner_->examine(executable, &progress);
}

ExecAnswer ExecAuthoriser::decide(std::string_view path, const std::optional<std::string>& threat) {
    if (!threat) return ExecAnswer{.allow = true, .cache = true};
    // Block mode is read at each detection.
    const bool block = isBlockModeOn(paths_);
    recordDetection(paths_, log_, path, *threat, block ? blockedAction : reportOnlyAction);
    return ExecAnswer{.allow = !block, .cache = false};
}

bool ExecAuthoriser::refusesUnjudged() {
    return scanner_ && isBlockModeOn(paths_);
}

ExecAnswer ExecAuthoriser::notJudged(std::string_view path, std::string_view reason) {
    const bool block = refusesUnjudged();
    // The reason becomes part of the threat field, so launches of one path that fail for different
    // reasons are counted as separate programs.
    recordDetection(paths_, log_, path, std::string(notJudgedPrefix) + std::string(reason),
                    block ? blockedAction : reportOnlyAction);
    return ExecAnswer{.allow = !block, .cache = false};
}

} // namespace avcore::brindlemark
