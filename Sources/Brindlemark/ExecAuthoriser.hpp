// The authoriser's rule for one launch: executables are scanned when definitions were loaded; a known-bad
// one is recorded and then denied in block mode ("block.flag" is a regular file) or allowed in report-only
// mode. A launch that could not be judged is recorded too ("not judged: " and why, in the threat field)
// and denied in block mode. Clean answers may be cached; other answers never are, so each launch is
// judged and logged again.
#pragma once

#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/ExecCheck.hpp"
#include "Brindlemark/ExecScanner.hpp"

#include <optional>
#include <string_view>

namespace avcore::brindlemark {

inline constexpr std::string_view blockedAction = "BLOCKED";
inline constexpr std::string_view reportOnlyAction = "ALLOWED (report-only)";
// The start of the threat field of a launch answered without a verdict.
inline constexpr std::string_view notJudgedPrefix = "not judged: ";

class ExecAuthoriser final : public ExecCheck {
public:
    // Without a scanner every launch is allowed (passthrough).
    ExecAuthoriser(std::optional<ExecScanner> scanner, ExtPaths paths, platform::Logger log)
        : scanner_(std::move(scanner))
        , paths_(std::move(paths))
        , log_(std::move(log)) {}

    Examination examine(platform::RegularFile& executable, ReadProgress& progress) override;
    ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) override;
    // In passthrough nothing is refused.
    bool refusesUnjudged() override;
    ExecAnswer notJudged(std::string_view path, std::string_view reason) override;

    bool isPassthrough() const { return !scanner_; }

private:
    const std::optional<ExecScanner> scanner_;
    const ExtPaths paths_;
    const platform::Logger log_;
};

} // namespace avcore::brindlemark
