/*
 * Turns the build's version macro into one string kept for the whole run, with a fixed number
 * standing in when it is empty.
 */
#include "Glimmerhold/Model/Branding.hpp"

#ifndef CASTOVANE_VERSION
#define CASTOVANE_VERSION ""
#endif

namespace glimmerhold::Branding {

std::string versionFrom(std::string_view buildVersion) {
    return buildVersion.empty() ? std::string("1.0.0") : std::string(buildVersion);
}

const std::string& version() {
    static const std::string value = versionFrom(CASTOVANE_VERSION);
    return value;
}

} // namespace glimmerhold::Branding
