// Keeps the application from asking the database mirror too often: remembers in one small JSON file when
// the last successful check ran and until when the mirror asked to be left alone after an HTTP 429.
#pragma once

#include "AVCore/Util/Date.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace avcore {

class UpdateThrottle {
public:
    // Least time between the last successful check and an unforced one.
    static constexpr double minAutoCheckInterval = 3600;
    // Cool-down when the mirror gave no usable "Retry-After".
    static constexpr double defaultCooldown = 3600;
    // Bounds of every recorded cool-down.
    static constexpr double maxCooldown = 21600;
    static constexpr double minCooldown = 60;

    struct State {
        std::optional<Date> lastCheck;
        std::optional<Date> cooldownUntil;
        bool operator==(const State&) const = default;
    };

    // The state file is directory/".update-throttle.json".
    explicit UpdateThrottle(const std::filesystem::path& directory);

    const std::filesystem::path& file() const { return file_; }

    // The stored state; the empty state when the file is missing, unreadable or not of this shape.
    State load() const;

    // The state a file's text holds; the empty state when it is not of this shape. Never fails.
    static State decode(std::string_view text);

    // The cool-down recorded for an HTTP 429 with this "Retry-After": the hint (1 hour without a usable
    // one) kept within 60 seconds and 6 hours.
    static double cooldownSeconds(std::optional<double> retryAfter);

    // Until when a check is blocked; none when one may run now. A cool-down blocks even a forced check.
    std::optional<Date> blockedUntil(bool force, Date now) const;

    // A successful check: stores lastCheck = now and ends any cool-down.
    void recordCheck(Date now) const;

    // The mirror answered HTTP 429: a cool-down of retryAfter seconds (1 hour without one), kept within
    // 60 seconds and 6 hours. lastCheck stays as it was.
    void recordRateLimited(std::optional<double> retryAfter, Date now) const;

private:
    void save(const State& state) const;

    std::filesystem::path file_;
};

} // namespace avcore
