// A moment in time as seconds (with fraction) since 2001-01-01 00:00:00 UTC, the reference date
// every stored record uses.
#pragma once

#include <chrono>
#include <compare>
#include <string>

namespace avcore {

class Date {
public:
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double unixOffset = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - unixOffset); }
    static Date now();

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + unixOffset; }

    constexpr Date operator+(double seconds) const { return Date(seconds_ + seconds); }
    constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

    // ISO 8601 internet date-time in UTC with whole seconds: 2026-03-01T08:15:30Z.
    std::string iso8601() const;

private:
    constexpr explicit Date(double seconds)
        : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace avcore
