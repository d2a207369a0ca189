// What the authorisation server asks about one launch, in two steps: the examination of the executable,
// which reads the file and may be slow or stall, and the decision, which is quick. The server gives up
// waiting for an examination at its deadline; a decision is only made for a launch not yet answered.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace avcore::brindlemark {

struct ExecAnswer {
    bool allow = true;
    // Whether the answer holds for later launches of the same file until the file is modified.
    bool cache = true;
    bool operator==(const ExecAnswer&) const = default;
};

class ExecCheck {
public:
    virtual ~ExecCheck() = default;

    // The threat name of the executable, read through the launch's own descriptor; none when clean.
    virtual std::optional<std::string> examine(platform::RegularFile& executable) = 0;

    // The answer for a launch of path after its examination; records a detection before answering.
    virtual ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) = 0;
};

} // namespace avcore::brindlemark
