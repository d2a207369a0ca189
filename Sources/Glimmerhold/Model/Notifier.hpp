// Tells the user about threats found while no scan is on screen. The model holds a Notifier; the
// program's is the desktop notification service, tests record what would be shown.
#pragma once

#include "AVCore/Model/Finding.hpp"

#include <cstddef>
#include <vector>

namespace glimmerhold {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Asks for permission to show notifications where the desktop wants that asked.
    virtual void requestAuthorization() = 0;
    // Shows one notification for the finding; a second one for the same finding replaces the first.
    virtual void postThreat(const avcore::Finding& finding) = 0;
    // Shows one notification for several threats found together: total of them, first the earliest few.
    virtual void postSummary(const std::vector<avcore::Finding>& first, std::size_t total) = 0;
};

} // namespace glimmerhold
