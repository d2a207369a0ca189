/*
 * Keeps two dates on disk and answers from them whether a check may run. An object holds no state
 * but the path, so every question and every recording goes to the file again. Reading passes
 * through load and decode, which give the empty state on trouble, and the empty state blocks
 * nothing. Recording ends in save, which writes the whole document anew.
 */
#include "AVCore/Updater/UpdateThrottle.hpp"

#include "AVCore/Platform/JsonFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Json.hpp"

#include <cmath>
#include <system_error>

namespace avcore {

namespace {

// The file holds two numbers; anything much larger is not ours and is not read.
constexpr std::size_t largestStateFile = 64 * 1024;

} // namespace

UpdateThrottle::UpdateThrottle(const std::filesystem::path& directory)
    : file_(directory / ".update-throttle.json") {}

UpdateThrottle::State UpdateThrottle::load() const {
    auto file = platform::RegularFile::open(file_);
    if (!file) return {};
    Bytes content;
    // Asking for one byte more than the limit tells a file of exactly 65536 bytes, which is
    // accepted, from a longer one.
    if (file->readUpTo(content, largestStateFile + 1) != 0 || content.size() > largestStateFile) return {};
    return decode(asText(content));
}

UpdateThrottle::State UpdateThrottle::decode(std::string_view text) {
    try {
        const auto document = json::parse(text);
        json::requireObject(document);
        return State{json::getOptionalDate(document, "lastCheck"),
                     json::getOptionalDate(document, "cooldownUntil")};
    } catch (const json::DecodeError&) {
        return {};
    }
}

std::optional<Date> UpdateThrottle::blockedUntil(bool force, Date now) const {
    const auto state = load();
    // The cool-down is answered first even when the interval ends later: with lastCheck 1000,
    // cooldownUntil 1500 and now 1200 the answer is 1500, and an unforced check at 1500 is then
    // told 4600.
    if (state.cooldownUntil && now < *state.cooldownUntil) return state.cooldownUntil;
    if (!force && state.lastCheck) {
        const Date limit = *state.lastCheck + minAutoCheckInterval;
        if (now < limit) return limit;
    }
    return std::nullopt;
}

void UpdateThrottle::recordCheck(Date now) const {
    save(State{now, std::nullopt});
}

void UpdateThrottle::recordRateLimited(std::optional<double> retryAfter, Date now) const {
    auto state = load();
    // The newest answer wins, even when it ends sooner than the stored cool-down.
    state.cooldownUntil = now + cooldownSeconds(retryAfter);
    save(state);
}

double UpdateThrottle::cooldownSeconds(std::optional<double> retryAfter) {
    // NaN fails both comparisons below and would pass through unbounded, so it takes the default
    // here. A hint of 5 gives 60, 7200 stays, and infinity gives 21600.
    double seconds = retryAfter && !std::isnan(*retryAfter) ? *retryAfter : defaultCooldown;
    if (seconds <= minCooldown)
        seconds = minCooldown;
    else if (seconds > maxCooldown)
        seconds = maxCooldown;
    return seconds;
}

void UpdateThrottle::save(const State& state) const {
    (void)platform::createFolders(file_.parent_path());
    json::Value document = json::Value::object();
    json::putOptionalDate(document, "lastCheck", state.lastCheck);
    json::putOptionalDate(document, "cooldownUntil", state.cooldownUntil);
    try {
        platform::writeJsonFile(file_, document);
    } catch (const std::system_error&) {
        // Not saving only lets the next check through; the previous file stays whole.
    }
}

} // namespace avcore
