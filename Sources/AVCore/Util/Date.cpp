/*
 * Turns the system clock into a Date and a Date into UTC text, both by way of Unix seconds.
 */
#include "AVCore/Util/Date.hpp"

#include <cmath>
#include <ctime>

namespace avcore {

Date Date::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(since).count());
}

std::string Date::iso8601() const {
    // Floor, not truncation: -0.5 becomes -1, the second that contains it.
    const auto whole = static_cast<std::time_t>(std::floor(unixSeconds()));
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char buffer[32];
    const auto n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer, n);
}

} // namespace avcore
