/*
 * Passes a release check on to the library's update checker, with that checker's own manifest
 * address and the caller's stop token.
 */
#include "Glimmerhold/Model/BackgroundServices.hpp"

namespace glimmerhold {

HttpReleaseCheck::HttpReleaseCheck(std::string currentVersion,
                                   std::shared_ptr<avcore::platform::HttpClient> client)
    : checker_(std::move(currentVersion), std::move(client)) {}

std::optional<avcore::AppUpdate> HttpReleaseCheck::check(std::stop_token stop) {
    return checker_.check(std::string(avcore::AppUpdateChecker::manifestURL), stop);
}

} // namespace glimmerhold
