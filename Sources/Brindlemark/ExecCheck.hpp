// What the authorisation server asks about one launch: the examination of the executable, which reads the
// file and may be slow or stall, then the decision, which is quick; and, for a launch that could not be
// judged, whether it is refused and how it is recorded. The server gives up waiting for an examination
// whose reads stop making progress; a decision is only made for a launch not yet answered.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"

#include <atomic>
#include <chrono>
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

// What an examination found: a threat name, nothing (clean), or why the file could not be judged.
struct Examination {
    std::optional<std::string> threat;
    std::optional<std::string> notJudged; // set when the file could not be read to its end
    bool operator==(const Examination&) const = default;
};

// When an examination last read more of its file, so that the server can tell a large file being read
// from a file system that does not answer. Written by the examining thread, read by the supervisor.
class ReadProgress {
public:
    using Clock = std::chrono::steady_clock;

    void advanced() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    Clock::time_point last() const {
        return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
};

class ExecCheck {
public:
    virtual ~ExecCheck() = default;

    // Reads the executable through the launch's own descriptor, telling progress after every block read.
    virtual Examination examine(platform::RegularFile& executable, ReadProgress& progress) = 0;

    // The answer for a launch of path after its examination; records a detection before answering.
    virtual ExecAnswer decide(std::string_view path, const std::optional<std::string>& threat) = 0;

    // Whether a launch that cannot be judged is refused now (block mode) rather than allowed.
    virtual bool refusesUnjudged() = 0;

    // The answer for a launch of path that was not judged, for the reason given; records it first.
    virtual ExecAnswer notJudged(std::string_view path, std::string_view reason) = 0;
};

} // namespace avcore::brindlemark
