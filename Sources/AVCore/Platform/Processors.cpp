/*
 * Takes the count from the calling thread's affinity mask, else from the standard library, whose 0
 * for "unknown" becomes 1.
 */
#include "AVCore/Platform/Processors.hpp"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace avcore::platform {

int usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

} // namespace avcore::platform
