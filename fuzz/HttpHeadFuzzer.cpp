// Feeds arbitrary bytes as the header lines of an HTTP answer (one line per line feed, the first two bytes
// the status code) to the header collector, and the answer's "Retry-After" to the updater's reading of it:
// the rate-limit message, the retry wait and the recorded cool-down must stay within their bounds.
#include "AVCore/Platform/Http.hpp"
#include "AVCore/Updater/DefinitionUpdater.hpp"
#include "AVCore/Updater/UpdateThrottle.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace avcore;
    if (size < 2) return 0;
    platform::HttpResponseHead head;
    head.status = data[0] * 256 + data[1];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);

    platform::HttpHeaderLines lines;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        lines.add(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    head.headers = lines.headers();
    if (head.headers.size() > platform::HttpHeaderLines::maxHeaders) std::abort();
    for (const auto& header : head.headers) {
        if (header.name.empty() || header.name.find(':') != std::string::npos) std::abort();
        if (header.value.find('\n') != std::string::npos) std::abort();
    }

    const auto hint = DefinitionUpdater::retryAfterSeconds(&head);
    if (hint && !(*hint > 0)) std::abort(); // never 0, negative or not a number
    const auto error = DefinitionUpdateError::rateLimited(hint);
    if (error.kind() != DefinitionUpdateError::Kind::rateLimited) std::abort();
    const std::string description = error.errorDescription();
    if (!description.starts_with("ClamAV's signature mirror is asking us to slow down (HTTP 429)."))
        std::abort();
    // The minutes shown never exceed the longest cool-down the throttle records.
    if (const auto at = description.find("about "); at != std::string::npos) {
        const long minutes = std::strtol(description.c_str() + at + 6, nullptr, 10);
        if (minutes < 1 || minutes > static_cast<long>(UpdateThrottle::maxCooldown / 60)) std::abort();
    }
    const double cooldown = UpdateThrottle::cooldownSeconds(hint);
    if (!(cooldown >= UpdateThrottle::minCooldown && cooldown <= UpdateThrottle::maxCooldown)) std::abort();
    return 0;
}
