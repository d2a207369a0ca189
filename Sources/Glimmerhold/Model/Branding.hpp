// The running application's version text, as the release check compares it.
#pragma once

#include <string>
#include <string_view>

namespace glimmerhold::Branding {

// The version the program was built as; "1.0.0" when none was given.
const std::string& version();

// The rule behind version(): an empty build version reads "1.0.0".
std::string versionFrom(std::string_view buildVersion);

} // namespace glimmerhold::Branding
