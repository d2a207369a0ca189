// How many processors this process may run on: those of its affinity mask (a container's or a task
// set's limit), not all the machine has.
#pragma once

namespace avcore::platform {

// At least 1.
int usableProcessorCount();

} // namespace avcore::platform
