// The release host's answers: the manifest decoder with its web-address check, the version comparison,
// and the "Retry-After" reading of the mirror's answers.
#include "AVCore/Updater/AppUpdateChecker.hpp"
#include "AVCore/Updater/DefinitionUpdater.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        // Decoding may end in a DecodeError, which counts as a normal outcome here. Any other
        // exception escapes the harness and ends the run as a crash.
        const auto manifest = avcore::releaseManifestFromJson(avcore::json::parse(input));
        (void)avcore::AppUpdateChecker::isVersion(manifest.version, "1.4.2");
        if (!avcore::isWebURL(manifest.url)) __builtin_trap();
    } catch (const avcore::json::DecodeError&) {
    }
    // The first newline splits the input into the two versions: "2.0\n1.9" compares "2.0" with
    // "1.9". Without a newline the whole input is compared with an empty version.
    const auto middle = input.find('\n');
    (void)avcore::AppUpdateChecker::isVersion(
        input.substr(0, middle), middle == std::string_view::npos ? "" : input.substr(middle + 1));
    (void)avcore::isWebURL(input);
    avcore::platform::HttpResponseHead head;
    head.status = 429;
    head.headers.push_back({"Retry-After", std::string(input)});
    // No value is an acceptable answer, but a value must be positive. The negated comparison also
    // traps on NaN.
    if (const auto seconds = avcore::DefinitionUpdater::retryAfterSeconds(&head); seconds && !(*seconds > 0))
        __builtin_trap();
    (void)avcore::DefinitionUpdateError::rateLimited(avcore::DefinitionUpdater::retryAfterSeconds(&head))
        .what();
    return 0;
}
