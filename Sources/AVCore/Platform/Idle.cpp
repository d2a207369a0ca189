/*
 * Sleeps in pause(), calling it again whenever a handled signal ends it.
 */
#include "AVCore/Platform/Idle.hpp"

#include <unistd.h>

namespace avcore::platform {

void idleUntilTerminated() {
    for (;;)
        ::pause();
}

} // namespace avcore::platform
