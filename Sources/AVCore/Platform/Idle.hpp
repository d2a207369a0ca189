// Keeps a daemon's main thread idle while its other threads do the work, until a signal ends the process.
#pragma once

namespace avcore::platform {

// Waits for signals for ever; a handled signal that returns only resumes the wait.
[[noreturn]] void idleUntilTerminated();

} // namespace avcore::platform
