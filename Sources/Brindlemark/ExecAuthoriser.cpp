#include "Brindlemark/ExecAuthoriser.hpp"

#include "Brindlemark/DetectionLog.hpp"

#include <system_error>

namespace avcore::brindlemark {

std::optional<std::string> ExecAuthoriser::examine(platform::RegularFile& executable) {
    if (!scanner_) return std::nullopt;
    return scanner_->scan(executable);
}

ExecAnswer ExecAuthoriser::decide(std::string_view path, const std::optional<std::string>& threat) {
    if (!threat) return ExecAnswer{.allow = true, .cache = true};
    // Block mode is read at each detection, by the flag's existence alone.
    std::error_code error;
    const bool block = std::filesystem::exists(paths_.blockFlag(), error);
    recordDetection(paths_, log_, path, *threat, block ? blockedAction : reportOnlyAction);
    return ExecAnswer{.allow = !block, .cache = false};
}

} // namespace avcore::brindlemark
