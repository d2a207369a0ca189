// Tells the user about a threat found while no scan is on screen. The model holds a Notifier; the
// program's is the desktop notification service, tests record what would be shown.
#pragma once

#include "AVCore/Model/Finding.hpp"

namespace glimmerhold {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Asks for permission to show notifications where the desktop wants that asked.
    virtual void requestAuthorization() = 0;
    // Shows one notification for the finding; a second one for the same finding replaces the first.
    virtual void postThreat(const avcore::Finding& finding) = 0;
};

} // namespace glimmerhold
